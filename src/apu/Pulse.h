#pragma once
#include <cstdint>

#include "apu/Envelope.h"
#include "apu/LengthCounter.h"
#include "apu/Timer.h"

// One square-wave channel: a timer stepping an eight-step duty sequence, a
// volume envelope, a length counter and a frequency sweep. The output is
// sampled on every CPU cycle but changes only on the events below, so each
// method that changes an input recomputes it: change the fields through the
// methods.
class Pulse {
public:
    static constexpr uint8_t dutyTable[4][8] = {
        {0, 1, 0, 0, 0, 0, 0, 0},
        {0, 1, 1, 0, 0, 0, 0, 0},
        {0, 1, 1, 1, 1, 0, 0, 0},
        {1, 0, 0, 1, 1, 1, 1, 1},
    };
    // Periods are 11 bits: the low byte in register 2, the rest in register 3.
    static constexpr uint16_t longestPeriod = 0x7FF;

    explicit Pulse(bool onesComplement) : onesComplement(onesComplement) {}

    bool onesComplement;
    uint8_t duty = 0;
    uint16_t timerPeriod = 0;
    uint16_t timer = 0;
    uint8_t sequencePos = 0;
    Envelope envelope;
    LengthCounter length;
    bool sweepEnabled = false;
    bool sweepReload = false;
    bool sweepNegate = false;
    uint8_t sweepPeriod = 0;
    uint8_t sweepDivider = 0;
    uint8_t sweepShift = 0;

    void write(int reg, uint8_t value);
    void setEnabled(bool on);
    void clockEnvelope();
    void clockLength();
    void clockSweep();

    // Every even CPU cycle. The sequence runs backwards: 0, 7, 6, ... 1.
    void clockTimer() {
        if (!clockDown(timer, timerPeriod)) return;
        sequencePos = (sequencePos - 1) & 7;
        updateOutput();
    }

    // Pulse 1's adder negates in ones' complement, so it lands one lower.
    int calculateSweepTarget() const {
        int change = timerPeriod >> sweepShift;
        if (!sweepNegate) return timerPeriod + change;
        return timerPeriod - change - (onesComplement ? 1 : 0);
    }

    uint8_t getOutput() const { return output; }

    // Runs the timer through the `cycles` CPU cycles after cycle `after` and
    // returns the output summed over them: the same as clockTimer() on each
    // even cycle and getOutput() on every cycle, but reload by reload.
    uint32_t run(uint64_t after, uint32_t cycles);
    // The last cycle from cycle `now` on through which the output stays as it
    // is, unless a register write or the frame sequencer changes it.
    uint64_t lastSteadyCycle(uint64_t now) const;

    // Which pulse this is belongs to the wiring, not the state. The output
    // follows from the fields.
    template <class Archive>
    void serialize(Archive& ar) {
        ar.range(duty, uint8_t{0}, uint8_t{3});
        ar.range(timerPeriod, uint16_t{0}, longestPeriod);
        ar.range(timer, uint16_t{0}, longestPeriod);
        ar.range(sequencePos, uint8_t{0}, uint8_t{7});
        envelope.serialize(ar);
        length.serialize(ar);
        ar(sweepEnabled);
        ar(sweepReload);
        ar(sweepNegate);
        ar.range(sweepPeriod, uint8_t{0}, uint8_t{7});
        ar.range(sweepDivider, uint8_t{0}, uint8_t{7});
        ar.range(sweepShift, uint8_t{0}, uint8_t{7});
        // The output as it stands: it follows its inputs only at the events
        // that recompute it, so it is kept rather than worked out again.
        ar.range(output, uint8_t{0}, uint8_t{15});
        if constexpr (Archive::loading) {
            // After a refused stream these may be out of range (the caller
            // puts the old state back): keep later table lookups and shifts
            // in bounds meanwhile.
            duty &= 3;
            sequencePos &= 7;
            sweepShift &= 7;
        }
    }

private:
    void updateOutput();
    // True when the output is 0 at every sequence position, so the timer's
    // reloads cannot change it.
    bool muted() const;

    uint8_t output = 0;
};
