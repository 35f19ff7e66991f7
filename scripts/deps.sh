#!/usr/bin/env bash
# Installs the Debian 12 packages a task needs: `scripts/deps.sh run` or `scripts/deps.sh test`.
# As root it runs apt-get itself; otherwise it prints the exact command to run and fails.
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config ccache
  libwebkitgtk-6.0-dev libglib2.0-dev libcurl4-openssl-dev libssl-dev libidn2-dev
  libcpp-httplib-dev ca-certificates libgl1-mesa-dri libegl-mesa0
)
test_packages=(
  "${run_packages[@]}"
  libgtest-dev xvfb xauth libxtst6 libx11-dev webkit2gtk-driver chromium
  clang-16 libclang-rt-16-dev clang-format-16 clang-tidy-16
  nginx-light desktop-file-utils iproute2 strace osslsigncode
)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
# Node.js 20 with npm comes from Debian or NodeSource; only ask for it when it is absent.
if [ "$1" = test ] && ! command -v npm >/dev/null 2>&1; then
  wanted+=(nodejs npm)
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Some packages are missing. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
