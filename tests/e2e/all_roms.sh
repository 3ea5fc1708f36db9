#!/usr/bin/env bash
# Every test cartridge either runs 600 frames in the headless runner or is
# refused with the load status its header calls for; none may crash or hang.
source "$(dirname "$0")/lib.sh"
headless="$build/quilmox-headless"

if [ -z "$testroms" ] || [ ! -d "$testroms" ]; then
  echo "skipped: no test cartridges at '${testroms}'"
  exit 77
fi
mapfile -d '' roms < <(find "$testroms" -type f \( -name '*.nes' -o -name '*.NES' \) -print0 | sort -z)
if [ "${#roms[@]}" -eq 0 ]; then
  echo "skipped: no *.nes images under $testroms"
  exit 77
fi

# What the loader must make of an image, from its header and length:
# "load", or the refusal message it must print.
expected_outcome() {
  local rom=$1 size
  local -a h
  read -r -a h < <(od -An -tu1 -N16 -v "$rom" | tr '\n' ' ')
  size=$(stat -c %s "$rom")
  if [ "${#h[@]}" -lt 16 ] || [ "${h[0]}" -ne 78 ] || [ "${h[1]}" -ne 69 ] ||
     [ "${h[2]}" -ne 83 ] || [ "${h[3]}" -ne 26 ]; then
    echo "Invalid ROM format: $rom"; return
  fi
  local prg=${h[4]} chr=${h[5]} trainer=$(( h[6] & 4 ? 512 : 0 ))
  local needed=$(( 16 + trainer + prg * 16384 + chr * 8192 ))
  if [ "$prg" -eq 0 ] || [ "$size" -lt "$needed" ]; then
    echo "Invalid ROM format: $rom"; return
  fi
  case $(( (h[7] & 0xF0) | (h[6] >> 4) )) in
    0|1|4|7) echo load ;;
    *) echo "Unsupported mapper: $rom" ;;
  esac
}

# Runs one image and writes one verdict line into its result file.
run_one() {
  local rom=$1 result=$2 expected out status
  expected=$(expected_outcome "$rom")
  out=$(cd "$scratch" && timeout 120 "$headless" --frames 600 "$rom" 2>&1)
  status=$?
  if [ "$status" -ge 124 ]; then
    echo "FAILED: $rom: exit status $status (timeout or signal)" >"$result"
  elif [ "$expected" = load ]; then
    if [ "$status" -eq 0 ] && grep -qx 'frames: 600' <<<"$out"; then echo "ok: $rom runs" >"$result"
    else echo "FAILED: $rom: expected to run, exit $status: $(head -3 <<<"$out")" >"$result"; fi
  else
    if [ "$status" -eq 1 ] && [ "$out" = "$expected" ]; then echo "ok: $rom refused" >"$result"
    else echo "FAILED: $rom: expected '$expected', exit $status: $(head -3 <<<"$out")" >"$result"; fi
  fi
}

# Two images at a time.
running=0
for i in "${!roms[@]}"; do
  run_one "${roms[$i]}" "$scratch/result.$i" &
  running=$((running + 1))
  if [ "$running" -ge 2 ]; then wait -n; running=$((running - 1)); fi
done
wait

ran=0; refused=0
for i in "${!roms[@]}"; do
  verdict=$(cat "$scratch/result.$i" 2>/dev/null || echo "FAILED: ${roms[$i]}: no verdict")
  case $verdict in
    "ok: "*runs) ran=$((ran + 1)) ;;
    "ok: "*refused) refused=$((refused + 1)) ;;
  esac
  check "${verdict#*: }" test "${verdict%%: *}" = ok
done
echo "$ran images ran 600 frames, $refused were refused"
finish
