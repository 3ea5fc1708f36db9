#!/usr/bin/env bash
# Speed benchmark of existing builds: runs the headless runner over a set of
# cases for 3600 frames each (one for 1800: see below; every frame rendered,
# sound mixed, the rewind history recorded as the window records it) and
# prints frames per second and the peak resident memory of each. Builds
# nothing.
#
#   tools/bench.sh [BUILD_DIR] [RUNS]
#   tools/bench.sh OLD_BUILD NEW_BUILD [RUNS]
#
# With one build (default build/ in the repository) each case runs RUNS
# times (default 3); the best speed and the largest memory are shown, so
# that other load on the machine shows less. With two builds the runs of
# the two alternate, case by case, and each line shows both speeds and
# their ratio (new / old): on a shared machine the ratio is the figure,
# since absolute speeds drift with the load. The cartridges come from
# $QUILMOX_TESTROMS, by default ../shared/testroms beside the repository;
# the sound case uses the demo cartridge of the (new) build.
#
#   tools/bench.sh --instructions [OLD_BUILD] NEW_BUILD
#
# counts the instructions each case executes (valgrind's callgrind, one run
# each) instead of timing it: slow, but the same on a loaded machine, where
# the speeds are not. With two builds the ratio is old / new.
#
#   tools/bench.sh --peer [BUILD] [RUNS]
#
# runs a cycle-accurate peer beside the build on a dozen cartridges of the
# four boards: Nestopia's libretro core through ../shared/peerbench's
# harness ($QUILMOX_PEER, default /tmp/peerbench_libretro; the core is
# $QUILMOX_PEER_CORE). Both are pinned to the same cores ($QUILMOX_CORES,
# default 0,1), run in turns, best of RUNS (default 5) each, and each line
# shows both speeds and their ratio (quilmox / peer); the last line the
# ratios' spread. Neither records sound to a file or shows a window.
#
#   tools/bench.sh --features [BUILD] [RUNS]
#
# the same cartridges in the same turns, the build alone: its speed
# without extras, then with run-ahead 1 and 2, all four views drawn after
# every frame and one breakpoint that is never reached, as fractions of
# the first.
set -u

repo=$(cd "$(dirname "$0")/.." && pwd)
instructions=0
if [ "${1:-}" = --peer ] || [ "${1:-}" = --features ]; then
    exec "$repo/tools/bench_peer.sh" "$@"
fi
if [ "${1:-}" = --instructions ]; then
    instructions=1
    shift
    if ! command -v valgrind >/dev/null; then
        echo "bench: --instructions needs valgrind" >&2
        exit 1
    fi
