#pragma once
#include <cstdint>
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

    const Bus& bus;
};
