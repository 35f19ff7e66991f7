#!/usr/bin/env bash
# Removes what scripts/install-user.sh installed for the current user:
#
#   scripts/uninstall-user.sh [--dir FOLDER] [--purge]
#
# Removed: the launcher executable and its previous copy from a self-update, the command
# ~/.local/bin/quellbrand (only when it is this installation's link), the desktop entry, the
# icons, and the web view's cache ($XDG_CACHE_HOME/quellbrand).
# Kept unless --purge is given: the player's game data, that is the data folder `Quellbrand`
# beside the executable (the game client, the archives and the update lock), and the web view's
# stored data ($XDG_DATA_HOME/quellbrand: sign-in cookies and the chosen game). With --purge
# they are deleted too, and nothing of the launcher is left.
# FOLDER is the install folder given to install-user.sh (default:
# $XDG_DATA_HOME/games.quellbrand.launcher).
set -euo pipefail

app_id=games.quellbrand.launcher
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
cache_home="${XDG_CACHE_HOME:-$HOME/.cache}"
link="$HOME/.local/bin/quellbrand"
folder=""
purge=false

usage() {
  echo "usage: $0 [--dir FOLDER] [--purge]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) [ $# -ge 2 ] || usage; folder="$2"; shift 2 ;;
    --purge) purge=true; shift ;;
    *) usage ;;
  esac
done
fail() {
  echo "uninstall-user: $*" >&2
  exit 1
}
[ -n "${HOME:-}" ] || fail "HOME is not set"
case "$data_home" in /*) ;; *) fail "XDG_DATA_HOME must be an absolute path, not \"$data_home\"" ;; esac
case "$cache_home" in /*) ;; *) fail "XDG_CACHE_HOME must be an absolute path, not \"$cache_home\"" ;; esac

[ -n "$folder" ] || folder="$data_home/$app_id"
if [ -d "$folder" ]; then
  folder="$(cd "$folder" && pwd -P)"
fi
executable="$folder/quellbrand"

# Folders emptied here go too, up to the first one that still holds something else.
prune() {
  local path="$1" stop="$2"
  while [ "$path" != "$stop" ] && [ "$path" != / ] && rmdir "$path" 2>/dev/null; do
    path="$(dirname "$path")"
  done
}

if [ -L "$link" ] && [ "$(readlink "$link")" = "$executable" ]; then
  rm -f "$link"
elif [ -e "$link" ] || [ -L "$link" ]; then
  echo "uninstall-user: leaving $link, which is not a link to $executable" >&2
fi

rm -f "$data_home/applications/$app_id.desktop"
prune "$data_home/applications" "$data_home"
for size in 16 24 32 48 64 256; do
  icons="$data_home/icons/hicolor/${size}x${size}/apps"
  rm -f "$icons/$app_id.png"
  prune "$icons" "$data_home"
done

rm -f "$executable" "$executable.exe.previous"
# Temporary files of an interrupted self-update or installation, beside the executable.
if [ -d "$folder" ]; then
  find "$folder" -maxdepth 1 -type f \
    \( -name '.quellbrand-??????.tmp' -o -name '.install.??????' \) -delete
fi
rm -rf "$cache_home/quellbrand"

kept=()
if [ "$purge" = true ]; then
  rm -rf "$folder/Quellbrand" "$data_home/quellbrand"
else
  [ -e "$folder/Quellbrand" ] && kept+=("$folder/Quellbrand")
  [ -e "$data_home/quellbrand" ] && kept+=("$data_home/quellbrand")
fi
# The install folder itself only when nothing else is left in it.
[ -d "$folder" ] && rmdir "$folder" 2>/dev/null || true

echo "Removed the launcher from $folder"
if [ ${#kept[@]} -gt 0 ]; then
  echo "Kept the player's data (delete it with --purge):"
  printf '  %s\n' "${kept[@]}"
fi
