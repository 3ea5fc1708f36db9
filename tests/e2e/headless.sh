#!/usr/bin/env bash
# The headless runner's own checks of going back in time, on the demo
# cartridge: the picture of the furthest frame back, and --rewind-check
# around console lines that rewrite the history.
source "$(dirname "$0")/lib.sh"
headless="$build/quilmox-headless"
demo="$build/demo/quilmox-demo.nes"
[ -f "$demo" ] || { echo "FAILED: the demo cartridge was not built (cc65 missing: scripts/setup.sh installs it)"; exit 1; }

# A minute of history holds 3600 frames; the oldest has no frame before it
# to replay its picture from, so going back stops one later, at frame 102,
# and shows that frame (not the one that was on screen).
out=$("$headless" --frames 3700 --command "rewind 3600@3700" "$demo")
check "rewind 3600 goes back to the second oldest frame" grep -q "Rewound 3598 frames" <<<"$out"
check "and shows its picture (frame 102's)" grep -qx "frame_crc32: 53EDBF5D" <<<"$out"

out=$("$headless" --frames 200 --rewind-check 100 --hold RIGHT@20-180 "$demo")
check "rewind check over plain play" grep -qx "rewind_check: ok 100" <<<"$out"
for line in "rewind 5@150" "step 40000@150"; do
  out=$("$headless" --frames 200 --rewind-check 100 --hold RIGHT@20-180 --command "$line" "$demo")
  check "rewind check after '$line' checks the frames after it" \
    grep -qx "rewind_check: ok 50 of 100 (the console lines of frame 150 rewrote the history before them)" <<<"$out"
done
out=$("$headless" --frames 200 --rewind-check 100 --command "setmem 0x0300 0x5A@150" "$demo")
check "a console write is replayed, not a rewrite" grep -qx "rewind_check: ok 100" <<<"$out"
# A cheat stays set across a rewind, and the replay takes it when it was
# set: neither is a difference. (ship_x is at $0004.)
out=$("$headless" --frames 200 --rewind-check 100 --hold RIGHT@20-180 --command "cheat 0x0004 0x30@130" "$demo")
check "a cheat set inside the window is replayed as it was" grep -qx "rewind_check: ok 100" <<<"$out"
# Run-ahead changes only what is shown: those pictures are a later frame's.
out=$("$headless" --frames 200 --rewind-check 100 --hold RIGHT@20-180 --command "runahead 2@150" "$demo")
check "frames shown ahead are compared by their sound" grep -qx \
  "rewind_check: ok 100 (50 pictures shown ahead, compared by their sound: run-ahead shows a later frame's picture)" <<<"$out"

finish
