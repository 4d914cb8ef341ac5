#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time.
#   fuzz/run.sh [SECONDS]   (default 60 per target)
# New crashing inputs land in build-fuzz/crashes/; copy them to
# fuzz/regressions/ so the test suite keeps replaying them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_package
mkdir -p build-fuzz/corpus/package build-fuzz/crashes
build-fuzz/bin/fuzz_package -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix=build-fuzz/crashes/ build-fuzz/corpus/package fuzz/corpus fuzz/regressions
