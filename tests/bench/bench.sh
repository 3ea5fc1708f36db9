#!/usr/bin/env bash
# The headless runner as a test bench, on its own program (bench.s) and the
# demo: the debug port and the exit statuses, each detector tripped once and
# named with its source line, --expect and --until with the program's
# symbols, --json parsed line by line, the profile adding up, and the
# detectors and the profiler changing nothing in the run.
#   bench.sh RUNNER PROGRAM_DIR DEMO PYTHON SOURCE_DIR
set -u
runner=$1
bench="$2/bench.nes"
demo=$3
python=$4
source_dir=$5
testroms="${QUILMOX_TESTROMS:-${QUILMOX_TESTROMS_DEFAULT:-}}"
scratch=$(mktemp -d /tmp/quilmox-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
passes=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; passes=$((passes + 1)); else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
run() {  # run ARGS...: the output in $out, the exit status in $status
    out=$("$runner" "$@" 2>"$scratch/stderr")
    status=$?
}
port=(--debug-port 4100)

# ---- the debug port and the exit statuses
run --frames 30 "${port[@]}" "$bench"
check "a passing program prints through the port" grep -qx "port: bench: all passed" <<<"$out"
check "and exits with the status it wrote (0)" test "$status" -eq 0
check "the run ends at the frame of the exit write" grep -qx "frames: 2" <<<"$out"
run --frames 30 "${port[@]}" --hold A@1-30 "$bench"
check "a failing program prints its failure" grep -qx "port: bench: 1 failed" <<<"$out"
check "and exits with the status it wrote (42)" test "$status" -eq 42
run --frames 30 --hold A@1-30 "$bench"
check "without --debug-port the port is an unused address" test "$status" -eq 0
check "and prints nothing" test "$(grep -c '^port:' <<<"$out")" -eq 0
for address in 8000 '$C000' 0x0300 2007 4017 6000 5FFF; do
    run --debug-port "$address" "$bench"
    check "--debug-port $address is refused before anything runs (status 2)" test "$status" -eq 2
    check "  with a clear message" grep -q "^quilmox-headless: --debug-port .*: use \$4018-\$5FFE" "$scratch/stderr"
    check "  and nothing ran" test -z "$out"
done
run --debug-port 41x0 "$bench"
check "a port address is read whole or refused" test "$status" -eq 2
run nothing-here.nes
check "an image that does not load: status 1" test "$status" -eq 1
for bad in "--expect [ship_x]==@5" "--expect [ship_x]==1" "--until A==" "--detect uninit,nosuch" "--strict" \
           "--expect [no_such_symbol]==1@2"; do
    read -r -a words <<<"$bad"
    run "${words[@]}" "$demo"
    check "'$bad' is refused before anything runs (status 2)" test "$status" -eq 2 -a -z "$out"
done

# ---- the detectors: each tripped once, at the line marked for it
run --frames 20 "${port[@]}" --detect all --hold B@1-20 "$bench"
check "the tripping run still prints through the port" grep -qx "port: bench: tripped" <<<"$out"
check "without --strict the findings do not fail the run" test "$status" -eq 0
for name in uninit vram-busy dma-busy brk jam stack rom-write warmup; do
    line=$(grep -n "; trips $name\$" "$source_dir/bench.s" | cut -d: -f1)
    check "$name is marked once in bench.s" test -n "$line"
    check "$name warns once" test "$(grep -c "^warning: $name: " <<<"$out")" -eq 1
    check "$name names its source line (bench.s:$line), routine and frame" \
        grep -Eq "^warning: $name: .* by [A-Z]{3}.* at \\\$[0-9A-F]{4} in [a-z_:]+.* \(bench\.s:$line\), frame [0-9]+ line [0-9]+ dot [0-9]+\$" <<<"$out"
done
check "and nothing else warns" test "$(grep -c '^warning:' <<<"$out")" -eq 8
check "vram-busy is found on a drawn line" grep -Eq "^warning: vram-busy: .*line ([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-3][0-9]|261) dot" <<<"$out"
run --frames 20 "${port[@]}" --detect all --strict --hold B@1-20 "$bench"
check "with --strict a finding fails the run (status 3)" test "$status" -eq 3
run --frames 20 "${port[@]}" --detect stack,brk --strict --hold B@1-20 "$bench"
check "--detect turns on only those named" test "$(grep -c '^warning:' <<<"$out")" -eq 2
run --frames 30 "${port[@]}" --detect all --strict "$bench"
check "the passing program is clean: status 0" test "$status" -eq 0 -a "$(grep -c '^warning:' <<<"$out")" -eq 0
run --frames 600 --detect all --strict --hold RIGHT@20-300 --hold A@100-110 "$demo"
check "the demo runs clean with every detector" test "$status" -eq 0 -a "$(grep -c '^warning:' <<<"$out")" -eq 0

# ---- --expect and --until on the demo, with its symbols
run --frames 60 --hold RIGHT@10-60 --expect "[ship_x] > 120@60" --expect "[ship_x] == 0@0" "$demo"
check "ship_x after holding Right: held (status 0)" test "$status" -eq 0
check "each expectation reports its frame and condition" grep -qx "expect: held 60 \[ship_x\] > 120 -- \[\$0004\]=\$86" <<<"$out"
run --frames 60 --expect "[ship_x] > 120@60" "$demo"
check "without Right: failed (status 3)" test "$status" -eq 3
check "  with the frame, the condition and the value read" \
    grep -qx "expect: failed 60 \[ship_x\] > 120 -- \[\$0004\]=\$20" <<<"$out"
run --frames 60 --expect "[ship_x] == 1 && A == A@10" "$demo"
check "a failure with registers shows them" grep -Eq "^expect: failed 10 .* -- \[\\\$0004\]=\\\$20 A=[0-9A-F]{2} X=" <<<"$out"
run --frames 30 --expect "[ship_x] == 0x78@40" "$demo"
check "an expectation past the end fails as not reached" grep -q "^expect: failed 40 .*not reached" <<<"$out"
check "  status 3" test "$status" -eq 3
run --frames 60 --expect "[ship_x] == 0x20@10" --expect "[ship_x] == 0x20@20" --command "quit@10" "$demo"
check "a console quit checks what is due at its frame" grep -qx "expect: held 10 \[ship_x\] == 0x20 -- \[\$0004\]=\$20" <<<"$out"
check "  and fails what it did not reach (status 3)" \
    test "$status" -eq 3 -a "$(grep -c '^expect: failed 20 .*not reached (the run ended at frame 10)$' <<<"$out")" -eq 1
run --frames 300 --hold RIGHT@10-300 --until "[ship_x] >= 150" --until "[frame] >= 5" "$demo"
check "--until stops the run once each has held" grep -qx "until: held 68 \[ship_x\] >= 150 -- \[\$0004\]=\$96" <<<"$out"
check "  (status 0, frame 68)" test "$status" -eq 0 -a "$(grep -c '^frames: 68$' <<<"$out")" -eq 1
run --frames 50 --until "[ship_x] >= 150" "$demo"
check "--until not reached by --frames fails (status 3)" test "$status" -eq 3
check "  and says so" grep -q "^until: failed 50 \[ship_x\] >= 150 -- never held" <<<"$out"

# ---- --json: every line one object, the same facts
"$runner" --json --frames 20 "${port[@]}" --detect all --profile --hold B@1-20 --expect "A==A@5" \
    "$bench" >"$scratch/bench.json"
"$runner" --json --frames 60 --hold RIGHT@10-60 --expect "[ship_x] > 200@50" --until "[ship_x] >= 130" \
    --png-view palettes "$scratch/p.png" --rewind-check 10 "$demo" >"$scratch/demo.json"
check "--json output parses line by line" "$python" - "$scratch/bench.json" "$scratch/demo.json" <<'PY'
import json, sys
bench = [json.loads(line) for line in open(sys.argv[1])]
demo = [json.loads(line) for line in open(sys.argv[2])]
def of(lines, kind): return [o for o in lines if o["type"] == kind]
assert all(isinstance(o, dict) and "type" in o for o in bench + demo)
warnings = of(bench, "warning")
assert sorted(w["detector"] for w in warnings) == sorted(
    ["uninit", "vram-busy", "dma-busy", "brk", "jam", "stack", "rom-write", "warmup"]), warnings
for w in warnings:
    assert w["source"].startswith("bench.s:") and w["routine"] and w["instruction"], w
    assert {"pc", "frame", "line", "dot", "address", "value", "text"} <= set(w)
assert of(bench, "port")[0]["text"] == "bench: tripped"
assert of(bench, "expect")[0]["held"] and of(bench, "expect")[0]["frame"] == 5
assert set(of(bench, "expect")[0]["values"]) == {"A", "X", "Y", "SP", "P", "PC"}
assert of(bench, "profile") and of(bench, "profile_total")[0]["cycles"] > 0
assert of(bench, "message")[0]["color"] == "FF00FF00"
summary = of(bench, "summary")[0]
assert summary["findings"] == 8 and summary["status"] == 0 and summary["frames"] == 20, summary
assert len(of(bench, "screen")[0]["rows"]) == 30
until = of(demo, "until")[0]
assert until["held"] and until["frame"] == 58 and until["values"] == {"$0004": 130}, until
expect = of(demo, "expect")[0]
assert not expect["held"] and expect["frame"] == 50 and expect["values"] == {"$0004": 114}, expect
assert of(demo, "summary")[0]["status"] == 3 and of(demo, "summary")[0]["failures"] == 1
assert of(demo, "rewind_check")[0]["text"] == "ok 10"
assert of(demo, "plot") == [] and of(demo, "break") == []
PY
"$runner" --json --frames 10 --command "break trip_all@1" --hold B@1-10 "$bench" >"$scratch/break.json"
check "a break stop is a JSON object with the registers" "$python" -c '
import json, re, sys
lines = list(map(json.loads, open(sys.argv[1])))
stops = [o for o in lines if o["type"] == "break"]
assert len(stops) == 1 and re.match(r"PC=[0-9A-F]{4} A=", stops[0]["registers"]), stops
assert [o for o in lines if o["type"] == "summary"][0]["frames"] < 10
' "$scratch/break.json"

plain=$("$runner" --frames 90 --hold RIGHT@10-60 "$demo" | grep -v '^fps:')
"$runner" --json --frames 90 --hold RIGHT@10-60 "$demo" >"$scratch/plain.json"
check "--json says what the plain lines say" "$python" - "$scratch/plain.json" "$plain" <<'PY'
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
plain = sys.argv[2].split("\n")
summary = [o for o in lines if o["type"] == "summary"][0]
assert "frames: %d" % summary["frames"] in plain and "frame_crc32: " + summary["frame_crc32"] in plain
assert [o for o in lines if o["type"] == "screen"][0]["rows"] == plain[plain.index("screen:") + 1:]
messages = ["message: %s %s" % (o["color"], o["text"]) for o in lines if o["type"] == "message"]
assert messages == [l for l in plain if l.startswith("message: ")]
assert summary["status"] == 0 and summary["failures"] == 0 and summary["findings"] == 0
PY

# ---- the profile: the demo's routines, their cycles adding up
run --frames 120 --profile "$demo"
check "the profile names the demo's routines" \
    bash -c 'for r in nmi main wait_frame split_band read_pad move_ship; do grep -q "^profile: $r " <<<"$1" || exit 1; done' _ "$out"
"$runner" --json --frames 120 --profile "$demo" >"$scratch/profile.json"
check "exclusive cycles add up to the total, a frame's worth each" "$python" - "$scratch/profile.json" <<'PY'
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
routines = [o for o in lines if o["type"] == "profile"]
total = [o for o in lines if o["type"] == "profile_total"][0]
# All the demo's routines fit in the top list, so the list is the whole.
assert total["routines"] == len(routines), total
assert sum(r["exclusive"] for r in routines) == total["cycles"], (routines, total)
# 341 x 262 dots a frame, 3 a CPU cycle, and the NMI's entry, whose 7 cycles
# the CPU counts without handing them to the PPU (CPU::runFrame); the demo
# turns the NMI on in its third frame.
per_frame = total["cycles"] / total["frames"]
assert abs(per_frame - (341 * 262 / 3 + 7 * 117 / 120)) < 0.5, per_frame
by = {r["routine"]: r for r in routines}
# The demo turns the NMI on after drawing its screen, in its third frame.
assert by["nmi"]["calls"] == 117, by["nmi"]
assert by["read_pad"]["calls"] == by["move_ship"]["calls"] == 116, by
assert by["main"]["inclusive"] > by["split_band"]["inclusive"] + by["wait_frame"]["inclusive"]
assert all(r["inclusive"] >= r["exclusive"] for r in routines)
assert by["main"]["inclusive"] + by["nmi"]["inclusive"] + by["reset"]["exclusive"] <= total["cycles"]
PY

cp "$demo" "$scratch/bare.nes"
"$runner" --json --frames 120 --profile "$scratch/bare.nes" >"$scratch/bare.json"
check "without debug info the profile is by ranges between JSR targets, the same cycles" \
    "$python" - "$scratch/profile.json" "$scratch/bare.json" "${demo%.nes}.dbg" <<'PY'
import json, re, sys
named = {o["routine"]: o for o in map(json.loads, open(sys.argv[1])) if o["type"] == "profile"}
bare = {o["routine"]: o for o in map(json.loads, open(sys.argv[2])) if o["type"] == "profile"}
assert all(re.fullmatch(r"\$[0-9A-F]{4}", name) for name in bare), bare
address = {}
for line in open(sys.argv[3]):
    m = re.match(r'sym\s+id=\d+,name="(\w+)",.*val=0x([0-9A-F]+),.*type=lab', line)
    if m: address[m.group(1)] = "$" + m.group(2).rjust(4, "0")
# Routines entered by JSR or by the NMI are ranges of their own; main, which
# reset reaches by falling through, is part of reset's.
for name in ["split_band", "wait_frame", "read_pad", "move_ship", "nmi"]:
    r = bare[address[name]]
    assert (r["exclusive"], r["calls"]) == (named[name]["exclusive"], named[name]["calls"]), (name, r)
PY

# ---- observers only: the same pictures, sound and $6000 with all of them on
same_run() {  # same_run IMAGE FRAMES: the run with and without every observer
    local image=$1 frames=$2
    "$runner" --frames "$frames" --hold RIGHT@20-200 --wav "$scratch/a.wav" "$image" | grep -v '^fps:' >"$scratch/a.txt"
    "$runner" --frames "$frames" --hold RIGHT@20-200 --wav "$scratch/b.wav" --detect all --profile "$image" |
        grep -v '^fps:\|^warning:\|^profile' >"$scratch/b.txt"
    cmp -s "$scratch/a.txt" "$scratch/b.txt" && cmp -s "$scratch/a.wav" "$scratch/b.wav"
}
check "the demo plays and shows the same with every observer on" same_run "$demo" 300
if [ -n "$testroms" ] && [ -d "$testroms" ]; then
    for rom in instr_test-v5/official_only.nes ppu_vbl_nmi/ppu_vbl_nmi.nes mmc3_test_2/rom_singles/4-scanline_timing.nes \
               stomper/smwstomp.nes; do
        [ -f "$testroms/$rom" ] || continue
        check "$rom: the same picture, sound and \$6000 with every observer on" same_run "$testroms/$rom" 900
    done
else
    echo "skipping the shared cartridges: none at '$testroms'"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
