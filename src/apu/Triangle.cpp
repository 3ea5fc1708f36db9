/*
 * Register writes and linear-counter clocks set what gates the sequence, and run() advances the
 * timer by a batch of CPU cycles.
 */
#include "apu/Triangle.h"

void Triangle::write(int reg, uint8_t value) {
    switch (reg) {
        case 0:
            control = value & 0x80;
            length.halted = control;
            linearReloadValue = value & 0x7F;
            break;
        case 2:
            timerPeriod = (timerPeriod & 0x700) | value;
            break;
        case 3:
            timerPeriod = (timerPeriod & 0x0FF) | ((value & 7) << 8);
            length.load(value);
            linearReload = true;
            break;
    }
}

void Triangle::clockLinear() {
    // A reloading clock does not also decrement, and while control holds the flag, each further
    // clock reloads again.
    if (linearReload)
        linearCounter = linearReloadValue;
    else if (linearCounter != 0)
        --linearCounter;
    // The control flag doubles as the reload flag's hold.
    if (!control) linearReload = false;
}

uint32_t Triangle::run(uint64_t /*after*/, uint32_t cycles) {
    // Neither path below changes the gates, so one test covers the whole batch.
    if (!stepping()) {
        // The reloads leave the sequence where it is.
        countDown(timer, timerPeriod, cycles);
        return getOutput() * cycles;
    }
    return runEveryCycleByReloads(timer, cycles, [this] { return getOutput(); }, [this] { clockTimer(); });
}
