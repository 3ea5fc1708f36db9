// The input is an iNES image. When it loads, it runs for 30 frames on a
// fresh machine, with pad input and actions drawn from the end of the same
// bytes (the loader never reads past the CHR data, so a tail there only
// steers the run): memory writes and reads through the bus, cheats, the
// console's buttons, a jammed CPU, frames not drawn or without sound, and
// the frame audio at edge speeds and volumes. Console lines themselves are
// the console harness's.

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "machine/Machine.h"

namespace {

constexpr int framesPerInput = 30;

// Speeds inside the range where the front end takes sound (0.1 to 20, both
// excluded), edges included.
constexpr double speeds[] = {0.100001, 0.25, 1.0, 1.5, 2.0, 7.5, 19.999};
constexpr double volumes[] = {0.0, 0.01, 0.5, 1.0, 4.0, 1e300, -1.0};

fuzz::Scratch* scratch = nullptr;

// Most frames run without an action; an exhausted input picks none.
void act(Machine& machine, FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 23)) {
        case 1: machine.bus.write(in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint8_t>()); break;
        case 2: machine.bus.read(in.ConsumeIntegral<uint16_t>()); break;
        case 3: machine.bus.setCheat(in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint8_t>()); break;
        case 4: machine.bus.removeCheat(in.ConsumeIntegral<uint16_t>()); break;
        case 5: machine.bus.clearCheats(); break;
        case 6: machine.reset(); break;
        case 7: machine.cpu.powerOn(); break;
        case 8: machine.fullReset(); break;
        case 9: machine.cpu.jammed = !machine.cpu.jammed; break;
        case 10:
            for (int i = in.ConsumeIntegralInRange(0, 8); i > 0; --i)
                machine.bus.write(in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint8_t>());
            break;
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
    auto machine = std::make_unique<Machine>();
    if (!machine->connectCart(cart.get())) return 0;
    cart.release();
    machine->controller1.plug(Standard);
    machine->cpu.powerOn();
    machine->cpu.reset();
    FuzzedDataProvider in(data, size);
    static uint8_t audio[APU::frameAudioCapacity];
    for (int frame = 0; frame < framesPerInput; ++frame) {
        machine->setPad(1, in.ConsumeIntegral<uint8_t>());
        act(*machine, in);
        const Machine::Frame result = machine->stepFrame(in.ConsumeBool(), in.ConsumeBool());
        if (result.sound) machine->apu.frameAudio(audio, in.PickValueInArray(speeds), in.PickValueInArray(volumes));
    }
    return 0;
}
