#pragma once
#include <cstdint>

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
    // Length counter loads, shared with the triangle and the noise channel.
    static constexpr uint8_t lengthTable[32] = {
        10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
        12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
    };

    explicit Pulse(bool onesComplement) : onesComplement(onesComplement) {}

    bool onesComplement;
    bool enabled = false;
    uint8_t duty = 0;
    uint16_t timerPeriod = 0;
    uint16_t timer = 0;
    uint8_t sequencePos = 0;
    bool constantVolume = false;
    bool loop = false;
    bool envelopeStart = false;
    uint8_t envelopeVolume = 0;
    uint8_t envelopeDivider = 0;
    uint8_t envelopeDecay = 0;
    bool lengthEnabled = true;
    uint8_t lengthCounter = 0;
    bool sweepEnabled = false;
    bool sweepReload = false;
    bool sweepNegate = false;
    uint8_t sweepPeriod = 0;
    uint8_t sweepDivider = 0;
    uint8_t sweepShift = 0;

    void write(int reg, uint8_t value);
    void setEnabled(bool on);
    void clockEnvelope();
    // The envelope unit that the pulse and noise channels share, one quarter frame.
    static void clockEnvelopeUnit(bool& start, uint8_t& divider, uint8_t& decay, uint8_t period, bool loop);
    void clockLength();
    void clockSweep();

    // Every even CPU cycle. The sequence runs backwards: 0, 7, 6, ... 1.
    void clockTimer() {
        if (timer != 0) {
            --timer;
            return;
        }
        timer = timerPeriod;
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

private:
    void updateOutput();
    // True when the output is 0 at every sequence position, so the timer's
    // reloads cannot change it.
    bool muted() const;

    uint8_t output = 0;
};
