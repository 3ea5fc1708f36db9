#!/usr/bin/env bash
# Builds the fuzz harnesses and runs each for a while on a freshly written
# seed corpus. Fails on any crash, sanitizer report, leak or timeout; the
# input that caused it is kept in BUILD_DIR/artifacts.
#   tests/fuzz/run.sh [BUILD_DIR] [SECONDS_PER_HARNESS]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "${1:-$here/../../build-fuzz}")
seconds=${2:-30}

CC=clang CXX=clang++ cmake -S "$here" -B "$build" >/dev/null || exit 1
cmake --build "$build" -j2 >/dev/null || { cmake --build "$build" 2>&1 | tail -30; exit 1; }

work=$(mktemp -d /tmp/quilmox-fuzz-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
harnesses=(fuzz_image fuzz_state fuzz_console fuzz_debuginfo fuzz_expression fuzz_dap)
for harness in "${harnesses[@]}"; do mkdir -p "$work/$harness"; done
mkdir -p "$build/artifacts"
(cd "$work" && "$build/fuzz_corpus" "$work/fuzz_image" "$work/fuzz_console" "$work/fuzz_state" \
  "$work/fuzz_debuginfo" "$work/fuzz_expression") || exit 1
# A debugging client's requests, framed, for the adapter.
dap_seed() {  # dap_seed NAME JSON...
  local name=$1 json; shift
  for json in "$@"; do printf 'Content-Length: %d\r\n\r\n%s' "${#json}" "$json"; done >"$work/fuzz_dap/$name"
}
dap_seed steps '{"seq":3,"type":"request","command":"setInstructionBreakpoints","arguments":{"breakpoints":[{"instructionReference":"0x8000","condition":"A == 0 && [0x10] < 3"}]}}' \
  '{"seq":4,"type":"request","command":"configurationDone"}' '{"seq":5,"type":"request","command":"next","arguments":{"threadId":1}}' \
  '{"seq":6,"type":"request","command":"stepBack","arguments":{"threadId":1}}' '{"seq":7,"type":"request","command":"reverseContinue","arguments":{"threadId":1}}' \
  '{"seq":8,"type":"request","command":"stackTrace","arguments":{"threadId":1}}' '{"seq":9,"type":"request","command":"stepOut","arguments":{"threadId":1}}'
dap_seed memory '{"seq":3,"type":"request","command":"readMemory","arguments":{"memoryReference":"0x1FF0","count":64}}' \
  '{"seq":4,"type":"request","command":"writeMemory","arguments":{"memoryReference":"0x10","data":"AAEC"}}' \
  '{"seq":5,"type":"request","command":"disassemble","arguments":{"memoryReference":"0x8000","instructionOffset":-4,"instructionCount":12}}' \
  '{"seq":6,"type":"request","command":"evaluate","arguments":{"expression":"dump 0 16","context":"repl"}}' \
  '{"seq":7,"type":"request","command":"setDataBreakpoints","arguments":{"breakpoints":[{"dataId":"0x0010","accessType":"readWrite"}]}}'
dap_seed odd '{"seq":3,"type":"request","command":"variables","arguments":{"variablesReference":"x"}}' \
  '{"seq":4,"type":"request","command":"scopes","arguments":7}' '[1,2,3]' 'not json' \
  '{"seq":5,"type":"request","command":"setBreakpoints","arguments":{"source":{"path":"a.s"},"breakpoints":[{"line":-1,"hitCondition":"% 0"}]}}'
# What ld65 wrote for real programs, when cc65 was there to build them.
cp "$build"/seeds/debuginfo/*.dbg "$work/fuzz_debuginfo/" 2>/dev/null

status=0
for harness in "${harnesses[@]}"; do
  echo "== $harness: $seconds s"
  # The harnesses work inside their own scratch folder, so every path given
  # to libFuzzer is absolute.
  TMPDIR="$work" "$build/$harness" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$harness-" "$work/$harness" >"$work/$harness.log" 2>&1
  code=$?
  grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$work/$harness.log"
  if [ "$code" -ne 0 ]; then
    echo "FAILED: $harness exited with $code"
    grep -E -A40 'ERROR: |runtime error|==[0-9]+==|Test unit written' "$work/$harness.log" | head -80
    status=1
  fi
done
exit "$status"
