#pragma once
// A whole machine with an image in its slot, pads in both ports, powered on
// and reset, as the machine tests start one.
#include <memory>
#include <string>

#include "machine/Machine.h"

inline std::unique_ptr<Machine> bootMachine(const std::string& path) {
    auto machine = std::make_unique<Machine>();
    auto cart = std::make_unique<Cart>(path);
    if (!machine->connectCart(cart.get())) return nullptr;
    cart.release();
    machine->controller1.plug(Standard);
    machine->controller2.plug(Standard);
    machine->cpu.powerOn();
    machine->cpu.reset();
    return machine;
}
