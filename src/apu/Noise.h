#pragma once
#include <cstdint>

// The noise channel: a 15-bit linear feedback shift register under an
// envelope and a length counter. As with the pulse channels, the methods keep
// the output up to date: change the fields through them.
class Noise {
public:
    // NTSC timer reloads, in units of two CPU cycles.
    static constexpr uint16_t periodTable[16] = {
        4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068,
    };

    bool enabled = false;
    uint16_t shiftRegister = 1;
    bool mode = false;
    uint16_t timer = 0;
    uint16_t timerPeriod = 0;
    bool constantVolume = false;
    bool loop = false;
    bool envelopeStart = false;
    uint8_t envelopeVolume = 0;
    uint8_t envelopeDivider = 0;
    uint8_t envelopeDecay = 0;
    bool lengthEnabled = true;
    uint8_t lengthCounter = 0;

    void write(int reg, uint8_t value);
    void setEnabled(bool on);
    void clockEnvelope();
    void clockLength();

    // Every even CPU cycle. Short mode taps bit 6 instead of bit 1, which
    // cuts the sequence from 32767 to 93 steps.
    void clockTimer() {
        if (timer != 0) {
            --timer;
            return;
        }
        timer = timerPeriod;
        shift();
        updateOutput();
    }

    uint8_t getOutput() const { return output; }

    // Runs the timer through the `cycles` CPU cycles after cycle `after` and
    // returns the output summed over them: the same as clockTimer() on each
    // even cycle and getOutput() on every cycle, but reload by reload.
    uint32_t run(uint64_t after, uint32_t cycles);
    // The last cycle from cycle `now` on through which the output stays as it
    // is, unless a register write or the frame sequencer changes it.
    uint64_t lastSteadyCycle(uint64_t now) const;

private:
    // `count` shifts. As long as the tap still reads bits of the starting
    // value, the bits shifted in are that value XORed with itself moved down
    // by the tap: up to 14 shifts (9 in short mode) are done in one go.
    void shift(uint32_t count = 1) {
        const int tap = mode ? 6 : 1;
        while (count != 0) {
            uint32_t n = count < 15u - tap ? count : 15u - tap;
            uint32_t feedback = (shiftRegister ^ (shiftRegister >> tap)) & ((1u << n) - 1);
            shiftRegister = static_cast<uint16_t>((shiftRegister >> n) | (feedback << (15 - n)));
            count -= n;
        }
    }
    // True when the output is 0 whatever the shift register holds.
    bool muted() const {
        uint8_t volume = constantVolume ? envelopeVolume : envelopeDecay;
        return !enabled || lengthCounter == 0 || volume == 0;
    }

    void updateOutput() {
        bool silent = !enabled || lengthCounter == 0 || (shiftRegister & 1);
        output = silent ? 0 : constantVolume ? envelopeVolume : envelopeDecay;
    }

    uint8_t output = 0;
};
