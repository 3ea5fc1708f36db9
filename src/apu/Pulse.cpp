#include "apu/Pulse.h"

#include "apu/Timer.h"

void Pulse::write(int reg, uint8_t value) {
    switch (reg) {
        case 0:
            duty = value >> 6;
            loop = value & 0x20;
            lengthEnabled = !loop;
            constantVolume = value & 0x10;
            envelopeVolume = value & 0x0F;
            break;
        case 1:
            sweepEnabled = value & 0x80;
            sweepPeriod = (value >> 4) & 7;
            sweepNegate = value & 0x08;
            sweepShift = value & 7;
            sweepReload = true;
            break;
        case 2:
            timerPeriod = (timerPeriod & 0x700) | value;
            break;
        case 3:
            // Restarts the duty sequence and the envelope; the timer runs on.
            sequencePos = 0;
            envelopeStart = true;
            timerPeriod = (timerPeriod & 0x0FF) | ((value & 7) << 8);
            if (enabled) lengthCounter = lengthTable[value >> 3];
            break;
    }
    updateOutput();
}

void Pulse::setEnabled(bool on) {
    enabled = on;
    if (!enabled) lengthCounter = 0;
    updateOutput();
}

void Pulse::clockEnvelopeUnit(bool& start, uint8_t& divider, uint8_t& decay, uint8_t period, bool loop) {
    if (start) {
        start = false;
        decay = 15;
        divider = period;
    } else if (divider != 0) {
        --divider;
    } else {
        divider = period;
        if (decay != 0)
            --decay;
        else if (loop)
            decay = 15;
    }
}

void Pulse::clockEnvelope() {
    Pulse::clockEnvelopeUnit(envelopeStart, envelopeDivider, envelopeDecay, envelopeVolume, loop);
    updateOutput();
}

void Pulse::clockLength() {
    if (lengthEnabled && lengthCounter != 0) --lengthCounter;
    updateOutput();
}

void Pulse::clockSweep() {
    int target = calculateSweepTarget();
    if (sweepDivider == 0 && sweepShift != 0 && timerPeriod > 7 && sweepEnabled && target <= 0x7FF)
        timerPeriod = static_cast<uint16_t>(target);
    if (sweepDivider == 0 || sweepReload) {
        sweepDivider = sweepPeriod;
        sweepReload = false;
    } else {
        --sweepDivider;
    }
    updateOutput();
}

// The sweep unit mutes through its target even while it is disabled.
void Pulse::updateOutput() {
    bool silent = !enabled || lengthCounter == 0 || timerPeriod < 8 || calculateSweepTarget() > 0x7FF ||
                  dutyTable[duty][sequencePos] == 0;
    output = silent ? 0 : constantVolume ? envelopeVolume : envelopeDecay;
}

bool Pulse::muted() const {
    uint8_t volume = constantVolume ? envelopeVolume : envelopeDecay;
    return !enabled || lengthCounter == 0 || timerPeriod < 8 || calculateSweepTarget() > 0x7FF || volume == 0;
}

uint64_t Pulse::lastSteadyCycle(uint64_t now) const {
    return muted() ? UINT64_MAX : evenReloadCycle(now, timer) - 1;
}

uint32_t Pulse::run(uint64_t after, uint32_t cycles) {
    if (muted()) {
        // Only the position moves: count the steps instead of taking them.
        uint32_t steps = countDown(timer, timerPeriod, evenCycles(after, cycles));
        uint32_t sum = output * cycles;
        sequencePos = static_cast<uint8_t>((sequencePos - steps) & 7);
        if (steps != 0) updateOutput();
        return sum;
    }
    return runByReloads(timer, output, after, cycles, [this] { clockTimer(); });
}
