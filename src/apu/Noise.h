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
        uint16_t feedback = (shiftRegister ^ (shiftRegister >> (mode ? 6 : 1))) & 1;
        shiftRegister = (shiftRegister >> 1) | (feedback << 14);
        updateOutput();
    }

    uint8_t getOutput() const { return output; }

private:
    void updateOutput() {
        bool silent = !enabled || lengthCounter == 0 || (shiftRegister & 1);
        output = silent ? 0 : constantVolume ? envelopeVolume : envelopeDecay;
    }

    uint8_t output = 0;
};
