#!/usr/bin/env bash
# Builds the Windows launcher in one command on Debian 12: the mingw-w64 toolchain and the static
# libraries first (scripts/windows-deps.sh installs the packages and builds curl, libcrypto and
# libidn2 from Debian's sources once, then reuses its cache), then the launcher.
#
#   scripts/build-windows.sh [configure arguments...]
#       the windows preset: a debug build with the development release key, and its tests,
#       in build/windows/quellbrand.exe
#   scripts/build-windows.sh --release -DQB_RELEASE_KEY=<64 hex digits> [configure arguments...]
#       the windows-release preset: optimised, stripped, no test hooks and no tests, trusting
#       the deployment's own key (it refuses to configure without one, and refuses the
#       development key), in build/windows-release/quellbrand.exe
#
# Other arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QB_JOBS:-$(nproc)}

preset=windows
if [ "${1:-}" = --release ]; then
  preset=windows-release
  shift
fi

prefix=$(scripts/windows-deps.sh | tail -n 1)
cmake --preset "$preset" -DQB_WINDOWS_DEPS_PREFIX="$prefix" "$@"
cmake --build --preset "$preset" -j "$jobs"
echo "built $(pwd)/build/$preset/quellbrand.exe"
