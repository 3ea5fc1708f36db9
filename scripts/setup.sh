#!/usr/bin/env bash
# Installs the Debian packages that quilmox needs and that are missing.
#   scripts/setup.sh build   what building and running needs
#   scripts/setup.sh test    that, plus what the tests need
set -euo pipefail

build_packages=(cmake make g++ pkg-config libsdl2-dev libpng-dev zlib1g-dev liblz4-dev nlohmann-json3-dev cc65)
test_packages=(libgtest-dev time clang libclang-rt-14-dev xvfb xauth xdotool wmctrl openbox x11-utils
               imagemagick libgl1-mesa-dri desktop-file-utils emacs-nox elpa-dap-mode)

wanted=("${build_packages[@]}")
[ "${1:-build}" = test ] && wanted+=("${test_packages[@]}")
# The debugging protocol's tests run the protocol's reference client under
# Node.js. A Node.js from elsewhere than Debian (with its own npm) is used as
# it is; Debian's packages only where there is none.
if [ "${1:-build}" = test ]; then
  command -v node >/dev/null || wanted+=(nodejs)
  command -v npm >/dev/null || wanted+=(npm)
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The test client, at the versions tests/dap/package-lock.json holds.
dap_tests="$(dirname "$0")/../tests/dap"
if [ "${1:-build}" = test ] && [ ! -d "$dap_tests/node_modules/@vscode/debugadapter-testsupport" ]; then
  (cd "$dap_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
