#!/usr/bin/env bash
# The two release presets, release (Linux) and windows-release, configure only with a
# deployment's own QB_RELEASE_KEY: without one, and with the development key in either letter
# case, the configure step stops with the reason. A key of the deployment's own configures, which
# shows that the refusals are about the key. Each configure goes to a build folder of its own in
# a scratch folder; nothing is built.
#
#   tests/operator/release_keys_test.sh <source folder>
set -euo pipefail

source_dir=$(cd "${1:?usage: $0 <source folder>}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$source_dir"
development=$(head -n 1 tools/release/dev-key/public.hex)
own=$(openssl rand -hex 32)
# The Windows toolchain needs the cross-built libraries (built once, then taken from the cache).
windows_prefix=$(scripts/windows-deps.sh 2>/dev/null | tail -n 1)

failures=0
# configure <preset> <what> <expected: "ok" or a text the refusal must contain> [arguments...]
configure() {
  local preset=$1 what=$2 expected=$3 folder status=0
  shift 3
  folder="$scratch/$preset-$(printf '%s' "$what" | tr -c 'a-z0-9' '-')"
  cmake --preset "$preset" -B "$folder" -DQB_WINDOWS_DEPS_PREFIX="$windows_prefix" "$@" \
    >"$folder.log" 2>&1 || status=$?
  if [ "$expected" = ok ]; then
    if [ "$status" -ne 0 ]; then
      tail -n 20 "$folder.log" >&2
      echo "release_keys_test: $preset with $what did not configure" >&2
      failures=$((failures + 1))
    fi
  elif [ "$status" -eq 0 ]; then
    echo "release_keys_test: $preset with $what configured" >&2
    failures=$((failures + 1))
  elif ! tr -s ' \n' ' ' <"$folder.log" | grep -q -F "$expected"; then
    tail -n 20 "$folder.log" >&2
    echo "release_keys_test: $preset with $what failed without saying \"$expected\"" >&2
    failures=$((failures + 1))
  fi
}

for preset in release windows-release; do
  configure "$preset" "no key" "QB_REQUIRE_RELEASE_KEY is ON but no QB_RELEASE_KEY was given"
  configure "$preset" "the development key" "QB_RELEASE_KEY is the development key" \
    -DQB_RELEASE_KEY="$development"
  configure "$preset" "the development key in capitals" "QB_RELEASE_KEY is the development key" \
    -DQB_RELEASE_KEY="$(printf '%s' "$development" | tr a-f A-F)"
  configure "$preset" "a key that is too short" "QB_RELEASE_KEY must be 64 hexadecimal digits" \
    -DQB_RELEASE_KEY="${own:0:62}"
  configure "$preset" "the deployment's own key" ok -DQB_RELEASE_KEY="$own"
done
[ "$failures" -eq 0 ] || exit 1
echo "release_keys_test: both release presets take the deployment's key alone"
