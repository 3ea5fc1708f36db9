// Memory and cost of the rewind history over a minute of play.
//
//   bench-history [--key FRAMES] [IMAGE...]
//
// Without images it measures spritecans and smwstomp from $QUILMOX_TESTROMS
// or the build's default test-ROM folder, and the demo cartridge of the
// build. For each image it plays 3600 frames (60 s) with the pad moving,
// saves a snapshot after each and pushes it into a History of 3600 frames,
// then prints the memory the history holds, the cost of a push against the
// cost of a frame, and the time to go back the whole minute: unpack the
// oldest frame and load it into the machine. --key sets the key interval
// (default History::defaultKeyInterval), to compare intervals.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "machine/History.h"
#include "machine/Machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t minuteOfFrames = 3600;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::vector<std::string> defaultImages() {
    const char* env = std::getenv("QUILMOX_TESTROMS");
    const std::string dir = env && *env ? env : QUILMOX_TESTROMS_DEFAULT;
    return {dir + "/spritecans-2011/spritecans.nes", dir + "/stomper/smwstomp.nes", QUILMOX_DEMO_IMAGE};
}

// Buttons that change every few frames, so that menus open and the demo moves.
uint8_t padAt(size_t frame) {
    static const uint8_t pattern[] = {0x00, 0x80, 0x81, 0x10, 0x40, 0x01, 0x20, 0x08, 0x82, 0x00};
    return pattern[(frame / 20) % sizeof pattern];
}

struct Totals {
    size_t bytes = 0;
    int images = 0;
};

bool measure(const std::string& path, size_t keyInterval, Totals& totals) {
    auto cart = std::make_unique<Cart>(path);
    Machine machine;
    if (!machine.connectCart(cart.get())) {
        std::printf("bench-history: %s could not be loaded (status %d); skipped\n", path.c_str(), cart->status);
        return cart->status == FileNotFound;
    }
    cart.release();
    machine.controller1.plug(Standard);
    machine.cpu.powerOn();
    machine.cpu.reset();

    History history(keyInterval);
    history.setCapacity(minuteOfFrames);
    std::vector<uint8_t> state, first;
    Clock::duration framesTime{}, pushesTime{}, longestPush{};
    for (size_t frame = 0; frame < minuteOfFrames; ++frame) {
        machine.setPad(1, padAt(frame));
        Clock::time_point start = Clock::now();
        machine.stepFrame();
        framesTime += Clock::now() - start;
        machine.saveState(state);
        if (frame == 0) first = state;
        start = Clock::now();
        history.push(state);
        const Clock::duration pushTime = Clock::now() - start;
        pushesTime += pushTime;
        longestPush = std::max(longestPush, pushTime);
    }
    const double frameUs = microseconds(framesTime) / minuteOfFrames;
    const double pushUs = microseconds(pushesTime) / minuteOfFrames;

    std::vector<uint8_t> oldest;
    const Clock::time_point start = Clock::now();
    const bool decoded = history.get(history.size() - 1, oldest);
    const StateError loaded = decoded ? machine.loadState(oldest) : StateError::None;
    const double backUs = microseconds(Clock::now() - start);
    if (!decoded || loaded != StateError::None || oldest != first) {
        std::printf("bench-history: %s: the oldest frame did not come back as it was pushed\n", path.c_str());
        return false;
    }

    const size_t held = history.bytes();
    std::printf("%s\n  %zu frames of %zu-byte snapshots (key every %zu): %.2f MB held, %.0f bytes a frame\n"
                "  push %.1f us (longest %.1f us), a frame %.1f us (push = %.1f%% of a frame)\n"
                "  back %zu frames (unpack + load) %.1f us\n",
                path.c_str(), history.size(), state.size(), keyInterval, held / 1048576.0,
                static_cast<double>(held) / history.size(), pushUs, microseconds(longestPush), frameUs, 100.0 * pushUs / frameUs,
                history.size() - 1, backUs);
    totals.bytes += held;
    ++totals.images;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    size_t keyInterval = History::defaultKeyInterval;
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--key" && i + 1 < argc)
            keyInterval = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
        else
            images.push_back(arg);
    }
    if (images.empty()) images = defaultImages();
    bool ok = true;
    Totals totals;
    for (const std::string& image : images) ok = measure(image, keyInterval, totals) && ok;
    std::printf("all %d images: %.2f MB held\n", totals.images, totals.bytes / 1048576.0);
    return ok ? 0 : 1;
}
