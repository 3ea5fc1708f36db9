#!/usr/bin/env bash
# The real quilmox window on the demo cartridge, under Xvfb with a window
# manager, driven with keys as a person would, with the sound going to a file.
# The overlay's text is read back from screenshots against the program's own
# font.
source "$(dirname "$0")/lib.sh"

convert=/usr/bin/convert  # ImageMagick's, not a stand-in earlier on the PATH
for tool in Xvfb openbox xdotool xwininfo wmctrl import compare "$convert"; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed (scripts/setup.sh test installs it)"; exit 1; }
done
demo="$build/demo/quilmox-demo.nes"
[ -f "$demo" ] || { echo "FAILED: the demo cartridge was not built (cc65 missing: scripts/setup.sh installs it)"; exit 1; }
headless="$build/quilmox-headless"
screen_text="$build/tests/screen-text"

# Whatever hangs, the script ends in time with a message rather than at
# ctest's limit.
# The wait is a shell builtin reading a pipe nobody writes, so no child
# process outlives the watchdog holding ctest's output open.
(
  exec {never}<> <(:)
  read -r -t 200 -u "$never"
  echo "FAILED: the window test made no end within 200 s"
  kill -TERM $$
) 2>/dev/null &
cleanup_hooks+=("kill $! 2>/dev/null")

wait_for() {  # wait_for SECONDS COMMAND...: poll until the command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}
x() {  # x SECONDS COMMAND...: an X client call that may not hang
  local limit=$1 status; shift
  timeout "$limit" "$@"
  status=$?
  [ "$status" -eq 124 ] && echo "X client call gave no answer within ${limit}s: $*" >&2
  return "$status"
}

# Wide enough for the game's window and the view window, even enlarged,
# side by side.
screen_size=1600x1024

# --- an X server on a free display, and a window manager to close through.
# On a loaded machine both have been seen to fail to come up (openbox not
# answering within 20 s, or finding no display to open): a second try with
# a fresh server, and the logs when that fails too.
start_x() {
  rm -f "$scratch/display"
  Xvfb -displayfd 3 -screen 0 "${screen_size}x24" -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
  xvfb=$!
  cleanup_hooks+=("kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null")
  wait_for 20 test -s "$scratch/display" || return 1
  export DISPLAY=":$(cat "$scratch/display")"
  wait_for 10 x 5 xwininfo -root >/dev/null 2>&1 || return 1
  openbox >"$scratch/openbox.log" 2>&1 &
  wm=$!
  # Waited for: its home goes with the scratch folder, after it.
  cleanup_hooks+=("kill $wm 2>/dev/null; wait $wm 2>/dev/null")
  wait_for 30 x 5 wmctrl -m >/dev/null 2>&1
}
step "an X server and a window manager"
x_up=0
xvfb=""
wm=""
for attempt in 1 2; do
  [ "$attempt" = 2 ] && step "a second try with a fresh X server"
  if start_x; then x_up=1; break; fi
  [ -n "$wm" ] && { kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; }
  [ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
done
if [ "$x_up" = 0 ]; then
  echo "Xvfb or openbox did not start"
  cat "$scratch/xvfb.log" "$scratch/openbox.log" 2>/dev/null
  exit 1
fi

# --- quilmox on the demo cartridge
step "quilmox on the demo cartridge"
audio="$scratch/audio.raw"
# The program ends by exit() from its event handling, by design, leaving the
# machine and the graphics stack's allocations to the process's end: under a
# sanitizer build those are no leaks worth reporting.
# SDL's software renderer: under Xvfb the OpenGL one rasterises on the CPU
# with a thread per core, and on a loaded two-core machine that costs the
# frames whose timing this script measures.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$audio" "$build/quilmox" "$demo" >"$scratch/stdout" 2>&1 &
quilmox=$!
cleanup_hooks+=("kill -9 $quilmox 2>/dev/null; wait $quilmox 2>/dev/null")

# SDL may create its window twice (once more for the OpenGL renderer), both
# titled quilmox, and the first soon goes away: take the one that is mapped
# and still the same a moment later.
viewable_quilmox() {
  local id
  for id in $(x 5 xdotool search --onlyvisible --name '^quilmox$' 2>/dev/null); do
    x 5 xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$id"; return 0; }
  done
  return 1
}
lasting_window() {
  local first second
  first=$(viewable_quilmox) || return 1
  sleep 0.5
  second=$(viewable_quilmox) || return 1
  [ "$first" = "$second" ] && echo "$first" >"$scratch/wid"
}
wait_for 60 lasting_window
wid=$(cat "$scratch/wid" 2>/dev/null)
check "the window appears with the title quilmox" test -n "$wid"
if [ -z "$wid" ]; then
  # What there was instead, for whoever reads this failure.
  echo "quilmox is $(kill -0 "$quilmox" 2>/dev/null && echo running || echo gone); its output:"
  cat "$scratch/stdout"
  echo "windows:"; x 5 xwininfo -root -tree 2>&1 | grep -i -E 'quilmox|"' | head -20
  finish; exit 1
fi
x 5 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || x 5 xdotool windowfocus --sync "$wid"

key() { x 5 xdotool key "$@"; }
type_line() { x 20 xdotool type --delay 50 "$1"; }
# Screenshots are of the root window, cut to the window's inside: a shot of
# the window itself waits on that window, which is how the script once hung.
geometry() {
  x 5 xwininfo -id "$wid" |
    awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} /Width:/ {w = $NF} /Height:/ {h = $NF}
         END { if (w) printf "%dx%d+%d+%d\n", w, h, x, y; else exit 1 }'
}
shot() {  # shot FILE: the window's picture, 512x480 like the window
  local g
  g=$(geometry) || return 1
  x 10 import -window root -crop "$g" +repage "$1" 2>/dev/null
}
text_of() {  # text_of FILE: the overlay's lines, "colour text"
  "$convert" "$1" ppm:- | "$screen_text"
}
count_color() {  # count_color FILE COLOR [CROP]: pixels of exactly that colour
  "$convert" "$1" ${3:+-crop "$3"} -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:round(mean*w*h)]' info:
}
yellow_shown() { shot "$scratch/y.png" && [ "$(count_color "$scratch/y.png" '#FFFF00')" -gt 100 ]; }
no_messages() {  # neither yellow nor green message text on screen
  shot "$scratch/y.png" &&
    [ "$(count_color "$scratch/y.png" '#FFFF00')" -eq 0 ] && [ "$(count_color "$scratch/y.png" '#00FF00')" -eq 0 ]
}
shows_line() {  # shows_line "colour text": a screenshot holds that line
  shot "$scratch/t.png" && text_of "$scratch/t.png" >"$scratch/t.txt" && grep -qxF "$1" "$scratch/t.txt"
}
ship_x() {  # leftmost column of the ship's red (colour $16) in a screenshot
  "$convert" "$1" txt:- | awk -F'[,:]' '/#D82800/ { if (min == "" || $1 < min) min = $1 } END { print min }'
}
console() {  # console LINE: type one console line and run it
  key semicolon && sleep 0.2 && type_line "$1" && sleep 0.2 && key Return
}

