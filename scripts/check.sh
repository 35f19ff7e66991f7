#!/usr/bin/env bash
# The configured source checks: every C++ file formatted as .clang-format says, and clang-tidy
# with .clang-tidy over the launcher, the tools, the benchmarks and the fuzz targets, failing on
# any finding. Both come from Debian's LLVM 16, the version the fuzz build uses, so that every
# machine formats alike. The tidy pass reads the dev build's compile commands: run it after
# `cmake --preset dev` (scripts/test.sh does that).
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-16
tidy=run-clang-tidy-16
for tool in "$format" "$tidy"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing: run scripts/deps.sh test" >&2
    exit 1
  fi
done

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^tests/data/')
echo "Checking the format of ${#sources[@]} files"
"$format" --dry-run --Werror "${sources[@]}"

if [ ! -f build/dev/compile_commands.json ]; then
  echo "build/dev/compile_commands.json is missing: configure the dev preset first" >&2
  exit 1
fi
# The generated asset and root tables live under build/ and are left out by the pattern.
echo "Running clang-tidy"
status=0
"$tidy" -p build/dev -quiet -j "$(nproc)" "^$(pwd)/(src|tools|bench|fuzz)/" \
  >build/dev/clang-tidy.log 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -qE "(warning|error):" build/dev/clang-tidy.log; then
  grep -E "(warning|error):" build/dev/clang-tidy.log | sort -u >&2 || true
  echo "clang-tidy failed with status $status or found the above (full log: build/dev/clang-tidy.log)" >&2
  exit 1
fi
echo "clang-tidy: no findings"
