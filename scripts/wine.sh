#!/usr/bin/env bash
# Runs Windows programs of the cross build under wine, in a wine prefix of
# the build's own (never the user's ~/.wine).
#   scripts/wine.sh setup PREFIX           a fresh prefix (once per test run)
#   scripts/wine.sh run PREFIX PROGRAM...  runs it; makes the prefix first if missing
#   scripts/wine.sh stop PREFIX            ends the prefix's wine server
# The build uses `run` as its CMAKE_CROSSCOMPILING_EMULATOR: CTest's tests,
# and the programs the build itself runs (the packer), go through it.
set -euo pipefail

WINE="${VARO_WINE:-/usr/lib/wine/wine64}"
WINESERVER="${VARO_WINESERVER:-/usr/lib/wine/wineserver}"

cmd="${1:?usage: wine.sh setup|run|stop PREFIX ...}"
prefix="${2:?usage: wine.sh setup|run|stop PREFIX ...}"
shift 2
mkdir -p "$(dirname "$prefix")"
prefix="$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")"

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko install prompts, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Console programs need no display; Qt programs take the offscreen platform.
unset DISPLAY WAYLAND_DISPLAY

if [ ! -x "$WINE" ]; then
  echo "wine.sh: $WINE is missing: install the Debian package wine64 (./dev windows)" >&2
  exit 1
fi

make_prefix() {
  rm -rf "$prefix"
  "$WINE" wineboot -i >/dev/null 2>&1
  # The registry is written by the server: wait for it before anything reads it.
  "$WINESERVER" -w
  [ -f "$prefix/system.reg" ] || { echo "wine.sh: wineboot made no prefix in $prefix" >&2; exit 1; }
}

case "$cmd" in
  setup)
    "$WINESERVER" -k 2>/dev/null || true
    make_prefix
    # One server for the whole run, gone 30 s after its last program.
    "$WINESERVER" -p30
    ;;
  run)
    if [ ! -f "$prefix/system.reg" ]; then
      exec 9>"$prefix.lock"
      flock 9
      [ -f "$prefix/system.reg" ] || make_prefix
      flock -u 9
      exec 9>&-
    fi
    exec "$WINE" "$@"
    ;;
  stop)
    "$WINESERVER" -k 2>/dev/null || true
    ;;
  *)
    echo "wine.sh: unknown command $cmd" >&2
    exit 2
    ;;
esac
