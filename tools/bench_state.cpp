// Size and cost of a machine snapshot, against the cost of a frame.
//
//   bench-state [IMAGE...]
//
// Without arguments it measures spritecans and smwstomp from $QUILMOX_TESTROMS
// or the build's default test-ROM folder. For each image: the snapshot's
// size, the time of one save and one load (the average over many), and the
// time of one emulated frame (every frame drawn and its sound taken). Saves
// reuse one buffer, as a caller that saves every frame would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "machine/Machine.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start, int repeats) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / repeats;
}

std::vector<std::string> defaultImages() {
    const char* env = std::getenv("QUILMOX_TESTROMS");
    const std::string dir = env && *env ? env : QUILMOX_TESTROMS_DEFAULT;
    return {dir + "/spritecans-2011/spritecans.nes", dir + "/stomper/smwstomp.nes"};
}

bool measure(const std::string& path) {
    auto cart = std::make_unique<Cart>(path);
    Machine machine;
    if (!machine.connectCart(cart.get())) {
        std::printf("bench-state: %s could not be loaded (status %d); skipped\n", path.c_str(), cart->status);
        return cart->status == FileNotFound;
    }
    cart.release();
    machine.controller1.plug(Standard);
    machine.cpu.powerOn();
    machine.cpu.reset();
    for (int frame = 0; frame < 120; ++frame) machine.stepFrame();

    constexpr int frames = 600;
    Clock::time_point start = Clock::now();
    for (int frame = 0; frame < frames; ++frame) machine.stepFrame();
    const double frameUs = microsecondsSince(start, frames);

    constexpr int repeats = 2000;
    std::vector<uint8_t> state;
    start = Clock::now();
    for (int i = 0; i < repeats; ++i) machine.saveState(state);
    const double saveUs = microsecondsSince(start, repeats);

    start = Clock::now();
    for (int i = 0; i < repeats; ++i) {
        if (machine.loadState(state) != StateError::None) {
            std::printf("bench-state: %s: its own snapshot was refused\n", path.c_str());
            return false;
        }
    }
    const double loadUs = microsecondsSince(start, repeats);

    std::printf("%s\n  state %zu bytes; save %.1f us, load %.1f us; a frame %.1f us (save = %.1f%% of a frame)\n",
                path.c_str(), state.size(), saveUs, loadUs, frameUs, 100.0 * saveUs / frameUs);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> images(argv + 1, argv + argc);
    if (images.empty()) images = defaultImages();
    bool ok = true;
    for (const std::string& image : images) ok = measure(image) && ok;
    return ok ? 0 : 1;
}
