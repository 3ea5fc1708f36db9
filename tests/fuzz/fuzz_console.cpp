// The input is console text: each line goes to Session::parseCommand on a
// running cartridge, with one frame between lines. The harness keeps the run
// inside its scratch folder and short: `loadrom` can only pick one of the
// files written there, `quit` and `exit` are dropped, and `randomize` counts
// are capped.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "session/Session.h"

namespace {

constexpr size_t maxLines = 48;
constexpr long long maxRandomize = 64;
constexpr long long maxSteps = 1000;

// What `loadrom` may name, relative to the scratch folder. The one with two
// words is typed with a run of whitespace that the console must fold.
const char* const loadable[] = {
    "nrom.nes", "mmc1.nes", "mmc3.nes", "axrom.nes", "trainer.nes", "truncated.nes", "badmagic.nes",
    "mapper2.nes", "noprg.nes", "headeronly.nes", "empty.nes", "missing.nes", "two \t words.nes",
};

void writeCandidates(fuzz::Scratch& scratch) {
    using fuzz::image;
    scratch.put("nrom.nes", image({0, 2, 0, 0x01}));
    scratch.put("mmc1.nes", image({1, 8, 2, 0x02}));
    scratch.put("mmc3.nes", image({4, 4, 4, 0x00}));
    scratch.put("axrom.nes", image({7, 4, 0, 0x00}));
    scratch.put("trainer.nes", image({4, 2, 0, 0x0C}));
    std::vector<uint8_t> bytes = image({0, 2, 1, 0x00});
    bytes.resize(bytes.size() / 2);
    scratch.put("truncated.nes", bytes);
    bytes = image({0, 1, 0, 0x00});
    bytes[3] = 0x00;
    scratch.put("badmagic.nes", bytes);
    scratch.put("mapper2.nes", image({2, 2, 0, 0x00}));
    scratch.put("noprg.nes", image({0, 0, 1, 0x00}));
    bytes = image({0, 1, 0, 0x00});
    bytes.resize(16);
    scratch.put("headeronly.nes", bytes);
    scratch.put("empty.nes", std::vector<uint8_t>{});
    scratch.put("two words.nes", image({1, 2, 0, 0x00}));
}

std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> list;
    std::istringstream in(line);
    for (std::string token; in >> token;) list.push_back(token);
    return list;
}

// The line as the harness lets it run; empty drops it.
std::string tame(const std::string& line) {
    const std::vector<std::string> t = tokens(line);
    if (t.empty()) return line;
    const std::string& word = t[0];
    if (word == "quit" || word == "exit") return "";
    if (word == "loadrom" && t.size() >= 2) {
        unsigned hash = 0;
        for (size_t i = 1; i < t.size(); ++i)
            for (char c : t[i]) hash = hash * 31 + static_cast<unsigned char>(c);
        return "loadrom " + std::string(loadable[hash % (sizeof loadable / sizeof loadable[0])]);
    }
    if (word == "randomize" && t.size() == 2) {
        // Counts the console would accept above the cap become the cap;
        // everything else (errors included) goes through unchanged.
        const char* start = t[1].c_str();
        char* end = nullptr;
        errno = 0;
        const long long count = std::strtoll(start, &end, 10);
        if (end != start && errno == 0 && count > maxRandomize && count <= INT_MAX)
            return "randomize " + std::to_string(maxRandomize);
    }
    if (word == "step" && t.size() == 2) {
        // A million steps is valid but slow under the sanitizers: capped too.
        const char* start = t[1].c_str();
        char* end = nullptr;
        errno = 0;
        const long long count = std::strtoll(start, &end, 0);
        if (end != start && errno == 0 && count > maxSteps && count <= INT_MAX) return "step " + std::to_string(maxSteps);
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::Scratch folder;
    writeCandidates(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto session = std::make_unique<Session>();
    session->connectCart(new Cart("nrom.nes"));
    if (!session->machine.cart) std::abort();  // the scratch folder is broken, not the emulator
    session->setController1(Standard);
    session->start();

    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t lines = 0;
    for (size_t begin = 0; begin < text.size() && lines < maxLines; ++lines) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = tame(text.substr(begin, end - begin));
        begin = end + 1;
        if (line.empty()) continue;
        session->parseCommand(line);
        session->stepFrame();
        session->messages.update();
    }
    return 0;
}
