#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

#include "dap/Adapter.h"
#include "dap/Transport.h"
#include "session/Documentation.h"
#include "window/Frontend.h"

namespace {

std::string helpText() {
    using Section = CommandHelp::Section;
    return std::string(
               "usage: quilmox rom.nes\n"
               "       quilmox --help | --version\n"
               "       quilmox --desktop [rom.nes]   as the desktop menu starts it: the bundled demo without an image\n"
               "       quilmox --dbg game.dbg rom.nes   with ld65's debug information (found beside the image by default)\n"
               "       quilmox --dap                    the Debug Adapter Protocol on standard input and output\n"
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

// Without a sound device the game plays on silently; the window says so
// too, once, for whoever does not watch standard output.
void openSound(Frontend& frontend) {
    if (frontend.window.initAudio(44100, AUDIO_U8, 1, 1024)) return;
    const char* const said = "Audio initialization failed, continuing without sound.";
    std::fputs((std::string(said) + "\n").c_str(), stdout);
    std::fflush(stdout);
    frontend.session.messages.add(said, colorYellow, messageDuration);
}

// Reads what standard input holds now, without waiting when `wait` is
// false. False at its end: the client went away.
bool readInput(dap::Adapter& adapter, bool wait) {
    std::string bytes;
    for (;;) {
        switch (dap::readSome(STDIN_FILENO, wait ? -1 : 0, bytes)) {
        case dap::Received::Closed: return false;
        case dap::Received::Nothing: return true;
        case dap::Received::Bytes:
            adapter.receive(bytes.data(), bytes.size());
            if (wait) return true;
        }
    }
}

// While the game stands still the frame loop waits on standard input as
// well, so that a request is answered when it arrives, not after the wait.
class AdapterPlatform : public Platform {
public:
    bool idle(uint32_t milliseconds) override {
        return dap::inputWaiting(STDIN_FILENO, static_cast<int>(milliseconds));
    }
};

// quilmox --dap: the Debug Adapter Protocol on standard input and output,
// for an editor's debugger. Standard output carries the protocol only; what
// the program would print there goes to standard error.
int runAdapter() {
    const int protocol = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    auto frontend = std::make_unique<Frontend>();
    static AdapterPlatform platform;
    frontend->usePlatform(&platform);
    Session& session = frontend->session;
    dap::Adapter adapter(session, [protocol](const std::string& bytes) { dap::writeAll(protocol, bytes); });
    adapter.launch = [&](const std::string& image, const std::string& debugInfo) -> std::optional<std::string> {
        std::string problem;
        const bool loaded = session.open(image, debugInfo, problem);
        if (loaded) session.setController1(Standard);
        if (!problem.empty()) return problem;
        if (!frontend->window.StartWindow()) return std::string("No window can be opened: see the adapter's standard error");
        openSound(*frontend);
        return std::nullopt;
    };
    // Closing the window ends the session: the client is told, once.
    bool told = false;
    adapter.quit = [&] {
        told = true;
        frontend->commandQuit();
    };
    frontend->onQuit = [&] {
        if (!told) adapter.terminated();
    };
    while (!adapter.launched())
        if (!readInput(adapter, true)) return 0;
    frontend->onEvents = [&] {
        if (!readInput(adapter, false)) frontend->commandQuit();
        adapter.afterPass();
    };
    frontend->run();
}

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
    if (argc == 2 && std::strcmp(argv[1], "--dap") == 0) return runAdapter();
    // --dbg FILE before the image: the program's debug information, when it
    // is not beside the image.
    std::string debugInfo;
    if (argc >= 3 && std::strcmp(argv[1], "--dbg") == 0) {
        debugInfo = argv[2];
        argv += 2;
        argc -= 2;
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
    std::string problem;
    if (!frontend->session.open(image, debugInfo, problem)) {
        std::fputs((problem + "\n").c_str(), stdout);
        return 1;
    }
    frontend->session.setController1(Standard);

    if (!frontend->window.StartWindow()) {
        std::fflush(stdout);
        std::cerr << "Failed to start window!" << std::endl;
        return noWindowStatus;
    }
    openSound(*frontend);
    frontend->run();
}
