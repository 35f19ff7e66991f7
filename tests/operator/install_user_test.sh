#!/usr/bin/env bash
# Installs the launcher for a user whose home and XDG folders lie in a scratch folder (with a
# space, a dollar sign and a percent sign in the data folder's path, which the desktop entry
# must quote), starts it through the `quellbrand` command on the PATH against a development host
# on 127.0.0.1 that publishes another launcher, so that the installed launcher replaces itself,
# and removes it again: first keeping the game data, then with --purge leaving nothing.
#
#   tests/operator/install_user_test.sh <source folder> <launcher> <development host>
set -euo pipefail

source_dir=$(cd "$1" && pwd)
launcher="$2"
devhost="$3"
scratch=$(mktemp -d)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
same_file() { cmp -s "$1" "$2"; }

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data \$home 100%"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config"
export PATH="$HOME/.local/bin:/usr/local/bin:/usr/bin:/bin"
unset QB_API QB_GAME_ADDR QB_GAME_DIR QB_CLIENT QB_LIBRARY DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
folder="$XDG_DATA_HOME/games.quellbrand.launcher"
executable="$folder/quellbrand"
entry="$XDG_DATA_HOME/applications/games.quellbrand.launcher.desktop"
sizes=(16 24 32 48 64 256)

# Refuses a `quellbrand` command that is someone else's, and leaves it as it was.
mkdir -p "$HOME/.local/bin"
printf '#!/bin/sh\necho foreign\n' >"$HOME/.local/bin/quellbrand"
check "a foreign quellbrand command stops the installation" \
  bash -c '! "$0/scripts/install-user.sh" "$1" 2>/dev/null' "$source_dir" "$launcher"
check "the foreign command is left alone" grep -q foreign "$HOME/.local/bin/quellbrand"
rm "$HOME/.local/bin/quellbrand"

"$source_dir/scripts/install-user.sh" "$launcher"
check "the launcher is installed as an executable copy" same_file "$launcher" "$executable"
check "the launcher has mode 755" [ "$(stat -c %a "$executable")" = 755 ]
check "quellbrand on the PATH is the link to it" \
  [ "$(command -v quellbrand)" = "$HOME/.local/bin/quellbrand" ]
check "the link resolves to the installed launcher" \
  [ "$(readlink -f "$HOME/.local/bin/quellbrand")" = "$(readlink -f "$executable")" ]
check "desktop-file-validate passes the desktop entry" desktop-file-validate "$entry"
check "the desktop entry starts the installed launcher by its quoted path" \
  grep -qxF "Exec=\"${scratch}/data \\\\\$home 100%%/games.quellbrand.launcher/quellbrand\"" "$entry"
for size in "${sizes[@]}"; do
  check "the ${size}px icon is installed" same_file "$source_dir/packaging/linux/icons/quellbrand-$size.png" \
    "$XDG_DATA_HOME/icons/hicolor/${size}x${size}/apps/games.quellbrand.launcher.png"
done

# A development host that publishes another working launcher: the installed one, started
# through the link, must find its data folder beside the real file and replace itself there.
newer="$scratch/published/quellbrand"
mkdir -p "$(dirname "$newer")"
cat "$launcher" >"$newer"
printf '\n' >>"$newer"
chmod 0755 "$newer"
: >"$scratch/host.log" # the job below opens it in its own process, maybe after the first look
"$devhost" --port 0 --quiet --launcher "$newer" --state "$scratch/host" >"$scratch/host.log" 2>&1 &
host_pid=$!
address=""
for ((attempt = 0; attempt < 100; attempt++)); do
  address=$(sed -n 's/^quellbrand-devhost: listening on //p' "$scratch/host.log")
  [ -n "$address" ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$address" ] || { cat "$scratch/host.log" >&2; echo "FAILED: the development host did not start" >&2; exit 1; }
case "$address" in http://127.0.0.1:*) ;; *) echo "FAILED: host not on loopback: $address" >&2; exit 1 ;; esac

status=0
(cd "$scratch" && QB_API="$address" QB_GAME_ADDR=127.0.0.1:14567 timeout 60 quellbrand --sync) || status=$?
check "quellbrand --sync through the PATH succeeds" [ "$status" = 0 ]
check "the self-update put the new launcher at the real file" same_file "$newer" "$executable"
check "the former launcher is kept beside it" same_file "$launcher" "$executable.exe.previous"
check "the new launcher kept mode 755" [ "$(stat -c %a "$executable")" = 755 ]
check "the link still reaches the launcher" [ "$(readlink -f "$HOME/.local/bin/quellbrand")" = "$(readlink -f "$executable")" ]
check "the game client is in the data folder beside the real file" \
  [ -x "$folder/Quellbrand/bin/bf_client.exe" ]
check "the archives are there too" \
  [ -f "$folder/Quellbrand/data/Mods/bf1942/Archives/maps/el_alamein_night.rfa" ]
check "nothing was written beside the link" [ ! -e "$HOME/.local/bin/Quellbrand" ]
status=0
(cd "$scratch" && QB_API="$address" QB_GAME_ADDR=127.0.0.1:14567 timeout 60 quellbrand --sync) || status=$?
check "a second --sync finds everything current" [ "$status" = 0 ]

# What the window would have stored: the web view's data and cache.
mkdir -p "$XDG_DATA_HOME/quellbrand" "$XDG_CACHE_HOME/quellbrand"
echo stored >"$XDG_DATA_HOME/quellbrand/localstorage"
echo cached >"$XDG_CACHE_HOME/quellbrand/cache"

"$source_dir/scripts/uninstall-user.sh"
check "the command is gone" [ ! -e "$HOME/.local/bin/quellbrand" ]
check "the launcher is gone" [ ! -e "$executable" ]
check "the previous copy is gone" [ ! -e "$executable.exe.previous" ]
check "the desktop entry is gone" [ ! -e "$entry" ]
check "the icons are gone" [ ! -e "$XDG_DATA_HOME/icons" ]
check "the web view's cache is gone" [ ! -e "$XDG_CACHE_HOME/quellbrand" ]
check "the game data is kept" [ -f "$folder/Quellbrand/data/Mods/bf1942/Archives/maps/el_alamein_night.rfa" ]
check "the web view's stored data is kept" [ -f "$XDG_DATA_HOME/quellbrand/localstorage" ]

# Installing again finds the game data where it was.
"$source_dir/scripts/install-user.sh" "$launcher" >/dev/null
check "a new installation finds the kept client" [ -x "$folder/Quellbrand/bin/bf_client.exe" ]
"$source_dir/scripts/uninstall-user.sh" --purge
leftover=$(find "$scratch/home" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" -mindepth 1 \
  ! -path "$HOME/.local" ! -path "$HOME/.local/bin")
check "--purge leaves nothing of the launcher" [ -z "$leftover" ]
[ -z "$leftover" ] || printf 'left: %s\n' "$leftover" >&2

echo "install_user_test: $failures failed checks"
[ "$failures" -eq 0 ]
