#include "apu/Noise.h"

#include "apu/Pulse.h"

void Noise::write(int reg, uint8_t value) {
    switch (reg) {
        case 0:
            loop = value & 0x20;
            lengthEnabled = !loop;
            constantVolume = value & 0x10;
            envelopeVolume = value & 0x0F;
            break;
        case 2:
            mode = value & 0x80;
            timerPeriod = periodTable[value & 0x0F];
            break;
        case 3:
            if (enabled) lengthCounter = Pulse::lengthTable[value >> 3];
            envelopeStart = true;
            break;
    }
    updateOutput();
}

void Noise::setEnabled(bool on) {
    enabled = on;
    if (!enabled) lengthCounter = 0;
    updateOutput();
}

// The same envelope unit as the pulse channels'.
void Noise::clockEnvelope() {
    if (envelopeStart) {
        envelopeStart = false;
        envelopeDecay = 15;
        envelopeDivider = envelopeVolume;
    } else if (envelopeDivider != 0) {
        --envelopeDivider;
    } else {
        envelopeDivider = envelopeVolume;
        if (envelopeDecay != 0)
            --envelopeDecay;
        else if (loop)
            envelopeDecay = 15;
    }
    updateOutput();
}

void Noise::clockLength() {
    if (lengthEnabled && lengthCounter != 0) --lengthCounter;
    updateOutput();
}
