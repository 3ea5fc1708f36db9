#!/usr/bin/env bash
# run.sh, as a newcomer types it: options reach quilmox unchanged, and only
# the image is made absolute from the folder the command was typed in.
# run.sh is run from a copy of itself beside stand-ins for the setup, cmake
# and quilmox, which write down how they were called: the real ones would
# install, rebuild and open a window.
source "$(dirname "$0")/lib.sh"

tree="$scratch/tree"
stubs="$scratch/stubs"
here="$scratch/typed here"  # a space, to catch a lost quote
calls="$scratch/calls"
mkdir -p "$tree/scripts" "$tree/build" "$stubs" "$here"
cp "$(dirname "$0")/../../run.sh" "$tree/run.sh"
printf '#!/bin/sh\necho setup "$@" >>"%s"\n' "$calls" >"$tree/scripts/setup.sh"
printf '#!/bin/sh\necho cmake "$@" >>"%s"\n' "$calls" >"$stubs/cmake"
# quilmox's stand-in: the folder it runs in, then its arguments in brackets
# (an empty one shows as []); its status is passed back.
cat >"$tree/build/quilmox" <<EOF
#!/bin/sh
echo quilmox >>"$calls"
printf 'in %s:' "\$(pwd)"
for a in "\$@"; do printf ' [%s]' "\$a"; done
echo
exit 3
EOF
chmod +x "$tree/run.sh" "$tree/scripts/setup.sh" "$stubs/cmake" "$tree/build/quilmox"

launched() {  # launched ARG...: what quilmox was given when run.sh is typed in $here
  (cd "$here" && PATH="$stubs:$PATH" "$tree/run.sh" "$@")
}

# What was typed after run.sh (in shell quoting) | what quilmox must be given.
while IFS='|' read -r typed expected; do
  eval "set -- $typed"
  out=$(launched "$@" 2>&1)
  check "run.sh ${typed:-(nothing)} gives quilmox:${expected#*:}" test "$out" = "$expected"
  [ "$out" = "$expected" ] || echo "  it was given: $out"
done <<EOF
|in $tree: [build/demo/quilmox-demo.nes]
--help|in $tree: [--help]
--version|in $tree: [--version]
game.nes|in $tree: [$here/game.nes]
roms/game.nes|in $tree: [$here/roms/game.nes]
../game.nes|in $tree: [$here/../game.nes]
/somewhere/game.nes|in $tree: [/somewhere/game.nes]
'my game.nes'|in $tree: [$here/my game.nes]
--help game.nes|in $tree: [--help] [$here/game.nes]
game.nes --help|in $tree: [$here/game.nes] [--help]
game.nes other.nes|in $tree: [$here/game.nes] [other.nes]
''|in $tree: []
--dbg game.dbg game.nes|in $tree: [--dbg] [$here/game.dbg] [$here/game.nes]
--dbg /abs/game.dbg roms/game.nes|in $tree: [--dbg] [/abs/game.dbg] [$here/roms/game.nes]
EOF

# Typed as ./run.sh from the checkout itself, the common case.
out=$(cd "$tree" && PATH="$stubs:$PATH" ./run.sh roms/game.nes 2>&1)
check "./run.sh roms/game.nes in the checkout gives quilmox [$tree/roms/game.nes]" \
  test "$out" = "in $tree: [$tree/roms/game.nes]"

: >"$calls"
launched --version >/dev/null 2>&1; status=$?
check "quilmox's exit status is run.sh's (status $status)" test "$status" -eq 3
check "the setup and the build come before quilmox, also for --version" \
  test "$(cut -d' ' -f1 "$calls" | tr '\n' ' ')" = "setup cmake cmake quilmox "

finish
