#pragma once
#include <cstdint>

class Bus;

enum AddressingMode : int32_t {
    IMPLIED = 0,
    ACCUMULATOR = 1,
    IMMEDIATE = 2,
    ZERO_PAGE = 3,
    ZERO_PAGE_X = 4,
    ZERO_PAGE_Y = 5,
    RELATIVE = 6,
    ABSOLUTE = 7,
    ABSOLUTE_X = 8,
    ABSOLUTE_Y = 9,
    INDIRECT = 10,
    INDEXED_INDIRECT = 11,
    INDIRECT_INDEXED = 12,
};

enum InterruptVector { NMI, BRK, IRQ };

// The 2A03's 6502 core, stepped one whole instruction at a time.
class CPU {
public:
    uint8_t A = 0;
    uint8_t X = 0;
    uint8_t Y = 0;
    uint16_t PC = 0;
    uint8_t SP = 0;
    uint8_t P = 0;
    Bus* bus = nullptr;
    int32_t cycles = 0;
    bool loggingEnabled = false;
    bool pageCrossed = false;
    bool irqDelay = false;
    bool irqLine = false;
    bool jammed = false;

    static const char* const OPCODE_MNEMONIC_MAP[256];
    static const AddressingMode OPCODE_ADDRESSING_MAP[256];
    static const uint8_t OPCODE_CYCLES_MAP[256];

    void connectBus(Bus* b) { bus = b; }
    void disconnectBus() { bus = nullptr; }

    void powerOn();
    void reset();
    int clock();
    void triggerNMI() { _interrupt(NMI); }
    bool isJammed() const { return jammed; }
    int32_t getCycles() const { return cycles; }
    void enableLogging(bool on) { loggingEnabled = on; }
    void runInstruction(uint8_t opcode);

    uint8_t readMem(uint16_t addr);
    void writeMem(uint16_t addr, uint8_t value);
    uint16_t readMem16(uint16_t addr);
    uint16_t readMem16Wrap(uint16_t addr);
    void push(uint8_t v);
    uint8_t pull();
    void push16(uint16_t v);
    uint16_t pull16();

    uint16_t getOperandAddress(AddressingMode mode);
    void _interrupt(InterruptVector kind);
    void logInstruction(uint16_t pc, uint8_t opcode, const uint8_t* bytes, uint64_t cycles);


private:
    void _setZNFlags(uint8_t v) {
        P = static_cast<uint8_t>((P & 0x7D) | (v == 0 ? 0x02 : 0) | (v & 0x80));
    }
    void _compare(uint8_t reg, uint8_t m);
    void _addToAccumulator(uint8_t m);
    void _branch(bool condition);
    uint8_t _getStatus(bool brk) const { return static_cast<uint8_t>((P & ~0x10) | 0x20 | (brk ? 0x10 : 0)); }
    void _setStatus(uint8_t v) { P = static_cast<uint8_t>((v & 0xCF) | 0x20); }
};
