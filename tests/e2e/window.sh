#!/usr/bin/env bash
# The real quilmox window on the demo cartridge, under Xvfb with a window
# manager, driven with keys as a person would, with the sound going to a file.
source "$(dirname "$0")/lib.sh"

convert=/usr/bin/convert  # ImageMagick's, not a stand-in earlier on the PATH
for tool in Xvfb openbox xdotool wmctrl import compare "$convert"; do
  command -v "$tool" >/dev/null || { echo "skipping: $tool is not installed"; exit 77; }
done
demo="$build/demo/quilmox-demo.nes"
headless="$build/quilmox-headless"

wait_for() {  # wait_for SECONDS COMMAND...: poll until the command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

# --- an X server on a free display, and a window manager to close through
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
cleanup_hooks+=("kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null")
wait_for 20 test -s "$scratch/display" || { echo "Xvfb did not start"; cat "$scratch/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$scratch/display")"
openbox >"$scratch/openbox.log" 2>&1 &
wm=$!
cleanup_hooks+=("kill $wm 2>/dev/null")
wait_for 20 wmctrl -m >/dev/null 2>&1 || { echo "openbox did not start"; exit 1; }

# --- quilmox on the demo cartridge
audio="$scratch/audio.raw"
# The program ends by exit() from its event handling, by design, leaving the
# machine and the graphics stack's allocations to the process's end: under a
# sanitizer build those are no leaks worth reporting.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$audio" "$build/quilmox" "$demo" >"$scratch/stdout" 2>&1 &
quilmox=$!
cleanup_hooks+=("kill -9 $quilmox 2>/dev/null")
wid=$(timeout 30 xdotool search --sync --name '^quilmox$' | head -1)
check "the window appears with the title quilmox" test -n "$wid"
[ -n "$wid" ] || { cat "$scratch/stdout"; finish; exit 1; }
xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus --sync "$wid"

shot() {  # shot FILE: the window's picture, 512x480 like the window
  import -window "$wid" "$1" 2>/dev/null
}
count_color() {  # count_color FILE COLOR [CROP]: pixels of exactly that colour
  "$convert" "$1" ${3:+-crop "$3"} -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:round(mean*w*h)]' info:
}
yellow_shown() { shot "$scratch/y.png"; [ "$(count_color "$scratch/y.png" '#FFFF00')" -gt 100 ]; }
no_messages() {  # neither yellow nor green message text on screen
  shot "$scratch/y.png"
  [ "$(count_color "$scratch/y.png" '#FFFF00')" -eq 0 ] && [ "$(count_color "$scratch/y.png" '#00FF00')" -eq 0 ]
}
ship_x() {  # leftmost column of the ship's red (colour $16) in a screenshot
  "$convert" "$1" txt:- | awk -F'[,:]' '/#D82800/ { if (min == "" || $1 < min) min = $1 } END { print min }'
}

# --- the picture is the demo's: compare the static text with the headless runner's frame
"$headless" --frames 120 --png "$scratch/headless.png" "$demo" >/dev/null
sleep 1
shot "$scratch/window.png"
# Rows 24-150 of the picture hold the key list, clear of the scrolling band
# and of the message lines; the window shows every picture pixel twice over.
"$convert" "$scratch/headless.png" -scale 200% -crop 512x252+0+48 +repage "$scratch/expected.png"
"$convert" "$scratch/window.png" -crop 512x252+0+48 +repage "$scratch/actual.png"
differing=$(compare -metric AE -fuzz 10% "$scratch/expected.png" "$scratch/actual.png" null: 2>&1)
check "the window shows the demo's picture ($differing pixels differ)" test "${differing%%.*}" -lt 500

# --- holding an arrow moves the ship
shot "$scratch/before.png"
xdotool keydown Right; sleep 0.6; xdotool keyup Right
sleep 0.2
shot "$scratch/after.png"
x0=$(ship_x "$scratch/before.png"); x1=$(ship_x "$scratch/after.png")
check "holding Right moves the ship (x $x0 -> $x1)" test -n "$x0" -a -n "$x1" -a "${x1:-0}" -gt "$((${x0:-0} + 20))"

# --- h shows the yellow help lines over the picture
wait_for 10 no_messages
xdotool key h
check "h shows the yellow help lines" wait_for 5 yellow_shown
help_pixels=$(count_color "$scratch/y.png" '#FFFF00')
check "the help is eleven lines, not one ($help_pixels yellow pixels)" test "$help_pixels" -gt 2000

# --- a pad button plays sound (S is the A button: a pulse tone)
audible() {  # the recorded sound holds a tone, not one steady level
  [ -s "$audio" ] && [ "$(tail -c 44100 "$audio" | od -An -v -tu1 -w1 | sort -u | wc -l)" -gt 8 ]
}
xdotool keydown s; sleep 0.3; xdotool keyup s
check "pressing S makes sound" wait_for 5 audible

# --- Escape pauses (the picture stands still) and resumes
wait_for 10 no_messages
xdotool key Escape
wait_for 5 yellow_shown
sleep 0.3
shot "$scratch/paused1.png"; sleep 1; shot "$scratch/paused2.png"
same=$(compare -metric AE "$scratch/paused1.png" "$scratch/paused2.png" null: 2>&1)
check "Escape pauses: two pictures a second apart are identical" test "${same%%.*}" -eq 0
xdotool key Escape
sleep 0.5
shot "$scratch/running1.png"; sleep 0.5; shot "$scratch/running2.png"
moved=$(compare -metric AE "$scratch/running1.png" "$scratch/running2.png" null: 2>&1)
check "Escape again resumes: the picture moves" test "${moved%%.*}" -gt 0

# --- the console: ; then getmem 0x0000 and Return shows the memory message
wait_for 10 no_messages
xdotool key semicolon
wait_for 5 yellow_shown
xdotool type --delay 50 "getmem 0x0000"
sleep 0.3
xdotool key Return
sleep 0.5
shot "$scratch/console.png"
# "Memory at 0x0000 = 0x.." is 23 characters: its yellow reaches x = 10 + 22 * 6
# in picture pixels, further than the prompt with the typed line ever did.
right=$("$convert" "$scratch/console.png" -crop 512x20+0+20 +repage txt:- |
  awk -F'[,:]' '/#FFFF00/ { if ($1 > max) max = $1 } END { print max + 0 }')
check "getmem shows the memory message (yellow up to x=$right)" test "$right" -ge 270 -a "$right" -lt 300

# --- closing the window the way a person does ends the process with status 0
wmctrl -c quilmox
status=124
for _ in $(seq 100); do
  if ! kill -0 "$quilmox" 2>/dev/null; then wait "$quilmox"; status=$?; break; fi
  sleep 0.1
done
check "closing the window exits with status 0 (status $status)" test "$status" -eq 0
[ "$status" -eq 0 ] || tail -30 "$scratch/stdout"

finish
