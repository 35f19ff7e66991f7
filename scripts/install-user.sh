#!/usr/bin/env bash
# Installs the launcher for the current user, without root:
#
#   scripts/install-user.sh [--dir FOLDER] [LAUNCHER]
#
# LAUNCHER is the executable to install (default: build/release/quellbrand of this checkout).
# It goes to FOLDER (default: $XDG_DATA_HOME/games.quellbrand.launcher, that is
# ~/.local/share/games.quellbrand.launcher), a folder the user owns, so that the launcher can
# replace itself when the host publishes a new one. Its data folder `Quellbrand` (the game
# client, the archives and the update lock) is made by the launcher beside it, in FOLDER.
# The command `quellbrand` on the PATH is the symbolic link ~/.local/bin/quellbrand to it: the
# launcher resolves /proc/self/exe to the real file, so started through the link it still finds
# its data folder in FOLDER, and a self-update, which renames a new file over the real one,
# leaves the link working. The desktop entry and the icons go to the user's XDG data folders.
# Running it again replaces the launcher and keeps the game data. scripts/uninstall-user.sh
# removes it again.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
app_id=games.quellbrand.launcher
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
folder="$data_home/$app_id"
launcher=""

usage() {
  echo "usage: $0 [--dir FOLDER] [LAUNCHER]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) [ $# -ge 2 ] || usage; folder="$2"; shift 2 ;;
    --help|-h) usage ;;
    -*) echo "install-user: unknown option $1" >&2; usage ;;
    *) [ -z "$launcher" ] || usage; launcher="$1"; shift ;;
  esac
done
[ -n "$launcher" ] || launcher="$here/build/release/quellbrand"

fail() {
  echo "install-user: $*" >&2
  exit 1
}
[ -n "${HOME:-}" ] || fail "HOME is not set"
case "$data_home" in /*) ;; *) fail "XDG_DATA_HOME must be an absolute path, not \"$data_home\"" ;; esac
[ -f "$launcher" ] && [ -x "$launcher" ] ||
  fail "no launcher executable at \"$launcher\"; build one (cmake --preset release -DQB_RELEASE_KEY=... && cmake --build --preset release) or name it"
mkdir -p "$folder"
folder="$(cd "$folder" && pwd -P)"
# A desktop entry holds one line per key, so the path must not hold a line break or other
# control characters.
case "$folder" in *[[:cntrl:]]*) fail "the install folder's path holds a control character" ;; esac

bin_dir="$HOME/.local/bin"
link="$bin_dir/quellbrand"
executable="$folder/quellbrand"
# A command of that name that is not this installation's link is someone else's: left alone.
if [ -e "$link" ] || [ -L "$link" ]; then
  if [ ! -L "$link" ] || [ "$(readlink "$link")" != "$executable" ]; then
    fail "$link exists and is not a link to $executable; remove it first"
  fi
fi

# The launcher through a temporary file and one rename, so that a launcher that is running
# keeps its old file and a failed copy leaves nothing half written.
temporary="$(mktemp "$folder/.install.XXXXXX")"
trap 'rm -f "$temporary"' EXIT
cp "$launcher" "$temporary"
chmod 0755 "$temporary"
mv -f "$temporary" "$executable"
trap - EXIT

mkdir -p "$bin_dir"
ln -sfn "$executable" "$link"

# The desktop entry starts the launcher by its absolute path: a desktop session's PATH often
# lacks ~/.local/bin. The path is quoted as the desktop entry rules ask: inside double quotes
# a backslash, double quote, backquote or dollar sign takes a backslash, every backslash is then
# doubled for the string value, and a percent sign is doubled for the field codes.
quoted="$executable"
quoted="${quoted//\\/\\\\}"
quoted="${quoted//\"/\\\"}"
quoted="${quoted//\`/\\\`}"
quoted="${quoted//\$/\\\$}"
quoted="${quoted//\\/\\\\}"
quoted="${quoted//%/%%}"
applications="$data_home/applications"
mkdir -p "$applications"
entry="$applications/$app_id.desktop"
# TryExec is a plain string value (only the backslash is escaped); it hides the entry should
# the launcher be gone.
try_exec="${executable//\\/\\\\}"
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    Exec=*) printf 'Exec="%s"\nTryExec=%s\n' "$quoted" "$try_exec" ;;
    TryExec=*) ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$here/packaging/linux/$app_id.desktop" >"$entry.tmp"
mv -f "$entry.tmp" "$entry"

for size in 16 24 32 48 64 256; do
  icons="$data_home/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$icons"
  install -m 0644 "$here/packaging/linux/icons/quellbrand-$size.png" "$icons/$app_id.png"
done
# Icon themes look at the theme folder's time to notice new icons.
touch "$data_home/icons/hicolor"

echo "Installed the launcher in $folder"
echo "  command:       $link"
echo "  desktop entry: $entry"
case ":${PATH:-}:" in
  *":$bin_dir:"*) ;;
  *) echo "Note: $bin_dir is not on your PATH; add it to start the launcher as \"quellbrand\"." ;;
esac
