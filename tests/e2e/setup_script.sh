#!/usr/bin/env bash
# scripts/setup.sh as a newcomer meets it, with stand-ins for the package
# tools: one line says what to install where neither root nor sudo is there;
# a failed apt-get or npm ci is said and ends it non-zero.
source "$(dirname "$0")/lib.sh"
tree="$scratch/tree" stubs="$scratch/stubs"
mkdir -p "$tree/scripts" "$tree/tests/dap" "$stubs"
cp "$(dirname "$0")/../../scripts/setup.sh" "$tree/scripts/setup.sh"
# Only these tools on the PATH: no sudo among them.
for tool in bash grep dirname cat; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
stub() { printf '#!/bin/bash\n%s\n' "$2" >"$stubs/$1"; chmod +x "$stubs/$1"; }
stub dpkg-query 'exit 1'  # nothing is installed
stub node 'exit 0'
stub npm 'echo "npm: no registry" >&2; exit 1'
setup() { PATH="$stubs" "$stubs/bash" "$tree/scripts/setup.sh" "$@" 2>&1; }
says() { grep -q -- "$1" <<<"$out"; }

stub id 'echo 1000'
out=$(setup build); status=$?
check "without root or sudo it fails" test "$status" -ne 0
check "in one line" test "$(printf '%s\n' "$out" | wc -l)" -eq 1
check "that names what to install and how" \
  says '^Missing packages: cmake .*; neither root nor sudo here: as root, run apt-get install cmake '

echo "  it said: $out"

stub id 'echo 0'
stub apt-get 'echo "apt-get: no network" >&2; exit 100'
out=$(setup test); status=$?
check "as root, a failed apt-get fails" test "$status" -ne 0
check "and is said, groff among the packages" says '^apt-get could not install: .*groff-base'
check "the protocol test's client is still tried, and its failure said" \
  says "^npm ci could not install the protocol test's client"

# The packages installed, the client alone missing: its own status, 3, by
# which test.sh goes on to build and run everything.
stub apt-get 'exit 0'
out=$(setup test); status=$?
check "the client alone missing ends with status 3 (status $status)" test "$status" -eq 3
finish
