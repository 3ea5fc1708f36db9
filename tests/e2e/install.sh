#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the programs, the desktop entry,
# the icons and the manual page land where a desktop looks for them, and the
# installed programs run from there.
source "$(dirname "$0")/lib.sh"

demo="$build/demo/quilmox-demo.nes"
[ -x "$build/quilmox" ] || { echo "FAILED: quilmox was not built (SDL2 missing: scripts/setup.sh installs it)"; exit 1; }
[ -x "$build/quilmox-headless" ] || { echo "FAILED: quilmox-headless was not built (libpng missing: scripts/setup.sh installs it)"; exit 1; }
[ -f "$demo" ] || { echo "FAILED: the demo cartridge was not built (cc65 missing: scripts/setup.sh installs it)"; exit 1; }

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; status=$?
check "cmake --install succeeds" test "$status" -eq 0
[ "$status" -eq 0 ] || cat "$scratch/install.log"

desktop="$prefix/share/applications/quilmox.desktop"
icon64="$prefix/share/icons/hicolor/64x64/apps/quilmox.png"
icon256="$prefix/share/icons/hicolor/256x256/apps/quilmox.png"
for f in bin/quilmox bin/quilmox-headless; do
  check "$f is installed and executable" test -x "$prefix/$f"
done
for f in "$desktop" "$icon64" "$icon256" "$prefix/share/man/man6/quilmox.6" "$prefix/share/quilmox/quilmox-demo.nes"; do
  check "${f#"$prefix/"} is installed" test -s "$f"
done

# The entry a launcher reads: it must start the installed program by name,
# with the file it is given, under the icon installed beside it.
entry() { grep -x "$1" "$desktop" >/dev/null; }
check "the desktop entry runs quilmox with the chosen file, or the demo" entry 'Exec=quilmox --desktop %f'
check "the desktop entry names the installed icon" entry 'Icon=quilmox'
check "the desktop entry is a game and an emulator" entry 'Categories=Game;Emulator;'
check "the desktop entry opens NES images" entry 'MimeType=application/x-nes-rom;'
check "the desktop entry needs no terminal" entry 'Terminal=false'
if command -v desktop-file-validate >/dev/null; then
  check "desktop-file-validate accepts the entry" desktop-file-validate "$desktop"
else
  check "desktop-file-validate is installed (scripts/setup.sh test installs desktop-file-utils)" false
fi

# width x height of a PNG, from its IHDR chunk (bytes 16-23, big-endian).
png_size() {
  local hex
  hex=$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "not a PNG"; return; }
  echo "$((16#${hex:0:8}))x$((16#${hex:8:8}))"
}
check "the 64x64 icon is a 64x64 PNG" test "$(png_size "$icon64")" = 64x64
check "the 256x256 icon is a 256x256 PNG" test "$(png_size "$icon256")" = 256x256
if command -v identify >/dev/null; then
  # ImageMagick decodes the whole picture: a truncated file fails here.
  check "ImageMagick reads the 64x64 icon as 64x64" test "$(identify -format '%wx%h' "$icon64" 2>/dev/null)" = 64x64
  check "ImageMagick reads the 256x256 icon as 256x256" test "$(identify -format '%wx%h' "$icon256" 2>/dev/null)" = 256x256
  # A ship on a black sky: a blank or single-colour icon means the crop missed it.
  check "the icon is not a single colour" test "$(identify -format '%k' "$icon256" 2>/dev/null)" -ge 3
  # The runner's square cut-out against ImageMagick's crop and pixel
  # replication of the whole frame (the title's letters, scaled 3x).
  (cd "$scratch" && "$prefix/bin/quilmox-headless" --frames 30 --png full.png "$demo" >/dev/null &&
     "$prefix/bin/quilmox-headless" --frames 30 --png cut.png --png-crop 88,12,48,144 "$demo" >/dev/null)
  convert "$scratch/full.png" -crop 48x48+88+12 +repage -sample 144x144 "$scratch/ref.png" 2>/dev/null
  check "--png-crop cuts and scales the frame like ImageMagick" \
    test "$(compare -metric AE "$scratch/cut.png" "$scratch/ref.png" null: 2>&1)" = 0
  check "the compared square is not blank" test "$(identify -format '%k' "$scratch/cut.png" 2>/dev/null)" -ge 2
else
  check "ImageMagick's identify is installed (scripts/setup.sh test installs imagemagick)" false
fi

manpage="$prefix/share/man/man6/quilmox.6"
if command -v groff >/dev/null; then
  check "groff finds nothing to warn about in the manual page" \
    test -z "$(groff -man -ww -z "$manpage" 2>&1)"
  check "the manual page renders its sections" \
    bash -c "groff -man -Tutf8 -P-cbou '$manpage' 2>/dev/null | grep -q 'EXIT STATUS'"
else
  check "groff is installed (scripts/setup.sh test installs groff-base)" false
fi

# The installed programs run from the prefix, not from the build folder.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
out=$(SDL_VIDEODRIVER=none "$prefix/bin/quilmox" --version 2>&1); status=$?
check "installed quilmox --version exits 0" test "$status" -eq 0
check "installed quilmox --version prints the project version" test "$out" = "quilmox $version"
(cd "$scratch" && "$prefix/bin/quilmox-headless" --frames 10 "$demo") >"$scratch/headless" 2>&1; status=$?
check "installed quilmox-headless runs the demo" test "$status" -eq 0
check "installed quilmox-headless ran 10 frames" grep -qx "frames: 10" "$scratch/headless"
# The installed emulator plays the demo (in SDL's window-less dummy driver)
# until it is told to stop: SIGTERM reaches it as a window close, which ends
# it with status 0.
started=$SECONDS
(cd "$scratch" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" SDL_VIDEODRIVER=dummy \
  SDL_AUDIODRIVER=dummy timeout --preserve-status -k 5 2 "$prefix/bin/quilmox" "$demo") >"$scratch/played" 2>&1; status=$?
check "installed quilmox plays the demo until stopped (status $status)" \
  test "$status" -eq 0 -a $((SECONDS - started)) -ge 2
check "and it loaded the demo without complaint" test ! -s "$scratch/played"
# As the desktop menu starts it, without a file: the installed demo plays.
(cd "$scratch" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" SDL_VIDEODRIVER=dummy \
  SDL_AUDIODRIVER=dummy timeout --preserve-status -k 5 2 "$prefix/bin/quilmox" --desktop) >"$scratch/menu" 2>&1; status=$?
check "from the desktop menu without a file the installed demo plays (status $status)" \
  test "$status" -eq 0 -a ! -s "$scratch/menu"

finish
