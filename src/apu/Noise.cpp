/*
 * Keeps a cached noise level in step with its inputs: register writes, enabling and frame clocks
 * each end by recomputing it, and run sums it over a span of CPU cycles.
 */
#include "apu/Noise.h"

void Noise::write(int reg, uint8_t value) {
    switch (reg) {
        case 0:
            envelope.write(value);
            length.halted = envelope.loop;
            break;
        case 2:
            mode = value & 0x80;
            periodIndex = value & 0x0F;
            timerPeriod = periodTable[periodIndex];
            break;
        case 3:
            length.load(value);
            envelope.restart();
            break;
    }
    updateOutput();
}

void Noise::setEnabled(bool on) {
    length.setEnabled(on);
    updateOutput();
}

void Noise::clockEnvelope() {
    envelope.clock();
    updateOutput();
}

void Noise::clockLength() {
    length.clock();
    updateOutput();
}

uint64_t Noise::lastSteadyCycle(uint64_t now) const {
    // The reload cycle already shows the newly shifted output, so the steady stretch ends one
    // cycle earlier.
    return muted() ? UINT64_MAX : evenReloadCycle(now, timer) - 1;
}

uint32_t Noise::run(uint64_t after, uint32_t cycles) {
    if (muted()) {
        uint32_t sum = output * cycles;
        uint32_t shifts = countDown(timer, timerPeriod, evenCycles(after, cycles));
        // The register keeps moving while muted, so the sequence is at the right place when sound
        // returns.
        shift(shifts);
        if (shifts != 0) updateOutput();
        return sum;
    }
    return runByReloads(timer, output, after, cycles, [this] { clockTimer(); });
}
