#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest, gtest_discover_tests and the build's custom
# commands (the cross build's emulator):
#
#   scripts/wine-run.sh <wine> <program.exe> [arguments...]
#
# Under load, Wine has been seen to end a test program at once with a failure status before
# the program wrote a single byte (before the test framework's first line, so none of the
# program's own code had run). Such a start is tried once more, with a line on standard error
# that says so and gives the status; a program that wrote anything keeps its status, and one
# that fails the same way twice fails.
set -uo pipefail
wine=${1:?usage: $0 <wine> <program.exe> [arguments...]}
shift
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for attempt in 1 2; do
  "$wine" "$@" | tee "$output"
  status=${PIPESTATUS[0]}
  if [ "$status" = 0 ] || [ -s "$output" ] || [ "$attempt" = 2 ]; then
    exit "$status"
  fi
  echo "wine-run: $1 ended with status $status before it wrote anything; starting it once more" >&2
done
