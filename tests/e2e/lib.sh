# Shared helpers of the end-to-end scripts (sourced, not run).
set -uo pipefail
build="${QUILMOX_BUILD:?QUILMOX_BUILD must name the build folder}"
testroms="${QUILMOX_TESTROMS:-${QUILMOX_TESTROMS_DEFAULT:-}}"
scratch=$(mktemp -d /tmp/quilmox-e2e.XXXXXX)
# What the scripts start (X servers, a window manager, the graphics stack)
# keeps its logs and caches in a home of its own, gone with the scratch
# folder, not in the home of whoever runs the tests. Mesa's shader cache
# takes the home from the password file, not from HOME: XDG_CACHE_HOME or
# its own variable moves it.
export HOME="$scratch/home"
export XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export MESA_SHADER_CACHE_DIR="$XDG_CACHE_HOME/mesa_shader_cache"
mkdir -p "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
failures=0
passes=0
# Seconds since the script started, before every step and check, so that a
# slow run shows which wait took the time.
started_us=${EPOCHREALTIME/[.,]/}
elapsed() {
  local us=$((${EPOCHREALTIME/[.,]/} - started_us))
  printf '%4d.%d s' $((us / 1000000)) $((us / 100000 % 10))
}
step() { echo "$(elapsed)  --- $*"; }
cleanup_hooks=()
cleanup() {
  local hook
  for hook in "${cleanup_hooks[@]}"; do eval "$hook" || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
# A script stopped by a signal cleans up too (EXIT alone misses that).
trap 'exit 1' TERM INT HUP

check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passes=$((passes + 1)); echo "$(elapsed)  ok: $name"
  else failures=$((failures + 1)); echo "$(elapsed)  FAILED: $name"; fi
}

finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
