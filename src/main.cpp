#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "core/Core.h"

namespace {

const char* const helpText =
    "usage: quilmox rom.nes\n"
    "       quilmox --help | --version\n"
    "Runs one iNES cartridge image (NROM, MMC1, MMC3, AxROM) in a window with sound.\n"
    "\n"
    "Pad buttons and their keys (B rebinds them):\n"
    "  A: S    B: A    Select: Q    Start: W    D-pad: arrows\n"
    "\n"
    "Hotkeys:\n"
    "  Escape       pause / resume\n"
    "  F            advance one frame (pauses)\n"
    "  - / =        slower / faster (x1.1 steps, 0.1x to 50x)\n"
    "  . (held)     fast-forward at 5x\n"
    "  [ / ]        volume down / up\n"
    "  R / Shift+R  reset / full power cycle and reset\n"
    "  K            kill / revive the CPU\n"
    "  G            write 100 random bytes into memory\n"
    "  B            rebind the eight pad keys\n"
    "  H            show the key list\n"
    "  ;            open the command console (Return runs the line, Escape cancels)\n"
    "  F11, Alt+Return  fullscreen at the desktop's resolution / back to the window\n"
    "  F5 / F7      save the state to / load it from the current slot\n"
    "  F6 / F8      select the previous / next slot (0 to 9)\n"
    "  Backspace    held: the game runs backwards; paused: one frame back\n"
    "\n"
    "Gamepads: A, Y = A; B, X = B; Back = Select; Start = Start; d-pad and left stick = D-pad.\n"
    "The first pad plays on port 1 with the keyboard, a second on port 2.\n"
    "Dropping an image on the window loads and starts it.\n"
    "\n"
    "Console commands (numbers: decimal, 0x hexadecimal or 0 octal):\n"
    "  reset                soft reset\n"
    "  power                CPU power-on\n"
    "  pause                toggle pause\n"
    "  quit, exit           quit\n"
    "  speed S              set the emulation speed (0 pauses)\n"
    "  volume V             set the volume (0.5 at start)\n"
    "  setmem ADDR VALUE    write a byte through the CPU bus\n"
    "  getmem ADDR          read a byte through the CPU bus\n"
    "  loadrom PATH         load another image (no reset: type reset after it)\n"
    "  randomize N          write N random bytes\n"
    "  cheat ADDR VALUE     make every CPU read of ADDR return VALUE\n"
    "  ggcheat CODE         add a Game Genie code (6 or 8 letters)\n"
    "  cheats               list the cheats\n"
    "  rmcheat ADDR         remove a cheat\n"
    "  help                 list the commands\n"
    "  save [SLOT]          save the state to a slot (0-9; the current one by default)\n"
    "  load [SLOT]          load the state from a slot\n"
    "  slot N               select the slot F5 and F7 use\n"
    "  rewind N             go back N frames\n"
    "  rewindbuf SECONDS    keep this many seconds to rewind (0-600; 0 turns it off)\n"
    "States and the rewind history live in memory for the run only.\n"
    "\n"
    "Debugger commands (see the README's Debugging section):\n"
    "  break ADDR           pause before the instruction at ADDR\n"
    "  watch ADDR [r|w|rw]  pause after a read / write of ADDR (default w)\n"
    "  rmbreak ADDR         remove a breakpoint\n"
    "  rmwatch ADDR         remove a watchpoint\n"
    "  breaks               list breakpoints and watchpoints\n"
    "  step [N]             run N instructions (default 1) and pause\n"
    "  regs                 show the registers\n"
    "  disasm [ADDR] [N]    disassemble N instructions (default 8, at most 24)\n"
    "  dump ADDR [LEN]      show LEN bytes (default 64, at most 128) in hex\n"
    "  whowrote ADDR        find the last write to ADDR in the rewind history\n"
    "  goto                 go back to just after that write, paused\n"
    "\n"
    "Exit status:\n"
    "  0  quit from the window or the console (also when no window can be opened)\n"
    "  1  the image cannot be loaded (the reason is printed)\n"
    "  2  no image given\n"
    "\n"
    "More in the README.md of the source tree and in the manual page quilmox(6).\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(helpText, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("quilmox " QUILMOX_VERSION "\n", stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs("usage: quilmox rom.nes\n", stdout);
        // Nothing to run without an image: that is a usage error.
        if (argc < 2) return 2;
    }

    // The Core holds the whole machine and its frame buffer by value: too big
    // for the stack of the main thread on some hosts.
    auto core = std::make_unique<Core>();
    auto cart = std::make_unique<Cart>(argv[1]);
    if (cart->status != Ok) {
        std::fputs((Core::statusMessage(cart->status, cart->path) + "\n").c_str(), stdout);
        return 1;
    }
    core->connectCart(cart.release());
    core->setController1(Standard);

    if (!core->window.StartWindow()) {
        std::fflush(stdout);
        std::cerr << "Failed to start window!" << std::endl;
        return 0;
    }
    if (!core->window.initAudio(44100, AUDIO_U8, 1, 1024)) {
        std::fputs("Audio initialization failed, continuing without sound.\n", stdout);
        std::fflush(stdout);
    }
    core->run();
}
