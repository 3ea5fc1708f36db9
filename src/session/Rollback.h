#pragma once
#include <cstring>
#include <vector>

#include "machine/Machine.h"

// Everything a search of the past changes that the user could notice: the
// machine, both sound buffers (a snapshot holds only the samples of the frame
// under way), whether the machine stands inside a frame, and the PPU's
// drawing switch. The searches draw nothing, so the picture stays.
class Rollback {
public:
    explicit Rollback(Machine& machine)
        : machine(machine), midFrame(machine.midFrame), skipRendering(machine.ppu.skipRendering) {
        machine.saveState(state);
        std::memcpy(sound, machine.apu.buffers, sizeof sound);
    }
    void restore() {
        machine.loadState(state);
        std::memcpy(machine.apu.buffers, sound, sizeof sound);
        machine.midFrame = midFrame;
        machine.ppu.skipRendering = skipRendering;
    }

private:
    Machine& machine;
    std::vector<uint8_t> state;
    uint8_t sound[2][APU::samplesPerFrame];
    bool midFrame;
    bool skipRendering;
};
