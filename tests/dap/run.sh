#!/usr/bin/env bash
# Runs the DAP tests: quilmox --dap driven by the protocol's reference client
# (npm's @vscode/debugadapter-testsupport, installed here by
# scripts/setup.sh test) on the demo cartridge, with SDL's window-less
# drivers named on purpose.
#   tests/dap/run.sh BUILD_DIR [TRANSCRIPT]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: tests/dap/run.sh BUILD_DIR [TRANSCRIPT]}")
# What the setup installs missing is a failure, never a skip.
command -v node >/dev/null || { echo "FAILED: node is not installed (scripts/setup.sh test installs it)"; exit 1; }
[ -d "$here/node_modules/@vscode/debugadapter-testsupport" ] ||
  { echo "FAILED: the protocol test could not get its client: npm ci in tests/dap did not install it (scripts/setup.sh test)"; exit 1; }
[ -x "$build/quilmox" ] || { echo "FAILED: quilmox was not built (SDL2 missing: scripts/setup.sh installs it)"; exit 1; }
[ -f "$build/demo/quilmox-demo.dbg" ] || { echo "FAILED: the demo cartridge was not built (cc65 missing: scripts/setup.sh installs it)"; exit 1; }
cd "$here" &&
  QUILMOX="$build/quilmox" BENCH="$build/tests/bench/bench.nes" BENCH_SOURCE="$here/../bench/bench.s" DEMO="$build/demo/quilmox-demo.nes" DEMO_SOURCE="$here/../../demo/demo.s" \
  TRANSCRIPT="${2:-}" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  node --test --test-reporter=tap dap.test.js
