#!/usr/bin/env bash
# The sound a player hears through stops of the machine: the real window
# under Xvfb with SDL's disk audio driver recording what the device plays.
# Five pauses and five console openings, then 20 s of play, then a quit; the
# recording must hold no dropout (a short run of SDL's silence inside the
# sound: the queue ran dry) and, near every change between sound and
# silence, no step between neighbouring samples larger than the largest step
# of the steady music itself. Runs spritecans and the demo with all channels.
#   QUILMOX_SOUND_PROGRAM=path   another quilmox to measure (before/after)
source "$(dirname "$0")/lib.sh"

for tool in Xvfb openbox xdotool xwininfo wmctrl; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed (scripts/setup.sh test installs it)"; exit 1; }
done
program="${QUILMOX_SOUND_PROGRAM:-$build/quilmox}"
sound_check="$build/tests/sound-check"
demo="$build/demo/quilmox-demo.nes"
[ -f "$demo" ] || { echo "FAILED: the demo cartridge was not built (cc65 is missing: scripts/setup.sh installs it)"; exit 1; }

(
  exec {never}<> <(:)
  read -r -t 280 -u "$never"
  echo "FAILED: the sound test made no end within 280 s"
  kill -TERM $$
) 2>/dev/null &
cleanup_hooks+=("kill $! 2>/dev/null")

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}
x() { timeout "$1" "${@:2}"; }

step "an X server and a window manager"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
cleanup_hooks+=("kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null")
wait_for 20 test -s "$scratch/display" || { echo "FAILED: Xvfb did not start"; cat "$scratch/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$scratch/display")"
openbox >"$scratch/openbox.log" 2>&1 &
cleanup_hooks+=("kill $! 2>/dev/null; wait $! 2>/dev/null")
wait_for 30 x 5 wmctrl -m >/dev/null 2>&1 || { echo "FAILED: openbox did not start"; exit 1; }

# play NAME IMAGE [KEYS]: the run, with KEYS (pad keys) pressed now and
# then so that a quiet game sounds; leaves the recording in $scratch/NAME.raw.
play() {
  local name=$1 image=$2 keys=${3:-} audio="$scratch/$1.raw" wid="" pid i
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$audio" "$program" "$image" \
    >"$scratch/$name.out" 2>&1 &
  pid=$!
  cleanup_hooks+=("kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null")
  wait_for 30 eval 'wid=$(x 5 xdotool search --onlyvisible --name "^quilmox$" 2>/dev/null | head -1); [ -n "$wid" ]'
  [ -n "$wid" ] || { echo "FAILED: no window for $name"; cat "$scratch/$name.out"; return 1; }
  x 5 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || x 5 xdotool windowfocus --sync "$wid"
  press() { [ -n "$keys" ] && x 5 xdotool key --delay 60 $keys; }
  sleep 2; press
  step "$name: five pauses"
  for i in 1 2 3 4 5; do
    x 5 xdotool key Escape; sleep 1; x 5 xdotool key Escape; press; sleep 1.5
  done
  step "$name: five console openings"
  for i in 1 2 3 4 5; do
    x 5 xdotool key semicolon; sleep 1; x 5 xdotool key Escape; press; sleep 1.5
  done
  step "$name: 20 s of play"
  for i in $(seq 20); do press; sleep 1; done
  x 5 wmctrl -ic "$wid"
  wait_for 10 eval "! kill -0 $pid 2>/dev/null" || { echo "FAILED: $name did not quit"; return 1; }
}

# judge NAME: the recording's figures, and the checks on them.
judge() {
  local name=$1 report="$scratch/$1.report" value
  "$sound_check" "$scratch/$name.raw" >"$report" || { check "$name: the recording can be read" false; return; }
  value() { awk -v k="$1" '$1 == k { print $2 }' "$report"; }
  echo "$name: $(value dropouts) dropouts, $(value edges) changes between sound and silence," \
       "largest step there $(value edge_step), the music's own largest step $(value music_step)"
  grep -E '^dropout at' "$report" | head -5
  awk -v bound="$(value music_step)" '/^edge at/ && $NF > bound' "$report" | head -5
  # Start-up and ten stops, each with its two changes; the quit's fade.
  check "$name: the start and the ten stops are in the recording" [ "$(value edges)" -ge 21 ]
  check "$name: no dropout" [ "$(value dropouts)" -eq 0 ]
  check "$name: the music sounds (its steps are not all 0)" [ "$(value music_step)" -gt 0 ]
  check "$name: no step at a change larger than the music's own" [ "$(value edge_step)" -le "$(value music_step)" ]
}

spritecans="$testroms/spritecans-2011/spritecans.nes"
if [ -f "$spritecans" ]; then
  step "spritecans"
  play spritecans "$spritecans" && judge spritecans
else
  echo "skipping spritecans: $spritecans is absent (the shared test cartridges)"
fi
step "the demo, all channels"
# S, A, Q, W: A pulse, B triangle, Select noise, Start a sample.
play demo "$demo" "s a q w" && judge demo
finish
