#!/usr/bin/env bash
# The main job: a simulated device updated with the built-in package.
#   1. read the built-in package's settings (varo inspect)
#   2. start a simulated device with those settings on a pseudo-terminal, at
#      the real byte rate of its line
#   3. update it (varo update), showing the message history and the outcome;
#      `demo.sh window` updates it through the window program instead
#      (Loader /P port /START /CLOSE, under xvfb-run when there is no display)
#   4. check that the image the device received is the package's image
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-cli}"
BIN="${VARO_BIN_DIR:-build/bin}"
VARO="$BIN/varo"
[ -x "$VARO" ] || { echo "demo: $VARO not found; build first (./dev build)" >&2; exit 1; }

work="$(mktemp -d /tmp/varo-demo-XXXXXX)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$VARO" inspect builtin --json > "$work/package.json"
# One field of the package's JSON, as text.
field() { python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))[sys.argv[2]]; print(v)' "$work/package.json" "$1"; }

echo "== Built-in package: $(field name) ($(field description))"
echo "   image $(field image_size) bytes, CRC-32 $(field image_crc32); device $(field device_speed) baud," \
     "bootloader $(field boot_speed) baud, reset command $(field reset_key_bytes)"

sim_args=(--speed "$(field device_speed)" --parity "$(field device_parity)"
          --boot-speed "$(field boot_speed)" --ident "$(field ident)" --login "$(field login)"
          --state "$work/state.json" --timeout 300 --pace --boot-delay 150)
reset="$(field reset_key_bytes)"
[ -n "$reset" ] && sim_args+=(--reset-key "$reset")
wake="$(field wake)"
[ -n "$wake" ] && sim_args+=(--wake "$wake")

"$VARO" sim "${sim_args[@]}" > "$work/sim.out" 2> "$work/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port="$(head -n 1 "$work/sim.out" 2>/dev/null || true)"
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "demo: the simulator did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
echo "== Simulated device on $port"

set +e
if [ "$mode" = window ]; then
  loader=("$BIN/Loader")
  if [ -z "${DISPLAY:-}" ]; then
    # Without xvfb-run the program runs offscreen by itself.
    if command -v xvfb-run >/dev/null; then loader=(xvfb-run -a "$BIN/Loader"); fi
  fi
  echo "== ${loader[*]} /P $port /START /CLOSE"
  "${loader[@]}" /P "$port" /START /CLOSE
  rc=$?
  echo "== Loader ended with exit code $rc"
else
  echo "== varo update --port $port"
  "$VARO" update --port "$port"
  rc=$?
  echo "== varo update ended with exit code $rc"
fi
set -e

kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""

python3 - "$work/package.json" "$work/state.json" "$rc" <<'PY'
import json, sys, zlib
pkg = json.load(open(sys.argv[1]))
st = json.load(open(sys.argv[2]))
rc = int(sys.argv[3])
size = int(pkg["image_size"])
want = int(pkg["image_crc32"], 16)
data = open(st["image_path"], "rb").read() if st.get("image_path") else b""
body, fill = data[:size], data[size:]
got = zlib.crc32(body) & 0xFFFFFFFF
ok = (rc == 0 and st.get("outcome") == "success" and len(data) >= size
      and got == want and all(b == 0xFF for b in fill))
print("== Device: outcome %s, %d blocks, %d NAKs; reset at %s baud, blocks at %s baud"
      % (st.get("outcome"), st.get("blocks_received", 0), st.get("naks_sent", 0),
         (st.get("reset_line") or {}).get("speed"), (st.get("block_line") or {}).get("speed")))
print("== Image in the device: %d bytes, CRC-32 0x%08X (package 0x%08X) -> %s"
      % (len(body), got, want, "MATCH" if got == want else "MISMATCH"))
print("== Demo %s" % ("succeeded" if ok else "FAILED"))
sys.exit(0 if ok else 1)
PY
