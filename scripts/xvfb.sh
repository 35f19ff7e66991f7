# Sourced by the test scripts: starts a private X server on the first free display, exports
# DISPLAY, and stops the server when the calling shell exits. Xvfb picks the display itself
# (-displayfd), so a display left over from an earlier run cannot get in the way.
start_private_display() {
  local number_file
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    [ -s "$number_file" ] && break
    sleep 0.1
  done
  if [ ! -s "$number_file" ]; then
    echo "could not start Xvfb" >&2
    rm -f "$number_file"
    return 1
  fi
  DISPLAY=":$(tr -d '[:space:]' <"$number_file")"
  export DISPLAY
  rm -f "$number_file"
}
