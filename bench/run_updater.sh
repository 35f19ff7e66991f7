#!/usr/bin/env bash
# Updater benchmarks, each a ratio against a reference measured in the same run:
#   (a) a check run (--sync, every file current) of eight 128 MiB archives
#       vs `openssl dgst -sha256` of the same files one after another   goal <= 0.3 on >= 8 cores
#   (b) a check run of one 1 GiB archive vs `openssl dgst -sha256` of it  goal <= 1.0
#   (c) a fresh install of one 1 GiB archive from a loopback host
#       vs `curl -o` of the same file alone                              goal <= 0.75
#   (d) a fresh install of eight 16 MiB archives from a host that sends at most 20 MB/s per
#       connection vs `curl -o` of the same files one after another     goal <= 0.35
#   (e) a resume after a cut at 90 %: the bytes of one 256 MiB archive that the next run fetches
#       / the archive's size (the host's own count)                      goal <= 0.12
#   (f) peak RSS (/usr/bin/time -v) of a fresh install of one 64 MiB archive vs one of 1 GiB
#                                                                        goal <= 1.10 (flat)
# `sha256sum` is never the reference: Debian's does not use the CPU's SHA instructions.
# Usage: bench/run_updater.sh [rounds]   (BENCH_DIR picks the scratch folder; needs ~5 GiB;
# BENCH_ONLY=acd runs only those cases)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
only=${BENCH_ONLY:-abcdef}
wanted() { [[ $only == *$1* ]]; }
a_sync=- a_ref=- b_sync=- b_ref=- c_sync=- c_ref=- d_sync=- d_ref=- e_sent=- e_size=-
rss_small=- rss_large=-
root=$(pwd)
key=$(cat tools/release/dev-key/public.hex)
build=build/bench
work=${BENCH_DIR:-$(mktemp -d /var/tmp/qb-bench-XXXXXX)}
mkdir -p "$work"
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  if [ -z "${BENCH_DIR:-}" ]; then rm -rf "$work"; fi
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "-") print "-"; else printf "%.3f", a / b }'; }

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