# --- the picture is the demo's: compare the static text with the headless runner's frame
step "the picture is the demo's"
"$headless" --frames 120 --png "$scratch/headless.png" "$demo" >/dev/null
sleep 1
# The "ROM loaded" message names the cartridge's path: a long one wraps
# onto the rows compared below until the message goes.
wait_for 10 no_messages
shot "$scratch/window.png"
# Rows 24-150 of the picture hold the key list, clear of the scrolling band
# and of the message lines; the window shows every picture pixel twice over.
"$convert" "$scratch/headless.png" -scale 200% -crop 512x252+0+48 +repage "$scratch/expected.png"
"$convert" "$scratch/window.png" -crop 512x252+0+48 +repage "$scratch/actual.png"
differing=$(compare -metric AE -fuzz 10% "$scratch/expected.png" "$scratch/actual.png" null: 2>&1)
check "the window shows the demo's picture ($differing pixels differ)" test "${differing%%.*}" -lt 500

# --- holding an arrow moves the ship
step "holding an arrow moves the ship"
shot "$scratch/before.png"
x 5 xdotool keydown Right; sleep 0.6; x 5 xdotool keyup Right
sleep 0.2
shot "$scratch/after.png"
x0=$(ship_x "$scratch/before.png"); x1=$(ship_x "$scratch/after.png")
check "holding Right moves the ship (x $x0 -> $x1)" test -n "$x0" -a -n "$x1" -a "${x1:-0}" -gt "$((${x0:-0} + 20))"

