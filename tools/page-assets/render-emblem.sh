#!/usr/bin/env bash
# Renders every picture of the emblem from its one source, quellbrand.svg: the page's hero
# picture web/quellbrand.png (1254 x 1254, 8-bit RGBA), the Linux application icons
# packaging/linux/icons/quellbrand-<size>.png and the Windows icon group
# packaging/windows/quellbrand.ico made of the same six PNGs. The header mark in web/index.html
# is the same mark on its 56 x 42 grid. Needs rsvg-convert (Debian package librsvg2-bin) and
# Python 3. The outputs are committed, so the launcher build never runs this.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/../.."
source="$here/quellbrand.svg"
rsvg-convert --width 1254 --height 1254 --format png --output "$root/web/quellbrand.png" "$source"
for size in 16 24 32 48 64 256; do
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$root/packaging/linux/icons/quellbrand-$size.png" "$source"
done
python3 "$root/packaging/windows/make_ico.py"
