#!/usr/bin/env bash
# Pictures of Loader.exe as Windows shows it, taken under wine on an X server
# of its own: idle, updating a simulated device, the serial-number dialog.
#   scripts/windows-screenshots.sh [OUTDIR]     (default docs/windows)
# Needs ./dev windows (build-windows/bin) and the Linux build's varo (the
# simulator): cmake --build build --target varo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-docs/windows}")
if [ -z "${VARO_SHOTS_INNER:-}" ]; then
  export VARO_SHOTS_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$out"
fi
bin=${VARO_WINDOWS_BIN_DIR:-$root/build-windows/bin}
varo=$root/build/bin/varo
wine=/usr/lib/wine/wine64
[ -x "$bin/Loader.exe" ] || { echo "no $bin/Loader.exe: ./dev windows" >&2; exit 1; }
[ -x "$varo" ] || { echo "no $varo: cmake --build build --target varo" >&2; exit 1; }
mkdir -p "$out"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$tmp/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export WINEPREFIX=$tmp/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export VARO_PACKAGE_KEY=

# A prefix with COM51 leading to a link that each picture points at its simulator.
$wine wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n"COM51"="%s"\r\n' "$tmp/com51" >"$tmp/ports.reg"
$wine regedit /S "Z:${tmp//\//\\}\\ports.reg"
# The window asks for Tahoma. Wine's own Tahoma comes out in a serif face
# through Qt's Windows plugin; a Windows machine has Microsoft's, a sans. The
# pictures stand Liberation Sans (fonts-liberation) in for it.
printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"Tahoma"="Liberation Sans"\r\n' >"$tmp/fonts.reg"
$wine regedit /S "Z:${tmp//\//\\}\\fonts.reg"
/usr/lib/wine/wineserver -k || true
/usr/lib/wine/wineserver -w

# sim ARGS...: a simulated device of the built-in package behind COM51.
sim() {
  "$varo" sim --reset-key "AA 55 01" --login VaroBoot --wake wake --ident VARO-DEMO --state "$tmp/state.json" \
    "$@" >"$tmp/sim.out" 2>/dev/null &
  pids+=($!)
  until [ -s "$tmp/sim.out" ]; do sleep 0.1; done
  ln -sfn "$(head -1 "$tmp/sim.out")" "$tmp/com51"
}
# shot NAME: the window (or dialog) named $2 saved as NAME.png
shot() {
  local id
  id=$(xdotool search --sync --onlyvisible --name "^$2\$" | head -1)
  import -window "$id" "$out/$1.png"
  echo "$out/$1.png"
}
loader() {
  (cd "$tmp" && $wine "$bin/Loader.exe" "$@" >/dev/null 2>&1) &
  pids+=($!)
}
title="Varo FirmWare Update 4.2"

# Idle: the built-in package shown, COM51 as the port.
sim --serial 1234
loader /P COM51
xdotool search --sync --onlyvisible --name "^$title\$" >/dev/null
sleep 2  # the first timer tick fills the port list
shot windows-idle "$title"

# The serial-number dialog: Alt+F10 on the idle window.
xdotool key --window "$(xdotool search --onlyvisible --name "^$title\$" | head -1)" alt+F10
shot windows-serial-dialog "Serial number"
xdotool key Escape
/usr/lib/wine/wineserver -k || true

# Updating: a device that takes the blocks at the line's own pace.
sim --pace
loader /P COM51 /START /CLOSE
xdotool search --sync --onlyvisible --name "^$title\$" >/dev/null
until kill -USR1 "${pids[-2]}" 2>/dev/null && [ -s "$tmp/state.json" ] &&
      [ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("blocks_received",0))' "$tmp/state.json")" -ge 120 ]; do
  sleep 0.2
done
shot windows-updating "$title"