# --- h shows the help: its original eleven yellow lines, then the keys added since
step "h shows the help"
wait_for 10 no_messages
key h
check "h shows the yellow help lines" wait_for 5 yellow_shown
sleep 0.3
shot "$scratch/help.png"
text_of "$scratch/help.png" >"$scratch/help.txt"
cat >"$scratch/help.expected" <<'EOF'
yellow Keybinds:
yellow R - Reset
yellow ESC - Pause/Unpause
yellow B - Rebind Controller Keys
yellow F - Advance Single Frame (when paused)
yellow K - Toggle CPU killed state
yellow G - Randomize 100 Bytes in Memory
yellow . - FFW while held
yellow +|- - Change Emulation Speed
yellow [|] - Change Emulator Volume
yellow ; - Command line mode
yellow Shift+R - Power cycle and reset
yellow F5|F7 - Save/Load state (current slot)
yellow F6|F8 - Previous/Next save slot
yellow Backspace - Rewind (held) / 1 frame back
yellow F9 - Toggle run-ahead
yellow F10|P - Cycle views / pattern palette
yellow F11|Alt+Return - Toggle fullscreen
yellow F12 - Go to what the last search found
yellow H - Show this list
yellow F - advance one frame (pauses)
yellow Pad: S=A A=B Q=Select W=Start
yellow Arrows=D-pad
EOF
check "the help reads as its lines" cmp -s "$scratch/help.expected" "$scratch/help.txt"
cmp -s "$scratch/help.expected" "$scratch/help.txt" || diff "$scratch/help.expected" "$scratch/help.txt"

# --- a pad button plays sound (S is the A button: a pulse tone)
step "a pad button plays sound"
audible() {  # the recorded sound holds a tone, not one steady level
  [ -s "$audio" ] && [ "$(tail -c 44100 "$audio" | od -An -v -tu1 -w1 | sort -u | wc -l)" -gt 8 ]
}
x 5 xdotool keydown s; sleep 0.3; x 5 xdotool keyup s
check "pressing S makes sound" wait_for 5 audible

# --- Escape pauses (the picture stands still) and resumes
step "Escape pauses and resumes"
wait_for 10 no_messages
key Escape
check "Escape shows the pause message" wait_for 5 shows_line "yellow Emulation paused."
sleep 0.3
shot "$scratch/paused1.png"; sleep 1; shot "$scratch/paused2.png"
same=$(compare -metric AE "$scratch/paused1.png" "$scratch/paused2.png" null: 2>&1)
check "Escape pauses: two pictures a second apart are identical" test "${same%%.*}" -eq 0

# --- the console, read back: set a byte and read it again while paused
step "the console sets and reads a byte"
console "setmem 0x0000 0xA5"
check "setmem confirms" wait_for 5 shows_line "yellow Memory at 0x0000 set to 0xA5"
console "getmem 0x0000"
check "getmem shows the byte that was set" wait_for 5 shows_line "yellow Memory at 0x0000 = 0xA5"

key Escape
sleep 0.5
shot "$scratch/running1.png"; sleep 0.5; shot "$scratch/running2.png"
moved=$(compare -metric AE "$scratch/running1.png" "$scratch/running2.png" null: 2>&1)
check "Escape again resumes: the picture moves" test "${moved%%.*}" -gt 0

# --- a saved state comes back: F5 while paused, play on, F7 while paused
# shows the saved picture again (below the message lines)
step "F5 saves a state, F7 brings it back"
picture_part() { "$convert" "$1" -crop 512x280+0+200 +repage "$2"; }  # clear of the message lines
key Escape
wait_for 5 shows_line "yellow Emulation paused."
key F5
check "F5 saves" wait_for 5 shows_line "green State saved to slot 0"
shot "$scratch/saved.png"
key Escape; sleep 0.3
x 5 xdotool keydown Left; sleep 0.5; x 5 xdotool keyup Left
sleep 1
key Escape
wait_for 5 shows_line "yellow Emulation paused."
key F7
check "F7 loads" wait_for 5 shows_line "green State loaded from slot 0"
shot "$scratch/loaded.png"
picture_part "$scratch/saved.png" "$scratch/saved-part.png"
picture_part "$scratch/loaded.png" "$scratch/loaded-part.png"
differing=$(compare -metric AE "$scratch/saved-part.png" "$scratch/loaded-part.png" null: 2>&1)
check "F7 brings back the picture saved by F5 ($differing pixels differ)" test "${differing%%.*}" -eq 0

