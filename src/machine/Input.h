#pragma once
#include <cstdint>
#include <vector>

// One thing the machine took from outside while a frame ran, at the CPU cycle
// it came in: a change of the pads, a console write into memory, a cheat set
// or removed, the kill switch, the console's buttons. A frame's snapshot says
// where it started; its inputs, taken again at the same cycles, make a replay
// run what the user saw.
struct Input {
    enum class Kind : uint8_t {
        Pads,     // port `address` (1 or 2) now holds `value`
        Write,    // `value` written to `address` from outside the program
        Cheat,    // every read of `address` returns `value`
        Uncheat,  // the cheat at `address` is gone
        Kill,     // the CPU jammed (`value` 1) or revived (0)
        Reset,
        PowerOn,  // the power-on state, then the reset button
        Register, // CPU register `value` (a Register below) set to `address`, from outside while stopped
    };
    enum Register : uint8_t { A, X, Y, SP, P, PC };
    Kind kind = Kind::Pads;
    uint8_t value = 0;
    uint16_t address = 0;
    uint32_t cycle = 0;  // the CPU's cycle count when it came in
    // Cheat, Uncheat: the cheat at the address before it, so that the cheats
    // of an earlier moment can be worked back from today's.
    bool had = false;
    uint8_t before = 0;

    bool operator==(const Input& o) const {
        return kind == o.kind && value == o.value && address == o.address && cycle == o.cycle && had == o.had &&
               before == o.before;
    }
};
using Inputs = std::vector<Input>;
