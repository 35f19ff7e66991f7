#!/usr/bin/env bash
# Builds build/windows/quellbrand.exe in one command on Debian 12: the mingw-w64 toolchain and
# the static libraries first (scripts/windows-deps.sh installs the packages and builds curl,
# libcrypto and libidn2 from Debian's sources once, then reuses its cache), then the windows
# preset. Extra arguments go to the configure step (for example -DQB_RELEASE_KEY=<64 hex>).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QB_JOBS:-$(nproc)}

prefix=$(scripts/windows-deps.sh | tail -n 1)
cmake --preset windows -DQB_WINDOWS_DEPS_PREFIX="$prefix" "$@"
cmake --build --preset windows -j "$jobs"
echo "built $(pwd)/build/windows/quellbrand.exe"
