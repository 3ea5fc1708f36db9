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
# quilmox runs from here, so the paths typed are made absolute from where
# the command was typed: the image (the first argument that is not an
# option) and --dbg's file. Options and whatever follows the image are left
# as they were, and so is an empty path, for quilmox to report.
absolute() { case "$1" in /* | "") printf '%s' "$1" ;; *) printf '%s' "$caller/$1" ;; esac; }
args=()
image_seen=0
dbg_next=0
for arg in "$@"; do
  if [ "$dbg_next" = 1 ]; then
    dbg_next=0
    arg=$(absolute "$arg")
  elif [ "$image_seen" = 0 ] && [ "$arg" = --dbg ]; then
    dbg_next=1
  elif [ "$image_seen" = 0 ] && [ "${arg#-}" = "$arg" ]; then
    image_seen=1
    arg=$(absolute "$arg")
  fi
  args+=("$arg")
done
exec build/quilmox "${args[@]}"
