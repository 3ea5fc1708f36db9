#include "apu/Triangle.h"

#include "apu/Pulse.h"
#include "apu/Timer.h"

void Triangle::write(int reg, uint8_t value) {
    switch (reg) {
        case 0:
            control = value & 0x80;
            lengthEnabled = !control;
            linearReloadValue = value & 0x7F;
            break;
        case 2:
            timerPeriod = (timerPeriod & 0x700) | value;
            break;
        case 3:
            timerPeriod = (timerPeriod & 0x0FF) | ((value & 7) << 8);
            if (enabled) lengthCounter = Pulse::lengthTable[value >> 3];
            linearReload = true;
            break;
    }
}

void Triangle::setEnabled(bool on) {
    enabled = on;
    if (!enabled) lengthCounter = 0;
}

void Triangle::clockLinear() {
    if (linearReload)
        linearCounter = linearReloadValue;
    else if (linearCounter != 0)
        --linearCounter;
    // The control flag doubles as the reload flag's hold.
    if (!control) linearReload = false;
}

void Triangle::clockLength() {
    if (lengthEnabled && lengthCounter != 0) --lengthCounter;
}

uint32_t Triangle::run(uint64_t /*after*/, uint32_t cycles) {
    if (!stepping()) {
        // The reloads leave the sequence where it is.
        countDown(timer, timerPeriod, cycles);
        return getOutput() * cycles;
    }
    uint32_t sum = 0;
    while (cycles > timer) {
        sum += getOutput() * timer;
        cycles -= timer + 1u;
        timer = 0;
        clockTimer();
        sum += getOutput();
    }
    timer = static_cast<uint16_t>(timer - cycles);
    return sum + getOutput() * cycles;
}
