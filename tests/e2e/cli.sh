#!/usr/bin/env bash
# The command-line paths of the real quilmox binary.
source "$(dirname "$0")/lib.sh"
q="$build/quilmox"

out=$("$q" 2>&1); status=$?
check "no argument prints the usage line" test "$out" = "usage: quilmox rom.nes"
check "no argument exits 2" test "$status" -eq 2

out=$("$q" "$scratch/missing.nes" 2>/dev/null); status=$?
check "missing file is reported" test "$out" = "File not found: $scratch/missing.nes"
check "missing file exits 1" test "$status" -eq 1

printf 'NES\x00 not an image' > "$scratch/bad.nes"
out=$("$q" "$scratch/bad.nes" 2>/dev/null); status=$?
check "bad image is reported" test "$out" = "Invalid ROM format: $scratch/bad.nes"
check "bad image exits 1" test "$status" -eq 1

out=$("$q" "" 2>/dev/null); status=$?
check "empty path is reported" test "$out" = "Empty ROM: "
check "empty path exits 1" test "$status" -eq 1

demo="$build/demo/quilmox-demo.nes"
[ -f "$demo" ] || { echo "skipping: the demo cartridge was not built (cc65 missing)"; exit 77; }
SDL_VIDEODRIVER=none "$q" "$demo" >"$scratch/out" 2>"$scratch/err"; status=$?
check "unusable video driver is reported on stdout" grep -qx "Failed to initialize the SDL2 library" "$scratch/out"
check "window failure is reported on stderr" grep -qx "Failed to start window!" "$scratch/err"
check "window failure exits 0" test "$status" -eq 0

SDL_VIDEODRIVER=none "$q" "$demo" extra >"$scratch/out" 2>/dev/null
check "an extra argument prints the usage line and goes on" \
  bash -c "head -1 '$scratch/out' | grep -qx 'usage: quilmox rom.nes' && grep -q 'Failed to initialize' '$scratch/out'"

finish
