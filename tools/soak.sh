#!/usr/bin/env bash
# One emulated hour of a cartridge in the headless runner, with changing pad
# input and 100 random memory writes every five seconds. Reports the resident
# memory after the first minute and at the end.
#
#   tools/soak.sh [BUILD_DIR] IMAGE...
#
# Fails when a run crashes or its memory grows by more than a megabyte.
set -euo pipefail
build=build
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
[ $# -gt 0 ] || { echo "usage: tools/soak.sh [BUILD_DIR] IMAGE..."; exit 2; }

frames=216000
failed=0
buttons=(A B SELECT START UP DOWN LEFT RIGHT A,RIGHT B,LEFT UP,A DOWN,B)
for image in "$@"; do
  args=(--frames "$frames" --rss-every 3600)
  RANDOM=1
  # A new button (or none) every half second.
  for ((f = 1; f <= frames; f += 30)); do
    ((RANDOM % 3 == 0)) && continue
    args+=(--hold "${buttons[RANDOM % ${#buttons[@]}]}@$f-$((f + RANDOM % 30))")
  done
  for ((f = 300; f <= frames; f += 300)); do args+=(--command "randomize 100@$f"); done
  start=$(date +%s)
  # A crash must be reported, not end the script before its status is read.
  status=0
  out=$("$build/quilmox-headless" "${args[@]}" "$image") || status=$?
  out=$(grep -v '^message: ' <<<"$out" || true)
  first=$(awk '$1 == "rss_kb:" && $2 == 3600 { print $3 }' <<<"$out")
  last=$(awk '$1 == "rss_kb:" { v = $3 } END { print v }' <<<"$out")
  echo "$image: exit $status, $(grep '^frames:' <<<"$out" || echo 'frames: none'), $(($(date +%s) - start)) s," \
       "resident ${first:-?} kB after the first minute, ${last:-?} kB at the end ($((${last:-0} - ${first:-0})) kB more)"
  if [ "$status" -ne 0 ] || [ -z "$first" ] || [ $((last - first)) -gt 1024 ]; then
    echo "FAILED: $image"
    failed=1
  fi
done
exit "$failed"
