#!/usr/bin/env bash
# Updater benchmarks, each a ratio against a reference measured in the same run:
#   (a) a check run (--sync, every file current) over 2 GiB of release files
#       vs `openssl dgst -sha256` over the same files               goal <= 1.10
#   (b) a fresh install of a 1 GiB release from a loopback host
#       vs `curl -o` + `openssl dgst -sha256` per file               goal <= 1.15
#       (also shown against the same reference plus `sync FILE` per file, the cost that
#       flushing every file to the disk would add; the updater flushes only the launcher)
#   (c) peak RSS of a fresh install of one 64 MiB file vs one 1 GiB file: must not grow.
# Usage: bench/run_updater.sh [rounds]   (BENCH_DIR picks the scratch folder; needs ~5 GiB)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
root=$(pwd)
key=$(cat tools/release/dev-key/public.hex)
build=build/bench
work=${BENCH_DIR:-$(mktemp -d /var/tmp/qb-bench-XXXXXX)}
mkdir -p "$work"
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -z "${BENCH_DIR:-}" ] && rm -rf "$work"
}
trap cleanup EXIT

echo "building an optimised launcher in $build" >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_RELEASE_KEY="$key" \
  -DQB_BUILD_TESTS=OFF -DQB_TEST_HOOKS=OFF >/dev/null
ninja -C "$build" quellbrand bench_release_host >/dev/null

