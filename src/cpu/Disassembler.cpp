/*
 * Turns the bytes at an address into a line of 6502 assembly text: address, byte column, mnemonic
 * and operand. Bytes are fetched through bus.peek, and one it reports as unknown appears as
 * question marks instead of a value. The opcode selects mnemonic, addressing mode and length from
 * the CPU class's tables, which its trace log uses too.
 */
#include "cpu/Disassembler.h"

#include <cstdio>

#include "cpu/CPU.h"

namespace {

std::string hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

Disassembler::Byte Disassembler::byteAt(uint16_t address) const {
    Byte byte{false, 0};
    byte.known = bus.peek(address, byte.value);
    return byte;
}

// The lookup is optional and may have no name for an address; in both cases the result is the
// address in hex, padded to the given digits.
std::string Disassembler::target(uint16_t address, int digits) const {
    if (names)
        if (std::optional<std::string> name = names(address)) return *name;
    return "$" + hex(address, digits);
}

// The operand as an assembler writes it; unknown bytes as ??.
std::string Disassembler::operand(AddressingMode mode, uint16_t address) const {
    // Both following bytes are read whatever the mode, and the switch below uses what the mode
    // needs; the casts wrap addresses past $FFFF to $0000.
    const Byte low = byteAt(static_cast<uint16_t>(address + 1));
    const Byte high = byteAt(static_cast<uint16_t>(address + 2));
    const std::string lo = low.known ? hex(low.value, 2) : "??";
    const std::string hi = high.known ? hex(high.value, 2) : "??";
    // A zero-page or absolute address, named when it can be.
    const std::string page = low.known ? target(low.value, 2) : "$??";
    const std::string word = low.known && high.known ? target(static_cast<uint16_t>(high.value << 8 | low.value), 4)
                                                     : "$" + hi + lo;
    switch (mode) {
        case IMPLIED: return "";
        case ACCUMULATOR: return " A";
        case IMMEDIATE: return " #$" + lo;
        case ZERO_PAGE: return " " + page;
        case ZERO_PAGE_X: return " " + page + ",X";
        case ZERO_PAGE_Y: return " " + page + ",Y";
        case RELATIVE:
            if (!low.known) return " $????";
            // The offset is signed and counts from the end of the two-byte branch: at $C010 with
            // operand $FB (-5), the target is $C012 - 5 = $C00D.
            return " " + target(static_cast<uint16_t>(address + 2 + static_cast<int8_t>(low.value)), 4);
        case ABSOLUTE: return " " + word;
        case ABSOLUTE_X: return " " + word + ",X";
        case ABSOLUTE_Y: return " " + word + ",Y";
        case INDIRECT: return " (" + word + ")";
        case INDEXED_INDIRECT: return " (" + page + ",X)";
        case INDIRECT_INDEXED: return " (" + page + "),Y";
    }
    return "";
}

std::string Disassembler::instruction(uint16_t address) const {
    const Byte opcode = byteAt(address);
    if (!opcode.known) return "???";
    const AddressingMode mode = CPU::OPCODE_ADDRESSING_MAP[opcode.value];
    return std::string(CPU::OPCODE_MNEMONIC_MAP[opcode.value]) + operand(mode, address);
}

Disassembler::Line Disassembler::line(uint16_t address) const {
    const Byte opcode = byteAt(address);
    // An unknown opcode counts as one byte, so a caller advancing by the returned length still
    // moves on.
    const int bytes = opcode.known ? instructionLength(CPU::OPCODE_ADDRESSING_MAP[opcode.value]) : 1;
    // The byte column is as wide as three bytes, so that the instructions line up.
    std::string column;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) column += ' ';
        if (i >= bytes) {
            column += "  ";
            continue;
        }
        const Byte b = byteAt(static_cast<uint16_t>(address + i));
        column += b.known ? hex(b.value, 2) : "??";
    }
    return {hex(address, 4) + "  " + column + "  " + instruction(address), bytes};
}
