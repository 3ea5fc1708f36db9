#pragma once
#include <cstdint>

// The triangle channel: a 32-step sequence gated by a length counter and a
// linear counter. It has no volume control.
class Triangle {
public:
    static constexpr uint8_t sequenceTable[32] = {
        15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    };

    bool enabled = false;
    uint16_t timerPeriod = 0;
    uint16_t timer = 0;
    uint8_t sequencePos = 0;
    bool lengthEnabled = true;
    uint8_t lengthCounter = 0;
    bool control = false;
    bool linearReload = false;
    uint8_t linearReloadValue = 0;
    uint8_t linearCounter = 0;

    void write(int reg, uint8_t value);
    void setEnabled(bool on);
    void clockLinear();
    void clockLength();

    // Every CPU cycle. Periods 0 and 1 would step the sequence at ultrasonic
    // rates; games set them to silence the channel, so the sequence holds.
    void clockTimer() {
        if (timer != 0) {
            --timer;
            return;
        }
        timer = timerPeriod;
        if (lengthCounter != 0 && linearCounter != 0 && timerPeriod > 1) sequencePos = (sequencePos + 1) & 31;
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

private:
    bool stepping() const { return lengthCounter != 0 && linearCounter != 0 && timerPeriod > 1; }
};