# seconds, peak RSS in KiB and exit status of one command.
measure() {
  python3 -c '
import resource, subprocess, sys, time
start = time.perf_counter()
status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
elapsed = time.perf_counter() - start
print(f"{elapsed:.3f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss} {status}")
' "$@"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

make_files() { # folder count MiB
  mkdir -p "$1"
  for i in $(seq 1 "$2"); do
    [ -f "$1/part$i.rfa" ] && continue
    # head ends the cipher stream early, so the pipeline's status is that of a broken pipe.
    { openssl enc -aes-128-ctr -nosalt -pass pass:qb$i -pbkdf2 -in /dev/zero 2>/dev/null || true; } \
      | head -c $(($3 * 1048576)) > "$1/part$i.rfa"
    [ "$(stat -c %s "$1/part$i.rfa")" -eq $(($3 * 1048576)) ] || { echo "cannot make $1/part$i.rfa" >&2; exit 1; }
  done
}

start_host() { # name=path...
  [ -n "$host_pid" ] && kill "$host_pid" && wait "$host_pid" 2>/dev/null || true
  rm -f "$work/port"
  "$build/bench/bench_release_host" tools/release/dev-key/private.pem "$work/port" "$@" >/dev/null 2>&1 &
  host_pid=$!
  for _ in $(seq 1 600); do [ -f "$work/port" ] && break; sleep 0.1; done
  api="http://127.0.0.1:$(cat "$work/port")"
}

# An installation: the launcher copy, its client, and the archives folder.
install_at() { # folder
  mkdir -p "$1/Quellbrand/bin"
  cp "$build/quellbrand" "$1/quellbrand"
}
printf '#!/bin/sh\nexit 0\n' > "$work/client"
sync_run() { # folder
  env -u QB_GAME_DIR -u QB_CLIENT -u QB_LIBRARY QB_API="$api" "$1/quellbrand" --sync
}

# ---------------------------------------------------------------- (a) check run over 2 GiB
make_files "$work/check-release" 8 256
check="$work/check-install"
install_at "$check"
start_host "launcher=$build/quellbrand" "client=$work/client" \
  $(for f in "$work"/check-release/*.rfa; do echo "$(basename "$f")=$f"; done)
sync_run "$check" || { echo "installing the check release failed" >&2; exit 1; }
files=("$check/quellbrand" "$check/Quellbrand/bin/bf_client.exe" "$check"/Quellbrand/data/Mods/bf1942/Archives/*.rfa)
: > "$work/a-sync"; : > "$work/a-ref"
for _ in $(seq 1 "$rounds"); do
  measure openssl dgst -sha256 "${files[@]}" > "$work/out" 2>/dev/null
  read -r t _ s < "$work/out"; [ "$s" = 0 ] || { echo "openssl failed" >&2; exit 1; }; echo "$t" >> "$work/a-ref"
  measure env -u QB_GAME_DIR -u QB_CLIENT -u QB_LIBRARY QB_API="$api" "$check/quellbrand" --sync > "$work/out"
  read -r t _ s < "$work/out"; [ "$s" = 0 ] || { echo "check run failed" >&2; exit 1; }; echo "$t" >> "$work/a-sync"
done
a_sync=$(median < "$work/a-sync"); a_ref=$(median < "$work/a-ref")
total=$(du -cb "${files[@]}" | tail -1 | cut -f1)
rm -rf "$check"

# ---------------------------------------------------------------- (b) fresh install of 1 GiB
make_files "$work/fresh-release" 4 256
start_host "launcher=$build/quellbrand" "client=$work/client" \
  $(for f in "$work"/fresh-release/*.rfa; do echo "$(basename "$f")=$f"; done)
shas=(); for f in "$work"/fresh-release/*.rfa; do shas+=("$(openssl dgst -sha256 -r "$f" | cut -d' ' -f1)"); done
# The reference: each file fetched with curl -o, then hashed, optionally flushed to the disk.
cat > "$work/reference.sh" <<'SCRIPT'
#!/usr/bin/env bash
set -euo pipefail
out=$1 api=$2 flush=$3; shift 3
mkdir -p "$out"
for sha in "$@"; do
  curl -s -f -o "$out/$sha" "$api/v1/releases/$sha"
  openssl dgst -sha256 "$out/$sha" > /dev/null
  if [ "$flush" = yes ]; then sync "$out/$sha"; fi
done
SCRIPT
fresh="$work/fresh-install"
: > "$work/b-sync"; : > "$work/b-ref"; : > "$work/b-ref-fsync"
for _ in $(seq 1 "$rounds"); do
  rm -rf "$work/ref-out" "$fresh"; install_at "$fresh"; sync
  measure bash "$work/reference.sh" "$work/ref-out" "$api" no "${shas[@]}" > "$work/out"
  read -r t _ s < "$work/out"; [ "$s" = 0 ] || { echo "reference failed" >&2; exit 1; }; echo "$t" >> "$work/b-ref"
  rm -rf "$work/ref-out"; sync
  measure bash "$work/reference.sh" "$work/ref-out" "$api" yes "${shas[@]}" > "$work/out"
  read -r t _ s < "$work/out"; [ "$s" = 0 ] || { echo "reference failed" >&2; exit 1; }; echo "$t" >> "$work/b-ref-fsync"
  rm -rf "$work/ref-out"; sync
  measure env -u QB_GAME_DIR -u QB_CLIENT -u QB_LIBRARY QB_API="$api" "$fresh/quellbrand" --sync > "$work/out"
  read -r t _ s < "$work/out"; [ "$s" = 0 ] || { echo "fresh install failed" >&2; exit 1; }; echo "$t" >> "$work/b-sync"
done
b_sync=$(median < "$work/b-sync"); b_ref=$(median < "$work/b-ref"); b_ref_fsync=$(median < "$work/b-ref-fsync")
rm -rf "$fresh" "$work/ref-out"

# ---------------------------------------------------------------- (c) peak RSS vs file size
rss_of() { # MiB -> sets rss
  mkdir -p "$work/rss-$1"
  make_files "$work/rss-$1" 1 "$1"
  start_host "launcher=$build/quellbrand" "client=$work/client" "big.rfa=$work/rss-$1/part1.rfa"
  rm -rf "$work/rss-install"; install_at "$work/rss-install"
  measure env -u QB_GAME_DIR -u QB_CLIENT -u QB_LIBRARY QB_API="$api" "$work/rss-install/quellbrand" --sync > "$work/out"
  read -r _ m s < "$work/out"; [ "$s" = 0 ] || { echo "install for RSS failed" >&2; exit 1; }
  rm -rf "$work/rss-install" "$work/rss-$1"
  rss=$m
}
rss_of 64; rss_small=$rss
rss_of 1024; rss_large=$rss

echo
echo "updater benchmarks (median of $rounds, $(nproc) CPUs)"
printf '(a) check run over %s bytes: --sync %ss, openssl dgst %ss, ratio %s (goal <= 1.10)\n' \
  "$total" "$a_sync" "$a_ref" "$(ratio "$a_sync" "$a_ref")"
printf '(b) fresh install of 1 GiB: --sync %ss, curl -o + openssl dgst %ss, ratio %s (goal <= 1.15)\n' \
  "$b_sync" "$b_ref" "$(ratio "$b_sync" "$b_ref")"
printf '    against the reference with sync FILE per file (%ss): ratio %s\n' \
  "$b_ref_fsync" "$(ratio "$b_sync" "$b_ref_fsync")"
printf '(c) peak RSS of a fresh install: 64 MiB file %s KiB, 1 GiB file %s KiB, ratio %s\n' \
  "$rss_small" "$rss_large" "$(ratio "$rss_large" "$rss_small")"
