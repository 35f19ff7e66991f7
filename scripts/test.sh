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
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  trap '[ -n "$xvfb_pid" ] && kill $xvfb_pid 2>/dev/null || true' EXIT
  sleep 1
fi

ctest --preset dev -j "$(nproc)"

if [ -f tests/web/package.json ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error && npm test)
fi
