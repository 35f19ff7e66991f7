#!/usr/bin/env bash
# Page and window benchmarks, each a ratio against a reference measured in the same run:
#   (a) exec to the first drawn frame showing the live status ("Server online"), against a
#       bare WebKitGTK 6.0 window's first drawn frame of a blank page           goal <= 1.2
#       PSS of the whole process tree one minute after exec, the launcher with its WebKit
#       processes against the bare window with its own                           goal <= 1.2
#   (b) page work per refresh: refresh() driven 1000 times, each followed by the frame that
#       draws it, in the launcher window (elements, time per refresh, PSS of the web process and
#       of the whole tree) and in Chromium (DOM nodes, event listeners, JS heap after a garbage
#       collection, time per refresh), after 10, 100, 500 and 1000 refreshes: flat. The window's
#       tree PSS after 1000 refreshes against the same after 10               goal <= 1.15
# The launcher is an optimised build that carries the test hook (inert unless its variables are
# set), because the hook is what notes the status frame; everything talks to a development host
# on 127.0.0.1 only.
# Usage: bench/run_page.sh [rounds] [memory rounds] [NAME=VALUE...]
#   0 rounds and 0 memory rounds measure the refreshes (b) alone.
#   Each NAME=VALUE is set for the launcher only (the bare window keeps the defaults), to compare
#   renderer settings: for example WEBKIT_DISABLE_COMPOSITING_MODE=1.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
memory_rounds=${2:-1}
shift $(($# < 2 ? $# : 2))
launcher_env=()
for setting in "$@"; do launcher_env+=(--launcher-env "$setting"); done
build=build/bench-page

echo "building an optimised launcher with the test hook in $build" >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_TEST_HOOKS=ON \
  -DQB_BUILD_TESTS=OFF -DQB_RELEASE_KEY="$(cat tools/release/dev-key/public.hex)" >/dev/null
ninja -C "$build" quellbrand quellbrand-devhost bf_client_standin bench_bare_window >/dev/null

xvfb_pid=
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  display=:$((200 + RANDOM % 100))
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  sleep 1
fi

window=$(python3 bench/page_window.py --build "$build" --rounds "$rounds" --memory-rounds "$memory_rounds" \
  "${launcher_env[@]}")

# (b) in Chromium, against its own development host.
[ -d tests/web/node_modules/playwright-core ] \
  || (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
state=$(mktemp -d)
"$build/tools/devhost/quellbrand-devhost" --port 0 --quiet --state "$state" \
  --launcher "$build/quellbrand" --client "$build/tools/standin_client/bf_client_standin" \
  > "$state/out" 2>/dev/null &
host_pid=$!
for _ in $(seq 1 100); do grep -q listening "$state/out" 2>/dev/null && break; sleep 0.1; done
base=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$state/out")
chromium=$(node bench/page_refresh.mjs "$base")
kill "$host_pid"; wait "$host_pid" 2>/dev/null || true; host_pid=
rm -rf "$state"

python3 - "$window" "$chromium" <<'PY'
import json, sys
window, chromium = json.loads(sys.argv[1]), json.loads(sys.argv[2])
for kind, first in window["first_status_ms"].items():
    print(f"(a) exec to first status frame, {kind} start: launcher {first['launcher_median']:.0f} ms, "
          f"bare window {first['bare_median']:.0f} ms (medians of {len(first['launcher'])}), "
          f"ratio {first['ratio']:.2f}" + (" (goal <= 1.2)" if kind == "warm" else ""))
if "pss_kib" in window:
    pss = window["pss_kib"]
    print(f"(a) tree PSS after a minute: launcher {pss['launcher']} KiB, bare window "
          f"{pss['bare']} KiB, ratio of medians {window['pss_ratio']:.2f} (goal <= 1.2)")
    print("    launcher tree KiB:", json.dumps(window["launcher_tree"]))
    print("    bare tree KiB:    ", json.dumps(window["bare_tree"]))
def table(name, points, keys):
    print(f"(b) {name}:")
    for point in points:
        print("    " + "  ".join(f"{key}={point.get(key)}" if not isinstance(point.get(key), float)
                                 else f"{key}={point[key]:.2f}" for key in ["done"] + keys))
    first, last = points[0], points[-1]
    ratios = [f"{key} {last[key] / first[key]:.3f}" for key in keys
              if isinstance(first.get(key), (int, float)) and first.get(key)]
    print(f"    {last['done']}/{first['done']} ratios: " + ", ".join(ratios))
    return first, last
first, last = table("window", window["window_refreshes"],
                    ["elements", "ms_per_refresh", "web_process_pss_kib", "tree_pss_kib", "tree_private_kib"])
print(f"(b) window tree PSS after {first['done']} refreshes {first['tree_pss_kib']} KiB, after "
      f"{last['done']} {last['tree_pss_kib']} KiB, ratio {last['tree_pss_kib'] / first['tree_pss_kib']:.3f} "
      f"(goal <= 1.15)")
table("chromium", chromium, ["elements", "nodes", "listeners", "documents", "heap_used_kib", "ms_per_refresh"])
PY
