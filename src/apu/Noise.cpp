#include "apu/Noise.h"

#include "apu/Pulse.h"
#include "apu/Timer.h"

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
    Pulse::clockEnvelopeUnit(envelopeStart, envelopeDivider, envelopeDecay, envelopeVolume, loop);
    updateOutput();
}

void Noise::clockLength() {
    if (lengthEnabled && lengthCounter != 0) --lengthCounter;
    updateOutput();
}

uint64_t Noise::lastSteadyCycle(uint64_t now) const {
    return muted() ? UINT64_MAX : evenReloadCycle(now, timer) - 1;
}

uint32_t Noise::run(uint64_t after, uint32_t cycles) {
    if (muted()) {
        uint32_t sum = output * cycles;
        uint32_t shifts = countDown(timer, timerPeriod, evenCycles(after, cycles));
        shift(shifts);
        if (shifts != 0) updateOutput();
        return sum;
    }
    return runByReloads(timer, output, after, cycles, [this] { clockTimer(); });
}
