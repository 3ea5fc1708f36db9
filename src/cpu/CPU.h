#pragma once
#include <cstdint>

#include "bus/Bus.h"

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

// Bytes of an instruction in each addressing mode: the opcode and its operand.
constexpr int instructionLength(AddressingMode mode) {
    constexpr int lengths[13] = {1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2};
    return lengths[mode];
}

enum InterruptVector { NMI, BRK, IRQ };

// The 2A03's 6502 core, stepped one whole instruction at a time.
class CPU {
public:
    // The status register P: NV-BDIZC. B and the unused bit 5 exist only in
    // the copy pushed to the stack; the register itself keeps bit 5 set.
    static constexpr uint8_t FLAG_C = 0x01;  // carry
    static constexpr uint8_t FLAG_Z = 0x02;  // zero
    static constexpr uint8_t FLAG_I = 0x04;  // IRQ disable
    static constexpr uint8_t FLAG_D = 0x08;  // decimal (no effect: the 2A03 has no decimal adder)
    static constexpr uint8_t FLAG_B = 0x10;  // set in the pushed copy by BRK and PHP
    static constexpr uint8_t FLAG_U = 0x20;  // unused, reads as 1
    static constexpr uint8_t FLAG_V = 0x40;  // overflow
    static constexpr uint8_t FLAG_N = 0x80;  // negative

    uint8_t A = 0;
    uint8_t X = 0;
    uint8_t Y = 0;
    uint16_t PC = 0;
    uint8_t SP = 0;
    uint8_t P = 0;
    Bus* bus = nullptr;
    int32_t cycles = 0;
    bool loggingEnabled = false;
    // Skips the passes of a waiting loop (see _skipWaitLoop); with it off
    // every instruction is run. A setting: the results are the same either way.
    bool idleSkip = true;
    bool pageCrossed = false;
    bool irqDelay = false;
    bool irqLine = false;
    bool jammed = false;

    static const char* const OPCODE_MNEMONIC_MAP[256];
    static const AddressingMode OPCODE_ADDRESSING_MAP[256];
    static const uint8_t OPCODE_CYCLES_MAP[256];

    void connectBus(Bus* b) { bus = b; }

    void powerOn();
    void reset();
    int clock();
    // Runs instructions, each followed by the bus's catch-up of the other
    // chips, until the one during which the PPU completes a frame.
    void runFrame();
    void triggerNMI() { _interrupt(NMI); }
    bool isJammed() const { return jammed; }
    int32_t getCycles() const { return cycles; }
    void enableLogging(bool on) { loggingEnabled = on; }
    void runInstruction(uint8_t opcode);

    uint8_t readMem(uint16_t addr) { return bus ? bus->read(addr) : 0; }
    void writeMem(uint16_t addr, uint8_t value) {
        if (bus) bus->write(addr, value);
    }
    uint16_t readMem16(uint16_t addr);
    uint16_t readMem16Wrap(uint16_t addr);
    void push(uint8_t v);
    uint8_t pull();
    void push16(uint16_t v);
    uint16_t pull16();

    uint16_t getOperandAddress(AddressingMode mode);
    void _interrupt(InterruptVector kind);
    void logInstruction(uint16_t pc, uint8_t opcode, const uint8_t* bytes, uint64_t cycles);

    // Snapshot: the registers, the counter, the interrupt inputs and the
    // wait-loop record. pageCrossed is not kept: every instruction clears it
    // before its addressing sets it, so nothing carries it across a step.
    // Nothing here bounds an index, so no field needs a range check.
    template <class Archive>
    void serialize(Archive& ar) {
        ar(A);
        ar(X);
        ar(Y);
        ar(PC);
        ar(SP);
        ar(P);
        ar(cycles);
        ar(irqDelay);
        ar(irqLine);
        ar(jammed);
        waitLoop.serialize(ar);
    }

private:
    // Wait-loop skipping (see _skipWaitLoop): the target of the last backward
    // jump or branch and the state in which a pass through it began.
    struct LoopPass {
        uint16_t start = 0;
        bool seen = false;
        uint8_t A = 0, X = 0, Y = 0, P = 0, SP = 0;
        uint32_t cycles = 0;
        uint32_t busChanges = 0;

        template <class Archive>
        void serialize(Archive& ar) {
            ar(start);
            ar(seen);
            ar(A);
            ar(X);
            ar(Y);
            ar(P);
            ar(SP);
            ar(cycles);
            ar(busChanges);
        }
    };
    LoopPass waitLoop;
    int _skipWaitLoop();
    void _noteBackwardJump(uint16_t target) {
        if (target == waitLoop.start) return;
        waitLoop.start = target;
        waitLoop.seen = false;
    }

