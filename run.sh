#!/usr/bin/env bash
# Installs what is missing, builds, and starts quilmox on the given image
# (the bundled demo cartridge when none is named).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILMOX_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quilmox demo
if [ $# -eq 0 ]; then
  set -- build/demo/quilmox-demo.nes
else
  # Relative paths are meant from where the command was typed.
  case "$1" in /*) ;; *) set -- "$OLDPWD/$1" "${@:2}" ;; esac
fi
exec build/quilmox "$@"
