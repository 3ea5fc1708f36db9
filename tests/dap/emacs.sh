#!/usr/bin/env bash
# The adapter driven by a second real client: Emacs dap-mode in batch mode
# (tests/dap/emacs/session.el) on the C test game, headless: quilmox --dap
# with SDL's dummy drivers and no display, or quilmox-headless --dap.
# Emacs and dap-mode are installed by scripts/setup.sh test; without them
# the test fails.
#   tests/dap/emacs.sh BUILD_DIR [PROGRAM]   (PROGRAM: quilmox, the default, or quilmox-headless)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: tests/dap/emacs.sh BUILD_DIR [PROGRAM]}")
program="$build/${2:-quilmox}"
command -v emacs >/dev/null || { echo "FAIL: emacs is not installed (scripts/setup.sh test installs emacs-nox)"; exit 1; }
[ -x "$program" ] || { echo "FAIL: $program was not built"; exit 1; }
game="$build/tests/projects/cgame"
[ -f "$game/game.nes" ] || { echo "FAIL: the C test game was not built ($game)"; exit 1; }
line=$(grep -n '^    if (next > 200)' "$game/ball.c" | cut -d: -f1)
unset DISPLAY WAYLAND_DISPLAY
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cd "$game" &&
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy QUILMOX="$program" IMAGE="$game/game.nes" \
  SOURCE="$game/ball.c" LINE="$line" HOME="$home" \
  timeout 120 emacs --batch -Q -l "$here/emacs/session.el"
