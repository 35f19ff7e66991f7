#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: unit, integration, the real window
# under Xvfb and the page in a real browser.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake --preset dev -DQB_WERROR=$werror >/dev/null
cmake --build --preset dev

# The window tests need a display; start a private X server when there is none.
if [ -z "${DISPLAY:-}" ]; then
  . scripts/xvfb.sh
  start_private_display
fi

ctest --preset dev -j "$(nproc)"

if [ -f tests/web/package.json ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error && npm test)
fi

# The Windows launcher: cross-built with mingw-w64 and its unit tests run under Wine.
QB_JOBS=$(nproc) scripts/test-windows.sh -DQB_WERROR=$werror
