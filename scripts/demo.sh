#!/usr/bin/env bash
# The main job: a simulated device updated with the built-in package.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: not yet available" >&2
exit 1
