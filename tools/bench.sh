#!/usr/bin/env bash
# Speed benchmark of an existing build: runs the headless runner over four
# cartridges for 3600 frames each (every frame rendered, sound mixed, the
# rewind history recorded), then spritecans again with the APU unclocked,
# and two cartridges without the history, and prints frames per second and
# the peak resident memory of each run. Builds nothing.
#
#   tools/bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/ in the repository; RUNS (default 3) is how
# often each case runs: the best speed and the largest memory are shown, so
# that other load on the machine shows less. The cartridges come from
# $QUILMOX_TESTROMS, by default ../shared/testroms beside the repository.
set -u

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
runs=${2:-3}
roms=${QUILMOX_TESTROMS:-$repo/../shared/testroms}
runner=$build/quilmox-headless
frames=3600

if [ ! -x "$runner" ]; then
    echo "bench: $runner not found; build the quilmox-headless target first" >&2
    exit 1
fi
case $runs in '' | *[!0-9]* | 0) echo "bench: RUNS must be a positive number" >&2; exit 1 ;; esac
if [ ! -d "$roms" ]; then
    echo "bench: test cartridges not found at $roms; set QUILMOX_TESTROMS. Nothing measured."
    exit 0
fi

# Peak resident memory in kilobytes comes from GNU time when it is installed.
# Without it, one extra run has its VmHWM sampled while it runs (a separate
# run, so that the sampling does not slow the timed ones).
if /usr/bin/time -f %M true >/dev/null 2>&1; then
    gnu_time=1
else
    gnu_time=0
fi

# One run: prints "FPS KB" (KB is 0 when it was not measured).
run_once() {
    local out kb=0
    if [ "$gnu_time" = 1 ]; then
        out=$(/usr/bin/time -f 'peak %M' "$runner" --frames "$frames" "$@" 2>&1)
        kb=$(sed -n 's/^peak \([0-9]*\)$/\1/p' <<<"$out")
    else
        out=$("$runner" --frames "$frames" "$@" 2>&1)
    fi
    echo "$(sed -n 's/^fps: //p' <<<"$out") ${kb:-0}"
}

# Peak resident memory of one run, sampled with shell builtins only.
sampled_peak() {
    local pid kb=0 line tick
    "$runner" --frames "$frames" "$@" >/dev/null 2>&1 &
    pid=$!
    exec {tick}<> <(:)
    while kill -0 "$pid" 2>/dev/null; do
        while read -r line; do
            case $line in VmHWM:*) line=${line//[!0-9]/}; [ "${line:-0}" -gt "$kb" ] && kb=$line ;; esac
        done <"/proc/$pid/status" 2>/dev/null
        read -r -t 0.02 -u "$tick"
    done
    exec {tick}<&-
    wait "$pid"
    echo "$kb"
}

# Best speed and largest peak over the runs of one case.
measure() {
    local label=$1 best=0 peak=0 fps kb
    shift
    for ((i = 0; i < runs; i++)); do
        read -r fps kb < <(run_once "$@")
        if [ -z "$fps" ]; then
            printf '%-42s failed to run\n' "$label"
            return
        fi
        best=$(awk -v a="$fps" -v b="$best" 'BEGIN { print (a > b) ? a : b }')
        if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
    done
    if [ "$gnu_time" = 0 ]; then peak=$(sampled_peak "$@"); fi
    printf '%-42s %9.1f fps %8.1f MB\n' "$label" "$best" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
}

echo "quilmox-headless from $build, $frames frames per run, best of $runs"
for rom in spritecans-2011/spritecans.nes stomper/smwstomp.nes other/nestest.nes instr_test-v5/official_only.nes; do
    if [ -f "$roms/$rom" ]; then
        measure "$rom" "$roms/$rom"
    else
        printf '%-36s skipped: not found in %s\n' "$rom" "$roms"
    fi
done
rom=spritecans-2011/spritecans.nes
if [ -f "$roms/$rom" ]; then
    measure "$rom --no-sound" --no-sound "$roms/$rom"
fi
# The runs above record the rewind history as the window does (60 s); these
# run without it, for what recording costs.
for rom in spritecans-2011/spritecans.nes stomper/smwstomp.nes; do
    if [ -f "$roms/$rom" ]; then
        measure "$rom, rewind off" --command "rewindbuf 0@0" "$roms/$rom"
    fi
done
