#!/usr/bin/env bash
# Builds the fuzz targets with clang-16 and runs each for the given number of seconds
# (default 60), starting from its seed corpus in fuzz/corpus/<target>. Every sanitizer report
# ends the run with a failure: the fuzz preset builds without recovery, and the options below
# make the runtimes stop at the first report too.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# libFuzzer treats only a dying process as a finding; a sanitizer that prints a report and
# carries on would let the run pass.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

cmake --preset fuzz >/dev/null

# A value of the fuzz build's cache, as CMake stored it.
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" build/fuzz/CMakeCache.txt
}

# The canary: a signed overflow, which the optimiser cannot remove since it depends on the
# argument count, compiled exactly as the fuzz targets are. It must die with a UBSan report;
# if it does not, a fuzz run would not fail on undefined behaviour either, and the script
# stops before fuzzing. Two checks, each of one safeguard alone: the build flags with a runtime
# told to carry on after a report, and the options above with a build that would recover.
canary=$(mktemp -d)
trap 'rm -rf "$canary"' EXIT
compiler=$(cache_value CMAKE_CXX_COMPILER)
build_type=$(cache_value CMAKE_BUILD_TYPE)
read -r -a flags <<<"$(cache_value CMAKE_CXX_FLAGS) $(cache_value "CMAKE_CXX_FLAGS_${build_type^^}")"
printf '#include <climits>\nint main(int argc, char**) { int x = INT_MAX; x += argc; return x < 0 ? 0 : 2; }\n' \
  >"$canary/overflow.cpp"

expect_fatal() {
  local what=$1 extra=$2 options=$3 status=0
  "$compiler" "${flags[@]}" ${extra:+"$extra"} "$canary/overflow.cpp" -o "$canary/overflow"
  # The group keeps bash's own note about the expected abort out of the output.
  { UBSAN_OPTIONS=$options "$canary/overflow" >"$canary/log" 2>&1; } 2>/dev/null || status=$?
  if [ "$status" -eq 0 ] || ! grep -q "runtime error: signed integer overflow" "$canary/log"; then
    echo "fuzz: CANARY FAILED ($what): a UBSan report did not end the process" >&2
    echo "fuzz: compiler $compiler, flags: ${flags[*]} $extra; UBSAN_OPTIONS=$options" >&2
    echo "fuzz: canary exit status $status, output:" >&2
    sed 's/^/  /' "$canary/log" >&2
    exit 1
  fi
  echo "fuzz: canary ($what): exit status $status with a UBSan report"
}
expect_fatal "build flags" "" "halt_on_error=0:print_stacktrace=1"
expect_fatal "runtime options" "-fsanitize-recover=all" "$UBSAN_OPTIONS"

cmake --build --preset fuzz
for target in build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "fuzz: $name for ${seconds}s"
  status=0
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "${seeds[@]}" >"$work.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)|ERROR|SUMMARY|runtime error' "$work.log" || true
  rm -rf "$work" "$work.log"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $name failed" >&2
    exit 1
  fi
done
