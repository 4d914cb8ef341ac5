#!/usr/bin/env bash
# Loading a 64 MiB package with `varo inspect` against the same work done by
# standard tools: `openssl enc -d -aes-256-cbc -nopad` of the dump piped into
# a zlib CRC-32. Prints median wall times over RUNS runs and peak memory.
#   bench/package_load_compare.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-9}"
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
size=$((64 * 1024 * 1024))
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
median_ms() {  # function runs
  local f=$1 times=() t0 t1
  "$f"  # warm the page cache
  for _ in $(seq "$runs"); do
    t0=$(now_ns); "$f"; t1=$(now_ns)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

ours_ms=$(median_ms ours)
theirs_ms=$(median_ms theirs)
peak_kb=$(/usr/bin/time -f %M "$bin/varo" inspect "$work/big.frm" 2>&1 >/dev/null | tail -1)

awk -v o="$ours_ms" -v t="$theirs_ms" -v p="$peak_kb" -v s="$pkg_size" -v r="$runs" 'BEGIN {
  limit_mb = 1.3 * s / 1048576 + 30
  printf "package: %.1f MiB, median of %d runs\n", s / 1048576, r
  printf "varo inspect:              %8.1f ms\n", o
  printf "openssl enc | zlib crc32:  %8.1f ms\n", t
  printf "ratio ours/theirs:         %8.2f (target <= 1.25)\n", o / t
  printf "peak memory, varo inspect: %8.1f MiB (target <= %.1f)\n", p / 1024, limit_mb
  exit !((o / t) <= 1.25 && p / 1024 <= limit_mb)
}'