start_host() { # [--rate BYTES] [--cut-at-90-percent NAME TIMES] name=path...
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

serve() { # [--rate BYTES] folder: the launcher, the client and the folder's archives
  local rate=()
  if [ "$1" = --rate ]; then rate=(--rate "$2"); shift 2; fi
  start_host "${rate[@]}" "launcher=$build/quellbrand" "client=$work/client" \
    $(for f in "$1"/*.rfa; do echo "$(basename "$f")=$f"; done)
}
archives_of() { echo "$1/Quellbrand/data/Mods/bf1942/Archives"; }
# Median seconds of `rounds` runs of a command, after `prepare` before each; fails on a failure.
timed() { # out-file prepare command...
  local out=$1 prepare=$2; shift 2
  : > "$out"
  for _ in $(seq 1 "$rounds"); do
    $prepare
    measure "$@" > "$work/out"
    read -r t _ s < "$work/out"; [ "$s" = 0 ] || { echo "failed: $*" >&2; exit 1; }
    echo "$t" >> "$out"
  done
  median < "$out"
}
nothing() { :; }

# ------------------------------------------------------- (a), (b) check runs against openssl dgst
check_case() { # MiB count -> sets sync_s ref_s
  make_files "$work/check-$1x$2" "$2" "$1"
  serve "$work/check-$1x$2"
  local install="$work/check-install"
  rm -rf "$install"; install_at "$install"
  sync_run "$install" || { echo "installing the check release failed" >&2; exit 1; }
  ref_s=$(timed "$work/ref" nothing openssl dgst -sha256 "$(archives_of "$install")"/*.rfa)
  sync_s=$(timed "$work/sync" nothing env -u QB_GAME_DIR -u QB_CLIENT -u QB_LIBRARY QB_API="$api" "$install/quellbrand" --sync)
  rm -rf "$install" "$work/check-$1x$2"
}
if wanted a; then check_case 128 8; a_sync=$sync_s; a_ref=$ref_s; fi
if wanted b; then check_case 1024 1; b_sync=$sync_s; b_ref=$ref_s; fi

# ------------------------------------------------------- (c), (d) fresh installs against curl -o
cat > "$work/reference.sh" <<'SCRIPT'
#!/usr/bin/env bash
set -euo pipefail
out=$1 api=$2; shift 2
mkdir -p "$out"
for sha in "$@"; do curl -s -f -o "$out/$sha" "$api/v1/releases/$sha"; done
SCRIPT
fresh_case() { # MiB count [rate] -> sets sync_s ref_s
  make_files "$work/fresh-$1x$2" "$2" "$1"
  if [ -n "${3:-}" ]; then serve --rate "$3" "$work/fresh-$1x$2"; else serve "$work/fresh-$1x$2"; fi
  local shas=()
  for f in "$work/fresh-$1x$2"/*.rfa; do shas+=("$(openssl dgst -sha256 -r "$f" | cut -d' ' -f1)"); done
  fresh="$work/fresh-install"
  prepare_ref() { rm -rf "$work/ref-out"; sync; }
  prepare_sync() { rm -rf "$fresh"; install_at "$fresh"; sync; }
  ref_s=$(timed "$work/ref" prepare_ref bash "$work/reference.sh" "$work/ref-out" "$api" "${shas[@]}")
  sync_s=$(timed "$work/sync" prepare_sync env -u QB_GAME_DIR -u QB_CLIENT -u QB_LIBRARY QB_API="$api" "$fresh/quellbrand" --sync)
  rm -rf "$fresh" "$work/ref-out" "$work/fresh-$1x$2"
}
if wanted c; then fresh_case 1024 1; c_sync=$sync_s; c_ref=$ref_s; fi
if wanted d; then fresh_case 16 8 20000000; d_sync=$sync_s; d_ref=$ref_s; fi

# ------------------------------------------------------- (e) a resume after a cut at 90 %
# The first run meets the cut, and the try that goes on from there is cut again at the same byte
# before it gets anything, so the run fails; the next run, the line healed, goes on from the part
# the first one kept.
sent_of() { # name -> bytes of it the host has sent so far
  rm -f "$work/port.sent"
  kill -USR1 "$host_pid"
  for _ in $(seq 1 600); do [ -f "$work/port.sent" ] && break; sleep 0.1; done
  awk -v n="$1" '$1 == n { print $2 }' "$work/port.sent"
}
if wanted e; then
  make_files "$work/resume" 1 256
  start_host --cut-at-90-percent part1.rfa 2 "launcher=$build/quellbrand" "client=$work/client" \
    "part1.rfa=$work/resume/part1.rfa"
  rm -rf "$work/resume-install"; install_at "$work/resume-install"
  if sync_run "$work/resume-install"; then echo "the cut run did not fail" >&2; exit 1; fi
  before=$(sent_of part1.rfa)
  sync_run "$work/resume-install" || { echo "the resumed run failed" >&2; exit 1; }
  cmp -s "$work/resume/part1.rfa" "$(archives_of "$work/resume-install")/part1.rfa" \
    || { echo "the resumed archive differs" >&2; exit 1; }
  e_sent=$(($(sent_of part1.rfa) - before))
  e_size=$(stat -c %s "$work/resume/part1.rfa")
  rm -rf "$work/resume-install" "$work/resume"
fi

# ------------------------------------------------------- (f) peak RSS against the file's size
rss_of() { # MiB -> sets rss (KiB)
  make_files "$work/rss-$1" 1 "$1"
  serve "$work/rss-$1"
  rm -rf "$work/rss-install"; install_at "$work/rss-install"
  env -u QB_GAME_DIR -u QB_CLIENT -u QB_LIBRARY QB_API="$api" \
    /usr/bin/time -v -o "$work/time" "$work/rss-install/quellbrand" --sync >/dev/null \
    || { echo "install for RSS failed" >&2; exit 1; }
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
  rm -rf "$work/rss-install" "$work/rss-$1"
}
if wanted f; then rss_of 64; rss_small=$rss; rss_of 1024; rss_large=$rss; fi

echo
echo "updater benchmarks (median of $rounds, $(nproc) CPUs)"
printf '(a) check of 8 x 128 MiB: --sync %ss, openssl dgst %ss, ratio %s (goal <= 0.3 on >= 8 cores)\n' \
  "$a_sync" "$a_ref" "$(ratio "$a_sync" "$a_ref")"
printf '(b) check of 1 x 1 GiB: --sync %ss, openssl dgst %ss, ratio %s (goal <= 1.0)\n' \
  "$b_sync" "$b_ref" "$(ratio "$b_sync" "$b_ref")"
printf '(c) fresh install of 1 GiB: --sync %ss, curl -o %ss, ratio %s (goal <= 0.75)\n' \
  "$c_sync" "$c_ref" "$(ratio "$c_sync" "$c_ref")"
printf '(d) fresh install of 8 x 16 MiB at 20 MB/s a connection: --sync %ss, curl -o one by one %ss, ratio %s (goal <= 0.35)\n' \
  "$d_sync" "$d_ref" "$(ratio "$d_sync" "$d_ref")"
printf '(e) resume after a cut at 90 %%: the next run fetched %s of %s bytes, ratio %s (goal <= 0.12)\n' \
  "$e_sent" "$e_size" "$(ratio "$e_sent" "$e_size")"
printf '(f) peak RSS of a fresh install: 64 MiB %s KiB, 1 GiB %s KiB, ratio %s (goal <= 1.10)\n' \
  "$rss_small" "$rss_large" "$(ratio "$rss_large" "$rss_small")"
