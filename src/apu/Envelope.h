#pragma once
#include <cstdint>

// The volume envelope of the pulse and noise channels: either a constant
// volume or a level that restarts at 15 and falls by one each time its
// divider runs out, clocked on quarter frames.
class Envelope {
public:
    bool start = false;
    bool loop = false;
    bool constantVolume = false;
    uint8_t volume = 0;  // the constant volume, which is also the divider's period
    uint8_t divider = 0;
    uint8_t decay = 0;

    // The channel's register 0: bit 5 loops (and halts the length counter,
    // which the channel sees to), bit 4 picks the constant volume, bits 0-3
    // are that volume or the divider period.
    void write(uint8_t value) {
        loop = value & 0x20;
        constantVolume = value & 0x10;
        volume = value & 0x0F;
    }

    // The restart a register-3 write asks for takes effect on the next clock.
    void restart() { start = true; }

    // One quarter frame.
    void clock() {
        if (start) {
            start = false;
            decay = 15;
            divider = volume;
        } else if (divider != 0) {
            --divider;
        } else {
            divider = volume;
            if (decay != 0)
                --decay;
            else if (loop)
                decay = 15;
        }
    }

    uint8_t output() const { return constantVolume ? volume : decay; }

    template <class Archive>
    void serialize(Archive& ar) {
        ar(start);
        ar(loop);
        ar(constantVolume);
        ar.range(volume, uint8_t{0}, uint8_t{15});
        ar.range(divider, uint8_t{0}, uint8_t{15});
        ar.range(decay, uint8_t{0}, uint8_t{15});
    }
};
