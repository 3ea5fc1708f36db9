#!/usr/bin/env bash
# Runs the DAP tests: quilmox --dap driven by the protocol's reference client
# (npm's @vscode/debugadapter-testsupport, installed here by
# scripts/setup.sh test) on the demo cartridge, with SDL's window-less
# drivers named on purpose.
#   tests/dap/run.sh BUILD_DIR [TRANSCRIPT]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: tests/dap/run.sh BUILD_DIR [TRANSCRIPT]}")
command -v node >/dev/null || { echo "skipping: node is not installed (scripts/setup.sh test)"; exit 77; }
[ -d "$here/node_modules/@vscode/debugadapter-testsupport" ] ||
  { echo "skipping: the test client is not installed (scripts/setup.sh test runs npm ci in tests/dap)"; exit 77; }
[ -x "$build/quilmox" ] || { echo "skipping: quilmox was not built"; exit 77; }
[ -f "$build/demo/quilmox-demo.dbg" ] || { echo "skipping: the demo cartridge was not built (cc65 missing)"; exit 77; }
cd "$here" &&
  QUILMOX="$build/quilmox" DEMO="$build/demo/quilmox-demo.nes" DEMO_SOURCE="$here/../../demo/demo.s" \
  TRANSCRIPT="${2:-}" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  node --test --test-reporter=tap dap.test.js
