#!/usr/bin/env bash
# The side-by-side modes of tools/bench.sh (see there):
#
#   tools/bench.sh --peer [BUILD] [RUNS]       quilmox against the peer
#   tools/bench.sh --features [BUILD] [RUNS]   run-ahead, views, breakpoint
#
# Every run is pinned to the same cores and the runs of a cartridge take
# turns, so that load from elsewhere on the machine falls on all of them
# alike; the best of RUNS of each is kept.
set -u

repo=$(cd "$(dirname "$0")/.." && pwd)
mode=$1
shift
build=${1:-$repo/build}
runs=${2:-5}
roms=${QUILMOX_TESTROMS:-$repo/../shared/testroms}
cores=${QUILMOX_CORES:-0,1}
peer=${QUILMOX_PEER:-/tmp/peerbench_libretro}
core=${QUILMOX_PEER_CORE:-/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so}
runner=$build/quilmox-headless

[ -x "$runner" ] || { echo "bench: $runner not found; build the quilmox-headless target first" >&2; exit 1; }
case $runs in '' | *[!0-9]* | 0) echo "bench: RUNS must be a positive number" >&2; exit 1 ;; esac
[ -d "$roms" ] || { echo "bench: test cartridges not found at $roms; set QUILMOX_TESTROMS" >&2; exit 1; }
if [ "$mode" = --peer ] && { [ ! -x "$peer" ] || [ ! -f "$core" ]; }; then
    echo "bench: the peer needs $peer and $core (see ../shared/peerbench/README.md)" >&2
    exit 1
fi

# The cartridges: FRAMES IMAGE, with the board in the comment. The first
# 1800 frames of official_only are the CPU at work all the time; the
# others are demos and games, most of them rendering and sounding.
cases=(
    "1800 instr_test-v5/official_only.nes"        # MMC1, CPU-bound tests
    "3600 instr_test-v5/official_only.nes"        # MMC1, tests then a still screen
    "3600 other/Retrocoders - Years behind.NES"   # MMC1, demo
    "3600 scrolltest/scroll.nes"                  # MMC1, scrolling
    "3600 cpu_interrupts_v2/cpu_interrupts.nes"   # MMC1, tests
    "3600 spritecans-2011/spritecans.nes"         # NROM, demo: 64 sprites, music
    "3600 other/nestest.nes"                      # NROM, menu waiting for a button
    "3600 other/SimpleParallaxDemo.nes"           # NROM, demo
    "3600 full_palette/flowing_palette.nes"       # NROM, demo: palette per line
    "3600 stars_se/StarsSE.NES"                   # NROM, demo
    "3600 stomper/smwstomp.nes"                   # MMC3, game
    "3600 mmc3_test_2/rom_singles/4-scanline_timing.nes"  # MMC3, tests
    "3600 other/oam3.nes"                         # AxROM, demo
)

max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

# One run of quilmox: FRAMES IMAGE [OPTIONS...]; prints its fps.
quilmox_fps() {
    local frames=$1 image=$2
    shift 2
    taskset -c "$cores" "$runner" --frames "$frames" "$@" "$image" 2>/dev/null | sed -n 's/^fps: //p'
}
# One run of the peer: FRAMES IMAGE; prints its fps (frames 1..N timed).
peer_fps() {
    taskset -c "$cores" "$peer" "$core" "$2" "$1" 0 2>/dev/null | sed -n 's/.* fps=\([0-9.]*\).*/\1/p'
}

if [ "$mode" = --peer ]; then
    echo "quilmox-headless from $build against $(basename "$core"), best of $runs, turns, cores $cores"
    printf '%-52s %9s %9s %7s\n' "cartridge (frames)" quilmox peer ratio
    lowest="" highest=""
    for c in "${cases[@]}"; do
        read -r frames image <<<"$c"
        label="$image ($frames)"
        [ -f "$roms/$image" ] || { printf '%-52s skipped: not found\n' "$label"; continue; }
        best=0 peer_best=0
        for ((i = 0; i < runs; i++)); do
            peer_best=$(max "$(peer_fps "$frames" "$roms/$image")" "$peer_best")
            best=$(max "$(quilmox_fps "$frames" "$roms/$image")" "$best")
        done
        r=$(ratio "$best" "$peer_best")
        printf '%-52s %9.1f %9.1f %7s\n' "$label" "$best" "$peer_best" "x$r"
        lowest=$(awk -v a="$r" -v b="${lowest:-$r}" 'BEGIN { print (a < b) ? a : b }')
        highest=$(max "$r" "${highest:-$r}")
    done
    echo "ratios from x$lowest to x$highest"
    exit 0
fi

# --features: each cartridge plain and with each extra, in turns.
extras=("runahead 1@0" "runahead 2@0" "--draw-views" "break 0x5FFF@0")
echo "quilmox-headless from $build, best of $runs, turns, cores $cores; fractions of the plain speed"
printf '%-52s %9s %14s %14s %14s %14s\n' "cartridge (frames)" plain "run-ahead 1" "run-ahead 2" "views" "breakpoint"
for c in "${cases[@]}"; do
    read -r frames image <<<"$c"
    label="$image ($frames)"
    [ -f "$roms/$image" ] || { printf '%-52s skipped: not found\n' "$label"; continue; }
    plain=0
    bests=(0 0 0 0)
    for ((i = 0; i < runs; i++)); do
        plain=$(max "$(quilmox_fps "$frames" "$roms/$image")" "$plain")
        for e in 0 1 2 3; do
            if [ "${extras[$e]}" = --draw-views ]; then
                fps=$(quilmox_fps "$frames" "$roms/$image" --draw-views)
            else
                fps=$(quilmox_fps "$frames" "$roms/$image" --command "${extras[$e]}")
            fi
            bests[$e]=$(max "$fps" "${bests[$e]}")
        done
    done
    line=$(printf '%-52s %9.1f' "$label" "$plain")
    for e in 0 1 2 3; do line+=$(printf ' %7.1f (%s)' "${bests[$e]}" "$(ratio "${bests[$e]}" "$plain")"); done
    echo "$line"
done
