# shellcheck shell=bash
# Sourced by the test scripts after scripts/xvfb.sh: `start_wine <build folder>` makes the
# Windows build's private Wine prefix (<build folder>/wine-prefix, never ~/.wine), exports
# WINEPREFIX and WINEDEBUG, and keeps one wineserver running until the calling shell exits, so
# each test process starts in a fraction of a second instead of about three.
#
# A prefix whose set-up was cut short stays broken for good (every later wine call exits 53),
# so the set-up is marked finished with a stamp file, and a prefix without the stamp is thrown
# away and made again. It is made under the display the tests use: a prefix set up without one
# reports a 1024 x 768 screen for ever after.
#
# A wineserver that an earlier run left running in the prefix (a run killed before its clean-up)
# is stopped first. Every failure says why on standard error and returns 1.
start_wine() {
  local build_folder=${1:?usage: start_wine <build folder>}
  if [ ! -d "$build_folder" ]; then
    echo "start_wine: no build folder $build_folder" >&2
    return 1
  fi
  WINEPREFIX="$(cd "$build_folder" && pwd)/wine-prefix"
  WINEDEBUG=-all
  export WINEPREFIX WINEDEBUG
  local stamp="$WINEPREFIX/.quellbrand-prefix-ready"

  # Only one server can serve a prefix: beside a leftover one, `wineserver -p` ends with status 2
  # and says nothing. The leftover is not reused, since the Wine services it runs (explorer.exe
  # among them) belong to the earlier run's display, which is usually gone with that run.
  # Stopping the server ends every Wine process of this prefix.
  if wineserver -k 2>/dev/null; then
    echo "start_wine: stopped the wineserver that was running in $WINEPREFIX (left by an" \
      "earlier run that did not end cleanly, or another run's)" >&2
    wineserver -w
  fi

  if [ ! -f "$stamp" ]; then
    if [ -z "${DISPLAY:-}" ]; then
      echo "start_wine: no DISPLAY; call start_private_display (scripts/xvfb.sh) first" >&2
      return 1
    fi
    rm -rf "$WINEPREFIX"
    # Mono and Gecko are left out: the set-up would otherwise ask to download them, and nothing
    # the launcher runs needs them.
    if ! WINEDLLOVERRIDES="mscoree=;mshtml=" wineboot -i >/dev/null 2>&1; then
      echo "start_wine: wineboot -i failed for $WINEPREFIX" >&2
      return 1
    fi
    # wineboot returns before the prefix has settled; only an idle wineserver means it has.
    wineserver -w
    touch "$stamp"
  fi

  # A persistent wineserver (-p) outlives each test process; it is stopped when the calling
  # shell ends, after whatever clean-up an earlier script (the X server) asked for.
  local status=0
  wineserver -p || status=$?
  if [ "$status" -ne 0 ]; then
    echo "start_wine: wineserver -p ended with status $status and started no server for" \
      "$WINEPREFIX" >&2
    return 1
  fi
  # The first program in a prefix starts Wine's own services (services.exe, explorer.exe), which
  # then live as long as the server and inherit that program's standard output. Started here
  # with theirs on /dev/null, they cannot hold a test's output pipe open, which would make
  # ctest wait for the end of output until its time-out.
  wine cmd /c exit >/dev/null 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "start_wine: 'wine cmd /c exit' ended with status $status in $WINEPREFIX" >&2
    WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
    return 1
  fi
  local previous
  previous=$(trap -p EXIT | sed -E "s/^trap -- '(.*)' EXIT$/\1/")
  # shellcheck disable=SC2064 # The prefix and the earlier clean-up are fixed now, on purpose.
  trap "WINEPREFIX='$WINEPREFIX' wineserver -k 2>/dev/null || true; $previous" EXIT
}
