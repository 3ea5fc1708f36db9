#!/usr/bin/env bash
# Everything a build shows and plays for each test cartridge, one folder of
# small files, so that two builds can be compared with `diff -r`: the frame
# checksum, the $6000 result and the screen text after a run with some pad
# input and a memory write from the console, and the MD5 of the run's WAV.
# The speed line is left out, being the one output that may differ.
#
#   tools/fingerprint.sh BUILD_DIR OUT_DIR [FRAMES]
#
# A change to the emulation shows up as a differing file; a build that
# crashes on a cartridge shows up as an "exit" line. Each cartridge is also
# run with two frames of run-ahead, with a breakpoint that is never reached
# and with the four views drawn (their last pictures' MD5s), since the
# speed tricks have paths of their own there.
set -u

build=${1:?usage: tools/fingerprint.sh BUILD_DIR OUT_DIR [FRAMES]}
out=${2:?usage: tools/fingerprint.sh BUILD_DIR OUT_DIR [FRAMES]}
frames=${3:-600}
repo=$(cd "$(dirname "$0")/.." && pwd)
roms=${QUILMOX_TESTROMS:-$repo/../shared/testroms}
runner=$build/quilmox-headless
[ -x "$runner" ] || { echo "fingerprint: $runner not found" >&2; exit 1; }
[ -d "$roms" ] || { echo "fingerprint: no test cartridges at $roms; set QUILMOX_TESTROMS"; exit 0; }

mkdir -p "$out"
wav=$(mktemp /tmp/quilmox-fingerprint.XXXXXX.wav)
trap 'rm -f "$wav"' EXIT

record() {  # record NAME IMAGE
    local name=$1 image=$2 status
    "$runner" --frames "$frames" --hold START@30-35 --hold A,RIGHT@100-160 --hold B,LEFT,UP@200-230 \
        --command "setmem 0x0300 0x5A@250" --wav "$wav" "$image" >"$out/$name" 2>&1
    status=$?
    sed -i -e '/^fps: /d' -e "s|$build/|BUILD/|g" "$out/$name"
    echo "exit $status" >>"$out/$name"
    [ -s "$wav" ] && echo "wav_md5 $(md5sum <"$wav" | cut -d' ' -f1)" >>"$out/$name"
    rm -f "$wav"
}

views=$(mktemp -d /tmp/quilmox-fingerprint.XXXXXX)
trap 'rm -f "$wav"; rm -rf "$views"' EXIT

# The same run with run-ahead, a breakpoint and the views: NAME IMAGE.
record_extras() {
    local name=$1 image=$2 view
    "$runner" --frames "$frames" --hold START@30-35 --hold A,RIGHT@100-160 --command "runahead 2@0" "$image" \
        2>&1 | sed -e '/^fps: /d' -e "s|$build/|BUILD/|g" >"$out/$name.runahead"
    "$runner" --frames "$frames" --hold START@30-35 --hold A,RIGHT@100-160 --command "break 0x5FFF@0" "$image" \
        2>&1 | sed -e '/^fps: /d' -e "s|$build/|BUILD/|g" >"$out/$name.break"
    "$runner" --frames "$frames" --hold START@30-35 --draw-views --png-view nametables "$views/nametables.png" \
        --png-view patterns "$views/patterns.png" --png-view palettes "$views/palettes.png" \
        --png-view sprites "$views/sprites.png" "$image" 2>&1 | sed -e '/^fps: /d' -e "s|$build/|BUILD/|g" >"$out/$name.views"
    for view in nametables patterns palettes sprites; do
        [ -f "$views/$view.png" ] && echo "$view $(md5sum <"$views/$view.png" | cut -d' ' -f1)" >>"$out/$name.views"
        rm -f "$views/$view.png"
    done
}

count=0
while IFS= read -r -d '' image; do
    name=${image#"$roms"/}
    record "${name//\//__}" "$image"
    record_extras "${name//\//__}" "$image"
    count=$((count + 1))
done < <(find "$roms" -iname '*.nes' -print0 | sort -z)
if [ -f "$build/demo/quilmox-demo.nes" ]; then
    record demo "$build/demo/quilmox-demo.nes"
    record_extras demo "$build/demo/quilmox-demo.nes"
    count=$((count + 1))
fi
echo "fingerprint: $count cartridges recorded in $out"
