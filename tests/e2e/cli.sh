#!/usr/bin/env bash
# The command-line paths of the real quilmox binary.
source "$(dirname "$0")/lib.sh"
q="$build/quilmox"

out=$("$q" 2>&1); status=$?
check "no argument prints the usage line" test "$out" = "usage: quilmox rom.nes"
check "no argument exits 2" test "$status" -eq 2

# --help and --version answer before any window or sound device is opened:
# an unusable video driver must not matter to them.
SDL_VIDEODRIVER=none "$q" --help >"$scratch/help" 2>"$scratch/help.err"; status=$?
check "--help exits 0" test "$status" -eq 0
check "--help starts with the usage line" test "$(head -1 "$scratch/help")" = "usage: quilmox rom.nes"
check "--help writes nothing on stderr" test ! -s "$scratch/help.err"
check "--help lists the pad keys, hotkeys and console commands" \
  bash -c "grep -q 'Start: W' '$scratch/help' && grep -q 'Shift+R' '$scratch/help' && grep -q 'ggcheat CODE' '$scratch/help'"
# Every console command of the README's table, so that the two do not drift.
readme="$(dirname "$0")/../../README.md"
commands=$(sed -n '/^## Console commands/,/^## /p' "$readme" | grep -o '^| `[a-z]*' | cut -c4-)
check "the README's console table is found" test "$(echo "$commands" | wc -w)" -ge 10
missing=""
for c in $commands; do grep -Eq "^  $c[ ,]" "$scratch/help" || missing="$missing $c"; done
check "--help lists every console command of the README${missing:+ (missing:$missing)}" test -z "$missing"
check "--help gives the exit statuses" \
  bash -c "grep -Eq '^  1  ' '$scratch/help' && grep -Eq '^  2  no image' '$scratch/help'"
check "--help points to the README and the manual page" \
  bash -c "grep -q 'README.md' '$scratch/help' && grep -q 'quilmox(6)' '$scratch/help'"

# The version is the project's, as the build recorded it.
version=${QUILMOX_VERSION:-$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")}
out=$(SDL_VIDEODRIVER=none "$q" --version 2>&1); status=$?
check "--version exits 0" test "$status" -eq 0
check "the build records a project version" test -n "$version"
check "--version prints the project version" test "$out" = "quilmox $version"

out=$("$q" "$scratch/missing.nes" 2>/dev/null); status=$?
check "missing file is reported" test "$out" = "File not found: $scratch/missing.nes"
check "missing file exits 1" test "$status" -eq 1

printf 'NES\x00 not an image' > "$scratch/bad.nes"
out=$("$q" "$scratch/bad.nes" 2>/dev/null); status=$?
check "bad image is reported" test "$out" = "Invalid ROM format: $scratch/bad.nes"
check "bad image exits 1" test "$status" -eq 1

out=$("$q" "" 2>/dev/null); status=$?
check "empty path is reported" test "$out" = "Empty ROM: "
check "empty path exits 1" test "$status" -eq 1

demo="$build/demo/quilmox-demo.nes"
[ -f "$demo" ] || { echo "FAILED: the demo cartridge was not built (cc65 missing: scripts/setup.sh installs it)"; exit 1; }
SDL_VIDEODRIVER=none "$q" "$demo" >"$scratch/out" 2>"$scratch/err"; status=$?
check "unusable video driver is reported on stdout" grep -qx "Failed to initialize the SDL2 library" "$scratch/out"
check "window failure is reported on stderr" grep -qx "Failed to start window!" "$scratch/err"
check "SDL's reason follows the message" bash -c "grep -A1 -x 'Failed to initialize the SDL2 library' '$scratch/out' | grep -q '^SDL: ..'"
check "window failure exits with its own failure status" test "$status" -eq 3

# Without a display SDL would fall back to a driver that draws nowhere; only
# a driver the user names is taken so.
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$q" "$demo" >"$scratch/out" 2>"$scratch/err"; status=$?
check "no display is reported" grep -q "^No display to open a window on" "$scratch/out"
check "no display ends with the no-window status" test "$status" -eq 3

# A sound driver that cannot start silences the game but does not stop it:
# the run is ended by the timeout, not by a failure.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=bogus timeout 2 "$q" "$demo" >"$scratch/out" 2>&1; status=$?
check "a broken sound driver is reported" grep -qx "Audio initialization failed, continuing without sound." "$scratch/out"
check "the sound driver's failure is said once" test "$(grep -c "Audio initialization failed" "$scratch/out")" -eq 1
check "and the game plays on silently" test "$status" -eq 124

for form in -h:--help -v:--version; do
  SDL_VIDEODRIVER=none "$q" "${form%%:*}" >"$scratch/short" 2>&1; status=$?
  SDL_VIDEODRIVER=none "$q" "${form#*:}" >"$scratch/long" 2>&1
  check "${form%%:*} answers as ${form#*:} (status $status)" cmp -s "$scratch/short" "$scratch/long"
done

# The desktop menu starts quilmox without a file: the demo plays (ended by
# the timeout); with a file, that file.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 2 "$q" --desktop >"$scratch/out" 2>&1; status=$?
check "--desktop without a file plays the bundled demo" test "$status" -eq 124
SDL_VIDEODRIVER=dummy "$q" --desktop "$scratch/missing.nes" >"$scratch/out" 2>&1; status=$?
check "--desktop with a file opens that file" bash -c "test $status -eq 1 && grep -qx 'File not found: $scratch/missing.nes' '$scratch/out'"

SDL_VIDEODRIVER=none "$q" "$demo" extra >"$scratch/out" 2>/dev/null
check "an extra argument prints the usage line and goes on" \
  bash -c "head -1 '$scratch/out' | grep -qx 'usage: quilmox rom.nes' && grep -q 'Failed to initialize' '$scratch/out'"

finish
