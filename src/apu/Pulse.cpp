/*
 * Register writes and frame-sequencer clocks change the fields here and then refresh the stored
 * output, which run() sums over a batch of CPU cycles. A muted channel is moved forward by
 * arithmetic; otherwise run() goes from reload to reload through clockTimer().
 */
#include "apu/Pulse.h"

void Pulse::write(int reg, uint8_t value) {
    switch (reg) {
        case 0:
            duty = value >> 6;
            envelope.write(value);
            // One register bit serves as both flags, so the envelope has to take the value first.
            length.halted = envelope.loop;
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
            envelope.restart();
            timerPeriod = (timerPeriod & 0x0FF) | ((value & 7) << 8);
            length.load(value);
            break;
    }
    updateOutput();
}

void Pulse::setEnabled(bool on) {
    length.setEnabled(on);
    updateOutput();
}

void Pulse::clockEnvelope() {
    envelope.clock();
    updateOutput();
}

void Pulse::clockLength() {
    length.clock();
    updateOutput();
}

void Pulse::clockSweep() {
    int target = calculateSweepTarget();
    // With a shift of 1 or more and a period above 7, a negated target stays positive: period 8
    // with shift 1 gives 4, or 3 in ones' complement.
    if (sweepDivider == 0 && sweepShift != 0 && timerPeriod > 7 && sweepEnabled && target <= longestPeriod)
        timerPeriod = static_cast<uint16_t>(target);
    // A pending reload restarts the divider early but does not by itself let the period change.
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
    bool silent = length.silent() || timerPeriod < 8 || calculateSweepTarget() > longestPeriod ||
                  dutyTable[duty][sequencePos] == 0;
    output = silent ? 0 : envelope.output();
}

bool Pulse::muted() const {
    return length.silent() || timerPeriod < 8 || calculateSweepTarget() > longestPeriod || envelope.output() == 0;
}

uint64_t Pulse::lastSteadyCycle(uint64_t now) const {
    // At cycle 10 with the timer at 3 the reload falls on cycle 18, so 17 is the last steady one.
    return muted() ? UINT64_MAX : evenReloadCycle(now, timer) - 1;
}

uint32_t Pulse::run(uint64_t after, uint32_t cycles) {
    if (muted()) {
        // Only the position moves: count the steps instead of taking them.
        uint32_t steps = countDown(timer, timerPeriod, evenCycles(after, cycles));
        uint32_t sum = output * cycles;
        // Unsigned wrap-around keeps this right modulo 8: 5 steps back from position 2 end at 5.
        sequencePos = static_cast<uint8_t>((sequencePos - steps) & 7);
        if (steps != 0) updateOutput();
        return sum;
    }
    return runByReloads(timer, output, after, cycles, [this] { clockTimer(); });
}
