#!/usr/bin/env bash
# Builds the fuzz harnesses, replays the regression corpus (every input that
# once found a fault, each run once and whole), then runs each harness for a
# while on a freshly written seed corpus. Fails on any crash, sanitizer
# report, leak or timeout; the input that caused it is kept in
# BUILD_DIR/artifacts.
#   tests/fuzz/run.sh [BUILD_DIR] [SECONDS_PER_HARNESS] [HARNESS...]
# SECONDS_PER_HARNESS 0 replays only. With HARNESS names, only those.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "${1:-$here/../../build-fuzz}")
seconds=${2:-30}
shift $(($# < 2 ? $# : 2))

CC=clang CXX=clang++ cmake -S "$here" -B "$build" >/dev/null || exit 1
cmake --build "$build" -j2 >/dev/null || { cmake --build "$build" 2>&1 | tail -30; exit 1; }

# Each harness's largest input, suited to its format, and its dictionary.
# Text formats get their whole length from the start (len_control=0): their
# faults were in long inputs (a deep array, a record of many fields) that a
# slowly growing length never reached.
declare -A max_len=([fuzz_image]=131072 [fuzz_state]=32768 [fuzz_console]=16384
                    [fuzz_debuginfo]=65536 [fuzz_expression]=4096 [fuzz_dap]=65536)
declare -A len_control=([fuzz_image]=100 [fuzz_state]=100 [fuzz_console]=0
                        [fuzz_debuginfo]=0 [fuzz_expression]=100 [fuzz_dap]=0)
all=(fuzz_image fuzz_state fuzz_console fuzz_debuginfo fuzz_expression fuzz_dap)
if [ $# -gt 0 ]; then harnesses=("$@"); else harnesses=("${all[@]}"); fi

work=$(mktemp -d /tmp/quilmox-fuzz-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
for harness in "${all[@]}"; do mkdir -p "$work/$harness" "$work/deep/$harness"; done
mkdir -p "$build/artifacts"
(cd "$work" && "$build/fuzz_corpus" "$work/fuzz_image" "$work/fuzz_console" "$work/fuzz_state" \
  "$work/fuzz_debuginfo" "$work/fuzz_expression" "$work/fuzz_dap" &&
  "$build/fuzz_corpus" --deep "$work/deep/fuzz_dap" "$work/deep/fuzz_debuginfo" "$work/deep/fuzz_console") || exit 1
# What ld65 wrote for real programs, when cc65 was there to build them.
cp "$build"/seeds/debuginfo/*.dbg "$work/fuzz_debuginfo/" 2>/dev/null

status=0
report() {  # report HARNESS EXIT_CODE LOG
  if [ "$2" -ne 0 ]; then
    echo "FAILED: $1 exited with $2"
    grep -E -A40 'ERROR: |runtime error|==[0-9]+==|Test unit written|Running: ' "$3" | head -80
    status=1
  fi
}

for harness in "${harnesses[@]}"; do
  # The harnesses work inside their own scratch folder, so every path given
  # to libFuzzer is absolute.
  inputs=()
  for input in "$here/regression/$harness"/* "$work/deep/$harness"/*; do
    [ -f "$input" ] && inputs+=("$input")
  done
  [ ${#inputs[@]} -eq 0 ] && continue
  echo "== $harness: replaying ${#inputs[@]} regression inputs"
  TMPDIR="$work" "$build/$harness" -timeout=10 -rss_limit_mb=2048 "${inputs[@]}" >"$work/$harness.replay.log" 2>&1
  report "$harness" $? "$work/$harness.replay.log"
done
[ "$seconds" -eq 0 ] && exit "$status"

for harness in "${harnesses[@]}"; do
  echo "== $harness: $seconds s"
  dict=$here/dict/${harness#fuzz_}.dict
  TMPDIR="$work" "$build/$harness" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -max_len="${max_len[$harness]}" -len_control="${len_control[$harness]}" -dict="$dict" \
    -artifact_prefix="$build/artifacts/$harness-" "$work/$harness" >"$work/$harness.log" 2>&1
  code=$?
  grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$work/$harness.log"
  report "$harness" "$code" "$work/$harness.log"
done
exit "$status"
