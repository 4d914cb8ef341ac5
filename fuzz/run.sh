#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz_* target, sharing one budget.
#   fuzz/run.sh [SECONDS]   (default 120, the total for all targets)
#   fuzz/run.sh --build     only builds them
# Each target first replays its kept crashes (fuzz/regressions/<name>/) and
# seeds (fuzz/corpus/<name>/), then fuzzes for its share of the time. A new
# crash fails the run and is copied to fuzz/regressions/<name>/, where the
# test suite and every later run replay it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = --build ]; then build_only=1; fi
total="${1:-120}"
# Every fuzz/fuzz_<name>.cpp is the entry of target fuzz_<name>.
mapfile -t targets < <(find fuzz -maxdepth 1 -name 'fuzz_*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets" >&2; exit 1; }
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"
[ $build_only -eq 0 ] || exit 0
share=$(( total / ${#targets[@]} ))
[ "$share" -ge 1 ] || share=1
status=0
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  work="build-fuzz/corpus/$name"
  crashes="build-fuzz/crashes/$name"
  mkdir -p "$work" "$crashes" "fuzz/corpus/$name" "fuzz/regressions/$name"
  echo "== $target: ${share} s"
  before=$(find "$crashes" -type f | wc -l)
  if ! "build-fuzz/bin/$target" -max_total_time="$share" -rss_limit_mb=2048 -max_len=4096 \
       -artifact_prefix="$crashes/" "$work" "fuzz/corpus/$name" "fuzz/regressions/$name"; then
    status=1
  fi
  # Whatever crashed is kept, so it is replayed from now on.
  if [ "$(find "$crashes" -type f | wc -l)" -gt "$before" ]; then
    cp -n "$crashes"/* "fuzz/regressions/$name/"
    echo "$target: new crashing inputs kept in fuzz/regressions/$name/" >&2
    status=1
  fi
done
exit $status
