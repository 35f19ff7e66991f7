#!/usr/bin/env bash
# Runs docs/operator.md as written: every fenced block marked `sh`, in the order of the page, as
# one script in a scratch copy of the checkout, with a private home folder and, where the system
# allows it, in a private network namespace (so that the page's fixed port 8642 is free and
# nothing but the loopback interface exists). Blocks marked `text` name the reader's own hosts or
# open a window, and are not run. Fails with the page's line number of the block that failed.
#
#   tests/operator/operator_doc_test.sh <source folder>
set -euo pipefail

source_dir=$(cd "${1:?usage: $0 <source folder>}" && pwd)
page="$source_dir/docs/operator.md"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/checkout"
home="$scratch/home"
mkdir -p "$tree" "$home"

# The checkout without its build trees, installed packages and what an earlier run of the page
# left in it: the page's own build commands must work in a tree that has never been built.
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude=node_modules \
  --exclude=./dist --exclude=./site --exclude=./release-public.hex -cf - . |
  tar -C "$tree" -xf -

# Each `sh` block, preceded by a line that names where it starts on the page.
script="$scratch/operator.sh"
{
  echo 'set -euo pipefail'
  echo 'cd "$QB_DOC_TREE"'
  awk '
    /^```sh[[:space:]]*$/ { inside = 1; printf "echo \"--- docs/operator.md line %d\" >&2\n", NR; next }
    /^```/ && inside { inside = 0; blocks++; next }
    inside { print }
    END { if (inside) exit 3; printf "# %d blocks\n", blocks }
  ' "$page"
} >"$script"
blocks=$(sed -n 's/^# \([0-9]*\) blocks$/\1/p' "$script")
if [ "${blocks:-0}" -lt 5 ]; then
  echo "operator_doc_test: found only ${blocks:-0} sh blocks in $page" >&2
  exit 1
fi
echo "operator_doc_test: running $blocks blocks of docs/operator.md in $tree" >&2

# A private network and process namespace: as root directly, otherwise through a user
# namespace. When the machine allows neither, the page runs in the host's network, and its
# port 8642 must be free there.
namespace=()
prologue=""
if unshare --net --pid --fork true 2>/dev/null; then
  namespace=(unshare --net --pid --fork --kill-child)
elif unshare --user --map-root-user --net --pid --fork true 2>/dev/null; then
  namespace=(unshare --user --map-root-user --net --pid --fork --kill-child)
else
  echo "operator_doc_test: no private network namespace here; port 8642 must be free" >&2
fi
if [ ${#namespace[@]} -gt 0 ]; then
  prologue='ip link set lo up'
fi
printf '%s\n' "$prologue" | cat - "$script" >"$script.run"

# The user's compiler cache is kept, so that the page's builds do not start from nothing, and so
# is the cache of the Windows libraries, which scripts/windows-deps.sh fills here, before the
# page runs without a network, when it is empty; everything else of the user's home folder is
# out of reach.
cache="${CCACHE_DIR:-${HOME:-/nonexistent}/.cache/ccache}"
windows_deps="${QB_WINDOWS_DEPS:-${HOME:-/nonexistent}/.cache/quellbrand/windows-deps}"
QB_WINDOWS_DEPS="$windows_deps" "$source_dir/scripts/windows-deps.sh" >/dev/null
status=0
env -i \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME="$home" USER="${USER:-root}" LANG=C.UTF-8 TERM=dumb \
  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
  CCACHE_DIR="$cache" CMAKE_BUILD_PARALLEL_LEVEL=4 QB_JOBS=4 QB_WINDOWS_DEPS="$windows_deps" \
  QB_DOC_TREE="$tree" \
  timeout --kill-after=10 1400 "${namespace[@]}" bash "$script.run" || status=$?
if [ "$status" -ne 0 ]; then
  echo "operator_doc_test: the page's commands failed with status $status (the last line above names the block)" >&2
  exit 1
fi

# What the page promises its reader has, after its commands have run.
fail() { echo "operator_doc_test: $*" >&2; exit 1; }
key="$home/quellbrand-keys/release-private.pem"
[ "$(stat -c %a "$key")" = 600 ] || fail "the release key is not readable by its owner only"
grep -Eqx '[0-9a-f]{64}' "$tree/release-public.hex" || fail "release-public.hex holds no public key"
[ -x "$tree/build/release/quellbrand" ] || fail "the release build made no launcher"
windows="$tree/build/windows-release/quellbrand.exe"
[ -f "$windows" ] || fail "the windows-release build made no quellbrand.exe"
grep -a -q -F "$(cat "$tree/release-public.hex")" "$windows" ||
  fail "the Windows launcher does not carry the deployment's public key"
grep -a -q -F "$(cat "$tree/tools/release/dev-key/public.hex")" "$windows" &&
  fail "the Windows launcher carries the development key"
osslsigncode verify -CAfile "$home/quellbrand-signing/trial.pem" -in "$tree/dist/quellbrand.exe" \
  >/dev/null || fail "dist/quellbrand.exe is not signed with the trial certificate"
[ -f "$tree/site/v1/releases.json" ] || fail "publish wrote no document"
[ -f "$tree/site/v1/releases/linux-x86_64.json" ] || fail "publish wrote no Linux document"
[ -f "$tree/dist/release-linux.json" ] || fail "sign wrote no Linux document"
for entry in "$tree"/dist/quellbrand "$tree"/dist/bf_client.exe "$tree"/dist/Archives/maps/trial.rfa; do
  digest=$(sha256sum "$entry" | cut -d' ' -f1)
  cmp -s "$entry" "$tree/site/v1/releases/$digest" || fail "publish did not lay out $entry under its digest"
done
[ -f "$tree/build/dev/Quellbrand/data/Mods/bf1942/Archives/maps/el_alamein_night.rfa" ] ||
  fail "the launcher's --sync did not install the development host's release"
echo "operator_doc_test: all $blocks blocks ran"
