#!/usr/bin/env bash
# Cross-builds the Windows launcher with mingw-w64 and runs its tests under Wine: the
# libraries first (scripts/windows-deps.sh, cached outside the checkout), then the windows
# preset, then ctest in the build's private Wine prefix, which also runs quellbrand.exe end to
# end against the Linux development host. Extra arguments go to the configure steps (for
# example -DQB_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QB_JOBS:-6}

# The end-to-end tests of quellbrand.exe, and those of the Linux play starting the Windows
# stand-in client through Wine, are Linux programs (tests/wine) that drive Windows programs
# under Wine, so they come from the Linux build: build/dev, which scripts/test.sh has built
# before this script runs, and which is configured here when this script runs alone.
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev "$@"
cmake --build --preset dev -j "$jobs" --target wine_sync_test wine_play_test

prefix=$(scripts/windows-deps.sh | tail -n 1)
cmake --preset windows -DQB_WINDOWS_DEPS_PREFIX="$prefix" -DQB_LINUX_TESTS_DIR="$PWD/build/dev" "$@"
cmake --build --preset windows -j "$jobs"

# The Wine prefix is made under the display the tests use, as the Linux window tests are.
if [ -z "${DISPLAY:-}" ]; then
  # shellcheck source=scripts/xvfb.sh
  . scripts/xvfb.sh
  start_private_display
fi
# shellcheck source=scripts/wine.sh
. scripts/wine.sh
start_wine build/windows
ctest --preset windows -j "$jobs"
