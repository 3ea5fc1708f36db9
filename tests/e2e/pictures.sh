#!/usr/bin/env bash
# Pictures of demos and test cartridges, as the headless runner draws them,
# pinned by checksum after they were looked at: a change here is a change of
# what a player sees.
source "$(dirname "$0")/lib.sh"
headless="$build/quilmox-headless"

# The demo cartridge is the project's own; it is missing only where cc65 was.
[ -f "$build/demo/quilmox-demo.nes" ] || { echo "FAILED: the demo cartridge was not built (cc65 missing: scripts/setup.sh installs it)"; exit 1; }
out=$("$headless" --frames 120 "$build/demo/quilmox-demo.nes")
check "demo cartridge title screen" grep -qx "frame_crc32: 755A4B98" <<<"$out"
check "demo cartridge shows its key list" grep -q "S      = A        PULSE" <<<"$out"

# The views of the picture memory, written at the end of a run, at their
# sizes; the plot says what it collected. (Their pixels are pinned by
# tests/session/test_views.cpp.)
png_size() {  # width x height, from the IHDR chunk
  local hex
  hex=$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')
  echo "$((16#${hex:0:8}))x$((16#${hex:8:8}))"
}
out=$("$headless" --frames 90 --png-view nametables "$scratch/nt.png" --png-view patterns:5 "$scratch/pt.png" \
  --png-view palettes "$scratch/pal.png" --png-view sprites "$scratch/spr.png" --png-view plot:0x04 "$scratch/plot.png" \
  "$build/demo/quilmox-demo.nes")
for file_size in nt:512x480 pt:256x128 pal:640x80 spr:744x240 plot:720x300; do
  check "--png-view writes ${file_size%%:*}.png at ${file_size#*:}" test "$(png_size "$scratch/${file_size%%:*}.png")" = "${file_size#*:}"
done
check "--png-view plot:ADDR reports the frames it plotted" grep -q "^plot: 0004 90 frames in " <<<"$out"
check "--png-view refuses an unknown view" bash -c '! "$0" --png-view tiles /dev/null "$1" >/dev/null 2>&1' "$headless" "$build/demo/quilmox-demo.nes"

if [ ! -d "$testroms" ]; then
  echo "skipping the test cartridges: not found in '$testroms' (set QUILMOX_TESTROMS)"
  finish || exit 1
  exit 77
fi

# cartridge | frames | CRC-32 of the last frame | what it shows
while IFS='|' read -r rom frames crc what; do
  out=$("$headless" --frames "$frames" "$testroms/$rom")
  check "$what" grep -qx "frame_crc32: $crc" <<<"$out"
done <<'EOF_TABLE'
other/nestest.nes|60|ABE13412|nestest's menu
spritecans-2011/spritecans.nes|600|203905E8|spritecans with 64 flying cans
full_palette/full_palette.nes|60|7FD9A299|full_palette's bands of backdrop colour
other/SimpleParallaxDemo.nes|300|AF2487D5|SimpleParallaxDemo's hills and HELLO WORLD
other/oam3.nes|120|EFE6A9A5|oam3 (AxROM) with its sprite grid
other/Retrocoders - Years behind.NES|300|D7E2DCE4|Years behind (MMC1) refusing NTSC, as it does on an NTSC console
stomper/smwstomp.nes|300|C3AD0342|the MMC3 stomper demo
EOF_TABLE

# The two PPU test cartridges print their verdict: $01 is a pass.
for rom in palette_ram vram_access; do
  out=$("$headless" --frames 300 "$testroms/blargg_ppu_tests_2005.09.15b/$rom.nes")
  check "$rom prints \$01" grep -q '^  \$01 ' <<<"$out"
done

finish