    // Official instructions.
    void op_ADC(AddressingMode mode);
    void op_AND(AddressingMode mode);
    void op_ASL(AddressingMode mode);
    void op_BCC(AddressingMode mode);
    void op_BCS(AddressingMode mode);
    void op_BEQ(AddressingMode mode);
    void op_BIT(AddressingMode mode);
    void op_BMI(AddressingMode mode);
    void op_BNE(AddressingMode mode);
    void op_BPL(AddressingMode mode);
    void op_BRK(AddressingMode mode);
    void op_BVC(AddressingMode mode);
    void op_BVS(AddressingMode mode);
    void op_CLC(AddressingMode mode);
    void op_CLD(AddressingMode mode);
    void op_CLI(AddressingMode mode);
    void op_CLV(AddressingMode mode);
    void op_CMP(AddressingMode mode);
    void op_CPX(AddressingMode mode);
    void op_CPY(AddressingMode mode);
    void op_DEC(AddressingMode mode);
    void op_DEX(AddressingMode mode);
    void op_DEY(AddressingMode mode);
    void op_EOR(AddressingMode mode);
    void op_INC(AddressingMode mode);
    void op_INX(AddressingMode mode);
    void op_INY(AddressingMode mode);
    void op_JMP(AddressingMode mode);
    void op_JSR(AddressingMode mode);
    void op_LDA(AddressingMode mode);
    void op_LDX(AddressingMode mode);
    void op_LDY(AddressingMode mode);
    void op_LSR(AddressingMode mode);
    void op_NOP(AddressingMode mode);
    void op_ORA(AddressingMode mode);
    void op_PHA(AddressingMode mode);
    void op_PHP(AddressingMode mode);
    void op_PLA(AddressingMode mode);
    void op_PLP(AddressingMode mode);
    void op_ROL(AddressingMode mode);
    void op_ROR(AddressingMode mode);
    void op_RTI(AddressingMode mode);
    void op_RTS(AddressingMode mode);
    void op_SBC(AddressingMode mode);
    void op_SEC(AddressingMode mode);
    void op_SED(AddressingMode mode);
    void op_SEI(AddressingMode mode);
    void op_STA(AddressingMode mode);
    void op_STX(AddressingMode mode);
    void op_STY(AddressingMode mode);
    void op_TAX(AddressingMode mode);
    void op_TAY(AddressingMode mode);
    void op_TSX(AddressingMode mode);
    void op_TXA(AddressingMode mode);
    void op_TXS(AddressingMode mode);
    void op_TYA(AddressingMode mode);

    // Unofficial instructions.
    void op_LAX(AddressingMode mode);
    void op_SAX(AddressingMode mode);
    void op_DCP(AddressingMode mode);
    void op_ISC(AddressingMode mode);
    void op_SLO(AddressingMode mode);
    void op_RLA(AddressingMode mode);
    void op_SRE(AddressingMode mode);
    void op_RRA(AddressingMode mode);
    void op_ANC(AddressingMode mode);
    void op_ANC2(AddressingMode mode);
    void op_ALR(AddressingMode mode);
    void op_ARR(AddressingMode mode);
    void op_ANE(AddressingMode mode);
    void op_LXA(AddressingMode mode);
    void op_SBX(AddressingMode mode);
    void op_SHA(AddressingMode mode);
    void op_SHX(AddressingMode mode);
    void op_SHY(AddressingMode mode);
    void op_TAS(AddressingMode mode);
    void op_LAS(AddressingMode mode);
    void op_USBC(AddressingMode mode);
    void op_JAM(AddressingMode mode);

    // The counter wraps modulo 2^32; unsigned arithmetic keeps that defined.
    void _addCycles(uint32_t n) { cycles = static_cast<int32_t>(static_cast<uint32_t>(cycles) + n); }
    void _addPageCrossPenalty() { if (pageCrossed) _addCycles(1); }
    uint8_t _readOperand(AddressingMode mode) { return readMem(getOperandAddress(mode)); }
    uint8_t _asl(uint8_t v);
    uint8_t _lsr(uint8_t v);
    uint8_t _rol(uint8_t v);
    uint8_t _ror(uint8_t v);
    void _unstableStore(AddressingMode mode, uint8_t index, uint8_t value);

    void _setZNFlags(uint8_t v) {
        P = static_cast<uint8_t>((P & ~(FLAG_Z | FLAG_N)) | (v == 0 ? FLAG_Z : 0) | (v & FLAG_N));
    }
    void _compare(uint8_t reg, uint8_t m);
    void _addToAccumulator(uint8_t m);
    void _branch(bool condition);
    uint8_t _getStatus(bool brk) const { return static_cast<uint8_t>((P & ~FLAG_B) | FLAG_U | (brk ? FLAG_B : 0)); }
    void _setStatus(uint8_t v) { P = static_cast<uint8_t>((v & ~(FLAG_B | FLAG_U)) | FLAG_U); }
};
