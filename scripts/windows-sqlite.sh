#!/usr/bin/env bash
# SQLite for the `windows` preset (the production record's local file).
#   scripts/windows-sqlite.sh
# Builds Debian's own sqlite3 source package (with Debian's patches) for
# mingw-w64 into $VARO_SQLITE_MINGW (default ~/.cache/varo/sqlite-mingw64):
# include/sqlite3.h and lib/libsqlite3.a; prints that folder. Reuses it when
# the version is the host's libsqlite3-dev one. The machine's apt sources are
# never edited: the deb-src line is handed to apt on its command line.
set -euo pipefail
# shellcheck source=debian-source.sh
. "$(dirname "$0")/debian-source.sh"

DEST="${VARO_SQLITE_MINGW:-$HOME/.cache/varo/sqlite-mingw64}"
CC_MINGW=x86_64-w64-mingw32-gcc-posix

say() { echo "windows-sqlite: $*" >&2; }

# The same source version as the host's SQLite, so both builds behave alike.
version="$(dpkg-query -W -f='${source:Version}' libsqlite3-dev 2>/dev/null || true)"
if [ -z "$version" ]; then
  say "libsqlite3-dev is not installed: run ./dev windows to install the packages"
  exit 1
fi
if [ -f "$DEST/lib/libsqlite3.a" ] && [ "$(cat "$DEST/VERSION" 2>/dev/null)" = "$version" ]; then
  echo "$DEST"
  exit 0
fi

for tool in "$CC_MINGW" x86_64-w64-mingw32-ar gcc make tclsh dpkg-source apt-get; do
  command -v "$tool" >/dev/null || { say "missing $tool: run ./dev windows to install the packages"; exit 1; }
done
say "building sqlite3 $version for Windows from Debian's source"
mkdir -p "$(dirname "$DEST")"
work="$(mktemp -d "$(dirname "$DEST")/.sqlite-build.XXXXXX")"
trap 'rm -rf "$work"' EXIT

debian_source "$work" "sqlite3=$version" >/dev/null
# apt checked the files against the signed index, so dpkg-source need not look
# for the maintainer's key; it applies Debian's patches.
dpkg-source --no-check -x "$work"/sqlite3_*.dsc "$work/src" >/dev/null

# The single-file form is generated on the host (its generators are host programs).
mkdir -p "$work/gen"
(cd "$work/gen" && ../src/configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null)

# Safe defaults for a program that opens only its own files: serialized
# threading, no extension loading.
prefix="$work/out"
mkdir -p "$prefix/include" "$prefix/lib"
"$CC_MINGW" -O2 -DNDEBUG -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
  -c "$work/gen/sqlite3.c" -o "$work/sqlite3.o"
x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
cp "$work/gen/sqlite3.h" "$prefix/include/"
echo "$version" >"$prefix/VERSION"

rm -rf "$DEST.old"
[ -e "$DEST" ] && mv "$DEST" "$DEST.old"
mv "$prefix" "$DEST"
rm -rf "$DEST.old"
echo "$DEST"