# --- holding Backspace plays the game backwards: the ship goes back the way
# it came, and after the release the game goes on
step "Backspace plays backwards"
key Escape; sleep 0.3
shot "$scratch/start.png"
x 5 xdotool keydown Right; sleep 0.8; x 5 xdotool keyup Right
shot "$scratch/moved.png"
x 5 xdotool keydown BackSpace; sleep 0.4
shot "$scratch/back1.png"; sleep 0.3
shot "$scratch/back2.png"
x 5 xdotool keyup BackSpace
xm=$(ship_x "$scratch/moved.png"); xb1=$(ship_x "$scratch/back1.png"); xb2=$(ship_x "$scratch/back2.png")
# (The first look may still be in the frames between the release of Right
# and the press of Backspace, in which the ship stood.)
check "Backspace held moves the ship back (x $xm -> $xb1 -> $xb2)" \
  test -n "$xm" -a -n "$xb1" -a -n "$xb2" -a "${xb1:-0}" -le "${xm:-0}" -a "${xb2:-0}" -lt "${xb1:-0}"
sleep 0.3
shot "$scratch/after1.png"; sleep 0.5; shot "$scratch/after2.png"
moved=$(compare -metric AE "$scratch/after1.png" "$scratch/after2.png" null: 2>&1)
check "after Backspace the game goes on (the picture moves)" test "${moved%%.*}" -gt 0

# --- F11 toggles fullscreen at the screen's size, and back to the window. The
# size is read anew on every poll: the window manager resizes the window some
# time after the key, later still when the machine is busy.
step "F11 toggles fullscreen"
size_of() { x 5 xwininfo -id "$wid" | awk '/Width:/ {w = $NF} /Height:/ {h = $NF} END { print w "x" h }'; }
has_size() { test "$(size_of)" = "$1"; }
window_size=$(size_of)
key F11
check "F11 goes fullscreen ($screen_size)" wait_for 20 has_size "$screen_size"
key F11
check "F11 again goes back to the window ($window_size)" wait_for 20 has_size "$window_size"
# A quick chord: Alt is up again by the time the Return key-down is handled,
# so the toggle must go by the modifiers the key went down with.
step "Alt+Return, a quick chord, toggles fullscreen"
key alt+Return
check "Alt+Return goes fullscreen ($screen_size)" wait_for 20 has_size "$screen_size"
key alt+Return
check "Alt+Return again goes back to the window ($window_size)" wait_for 20 has_size "$window_size"

# --- long answers and long lists are read whole at the window's first size:
# a whowrote answer wraps onto a second line, and the end of the console's
# help (past the picture's height) is on screen.
step "a whowrote answer and the end of help are on screen"
# The ship moves first: held long enough on a slow build, the rewind above
# can take the history back past every frame that wrote ship_x, and then
# "no write" would be the true answer.
x 5 xdotool keydown Right; sleep 0.3; x 5 xdotool keyup Right
key Escape
wait_for 5 shows_line "yellow Emulation paused."
wait_for 10 no_messages
console "whowrote 0x04"
joined_yellow() {  # the yellow lines of a screenshot, joined by spaces
  shot "$scratch/w.png" && text_of "$scratch/w.png" | sed -n 's/^yellow //p' | paste -sd' '
}
whowrote_whole() {
  joined_yellow |
    grep -Eq '0x0004 written by STA ship_x at 0x[0-9A-F]{4} in [^ ]+ \(demo\.s:[0-9]+\), [0-9]+ frames? ago \(value 0x[0-9A-F]{2}\)'
}
check "the whole whowrote answer is on screen" wait_for 5 whowrote_whole
whowrote_whole || text_of "$scratch/w.png"
wait_for 10 no_messages
# Ctrl+click on the game's picture asks what drew the pixel under the
# mouse: window pixel (201, 151) is picture pixel (100, 75) at twice over.
x 5 xdotool mousemove --window "$wid" --sync 201 151
x 5 xdotool keydown ctrl click 1 keyup ctrl
pixel_answered() { joined_yellow | grep -Eq 'Pixel 100,75: (background tile|sprite in OAM slot|the backdrop)'; }
check "Ctrl+click says what drew the pixel under the mouse" wait_for 5 pixel_answered
pixel_answered || text_of "$scratch/w.png"
wait_for 10 no_messages
console "help"
check "the end of help is on screen" wait_for 5 shows_line "yellow goto - go back to just after that write"
key Escape
wait_for 5 shows_line "green Emulation resumed."

