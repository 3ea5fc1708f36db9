#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bus/Bus.h"
#include "cpu/CPU.h"

// 6502 instructions as text, with the mnemonics and addressing modes the CPU
// executes (unofficial opcodes included). Memory is read with Bus::peek, so
// disassembling has no side effects; a byte that cannot be read that way (a
// register between $2000 and $401F) shows as ??.
class Disassembler {
public:
    explicit Disassembler(const Bus& bus) : bus(bus) {}

    // A name for an address that an operand refers to (a label of the
    // program's debug information): written in place of the number when it
    // gives one. Unset, operands are numbers.
    std::function<std::optional<std::string>(uint16_t address)> names;

    struct Line {
        std::string text;  // "C123  BD 00 02  LDA $0200,X"
        int length;        // bytes of the instruction, 1 to 3
    };
    Line line(uint16_t address) const;
    // The instruction alone: "LDA $0200,X"; a relative branch shows its target.
    std::string instruction(uint16_t address) const;

private:
    struct Byte {
        bool known;
        uint8_t value;
    };
    Byte byteAt(uint16_t address) const;
    std::string operand(AddressingMode mode, uint16_t address) const;
    // "$" and the number, or the name of what is there.
    std::string target(uint16_t address, int digits) const;

    const Bus& bus;
};
