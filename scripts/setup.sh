#!/usr/bin/env bash
# Installs the Debian packages that quilmox needs and that are missing.
#   scripts/setup.sh build   what building and running needs
#   scripts/setup.sh test    that, plus what the tests need
# Exits non-zero when something could not be installed, after saying what:
# 3 when the protocol test's client alone is missing (npm ci failed).
set -uo pipefail

build_packages=(cmake make g++ pkg-config libsdl2-dev libpng-dev zlib1g-dev liblz4-dev nlohmann-json3-dev cc65)
# groff-base: the manual page's checks; emacs and dap-mode: the second
# editor client; imagemagick and the X tools: the window's; clang and its
# runtime: the fuzz harnesses.
test_packages=(libgtest-dev time clang libclang-rt-14-dev xvfb xauth xdotool wmctrl openbox x11-utils
               imagemagick libgl1-mesa-dri desktop-file-utils groff-base emacs-nox elpa-dap-mode)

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

status=0
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing packages: ${missing[*]}; neither root nor sudo here: as root, run apt-get install ${missing[*]}"
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "Installing with apt-get: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq &&
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    { echo "apt-get could not install: ${missing[*]}"; status=1; }
fi

# The test client, at the versions tests/dap/package-lock.json holds. Without
# it the protocol test fails and says so; everything else still builds and runs.
dap_tests="$(dirname "$0")/../tests/dap"
if [ "${1:-build}" = test ] && [ ! -d "$dap_tests/node_modules/@vscode/debugadapter-testsupport" ]; then
  echo "Installing the protocol test's client with npm ci (tests/dap)"
  (cd "$dap_tests" && npm ci --no-audit --no-fund --loglevel=error) ||
    { echo "npm ci could not install the protocol test's client in tests/dap"; [ "$status" = 0 ] && status=3; }
fi
exit "$status"
