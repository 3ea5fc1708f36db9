#include "apu/Triangle.h"

#include "apu/Pulse.h"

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
