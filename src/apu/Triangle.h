#pragma once
#include <cstdint>

#include "apu/LengthCounter.h"
#include "apu/Timer.h"

// The triangle channel: a 32-step sequence gated by a length counter and a
// linear counter. It has no volume control.
class Triangle {
public:
    static constexpr uint8_t sequenceTable[32] = {
        15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    };
    static constexpr uint16_t longestPeriod = 0x7FF;
    static constexpr uint8_t longestLinear = 0x7F;

    uint16_t timerPeriod = 0;
    uint16_t timer = 0;
    uint8_t sequencePos = 0;
    LengthCounter length;
    bool control = false;
    bool linearReload = false;
    uint8_t linearReloadValue = 0;
    uint8_t linearCounter = 0;

    void write(int reg, uint8_t value);
    void setEnabled(bool on) { length.setEnabled(on); }
    void clockLinear();
    void clockLength() { length.clock(); }

    // Every CPU cycle. Periods 0 and 1 would step the sequence at ultrasonic
    // rates; games set them to silence the channel, so the sequence holds.
    void clockTimer() {
        if (clockDown(timer, timerPeriod) && stepping()) sequencePos = (sequencePos + 1) & 31;
    }

    // A stopped triangle keeps driving its last step into the mixer.
    uint8_t getOutput() const { return sequenceTable[sequencePos]; }

    // Runs the timer through the `cycles` CPU cycles after cycle `after` and
    // returns the output summed over them: the same as clockTimer() and
    // getOutput() on every cycle, but reload by reload.
    uint32_t run(uint64_t after, uint32_t cycles);
    // The last cycle from cycle `now` on through which the output stays as it
    // is, unless a register write or the frame sequencer changes it.
    uint64_t lastSteadyCycle(uint64_t now) const { return stepping() ? now + timer : UINT64_MAX; }

    template <class Archive>
    void serialize(Archive& ar) {
        ar.range(timerPeriod, uint16_t{0}, longestPeriod);
        ar.range(timer, uint16_t{0}, longestPeriod);
        ar.range(sequencePos, uint8_t{0}, uint8_t{31});
        length.serialize(ar);
        ar(control);
        ar(linearReload);
        ar.range(linearReloadValue, uint8_t{0}, longestLinear);
        ar.range(linearCounter, uint8_t{0}, longestLinear);
    }

private:
    bool stepping() const { return length.count != 0 && linearCounter != 0 && timerPeriod > 1; }
};
