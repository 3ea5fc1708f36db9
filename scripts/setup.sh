#!/usr/bin/env bash
# Installs the Debian packages that quilmox needs and that are missing.
#   scripts/setup.sh build   what building and running needs
#   scripts/setup.sh test    that, plus what the tests need
set -euo pipefail

build_packages=(cmake make g++ pkg-config libsdl2-dev libpng-dev zlib1g-dev liblz4-dev cc65)
test_packages=(libgtest-dev time clang libclang-rt-14-dev xvfb xauth xdotool wmctrl openbox x11-utils
               imagemagick libgl1-mesa-dri desktop-file-utils)

wanted=("${build_packages[@]}")
[ "${1:-build}" = test ] && wanted+=("${test_packages[@]}")

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
