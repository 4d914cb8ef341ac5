#!/usr/bin/env bash
# Draws varo.ico (the Windows programs' icon) from the desktop icon, at the
# sizes Explorer and the task bar ask for. Run it when the SVG changes; the
# .ico is kept in the tree so that a build needs no image tools.
set -euo pipefail
cd "$(dirname "$0")"
svg=../desktop/com.korvane.VaroLoader.svg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for s in 16 24 32 48 64 256; do
  convert -background none -density 384 "$svg" -resize "${s}x${s}" "PNG32:$tmp/$s.png"
done
convert "$tmp"/16.png "$tmp"/24.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/256.png varo.ico
