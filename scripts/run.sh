#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the launcher and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh run
cmake --preset dev -DQB_BUILD_TESTS=OFF -B build/run >/dev/null
cmake --build build/run --target quellbrand
exec build/run/quellbrand "$@"
