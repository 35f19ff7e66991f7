#!/usr/bin/env bash
# Builds the launcher, the development host and the stand-in game client, starts the host in
# the background on 127.0.0.1, then the launcher pointed at it. The host is stopped when the
# launcher exits. Arguments are passed to the launcher.
#
# The launcher's data folder is the default one, build/run/Quellbrand beside the built
# executable; the stand-in client and the sample archives are synchronised into it from the
# host's signed release (by a headless --sync run before the window opens). The host publishes this very build/run/quellbrand as the release's
# "launcher", so the launcher finds itself current and never replaces itself here.
#
# QB_DEVHOST_PORT chooses the port (default 8642).
set -euo pipefail
cd "$(dirname "$0")/.."

port="${QB_DEVHOST_PORT:-8642}"

scripts/deps.sh run
cmake --preset dev -DQB_BUILD_TESTS=OFF -B build/run >/dev/null
cmake --build build/run --target quellbrand quellbrand-devhost bf_client_standin

build/run/tools/devhost/quellbrand-devhost --port "$port" \
  --launcher build/run/quellbrand \
  --client build/run/tools/standin_client/bf_client_standin \
  --state build/run/devhost-state &
host_pid=$!
stop_host() {
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
}
trap stop_host EXIT

# Wait until the host accepts connections, for at most ten seconds.
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    break
  fi
  if ! kill -0 "$host_pid" 2>/dev/null; then
    echo "run: the development host did not start" >&2
    exit 1
  fi
  sleep 0.1
done

export QB_API="http://127.0.0.1:$port" QB_GAME_ADDR="127.0.0.1:14567"

# Fill the game folder from the host's signed release first, so the window opens on a game that
# is ready to play. The window's own start-up check then finds every file current.
if build/run/quellbrand --sync; then
  echo "run: game files are up to date in build/run/Quellbrand"
else
  echo "run: the synchronisation failed; the launcher will show why" >&2
fi

status=0
build/run/quellbrand "$@" || status=$?
exit "$status"
