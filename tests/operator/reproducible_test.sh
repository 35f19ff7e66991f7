#!/usr/bin/env bash
# Builds the release launchers of one source tree twice, in two folders whose paths differ (in
# name, length and depth), one after the other, and compares the bytes: the Linux launcher (the
# release preset) and the Windows launcher (scripts/build-windows.sh --release, the README's
# command). Then it signs the first Windows launcher with scripts/sign-windows.sh and a
# certificate made here, takes the signature off again with osslsigncode remove-signature and
# compares that with the second build: the way docs/operator.md tells a player to check a
# published launcher against its commit.
#
#   tests/operator/reproducible_test.sh <source folder>
#
# The first tree is compiled without ccache, so that its bytes are the compilers' own; the
# second one with ccache as the machine has it, which may hand it objects compiled in other
# folders: the two agree only if the cache changes nothing either. These are four full builds
# of the launcher (only the quellbrand target, on every core unless QB_JOBS says otherwise), so
# the test is not part of ctest: CI runs it once, after the other tests (.ci/run).
set -euo pipefail

source_dir=$(cd "${1:?usage: $0 <source folder>}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
jobs=${QB_JOBS:-$(nproc)}
# Any key but the development one, which the release presets refuse; the same for both builds.
key=$(openssl rand -hex 32)

fail() {
  echo "reproducible_test: $*" >&2
  exit 1
}

# The checkout without its build trees and without what earlier runs of other tests left in it.
copy_tree() {
  mkdir -p "$1"
  tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude=node_modules \
    --exclude=./dist --exclude=./site --exclude=./release-public.hex -cf - . | tar -C "$1" -xf -
}

# Builds both release launchers in a fresh copy of the tree at $1, with the environment
# variables that follow, and says how long each took.
build_both() {
  local tree=$1 log=$1.log start
  shift
  [ $# -eq 0 ] || local -x "$@"
  copy_tree "$tree"
  start=$(date +%s)
  if ! (cd "$tree" && cmake --preset release -DQB_RELEASE_KEY="$key" &&
    cmake --build --preset release -j "$jobs" --target quellbrand) >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "the Linux release build in $tree failed"
  fi
  echo "reproducible_test: Linux release build in $tree (${*:-ccache as it is}): $(($(date +%s) - start)) s" >&2
  start=$(date +%s)
  if ! (cd "$tree" && QB_JOBS=$jobs scripts/build-windows.sh --release -DQB_RELEASE_KEY="$key") \
    >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "the Windows release build in $tree failed"
  fi
  echo "reproducible_test: Windows release build in $tree (${*:-ccache as it is}): $(($(date +%s) - start)) s" >&2
}

# The two files must be the same bytes; when they are not, where they differ helps to find why.
same_bytes() {
  local what=$1 first=$2 second=$3
  if ! cmp -s "$first" "$second"; then
    echo "reproducible_test: $what differs: $(sha256sum "$first" | cut -d' ' -f1) against" \
      "$(sha256sum "$second" | cut -d' ' -f1); $(cmp -l "$first" "$second" | wc -l) bytes differ," \
      "the first at (offset, octal bytes):" >&2
    cmp -l "$first" "$second" | head -n 8 >&2 || true
    fail "$what is not reproducible"
  fi
  echo "reproducible_test: $what: both builds $(sha256sum "$first" | cut -d' ' -f1)" >&2
}

first="$scratch/one/quellbrand"
second="$scratch/second-folder/with a longer path/checkout"
build_both "$first" CCACHE_DISABLE=1
build_both "$second"

# The second build really came later: the Windows linker's time stamp counts seconds.
linked_first=$(stat -c %Y "$first/build/windows-release/quellbrand.exe")
linked_second=$(stat -c %Y "$second/build/windows-release/quellbrand.exe")
[ "$linked_second" -gt "$linked_first" ] || fail "the two Windows builds were linked in the same second"

for binary in "$first/build/release/quellbrand" "$first/build/windows-release/quellbrand.exe" \
  "$second/build/release/quellbrand" "$second/build/windows-release/quellbrand.exe"; do
  [ -s "$binary" ] || fail "no $binary"
  if grep -a -q -F "$scratch" "$binary"; then
    fail "$binary names the folder it was built in: $(grep -a -o -F "$scratch[^\"]*" "$binary" | head -n 1)"
  fi
done
same_bytes "the Linux launcher" "$first/build/release/quellbrand" "$second/build/release/quellbrand"
same_bytes "the Windows launcher" "$first/build/windows-release/quellbrand.exe" \
  "$second/build/windows-release/quellbrand.exe"

# Signed, the first build is another file; without its signature it is the second build again.
signing="$scratch/signing"
mkdir -p "$signing"
printf 'a test password\n' >"$signing/password"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quellbrand Games test signing" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=critical,digitalSignature \
  -keyout "$signing/key.pem" -out "$signing/certificate.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/certificate.pem" \
  -passout "file:$signing/password" -out "$signing/certificate.p12"
"$first/scripts/sign-windows.sh" --pkcs12 "$signing/certificate.p12" \
  --password-file "$signing/password" "$first/build/windows-release/quellbrand.exe" \
  "$signing/quellbrand.exe" >/dev/null
osslsigncode verify -CAfile "$signing/certificate.pem" -in "$signing/quellbrand.exe" >/dev/null ||
  fail "the signed launcher does not verify"
cmp -s "$signing/quellbrand.exe" "$second/build/windows-release/quellbrand.exe" &&
  fail "signing did not change the launcher"
osslsigncode remove-signature -in "$signing/quellbrand.exe" -out "$signing/unsigned.exe" >/dev/null
same_bytes "the signed Windows launcher without its signature" "$signing/unsigned.exe" \
  "$second/build/windows-release/quellbrand.exe"
echo "reproducible_test: both launchers are reproducible"
