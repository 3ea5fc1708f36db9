#!/usr/bin/env bash
# The headless runner's latency figure on the probe with run-ahead 0, 1 and
# 2 (the README's table), and its CPU trace, which has the real frames only:
# the same with run-ahead as without.
#   headless.sh RUNNER PROGRAMS_DIR
set -u
runner=$1
programs=$2
failures=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# latency LAG AHEAD: the runner's line for the probe
latency() {
    "$runner" --frames 40 --latency A@30 --command "runahead $2@0" "$programs/latency$1.nes" 2>&1 | grep '^latency: '
}
for row in "1 0 1" "1 1 0" "1 2 0" "2 0 2" "2 1 1" "2 2 0"; do
    set -- $row
    got=$(latency "$1" "$2")
    check "probe lag $1, run-ahead $2: latency $3 frames (got: $got)" test "$got" = "latency: $3 frames"
done
got=$("$runner" --frames 40 --latency A@41 "$programs/latency1.nes" 2>&1 | grep '^latency: ')
check "a press after the last frame changes nothing (got: $got)" test "$got" = "latency: no change by frame 40"

scratch=$(mktemp -d /tmp/quilmox-runahead.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
for ahead in 0 2; do
    mkdir "$scratch/$ahead"
    (cd "$scratch/$ahead" && "$runner" --frames 8 --hold A@5-8 --trace --command "runahead $ahead@0" \
        "$programs/latency2.nes" >/dev/null 2>&1)
done
check "the trace is written" test -s "$scratch/0/cpu.log"
check "the trace with run-ahead 2 is the same as without" cmp -s "$scratch/0/cpu.log" "$scratch/2/cpu.log"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
