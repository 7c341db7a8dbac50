#!/usr/bin/env bash
# Renders the icon's PNG sizes from brenlow.svg (rsvg-convert, Debian's
# librsvg2-bin). The PNGs are committed, so building needs no SVG renderer;
# run this after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 256; do
  rsvg-convert -w "$size" -h "$size" brenlow.svg -o "icons/brenlow-$size.png"
done
