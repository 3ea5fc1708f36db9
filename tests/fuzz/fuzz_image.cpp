// The input is an iNES image. When it loads, it runs for 30 frames on a
// fresh Core, with pad input and console commands drawn from the end of the
// same bytes (the loader never reads past the CHR data, so a tail there only
// steers the run).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "core/Core.h"

namespace {

constexpr int framesPerInput = 30;
constexpr int maxRandomize = 8;

// Speeds at the edges of the audio resampler (0.1 and 20), of frame skipping
// and of the double range, beside arbitrary values.
constexpr double speeds[] = {0.0, 5e-324, 0.05, 0.1, 0.100001, 0.25, 1.0, 1.5, 2.0,
                             7.5, 19.999, 20.0, 64.0, 2147483648.0, 1e300, -1.0};
constexpr double volumes[] = {0.0, 0.01, 0.5, 1.0, 4.0, 1e300, -1.0};

fuzz::Scratch* scratch = nullptr;

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Hexadecimal floating point keeps every double exact on the way through text.
std::string real(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

std::string gameGenieCode(FuzzedDataProvider& in) {
    static const char letters[] = "APZLGITYEOXUKSVNapz!";  // the last four: lower case and a stranger
    std::string code(in.ConsumeBool() ? 8 : 6, 'A');
    for (char& c : code) c = letters[in.ConsumeIntegralInRange<size_t>(0, sizeof letters - 2)];
    return code;
}

// Most frames run without a command; an exhausted input picks none.
void runCommand(Core& core, FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 27)) {
        case 1: core.parseCommand("setmem " + hex(in.ConsumeIntegral<uint16_t>()) + " " + hex(in.ConsumeIntegral<uint8_t>())); break;
        case 2: core.parseCommand("getmem " + hex(in.ConsumeIntegral<uint16_t>())); break;
        case 3: core.parseCommand("cheat " + hex(in.ConsumeIntegral<uint16_t>()) + " " + hex(in.ConsumeIntegral<uint8_t>())); break;
        case 4: core.parseCommand("rmcheat " + hex(in.ConsumeIntegral<uint16_t>())); break;
        case 5: core.parseCommand("ggcheat " + gameGenieCode(in)); break;
        case 6: core.parseCommand("cheats"); break;
        case 7: core.parseCommand("randomize " + std::to_string(in.ConsumeIntegralInRange(-2, maxRandomize))); break;
        case 8: core.parseCommand("speed " + real(in.PickValueInArray(speeds))); break;
        case 9: core.parseCommand("speed " + real(in.ConsumeFloatingPoint<double>())); break;
        case 10: core.parseCommand("volume " + real(in.PickValueInArray(volumes))); break;
        case 11: core.parseCommand("volume " + real(in.ConsumeFloatingPoint<double>())); break;
        case 12: core.parseCommand("reset"); break;
        case 13: core.parseCommand("power"); break;
        case 14: core.parseCommand("pause"); break;
        case 15: core.commandToggleKill(); break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::Scratch folder;
    scratch = &folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = scratch->put("image.nes", data, size);
    auto cart = std::make_unique<Cart>(path);
    if (cart->status != Ok) return 0;

    auto core = std::make_unique<Core>();
    core->connectCart(cart.release());
    core->setController1(Standard);
    core->start();
    FuzzedDataProvider in(data, size);
    for (int frame = 0; frame < framesPerInput; ++frame) {
        core->controller1.handler->setState(in.ConsumeIntegral<uint8_t>());
        runCommand(*core, in);
        core->stepFrame();
        core->updateMessages();
    }
    return 0;
}
