#pragma once
#include <cstdint>

#include "apu/Envelope.h"
#include "apu/LengthCounter.h"
#include "apu/Timer.h"

// The noise channel: a 15-bit linear feedback shift register under an
// envelope and a length counter. As with the pulse channels, the methods keep
// the output up to date: change the fields through them.
class Noise {
public:
    // NTSC timer reloads, in units of two CPU cycles.
    static constexpr uint16_t periodTable[16] = {
        4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068,
    };

    uint16_t shiftRegister = 1;
    bool mode = false;
    uint16_t timer = 0;
    uint8_t periodIndex = 0;  // register 2's bits 0-3, which pick timerPeriod
    uint16_t timerPeriod = 0;
    Envelope envelope;
    LengthCounter length;

    void write(int reg, uint8_t value);
    void setEnabled(bool on);
    void clockEnvelope();
    void clockLength();

    // Every even CPU cycle. Short mode taps bit 6 instead of bit 1, which
    // cuts the sequence from 32767 to 93 steps.
    void clockTimer() {
        if (!clockDown(timer, timerPeriod)) return;
        shift();
        updateOutput();
    }

    uint8_t getOutput() const { return output; }

    // Whether run() sums an audible channel's reloads many at a time (see
    // runReloadsAtOnce) and advance() shifts them all at once, rather than
    // running them one by one, and whether many shifts of
    // the long sequence are looked up (see alongLongSequence) rather than
    // made. Settings: the sums and the state come out the same either way.
    bool reloadsAtOnce = true;
    bool longSequenceLookedUp = true;

    // Runs the timer through the `cycles` CPU cycles after cycle `after` and
    // returns the output summed over them: the same as clockTimer() on each
    // even cycle and getOutput() on every cycle, but by reloads, many at a
    // time where it can (see reloadsAtOnce).
    uint32_t run(uint64_t after, uint32_t cycles);
    // run() without the sum, for cycles whose output was summed already (a
    // lazy channel catching up): the timer's reloads all shifted at once.
    void advance(uint64_t after, uint32_t cycles);
    // The last cycle from cycle `now` on through which the output stays as it
    // is, unless a register write or the frame sequencer changes it.
    uint64_t lastSteadyCycle(uint64_t now) const;

    // The period is stored as its table index; the period and the output
    // follow from the fields.
    template <class Archive>
    void serialize(Archive& ar) {
        // The register never holds 0: the feedback cannot clear its last set bit.
        ar.range(shiftRegister, uint16_t{1}, uint16_t{0x7FFF});
        ar(mode);
        ar.range(timer, uint16_t{0}, periodTable[15]);
        ar.range(periodIndex, uint8_t{0}, uint8_t{15});
        envelope.serialize(ar);
        length.serialize(ar);
        // The output as it stands: it follows its inputs only at the events
        // that recompute it, so it is kept rather than worked out again.
        ar.range(output, uint8_t{0}, uint8_t{15});
        // Kept as it is: before the first write it is 0, not the period that
        // index 0 picks.
        ar.range(timerPeriod, uint16_t{0}, periodTable[15]);
    }

private:
    // `count` shifts. As long as the tap still reads bits of the starting
    // value, the bits shifted in are that value XORed with itself moved down
    // by the tap: up to 14 shifts (9 in short mode) are done in one go.
    void shift(uint32_t count = 1) {
        if (count >= 56 && !mode && longSequenceLookedUp) {
            shiftRegister = alongLongSequence(shiftRegister, count);
            return;
        }
        const int tap = mode ? 6 : 1;
        while (count != 0) {
            uint32_t n = count < 15u - tap ? count : 15u - tap;
            uint32_t feedback = (shiftRegister ^ (shiftRegister >> tap)) & ((1u << n) - 1);
            shiftRegister = static_cast<uint16_t>((shiftRegister >> n) | (feedback << (15 - n)));
            count -= n;
        }
    }
    uint32_t runReloadsAtOnce(uint64_t after, uint32_t cycles);
    void shiftThrough(uint64_t after, uint32_t cycles);
    static uint16_t alongLongSequence(uint16_t value, uint32_t count);
    // True when the output is 0 whatever the shift register holds.
    bool muted() const { return length.silent() || envelope.output() == 0; }

    void updateOutput() {
        bool silent = length.silent() || (shiftRegister & 1);
        output = silent ? 0 : envelope.output();
    }

    uint8_t output = 0;
};
