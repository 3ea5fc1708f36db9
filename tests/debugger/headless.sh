#!/usr/bin/env bash
# The headless runner stopped by a breakpoint and by a watchpoint: it prints
# "break: " and the registers, runs no more frames, and still prints its
# summary.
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
label() { sed -n "s/^al 00\([0-9A-F]*\) \.$2\$/\1/p" "$programs/$1.lbl"; }

nmi=$(label loop nmi)
check "the loop program's labels are read" test -n "$nmi"

# The NMI handler runs once a frame: set after frame 3, it stops frame 4.
out=$("$runner" --frames 10 --command "break 0x$nmi@3" "$programs/loop.nes" 2>&1)
check "the runner exits normally" test $? -eq 0
check "a breakpoint prints break: and the registers" \
    grep -Eq "^break: PC=$nmi A=[0-9A-F]{2} X=[0-9A-F]{2} Y=00 P=[NVBDIZCnvbdizc-]{8} SP=[0-9A-F]{2} \
CYC=[0-9]+ LINE=241 DOT=[0-9]+\$" <<<"$out"
check "the hit is a red message" grep -qx "message: FFFF0000 Hit breakpoint at 0x$nmi" <<<"$out"
check "frames stop at the breakpoint (three ran whole)" grep -qx "frames: 3" <<<"$out"
check "the summary still prints" grep -q "^frame_crc32: " <<<"$out"
check "exactly one stop" test "$(grep -c '^break: ' <<<"$out")" -eq 1

# A watchpoint on the loop's store stops the first frame after the store.
load=$(label loop load)
out=$("$runner" --frames 10 --command "watch 0x300@0" --command "regs@1" "$programs/loop.nes" 2>&1)
check "a watchpoint prints break: at the next instruction" grep -Eq "^break: PC=$load A=80 X=01 " <<<"$out"
check "no frame ran whole" grep -qx "frames: 0" <<<"$out"
check "commands of later frames do not run (one registers line: the hit's)" \
    test "$(grep -c '^message: FFFFFF00 PC=' <<<"$out")" -eq 1

# Without a stop, nothing of that is printed and every frame runs.
out=$("$runner" --frames 10 --command "break 0x8000@0" --command "step 3@5" "$programs/loop.nes" 2>&1)
check "a breakpoint never reached stops nothing" grep -qx "frames: 10" <<<"$out"
check "no break: line without a stop" test "$(grep -c '^break: ' <<<"$out")" -eq 0
check "a step shows the registers" grep -Eq "^message: FFFFFF00 PC=[0-9A-F]{4} A=" <<<"$out"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
