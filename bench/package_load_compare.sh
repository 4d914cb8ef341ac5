#!/usr/bin/env bash
# Loading a 64 MiB package with `varo inspect` against the same work done by
# standard tools: `openssl enc -d -aes-256-cbc -nopad` of the dump piped into
# a zlib CRC-32. Each run times both, in turn (who goes first alternates).
# Prints median wall times over RUNS runs, peak memory, and the table's row.
#   bench/package_load_compare.sh [BUILD_DIR] [RUNS] [MIB]   (build, 9, 64)
set -euo pipefail
build="${1:-build}"
runs="${2:-9}"
mib="${3:-64}"
bin="$build/bin"
for tool in "$bin/varo" "$bin/bench_zlib_crc32" openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
key="${VARO_PACKAGE_KEY:-}"
if [ -z "$key" ]; then
  key=$(sed -n 's/^VARO_PACKAGE_KEY:STRING=//p' "$build/CMakeCache.txt")
fi
export VARO_PACKAGE_KEY="$key"   # used, never printed

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=$((mib * 1024 * 1024))
head -c "$size" /dev/urandom > "$work/image.bin"
"$bin/varo" pack --image "$work/image.bin" --out "$work/big.frm" --description "bench" >/dev/null
header=$((36 + 5 + 6))
tail -c +"$((header + 1))" "$work/big.frm" > "$work/dump.bin"
dump_size=$(stat -c %s "$work/dump.bin")
if [ $((dump_size % 16)) -ne 0 ]; then echo "dump is not whole blocks" >&2; exit 1; fi
pkg_size=$(stat -c %s "$work/big.frm")

ours() { "$bin/varo" inspect "$work/big.frm" >/dev/null; }
theirs() {
  openssl enc -d -aes-256-cbc -nopad -K "$key" -iv 00000000000000000000000000000000 \
    -in "$work/dump.bin" | "$bin/bench_zlib_crc32" >/dev/null
}

now_ns() { date +%s%N; }
ms_of() {  # function: its wall time in ms
  local t0 t1
  t0=$(now_ns); "$1"; t1=$(now_ns)
  awk -v d=$((t1 - t0)) 'BEGIN {printf "%.3f", d / 1e6}'
}
ours  # warm the page cache
theirs
ours_list=() theirs_list=()
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    ours_list+=("$(ms_of ours)"); theirs_list+=("$(ms_of theirs)")
  else
    theirs_list+=("$(ms_of theirs)"); ours_list+=("$(ms_of ours)")
  fi
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.1f", NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ours_ms=$(median "${ours_list[@]}")
theirs_ms=$(median "${theirs_list[@]}")
peak_kb=$(/usr/bin/time -f %M "$bin/varo" inspect "$work/big.frm" 2>&1 >/dev/null | tail -1)

join() { local IFS=,; echo "$*"; }
printf 'ROW {"id": "package-load", "what": "package load", "unit": "ms", "ours": [%s], "peer_name": "openssl enc + CRC", "peer": [%s], "goal": 1.25, "note": "%d MiB package, varo inspect; peak %d KiB"}\n' \
  "$(join "${ours_list[@]}")" "$(join "${theirs_list[@]}")" "$mib" "$peak_kb"

awk -v o="$ours_ms" -v t="$theirs_ms" -v p="$peak_kb" -v s="$pkg_size" -v r="$runs" 'BEGIN {
  limit_mb = 1.3 * s / 1048576 + 30
  printf "package: %.1f MiB, median of %d runs\n", s / 1048576, r
  printf "varo inspect:              %8.1f ms\n", o
  printf "openssl enc | zlib crc32:  %8.1f ms\n", t
  printf "ratio ours/theirs:         %8.2f (target <= 1.25)\n", o / t
  printf "peak memory, varo inspect: %8.1f MiB (target <= %.1f)\n", p / 1024, limit_mb
}'
