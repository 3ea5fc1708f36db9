#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# short run of each fuzz harness. A phase that fails does not stop the ones
# after it; the run ends non-zero with a line for each that failed.
set -uo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
failed=()
phase() { echo "== $*"; }
run() {  # run NAME COMMAND...: one phase, its failure kept for the end
  local name=$1; shift
  "$@" || failed+=("$name")
}
# Without the protocol test's client, that test fails in both builds and the
# end says so in one line of its own; the phases whose only failure that is
# are not named again.
client=tests/dap/node_modules/@vscode/debugadapter-testsupport
tests() {  # tests BUILD_DIR: ctest there
  ctest --test-dir "$1" --no-tests=error --output-on-failure -j"$jobs" && return 0
  [ ! -d "$client" ] && [ "$(cut -d: -f2 "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null)" = dap ]
}

phase "setup: the packages and the protocol test's client (scripts/setup.sh test)"
scripts/setup.sh test
case $? in
  0 | 3) ;;  # 3: the client alone is missing
  *) failed+=("setup (scripts/setup.sh test)") ;;
esac

phase "build (build/)"
if cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILMOX_TESTS=ON >/dev/null && cmake --build build -j"$jobs"; then
  phase "tests (ctest in build/)"
  run "tests (ctest in build/)" tests build
else
  failed+=("build (build/)")
fi

phase "fuzzing: building the harnesses, then 30 s each (tests/fuzz/run.sh)"
run "fuzzing (tests/fuzz/run.sh)" tests/fuzz/run.sh build-fuzz 30

# At -O1 the sanitized build compiles in a quarter less time than at -O2,
# and its tests take no longer.
phase "sanitized build (build-asan/)"
if cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
     -DQUILMOX_SANITIZE=ON -DQUILMOX_TESTS=ON >/dev/null && cmake --build build-asan -j"$jobs"; then
  phase "sanitized tests (ctest in build-asan/)"
  export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1
  run "sanitized tests (ctest in build-asan/)" tests build-asan
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
else
  failed+=("sanitized build (build-asan/)")
fi

[ -d "$client" ] ||
  echo "FAILED: the protocol test (dap, tests/dap/run.sh) could not get its client: npm ci in tests/dap did not install @vscode/debugadapter-testsupport (is the npm registry reachable?)"
for name in "${failed[@]}"; do echo "FAILED: $name"; done
[ ${#failed[@]} -eq 0 ] && [ -d "$client" ] && { echo "test.sh: every phase passed"; exit 0; }
exit 1