# --- after a pause the game goes on at its speed, not in a burst: the demo's
# NMI counts frames at $0000. A pause under a second leaves the deadline
# behind by about 80 ms for every 100 ms paused pass, which a loop that
# resumed from the old deadline would race to make up (about 37 frames more
# after the 0.7 s paused here).
step "the frames after a pause"
speed=1.1
console "speed $speed"
key Escape
wait_for 5 shows_line "yellow Emulation paused."
console "setmem 0x0000 0"
sleep 0.7
# Each key press lies between the clock readings either side of its call:
# the game ran for at least the time from the end of the first call to the
# start of the second, and at most from the start of the first to the end
# of the second.
before1=${EPOCHREALTIME/[.,]/}; key Escape; after1=${EPOCHREALTIME/[.,]/}
sleep 1
before2=${EPOCHREALTIME/[.,]/}; key Escape; after2=${EPOCHREALTIME/[.,]/}
console "getmem 0x0000"
counted=""
read_counter() {
  shot "$scratch/c.png" && counted=$(text_of "$scratch/c.png" | sed -n 's/^yellow Memory at 0x0000 = 0x\([0-9A-F][0-9A-F]\)$/\1/p' | tail -1)
  [ -n "$counted" ]
}
wait_for 5 read_counter
frames=$((16#${counted:-0}))
# The frames that time allows at 60 a second times the speed. Fewer: the
# paused loop notices the resuming key within its 100 ms pass, and 50 ms
# more are allowed for that pass's drawing and for a frame or two the pacing
# has not made up yet when the second key comes. More: the first frame runs
# at once, before any pacing wait, and the frame under way when the key
# comes is finished; the pacing never runs ahead of its deadlines.
read -r shortest longest lowest highest < <(
  awk -v short_us=$((before2 - after1)) -v long_us=$((after2 - before1)) -v speed="$speed" 'BEGIN {
    rate = 60 * speed; shortest = short_us / 1e6; longest = long_us / 1e6
    lowest = int(rate * (shortest - 0.1 - 0.05))
    highest = rate * longest; highest = (highest == int(highest) ? highest : int(highest) + 1) + 1
    printf "%.3f %.3f %d %d\n", shortest, longest, lowest, highest }')
check "the game ran $frames frames between the keys $shortest-$longest s apart at speed $speed ($lowest-$highest allowed)" \
  test "$frames" -ge "$lowest" -a "$frames" -le "$highest"

# --- the view window: the console opens it beside the game's; it shows the
# demo's pattern tables as the headless runner draws them, scaled with their
# shape kept; its title names the tile under the mouse; keys typed into it
# are the game's; its close button closes it and leaves the game running.
step "the view window"
view_window() {  # view_window NAME: the mapped window titled "quilmox: NAME..."
  local id
  for id in $(x 5 xdotool search --onlyvisible --name "^quilmox: $1" 2>/dev/null); do
    x 5 xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$id"; return 0; }
  done
  return 1
}
has_view_window() { view_window "$1" >/dev/null; }
no_view_window() { ! view_window "" >/dev/null; }
geometry_of() {  # geometry_of ID: WxH+X+Y of the window's inside
  x 5 xwininfo -id "$1" |
    awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} /Width:/ {w = $NF} /Height:/ {h = $NF}
         END { if (w) printf "%dx%d+%d+%d\n", w, h, x, y; else exit 1 }'
}
view_shot() {  # view_shot FILE: the view window's picture
  local g
  g=$(geometry_of "$vid") || return 1
  x 10 import -window root -crop "$g" +repage "$1" 2>/dev/null
}
differing_from() {  # differing_from EXPECTED ACTUAL: pixels that differ
  local n
  n=$(compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1)
  echo "${n%%.*}"
}
view_title() { x 5 xdotool getwindowname "$vid" 2>/dev/null; }
titled() { test "$(view_title)" = "$1"; }
sized() { test "$(geometry_of "$vid" | cut -d+ -f1)" = "$1"; }

# The game left paused by the step before runs on meanwhile, and is paused
# again at the end for the step after.
key Escape
wait_for 5 shows_line "green Emulation resumed."
# The game's window to the desktop's top left corner, with room at its right.
x 5 xdotool windowmove "$wid" 0 0
at_left() { test "$(geometry_of "$wid" | cut -d+ -f2)" -lt 50; }
wait_for 10 at_left
"$headless" --frames 120 --png-view patterns "$scratch/patterns.png" "$demo" >/dev/null
console "view patterns"
check "view patterns opens a window titled quilmox: patterns" wait_for 10 has_view_window patterns
vid=$(view_window patterns)
if [ -n "$vid" ]; then
  read -r game_x game_width < <(geometry_of "$wid" | awk -F'[x+]' '{print $3, $1}')
  view_x=$(geometry_of "$vid" | cut -d+ -f2)
  check "it opens beside the game's window (game at x $game_x, $game_width wide; view at x $view_x)" \
    test "$view_x" -ge $((game_x + game_width))
  check "its first size is the pattern tables twice over, 512x256" wait_for 5 sized 512x256
  sleep 0.5
  view_shot "$scratch/view.png"
  "$convert" "$scratch/patterns.png" -scale 200% "$scratch/view-expected.png"
  colours=$("$convert" "$scratch/view.png" -format '%k' info:)
  differing=$(differing_from "$scratch/view-expected.png" "$scratch/view.png")
  check "it shows the demo's tiles, as --png-view patterns draws them ($colours colours, $differing pixels differ)" \
    test "$colours" -ge 4 -a "${differing:-1}" -eq 0

  # Resized to three times the picture's height and wider, the picture is
  # three times over between bars.
  x 5 xdotool windowsize "$vid" 868 384
  check "the view window can be resized" wait_for 10 sized 868x384
  sleep 0.5
  view_shot "$scratch/view3.png"
  "$convert" "$scratch/patterns.png" -scale 300% -background black -gravity center -extent 868x384 \
    "$scratch/view3-expected.png"
  differing=$(differing_from "$scratch/view3-expected.png" "$scratch/view3.png")
  check "resized, it shows the tables three times over between bars ($differing pixels differ)" \
    test "${differing:-1}" -eq 0

  # View pixel (140, 60) is tile $71 of the right-hand table: window pixel
  # (50 + 3 * 140 + 1, 3 * 60 + 1) with the 50-pixel bar on the left.
  read -r view_x view_y < <(geometry_of "$vid" | awk -F'+' '{print $2, $3}')
  x 5 xdotool mousemove --sync $((view_x + 471)) $((view_y + 181))
  check "the title names the tile under the mouse" \
    wait_for 5 titled 'quilmox: patterns - tile $71 at $1710 (table $1000, palette 0)'
  echo "  its title: $(view_title)"

  x 5 xdotool windowactivate --sync "$vid" >/dev/null 2>&1 || x 5 xdotool windowfocus --sync "$vid"
  key p
  check "P typed into the view window: the next palette" \
    wait_for 5 titled 'quilmox: patterns - tile $71 at $1710 (table $1000, palette 1)'
  echo "  its title: $(view_title)"
  sleep 0.3
  view_shot "$scratch/view-p1.png"
  differing=$(differing_from "$scratch/view3.png" "$scratch/view-p1.png")
  check "and the tiles in its colours ($differing pixels differ)" test "${differing:-0}" -gt 1000
  # The pad follows the keyboard wherever the keys are typed: the ship
  # moves towards the middle, where it has room.
  shot "$scratch/before.png"
  x0=$(ship_x "$scratch/before.png")
  if [ "${x0:-0}" -lt 240 ]; then arrow=Right; towards=1; else arrow=Left; towards=-1; fi
  x 5 xdotool keydown "$arrow"; sleep 0.4; x 5 xdotool keyup "$arrow"
  sleep 0.2
  shot "$scratch/after.png"
  x1=$(ship_x "$scratch/after.png")
  check "holding $arrow in the view window moves the ship (x $x0 -> $x1)" \
    test -n "$x0" -a -n "$x1" -a $(((${x1:-0} - ${x0:-0}) * towards)) -gt 20
  key F10
  check "F10 typed into it shows the next view, the palettes" wait_for 5 has_view_window palettes
  check "in the size it was given, 868x384" wait_for 5 sized 868x384
  given=$(geometry_of "$vid")

  x 5 wmctrl -i -c "$vid"
  check "its close button closes it" wait_for 10 no_view_window
  check "and says so" wait_for 5 shows_line "yellow View closed"
  check "and quilmox runs on" kill -0 "$quilmox"
  shot "$scratch/on1.png"; sleep 0.5; shot "$scratch/on2.png"
  moved=$(compare -metric AE "$scratch/on1.png" "$scratch/on2.png" null: 2>&1)
  check "and the game goes on (the picture moves)" test "${moved%%.*}" -gt 0

  # Opened again, it is where and as large as it was.
  x 5 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || x 5 xdotool windowfocus --sync "$wid"
  console "view sprites"
  check "view sprites opens it again" wait_for 10 has_view_window sprites
  vid=$(view_window sprites)
  again() { test "$(geometry_of "$vid")" = "$given"; }
  check "where and as large as it was ($given)" wait_for 5 again
  [ -n "$vid" ] && ! again && echo "  it is at $(geometry_of "$vid")"
  console "view timeline"
  check "view timeline shows the frame on screen's timeline there" wait_for 10 has_view_window timeline
  console "view off"
  wait_for 10 no_view_window
fi
x 5 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || x 5 xdotool windowfocus --sync "$wid"
key Escape
wait_for 5 shows_line "yellow Emulation paused."

# --- closing the window the way a person does ends the process with status 0,
# within a second even at a speed where rendered frames are far apart
step "closing the window"
key Escape
console "speed 1000000"
sleep 1
started=$(date +%s%N)
x 5 wmctrl -c quilmox
status=124
for _ in $(seq 100); do
  if ! kill -0 "$quilmox" 2>/dev/null; then wait "$quilmox"; status=$?; break; fi
  sleep 0.02
done
took=$((($(date +%s%N) - started) / 1000000))
check "closing the window at speed 1000000 exits with status 0 (status $status)" test "$status" -eq 0
check "and within a second (${took} ms)" test "$took" -lt 1000
[ "$status" -eq 0 ] || tail -30 "$scratch/stdout"

# --- with the view window open, SDL sends no quit for the game's window
# alone: closing the game's still ends the process, with status 0, at once.
step "closing the game's window while the view window is open"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy "$build/quilmox" "$demo" >"$scratch/stdout2" 2>&1 &
quilmox=$!
cleanup_hooks+=("kill -9 $quilmox 2>/dev/null; wait $quilmox 2>/dev/null")
rm -f "$scratch/wid"
wait_for 60 lasting_window
wid=$(cat "$scratch/wid" 2>/dev/null)
check "the window appears again" test -n "$wid"
x 5 xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || x 5 xdotool windowfocus --sync "$wid"
key F10
check "F10 opens the view window on the nametables" wait_for 10 has_view_window nametables
started=$(date +%s%N)
x 5 wmctrl -i -c "$wid"
status=124
for _ in $(seq 100); do
  if ! kill -0 "$quilmox" 2>/dev/null; then wait "$quilmox"; status=$?; break; fi
  sleep 0.02
done
took=$((($(date +%s%N) - started) / 1000000))
check "closing the game's window exits with status 0 (status $status)" test "$status" -eq 0
check "and within a second (${took} ms)" test "$took" -lt 1000
[ "$status" -eq 0 ] || tail -30 "$scratch/stdout2"

# --- a sanitized build judged with its leak check on: only the project's
# code may fail it. SDL_FRAMEBUFFER_ACCELERATION=0 keeps Mesa's GL driver
# out, whose own blocks LeakSanitizer reports once XCloseDisplay has unloaded
# it, where no suppression can name them (see tests/lsan.supp).
if ldd "$build/quilmox" 2>/dev/null | grep -q 'libasan'; then
  step "the sanitized program with its leak check on"
  rm -f "$scratch/wid"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1" \
    LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/.." && pwd)/lsan.supp" SDL_FRAMEBUFFER_ACCELERATION=0 \
    SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy "$build/quilmox" "$demo" >"$scratch/stdout3" 2>&1 &
  quilmox=$!
  cleanup_hooks+=("kill -9 $quilmox 2>/dev/null; wait $quilmox 2>/dev/null")
  wait_for 60 lasting_window
  x 5 wmctrl -c quilmox
  status=124
  for _ in $(seq 500); do
    if ! kill -0 "$quilmox" 2>/dev/null; then wait "$quilmox"; status=$?; break; fi
    sleep 0.02
  done
  check "closing the window exits with status 0, no leak reported (status $status)" test "$status" -eq 0
  [ "$status" -eq 0 ] || tail -40 "$scratch/stdout3"
fi

finish
