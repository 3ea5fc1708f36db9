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
# crashes on a cartridge shows up as an "exit" line.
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

count=0
while IFS= read -r -d '' image; do
    name=${image#"$roms"/}
    record "${name//\//__}" "$image"
    count=$((count + 1))
done < <(find "$roms" -iname '*.nes' -print0 | sort -z)
[ -f "$build/demo/quilmox-demo.nes" ] && record demo "$build/demo/quilmox-demo.nes" && count=$((count + 1))
echo "fingerprint: $count cartridges recorded in $out"
