# Shared helpers of the end-to-end scripts (sourced, not run).
set -uo pipefail
build="${QUILMOX_BUILD:?QUILMOX_BUILD must name the build folder}"
testroms="${QUILMOX_TESTROMS:-${QUILMOX_TESTROMS_DEFAULT:-}}"
scratch=$(mktemp -d /tmp/quilmox-e2e.XXXXXX)
failures=0
passes=0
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
  if "$@"; then passes=$((passes + 1)); echo "ok: $name"
  else failures=$((failures + 1)); echo "FAILED: $name"; fi
}

finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
