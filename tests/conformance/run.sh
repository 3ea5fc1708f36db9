#!/usr/bin/env bash
# Runs every test cartridge that reports a verdict through the headless
# runner, compares the outcome with expected.tsv and writes the table.
#
#   tests/conformance/run.sh [BUILD_DIR] [--write]
#
# With --write the table goes to docs/conformance.md; otherwise to a scratch
# file. Fails when a cartridge expected to pass does not, or one expected to
# fail starts passing (update expected.tsv then). Skips (exit 77) without the
# test cartridges.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="${QUILMOX_BUILD:-$root/build}"
write=0
for arg in "$@"; do
  case "$arg" in
    --write) write=1 ;;
    *) build=$arg ;;
  esac
done
roms="${QUILMOX_TESTROMS:-${QUILMOX_TESTROMS_DEFAULT:-$root/../shared/testroms}}"
if [ ! -d "$roms" ]; then
  echo "skipping: test cartridges not found in $roms (set QUILMOX_TESTROMS)"
  exit 77
fi
headless="$build/quilmox-headless"
scratch=$(mktemp -d /tmp/quilmox-conformance.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# verdict OUTPUT_FILE: prints "pass|fail|none<TAB>text"
verdict() {
  awk '
    /^result6000: / { code = $2; sub(/^result6000: [0-9A-F][0-9A-F] ?/, ""); r6000 = $0; has6000 = 1; next }
    /^screen:$/ { inscreen = 1; next }
    inscreen { line = $0; gsub(/^[ .]+|[ .]+$/, "", line); gsub(/  +/, " ", line)
               if (line != "") screen = screen (screen == "" ? "" : " / ") line }
    END {
      if (has6000 && code != "80" && code != "81") {
        print (code == "00" ? "pass" : "fail") "\t" r6000; exit
      }
      if (screen ~ /[Pp][Aa][Ss][Ss][Ee][Dd]/) { print "pass\t" screen; exit }
      if (screen ~ /[Ff][Aa][Ii][Ll]/) { print "fail\t" screen; exit }
      # The 2005 test cartridges show a bare result code: $01 means passed.
      if (screen ~ /^\$[0-9A-F][0-9A-F]$/) { print (screen == "$01" ? "pass" : "fail") "\t" screen; exit }
      print "none\t" screen
    }' "$1"
}

table="$scratch/conformance.md"
{
  echo "# Conformance"
  echo
  echo "Test cartridges from \`../shared/testroms\` run by \`tests/conformance/run.sh\` through the"
  echo "headless runner. A failure is explained by a design choice of this machine: it steps"
  echo "whole instructions (the APU and PPU catch up after each one, NMI and IRQ are taken"
  echo "between instructions, and the cycles of an NMI entry are never given to the PPU), makes"
  echo "no dummy reads, has no odd frames, no open bus, tests sprite 0 without the background,"
  echo "sets no sprite overflow, never stalls the CPU for DMC fetches and clocks the MMC3"
  echo "counter once per rendered line."
  echo
  echo "| Cartridge | Result | Verdict | Why it fails here |"
  echo "|---|---|---|---|"
} > "$table"

regressions=0
passes=0
fails=0
while IFS=$'\t' read -r rom frames expected reason; do
  case "$rom" in ''|'#'*) continue ;; esac
  out="$scratch/out"
  "$headless" --frames "$frames" "$roms/$rom" > "$out" 2>&1
  status=$?
  IFS=$'\t' read -r got text < <(verdict "$out")
  [ "$status" -ne 0 ] && { got=crash; text="exit status $status"; }
  text=${text//|/\\|}
  if [ "$got" = pass ]; then passes=$((passes + 1)); else fails=$((fails + 1)); fi
  why=""
  [ "$got" != pass ] && why=$reason
  echo "| \`$rom\` | $got | ${text:0:160} | $why |" >> "$table"
  if [ "$got" != "$expected" ]; then
    regressions=$((regressions + 1))
    echo "UNEXPECTED: $rom: expected $expected, got $got: $text"
  fi
done < "$here/expected.tsv"

echo >> "$table"
echo "$passes passed, $fails failed (expected outcomes in \`tests/conformance/expected.tsv\`)." >> "$table"
if [ "$write" -eq 1 ]; then cp "$table" "$root/docs/conformance.md"; echo "wrote docs/conformance.md"; fi

# nestest's automated mode, checked line by line against its log.
if [ -x "$build/tests/test_nestest" ]; then
  "$build/tests/test_nestest" --gtest_brief=1 >"$scratch/nestest" 2>&1 || { cat "$scratch/nestest"; regressions=$((regressions + 1)); }
fi

echo "conformance: $passes pass, $fails do not pass, $regressions unexpected outcomes"
[ "$regressions" -eq 0 ]
