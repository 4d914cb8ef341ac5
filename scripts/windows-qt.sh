#!/usr/bin/env bash
# Qt for Windows (qtbase 6.4.2, mingw-w64) for the `windows` preset.
#   scripts/windows-qt.sh [ARCHIVE]
# Puts Qt into $VARO_QT_MINGW (default ~/.cache/varo/qt-6.4.2-mingw64) and
# prints that folder. Reuses it when it is there; else unpacks the prebuilt
# archive (ARCHIVE, $VARO_QT_MINGW_ARCHIVE, or qt-6.4.2-mingw64.tar.xz in the
# shared folder beside the clone) after checking its SHA-256; else builds
# qtbase from Debian's own source package with the same toolchain (about an
# hour on two cores). The machine's apt sources are never edited: the deb-src
# line is handed to apt on its command line.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=debian-source.sh
. "$ROOT/scripts/debian-source.sh"
QT_VERSION=6.4.2
DEST="${VARO_QT_MINGW:-$HOME/.cache/varo/qt-$QT_VERSION-mingw64}"
ARCHIVE_NAME="qt-$QT_VERSION-mingw64.tar.xz"
ARCHIVE_SHA256=2abca18acb880d52a62ed1a2e2e2a1cef714ca8b7e1833fbbaa55b82bd3b3649
SOURCE_PACKAGE="qt6-base=$QT_VERSION+dfsg-10"
ORIG_TARBALL="qt6-base_$QT_VERSION+dfsg.orig.tar.xz"
ORIG_SHA256=4f14b89a9463a540fd84a6718b8519a2297119b454ef547721015a9e9019ae9e

say() { echo "windows-qt: $*" >&2; }

if [ -f "$DEST/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  echo "$DEST"
  exit 0
fi

# Where a prebuilt archive may be: named, or in the shared folder beside this
# clone or beside the main clone of a git work tree.
find_archive() {
  local candidates=()
  [ -n "${1:-}" ] && candidates+=("$1")
  [ -n "${VARO_QT_MINGW_ARCHIVE:-}" ] && candidates+=("$VARO_QT_MINGW_ARCHIVE")
  candidates+=("$ROOT/../shared/$ARCHIVE_NAME")
  local common
  if common="$(git -C "$ROOT" rev-parse --path-format=absolute --git-common-dir 2>/dev/null)"; then
    candidates+=("$(dirname "$common")/../shared/$ARCHIVE_NAME")
  fi
  local c
  for c in "${candidates[@]}"; do
    [ -f "$c" ] && { echo "$c"; return 0; }
  done
  return 1
}

# Moves a finished tree into place in one step, so a half-made one is never used.
install_tree() {
  local tree="$1"
  mkdir -p "$(dirname "$DEST")"
  rm -rf "$DEST.old"
  [ -e "$DEST" ] && mv "$DEST" "$DEST.old"
  mv "$tree" "$DEST"
  rm -rf "$DEST.old"
}

if archive="$(find_archive "${1:-}")"; then
  sum="$(sha256sum "$archive" | cut -d' ' -f1)"
  if [ "$sum" = "$ARCHIVE_SHA256" ]; then
    say "unpacking $archive"
    mkdir -p "$(dirname "$DEST")"
    work="$(mktemp -d "$(dirname "$DEST")/.qt-unpack.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    tar -xJf "$archive" -C "$work"
    install_tree "$work/qt-$QT_VERSION-mingw64"
    echo "$DEST"
    exit 0
  fi
  say "$archive: SHA-256 $sum is not the expected one; building from source instead"
fi

say "building qtbase $QT_VERSION for Windows from Debian's source (about an hour)"
for tool in x86_64-w64-mingw32-g++-posix ninja cmake /usr/lib/qt6/libexec/moc; do
  command -v "$tool" >/dev/null || { say "missing $tool: run ./dev windows to install the packages"; exit 1; }
done
mkdir -p "$(dirname "$DEST")"
work="$(mktemp -d "$(dirname "$DEST")/.qt-build.XXXXXX")"
trap 'rm -rf "$work"' EXIT

debian_source "$work" "$SOURCE_PACKAGE"
sum="$(sha256sum "$work/$ORIG_TARBALL" | cut -d' ' -f1)"
if [ "$sum" != "$ORIG_SHA256" ]; then
  say "$ORIG_TARBALL: SHA-256 $sum is not the expected one"
  exit 1
fi
tar -xJf "$work/$ORIG_TARBALL" -C "$work"
src="$(find "$work" -maxdepth 1 -type d -name 'qtbase-everywhere-src-*' | head -n1)"
prefix="$work/qt-$QT_VERSION-mingw64"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
  -DINPUT_opengl=no -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=OFF \
  -DFEATURE_vulkan=OFF -DFEATURE_pkg_config=OFF -DFEATURE_tabletevent=OFF -DFEATURE_style_windowsvista=ON
cmake --build "$work/build" -j "${VARO_QT_JOBS:-2}"
cmake --install "$work/build"
install_tree "$prefix"
echo "$DEST"
