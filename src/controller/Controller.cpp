/*
 * Shifts the pad's button bits out one per read, lowest bit first, and creates or drops the port's
 * device; a write with bit 0 set returns to the first button.
 */
#include "controller/Controller.h"

void StandardStateHandler::write(uint8_t value) {
    strobe = value & 1;
    if (strobe) index = 0;
}

uint8_t StandardStateHandler::read() {
    // Past the eighth bit the shift register has shifted in ones.
    uint8_t bit = index > 7 ? 1 : (buttons >> index) & 1;
    // Under strobe the index holds still, so repeated reads give the same bit.
    if (!strobe && index < 8) ++index;
    return bit;
}

void StandardStateHandler::setButtonState(uint8_t mask, bool pressed) {
    if (pressed) buttons |= mask;
    else buttons &= static_cast<uint8_t>(~mask);
}

void StandardStateHandler::setState(uint8_t state) { buttons = state; }

void Controller::plug(ControllerType t) {
    type = t;
    if (t == Standard) {
        standard = std::make_unique<StandardStateHandler>();
        handler = standard.get();
    } else {
        standard.reset();
        handler = nullptr;
    }
}
