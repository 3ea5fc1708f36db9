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
harnesses=(fuzz_image fuzz_state fuzz_console fuzz_debuginfo fuzz_expression)
for harness in "${harnesses[@]}"; do mkdir -p "$work/$harness"; done
mkdir -p "$build/artifacts"
(cd "$work" && "$build/fuzz_corpus" "$work/fuzz_image" "$work/fuzz_console" "$work/fuzz_state" \
  "$work/fuzz_debuginfo" "$work/fuzz_expression") || exit 1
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
