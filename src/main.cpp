#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

#include "session/Documentation.h"
#include "window/Frontend.h"

namespace {

std::string helpText() {
    using Section = CommandHelp::Section;
    return std::string(
               "usage: quilmox rom.nes\n"
               "       quilmox --help | --version\n"
               "       quilmox --desktop [rom.nes]   as the desktop menu starts it: the bundled demo without an image\n"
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
           "  0  quit from the window or the console\n"
           "  1  the image cannot be loaded (the reason is printed)\n"
           "  2  no image given\n"
           "  3  no window can be opened (no display, or SDL's video failed; the reason is printed)\n"
           "\n"
           "More in the README.md of the source tree and in the manual page quilmox(6).\n";
}

bool is(const char* arg, const char* shortForm, const char* longForm) {
    return std::strcmp(arg, shortForm) == 0 || std::strcmp(arg, longForm) == 0;
}

// The demo cartridge that comes with the program: installed beside it under
// share/, or in the build folder next to a program that was not installed.
std::string bundledDemo() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string here = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
    const std::string folder = here.substr(0, here.rfind('/') + 1);
    const std::string candidates[] = {folder + "../share/quilmox/quilmox-demo.nes", folder + "demo/quilmox-demo.nes"};
    for (const std::string& path : candidates)
        if (access(path.c_str(), R_OK) == 0) return path;
    return candidates[0];
}

constexpr int noWindowStatus = 3;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && is(argv[1], "-h", "--help")) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (argc == 2 && is(argv[1], "-v", "--version")) {
        std::fputs("quilmox " QUILMOX_VERSION "\n", stdout);
        return 0;
    }
    // The desktop menu starts the program without a file, and a window must
    // then appear: the demo plays. On a command line no image stays a usage
    // error.
    std::string image;
    if (argc >= 2 && std::strcmp(argv[1], "--desktop") == 0) {
        image = argc >= 3 ? argv[2] : bundledDemo();
    } else {
        if (argc != 2) {
            std::fputs("usage: quilmox rom.nes\n", stdout);
            if (argc < 2) return 2;
        }
        image = argv[1];
    }

    // The front end holds the whole machine and its frame buffer by value:
    // too big for the stack of the main thread on some hosts.
    auto frontend = std::make_unique<Frontend>();
    auto cart = std::make_unique<Cart>(image);
    if (cart->status != Ok) {
        std::fputs((Session::statusMessage(cart->status, cart->path) + "\n").c_str(), stdout);
        return 1;
    }
    frontend->session.connectCart(cart.release());
    frontend->session.setController1(Standard);

    if (!frontend->window.StartWindow()) {
        std::fflush(stdout);
        std::cerr << "Failed to start window!" << std::endl;
        return noWindowStatus;
    }
    if (!frontend->window.initAudio(44100, AUDIO_U8, 1, 1024)) {
        std::fputs("Audio initialization failed, continuing without sound.\n", stdout);
        std::fflush(stdout);
    }
    frontend->run();
}
