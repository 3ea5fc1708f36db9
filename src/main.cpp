#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "session/Documentation.h"
#include "window/Frontend.h"

namespace {

std::string helpText() {
    using Section = CommandHelp::Section;
    return std::string(
               "usage: quilmox rom.nes\n"
               "       quilmox --help | --version\n"
               "Runs one iNES cartridge image (NROM, MMC1, MMC3, AxROM) in a window with sound.\n"
               "\n"
               "Pad buttons and their keys (B rebinds them):\n"
               "  A: S    B: A    Select: Q    Start: W    D-pad: arrows\n"
               "\n"
               "Hotkeys:\n") +
           hotkeyDocs(DocFormat::Plain) +
           "\n"
           "Gamepads: A, Y = A; B, X = B; Back = Select; Start = Start; d-pad and left stick = D-pad.\n"
           "The first pad plays on port 1 with the keyboard, a second on port 2.\n"
           "Dropping an image on the window loads and starts it.\n"
           "\n"
           "Console commands (numbers: decimal, 0x hexadecimal or 0 octal):\n" +
           commandDocs(Section::Console, DocFormat::Plain) +
           "States and the rewind history live in memory for the run only.\n"
           "\n"
           "Debugger commands (see the README's Debugging section):\n" +
           commandDocs(Section::Debugger, DocFormat::Plain) +
           "\n"
           "Exit status:\n"
           "  0  quit from the window or the console (also when no window can be opened)\n"
           "  1  the image cannot be loaded (the reason is printed)\n"
           "  2  no image given\n"
           "\n"
           "More in the README.md of the source tree and in the manual page quilmox(6).\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(helpText().c_str(), stdout);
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

    // The front end holds the whole machine and its frame buffer by value:
    // too big for the stack of the main thread on some hosts.
    auto frontend = std::make_unique<Frontend>();
    auto cart = std::make_unique<Cart>(argv[1]);
    if (cart->status != Ok) {
        std::fputs((Session::statusMessage(cart->status, cart->path) + "\n").c_str(), stdout);
        return 1;
    }
    frontend->session.connectCart(cart.release());
    frontend->session.setController1(Standard);

    if (!frontend->window.StartWindow()) {
        std::fflush(stdout);
        std::cerr << "Failed to start window!" << std::endl;
        return 0;
    }
    if (!frontend->window.initAudio(44100, AUDIO_U8, 1, 1024)) {
        std::fputs("Audio initialization failed, continuing without sound.\n", stdout);
        std::fflush(stdout);
    }
    frontend->run();
}