fi
old=""
build=$repo/build
if [ $# -ge 2 ] && [ -d "$2" ]; then
    old=$1
    build=$2
    shift 2
elif [ $# -ge 1 ]; then
    build=$1
    shift
fi
runs=${1:-3}
roms=${QUILMOX_TESTROMS:-$repo/../shared/testroms}
frames=3600

for dir in $old $build; do
    if [ ! -x "$dir/quilmox-headless" ]; then
        echo "bench: $dir/quilmox-headless not found; build the quilmox-headless target first" >&2
        exit 1
    fi
done
case $runs in '' | *[!0-9]* | 0) echo "bench: RUNS must be a positive number" >&2; exit 1 ;; esac

# Peak resident memory in kilobytes comes from GNU time when it is installed.
# Without it, one extra run has its VmHWM sampled while it runs (a separate
# run, so that the sampling does not slow the timed ones).
if /usr/bin/time -f %M true >/dev/null 2>&1; then
    gnu_time=1
else
    gnu_time=0
fi

# One run of RUNNER: prints "FPS KB" (KB is 0 when it was not measured).
run_once() {
    local runner=$1 out kb=0
    shift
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
    local runner=$1 pid kb=0 line tick
    shift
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

max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }
megabytes() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Instructions of one run of RUNNER, in millions.
count_once() {
    local runner=$1 out
    shift
    out=$(mktemp /tmp/quilmox-bench.XXXXXX)
    valgrind --tool=callgrind --callgrind-out-file="$out" "$runner" --frames "$frames" "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | awk '{ printf "%.1f", $1 / 1e6 }'
    rm -f "$out"
}

# One case counted: LABEL ARGS...
count() {
    local label=$1 n o
    shift
    n=$(count_once "$build/quilmox-headless" "$@")
    if [ -n "$old" ]; then
        o=$(count_once "$old/quilmox-headless" "$@")
        printf '%-44s %9s %9s Minstr  x%.3f\n' "$label" "$o" "$n" "$(awk -v a="$o" -v b="$n" 'BEGIN { print a / b }')"
    else
        printf '%-44s %9s Minstr\n' "$label" "$n"
    fi
}

# One case: LABEL ARGS... (the runner's options and the image). Prints the
# best speed and the largest peak over the runs, of both builds when two
# are compared.
measure() {
    if [ "$instructions" = 1 ]; then
        count "$@"
        return
    fi
    local label=$1 best=0 peak=0 old_best=0 old_peak=0 fps kb i
    shift
    for ((i = 0; i < runs; i++)); do
        if [ -n "$old" ]; then
            read -r fps kb < <(run_once "$old/quilmox-headless" "$@")
            if [ -z "$fps" ]; then printf '%-44s the old build failed to run\n' "$label"; return; fi
            old_best=$(max "$fps" "$old_best")
            old_peak=$(max "$kb" "$old_peak")
        fi
        read -r fps kb < <(run_once "$build/quilmox-headless" "$@")
        if [ -z "$fps" ]; then printf '%-44s failed to run\n' "$label"; return; fi
        best=$(max "$fps" "$best")
        peak=$(max "$kb" "$peak")
    done
    if [ "$gnu_time" = 0 ]; then
        peak=$(sampled_peak "$build/quilmox-headless" "$@")
        [ -n "$old" ] && old_peak=$(sampled_peak "$old/quilmox-headless" "$@")
    fi
    if [ -n "$old" ]; then
        printf '%-44s %9.1f %9.1f fps  x%.3f  %6s %6s MB\n' "$label" "$old_best" "$best" \
            "$(awk -v a="$old_best" -v b="$best" 'BEGIN { print b / a }')" "$(megabytes "$old_peak")" "$(megabytes "$peak")"
    else
        printf '%-44s %9.1f fps %8s MB\n' "$label" "$best" "$(megabytes "$peak")"
    fi
}

# A case on a shared cartridge, skipped with a note when it is missing.
measure_rom() {
    local label=$1 rom=$2
    shift 2
    if [ -f "$roms/$rom" ]; then
        measure "$label" "$@" "$roms/$rom"
    else
        printf '%-44s skipped: not found in %s\n' "$label" "$roms"
    fi
}

if [ "$instructions" = 1 ]; then
    echo "quilmox-headless, $frames frames per run, instructions executed (millions)${old:+, old / new}"
elif [ -n "$old" ]; then
    echo "quilmox-headless, $frames frames per run, best of $runs, runs alternating"
    printf '%-44s %9s %9s      %6s  %6s %6s\n' "" "old" "new" "new/old" "old" "new"
else
    echo "quilmox-headless from $build, $frames frames per run, best of $runs"
fi
if [ ! -d "$roms" ]; then
    echo "bench: test cartridges not found at $roms; set QUILMOX_TESTROMS. Only the demo is measured."
fi
for rom in spritecans-2011/spritecans.nes stomper/smwstomp.nes other/nestest.nes instr_test-v5/official_only.nes; do
    measure_rom "$rom" "$rom"
done
# official_only runs its tests over its first 1800 frames or so, keeping the
# CPU busy all the time (afterwards it only shows the result): the case for
# the CPU's own speed. The later --frames wins.
measure_rom "instr_test-v5/official_only.nes, 1800 frames" instr_test-v5/official_only.nes --frames 1800

# Busy sound: the demo with A, B, Select and Start pressed anew every eight
# frames, so that both pulses, the triangle, the noise and a DMC sample
# play all the time.
demo=$build/demo/quilmox-demo.nes
if [ -f "$demo" ]; then
    presses=()
    for ((f = 0; f < frames; f += 8)); do presses+=(--hold "A,B,SELECT,START@$f-$((f + 3))"); done
    measure "demo, all five channels sounding" "${presses[@]}" "$demo"
else
    printf '%-44s skipped: %s not built (cc65 missing)\n' "demo, all five channels sounding" "$demo"
fi

measure_rom "spritecans-2011/spritecans.nes --no-sound" spritecans-2011/spritecans.nes --no-sound
# The runs above record the rewind history as the window does (60 s); these
# run without it, for what recording costs.
for rom in spritecans-2011/spritecans.nes stomper/smwstomp.nes; do
    measure_rom "$rom, rewind off" "$rom" --command "rewindbuf 0@0"
done
