#!/usr/bin/env bash
# Cross-builds the Windows launcher with mingw-w64 and runs its tests under Wine: the
# libraries first (scripts/windows-deps.sh, cached outside the checkout), then the windows
# preset, then ctest in the build's private Wine prefix, which also runs quellbrand.exe end to
# end against the Linux development host. Extra arguments go to the configure steps (for
# example -DQB_WERROR=ON).
set -eEuo pipefail
# set -e ends the script at the first failing command without a word, so every failure names
# the step it ended and the command that failed.
step="starting"
report_failure() {
  local status=$1 command=$2
  # Command substitutions inherit the trap; the script itself reports their failure, once.
  [ "$BASH_SUBSHELL" -eq 0 ] || return 0
  # A function that returns a failure has said why itself.
  case $command in return*) command="" ;; esac
  echo "test-windows.sh: failed while $step${command:+: \`$command\` ended} with status $status" >&2
}
trap 'report_failure $? "$BASH_COMMAND"' ERR
cd "$(dirname "$0")/.."
jobs=${QB_JOBS:-6}

# The end-to-end tests of quellbrand.exe, and those of the Linux play starting the Windows
# stand-in client through Wine, are Linux programs (tests/wine) that drive Windows programs
# under Wine, so they come from the Linux build: build/dev, which scripts/test.sh has built
# before this script runs, and which is configured here when this script runs alone.
step="building the Linux test drivers in build/dev"
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev "$@"
cmake --build --preset dev -j "$jobs" --target wine_sync_test wine_play_test

step="building the Windows libraries (scripts/windows-deps.sh)"
prefix=$(scripts/windows-deps.sh | tail -n 1)
step="configuring build/windows"
cmake --preset windows -DQB_WINDOWS_DEPS_PREFIX="$prefix" -DQB_LINUX_TESTS_DIR="$PWD/build/dev" "$@"
step="building build/windows"
cmake --build --preset windows -j "$jobs"

# The Wine prefix is made under the display the tests use, as the Linux window tests are.
if [ -z "${DISPLAY:-}" ]; then
  step="starting a private X display (scripts/xvfb.sh)"
  # shellcheck source=scripts/xvfb.sh
  . scripts/xvfb.sh
  start_private_display
fi
step="starting Wine in build/windows/wine-prefix (scripts/wine.sh)"
# shellcheck source=scripts/wine.sh
. scripts/wine.sh
start_wine build/windows
step="running the Windows tests under Wine"
ctest --preset windows -j "$jobs"
