#!/usr/bin/env bash
# Installs what is missing, builds, and starts quilmox on the given image
# (the bundled demo cartridge when none is named). Options such as --help
# and --version reach quilmox as they were typed.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")"
scripts/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILMOX_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quilmox demo
[ $# -eq 0 ] && exec build/quilmox build/demo/quilmox-demo.nes
# quilmox runs from here, so the image (the first argument that is not an
# option) is made absolute from where the command was typed. Options and
# whatever follows the image are left as they were, and so is an empty
# path, for quilmox to report.
args=()
image_seen=0
for arg in "$@"; do
  if [ "$image_seen" = 0 ] && [ "${arg#-}" = "$arg" ]; then
    image_seen=1
    case "$arg" in /* | "") ;; *) arg="$caller/$arg" ;; esac
  fi
  args+=("$arg")
done
exec build/quilmox "${args[@]}"
