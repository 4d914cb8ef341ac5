#!/usr/bin/env bash
# Pictures of Loader.exe as Windows shows it, taken under wine on an X server
# of its own: idle, updating a simulated device, the serial-number dialog,
# station mode with four COM slots.
#   scripts/windows-screenshots.sh [OUTDIR]     (default docs/windows)
# Needs ./dev windows (build-windows/bin) and the Linux build's varo (the
# simulator): cmake --build build --target varo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-docs/windows}")
if [ -z "${VARO_SHOTS_INNER:-}" ]; then
  export VARO_SHOTS_INNER=1
  exec xvfb-run -a -s "-screen 0 1366x768x24 -nolisten tcp" "$0" "$out"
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

# A prefix with COM51-COM53 leading to links that each picture points at its
# simulators (COM51 alone but for station mode).
$wine wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
{
  printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for n in 51 52 53; do printf '"COM%s"="%s"\r\n' "$n" "$tmp/com$n"; done
} >"$tmp/ports.reg"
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
  rm -f "$tmp/sim.out"  # else the wait below may read the last simulator's port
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
/usr/lib/wine/wineserver -k || true

# Station mode: slot A passes, B fails, C is updating, D (COM54) stays empty.
# slot_sim N ARGS...: a simulated device behind COM<N>, its state in simN.json.
slot_sim() {
  local n=$1
  shift
  "$varo" sim --reset-key "AA 55 01" --login VaroBoot --wake wake --ident VARO-DEMO --state "$tmp/sim$n.json" \
    "$@" >"$tmp/sim$n.out" 2>/dev/null &
  pids+=($!)
  until [ -s "$tmp/sim$n.out" ]; do sleep 0.1; done
  ln -sfn "$(head -1 "$tmp/sim$n.out")" "$tmp/com$n"
}
state_of() {  # N KEY: a field of simulator N's state, asked for afresh
  kill -USR1 "$(pgrep -f -- "--state $tmp/sim$1.json" | head -1)" 2>/dev/null || true
  python3 -c 'import json,sys
try: print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))
except Exception: print("")' "$tmp/sim$1.json" "$2"
}
$wine reg add 'HKCU\Software\Korvane\VaroLoader' /v StationSlots /d "A=COM51 B=COM52 C=COM53 D=COM54" /f >/dev/null 2>&1
slot_sim 51
slot_sim 52 --report-fail
slot_sim 53 --pace
loader /STATION
xdotool search --sync --onlyvisible --name "^Station mode\$" >/dev/null
until [ "$(state_of 51 outcome)" = success ] && [ -n "$(state_of 52 outcome)" ] &&
      [ "$(state_of 53 blocks_received)" -ge 100 ] 2>/dev/null; do
  sleep 0.5
done
sleep 1  # the tiles show the last state
shot windows-station-mode "Station mode"
