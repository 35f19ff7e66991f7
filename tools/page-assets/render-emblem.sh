#!/usr/bin/env bash
# Renders the hero emblem web/quellbrand.png (1254 x 1254, 8-bit RGBA) from quellbrand.svg.
# Needs rsvg-convert (Debian package librsvg2-bin). The PNG is committed, so the launcher build
# never runs this.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rsvg-convert --width 1254 --height 1254 --format png \
  --output "$here/../../web/quellbrand.png" "$here/quellbrand.svg"
