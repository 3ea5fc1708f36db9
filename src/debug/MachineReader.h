#pragma once
// What a condition reads from a machine: the CPU's registers, and memory
// without side effects, as the views read it.
#include "debug/Expression.h"
#include "machine/Machine.h"

class MachineReader : public Expression::Context {
public:
    explicit MachineReader(const Machine& machine) : machine(machine) {}
    Registers registers() const override {
        const CPU& cpu = machine.cpu;
        return {cpu.A, cpu.X, cpu.Y, cpu.SP, cpu.P, cpu.PC};
    }
    bool peek(uint16_t address, uint8_t& value) const override { return machine.bus.peek(address, value); }

private:
    const Machine& machine;
};
