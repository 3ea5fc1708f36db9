#include "cpu/CPU.h"

#include <cinttypes>
#include <cstdio>

#include "bus/Bus.h"

namespace {

// ANE and LXA mix A with an analog "magic" constant that varies between
// chips and with temperature; 0xEE is the common value.
constexpr uint8_t magicConstant = 0xEE;

void setFlag(uint8_t& p, uint8_t flag, bool on) {
    p = static_cast<uint8_t>(on ? (p | flag) : (p & ~flag));
}

}  // namespace

// ---- memory and stack ----

uint16_t CPU::readMem16(uint16_t addr) {
    const uint8_t low = readMem(addr);
    const uint8_t high = readMem(static_cast<uint16_t>(addr + 1));
    return static_cast<uint16_t>(low | (high << 8));
}

// The 6502 increments only the low byte of a pointer, so a pointer at the end
// of a page takes its high byte from the start of the same page.
uint16_t CPU::readMem16Wrap(uint16_t addr) {
    const uint8_t low = readMem(addr);
    const uint8_t high = readMem(static_cast<uint16_t>((addr & 0xFF00) | ((addr + 1) & 0x00FF)));
    return static_cast<uint16_t>(low | (high << 8));
}

void CPU::push(uint8_t v) { writeMem(static_cast<uint16_t>(0x0100 | SP--), v); }

uint8_t CPU::pull() { return readMem(static_cast<uint16_t>(0x0100 | ++SP)); }

void CPU::push16(uint16_t v) {
    push(static_cast<uint8_t>(v >> 8));
    push(static_cast<uint8_t>(v));
}

uint16_t CPU::pull16() {
    const uint8_t low = pull();
    const uint8_t high = pull();
    return static_cast<uint16_t>(low | (high << 8));
}

// ---- power, reset, stepping and interrupts ----

void CPU::powerOn() {
    if (loggingEnabled) {
        if (std::FILE* log = std::fopen("cpu.log", "w")) std::fclose(log);
    }
    A = X = Y = 0;
    SP = 0xFD;
    P = FLAG_U | FLAG_I;
    PC = readMem16(0xFFFC);
    cycles = 7;
    jammed = false;
}

// Reset runs the interrupt sequence with the stack writes suppressed: SP
// still moves by three.
void CPU::reset() {
    SP = static_cast<uint8_t>(SP - 3);
    P = static_cast<uint8_t>((P & ~FLAG_D) | FLAG_I);
    PC = readMem16(0xFFFC);
    cycles = 7;
    jammed = false;
}

// Flattened: the dispatch and every instruction and addressing mode are
// expanded into this function, each opcode's case with its mode fixed, so an
// instruction runs as straight-line code instead of calls through run-time
// mode switches.
[[gnu::flatten]] int CPU::clock() {
    if (jammed) return 1;
    const uint32_t start = static_cast<uint32_t>(cycles);
    // IRQ is a level, polled once per instruction; CLI holds it off for one more.
    if (irqLine && !(P & FLAG_I) && !irqDelay) {
        _interrupt(IRQ);
    } else {
        if (PC == waitLoop.start && idleSkip && bus && !loggingEnabled) {
            if (const int skipped = _skipWaitLoop()) return skipped;
        }
        irqDelay = false;
        const uint16_t pc = PC++;
        const uint8_t opcode = readMem(pc);
        pageCrossed = false;
        if (loggingEnabled) {
            const uint8_t bytes[3] = {readMem(pc), readMem(static_cast<uint16_t>(pc + 1)),
                                      readMem(static_cast<uint16_t>(pc + 2))};
            logInstruction(pc, opcode, bytes, static_cast<uint32_t>(cycles));
        }
        _addCycles(OPCODE_CYCLES_MAP[opcode]);
        runInstruction(opcode);
    }
    return static_cast<int>(static_cast<uint32_t>(cycles) - start);
}

// The frame loop lives here rather than in its caller so that the flattened
// instruction step is expanded into it: the loop then runs without a call and
// its register saves per instruction. Cycles the CPU spends inside the
// catch-up (an NMI entered by the PPU) are counted by the CPU but never
// handed to the other chips.
[[gnu::flatten]] void CPU::runFrame() {
    while (!bus->clock(clock())) {
    }
}

// A game that waits for its NMI or IRQ spins in a short loop that only reads
// memory. Once one whole pass of such a loop has run without writing, without
// reading anything but RAM, cartridge ROM and a PPUSTATUS that only a PPU
// event can change (see Bus::changes), without an interrupt or the end
// of a frame, and has left every register as it found it, each further pass
// would do exactly the same until something outside the CPU acts. So the
// passes that fit before the rest of the machine's next event are counted in
// one step instead of being run; the devices are then stepped by their cycles
// at once, as they would have been pass by pass. Returns the cycles skipped,
// or 0 after taking the state for the next pass.
int CPU::_skipWaitLoop() {
    LoopPass& w = waitLoop;
    const uint32_t now = static_cast<uint32_t>(cycles);
    if (w.seen && A == w.A && X == w.X && Y == w.Y && P == w.P && SP == w.SP && bus->changes == w.busChanges) {
        const uint32_t pass = now - w.cycles;
        const uint32_t passes = pass != 0 ? bus->cyclesBeforeEvent() / pass : 0;
        if (passes != 0) {
            _addCycles(passes * pass);
            w.cycles = static_cast<uint32_t>(cycles);
            return static_cast<int>(passes * pass);
        }
    }
    w.seen = true;
    w.A = A;
    w.X = X;
    w.Y = Y;
    w.P = P;
    w.SP = SP;
    w.cycles = now;
    w.busChanges = bus->changes;
    return 0;
}

void CPU::_interrupt(InterruptVector kind) {
    if (kind == IRQ && (P & FLAG_I)) return;
    if (kind != BRK) _addCycles(7);
    push16(PC);
    push(_getStatus(kind == BRK));
    P |= FLAG_I;
    PC = readMem16(kind == NMI ? 0xFFFA : 0xFFFE);
}

// ---- trace log ----

void CPU::logInstruction(uint16_t pc, uint8_t opcode, const uint8_t* bytes, uint64_t count) {
    std::FILE* log = std::fopen("cpu.log", "a");
    if (!log) return;
    const int length = instructionLength(OPCODE_ADDRESSING_MAP[opcode]);
    std::fprintf(log, "%04X ", pc);
    for (int i = 0; i < 3; ++i) {
        if (i < length) {
            std::fprintf(log, "%02X ", bytes[i]);
        } else {
            std::fputs("   ", log);
        }
    }
    char status[9];
    for (int bit = 0; bit < 8; ++bit) status[bit] = (P & (0x80 >> bit)) ? '1' : '0';
    status[8] = '\0';
    // The counter is shown as the signed 32-bit value it holds.
    const int32_t signedCount = static_cast<int32_t>(static_cast<uint32_t>(count));
    std::fprintf(log, "%-3s a:%02X x:%02X y:%02X p:%s sp:%02X cyc:%" PRId32 "\n", OPCODE_MNEMONIC_MAP[opcode], A, X,
                 Y, status, SP, signedCount);
    std::fclose(log);
}

// ---- addressing ----

uint16_t CPU::getOperandAddress(AddressingMode mode) {
    switch (mode) {
        case IMMEDIATE:
            return PC++;
        case ZERO_PAGE:
            return readMem(PC++);
        case ZERO_PAGE_X:
            return static_cast<uint8_t>(readMem(PC++) + X);
        case ZERO_PAGE_Y:
            return static_cast<uint8_t>(readMem(PC++) + Y);
        case RELATIVE: {
            const int8_t offset = static_cast<int8_t>(readMem(PC++));
            return static_cast<uint16_t>(PC + offset);
        }
        case ABSOLUTE: {
            const uint16_t address = readMem16(PC);
            PC = static_cast<uint16_t>(PC + 2);
            return address;
        }
        case ABSOLUTE_X:
        case ABSOLUTE_Y: {
            const uint16_t base = readMem16(PC);
            PC = static_cast<uint16_t>(PC + 2);
            const uint16_t address = static_cast<uint16_t>(base + (mode == ABSOLUTE_X ? X : Y));
            pageCrossed = (base ^ address) & 0xFF00;
            return address;
        }
        case INDIRECT: {
            const uint16_t pointer = readMem16(PC);
            PC = static_cast<uint16_t>(PC + 2);
            return readMem16Wrap(pointer);
        }
        case INDEXED_INDIRECT:
            return readMem16Wrap(static_cast<uint8_t>(readMem(PC++) + X));
        case INDIRECT_INDEXED: {
            const uint16_t base = readMem16Wrap(readMem(PC++));
            const uint16_t address = static_cast<uint16_t>(base + Y);
            pageCrossed = (base ^ address) & 0xFF00;
            return address;
        }
        case IMPLIED:
        case ACCUMULATOR:
            break;
    }
    return 0;  // no operand
}

// ---- shared helpers ----

void CPU::_compare(uint8_t reg, uint8_t m) {
    setFlag(P, FLAG_C, reg >= m);
    _setZNFlags(static_cast<uint8_t>(reg - m));
}

// Binary only: the 2A03 has the decimal flag but not the decimal adder.
void CPU::_addToAccumulator(uint8_t m) {
    const unsigned sum = A + m + (P & FLAG_C);
    setFlag(P, FLAG_V, ~(A ^ m) & (A ^ sum) & 0x80);
    setFlag(P, FLAG_C, sum > 0xFF);
    A = static_cast<uint8_t>(sum);
    _setZNFlags(A);
}

void CPU::_branch(bool condition) {
    const uint16_t target = getOperandAddress(RELATIVE);
    if (!condition) return;
    _addCycles((target ^ PC) & 0xFF00 ? 2 : 1);
    if (target < PC) _noteBackwardJump(target);
    PC = target;
}

uint8_t CPU::_asl(uint8_t v) {
    setFlag(P, FLAG_C, v & 0x80);
    v = static_cast<uint8_t>(v << 1);
    _setZNFlags(v);
    return v;
}

uint8_t CPU::_lsr(uint8_t v) {
    setFlag(P, FLAG_C, v & 0x01);
    v = static_cast<uint8_t>(v >> 1);
    _setZNFlags(v);
    return v;
}

uint8_t CPU::_rol(uint8_t v) {
    const uint8_t carryIn = P & FLAG_C;
    setFlag(P, FLAG_C, v & 0x80);
    v = static_cast<uint8_t>((v << 1) | carryIn);
    _setZNFlags(v);
    return v;
}

uint8_t CPU::_ror(uint8_t v) {
    const uint8_t carryIn = P & FLAG_C;
    setFlag(P, FLAG_C, v & 0x01);
    v = static_cast<uint8_t>((v >> 1) | (carryIn << 7));
    _setZNFlags(v);
    return v;
}

// SHA, SHX, SHY and TAS put the register on the bus together with the high
// address byte + 1; when the index crosses a page the stored value also
// replaces the high byte of the target address.
void CPU::_unstableStore(AddressingMode mode, uint8_t index, uint8_t value) {
    const uint16_t address = getOperandAddress(mode);
    const uint8_t baseHigh = static_cast<uint8_t>((address - index) >> 8);
    const uint8_t v = static_cast<uint8_t>(value & (baseHigh + 1));
    writeMem(pageCrossed ? static_cast<uint16_t>((v << 8) | (address & 0xFF)) : address, v);
}

// ---- dispatch ----

void CPU::runInstruction(uint8_t opcode) {
    switch (opcode) {
        // 0x
        case 0x00: op_BRK(IMPLIED); break;
        case 0x01: op_ORA(INDEXED_INDIRECT); break;
        case 0x02: op_JAM(IMPLIED); break;
        case 0x03: op_SLO(INDEXED_INDIRECT); break;
        case 0x04: op_NOP(ZERO_PAGE); break;
        case 0x05: op_ORA(ZERO_PAGE); break;
        case 0x06: op_ASL(ZERO_PAGE); break;
        case 0x07: op_SLO(ZERO_PAGE); break;
        case 0x08: op_PHP(IMPLIED); break;
        case 0x09: op_ORA(IMMEDIATE); break;
        case 0x0A: op_ASL(ACCUMULATOR); break;
        case 0x0B: op_ANC(IMMEDIATE); break;
        case 0x0C: op_NOP(ABSOLUTE); break;
        case 0x0D: op_ORA(ABSOLUTE); break;
        case 0x0E: op_ASL(ABSOLUTE); break;
        case 0x0F: op_SLO(ABSOLUTE); break;
        // 1x
        case 0x10: op_BPL(RELATIVE); break;
        case 0x11: op_ORA(INDIRECT_INDEXED); break;
        case 0x12: op_JAM(IMPLIED); break;
        case 0x13: op_SLO(INDIRECT_INDEXED); break;
        case 0x14: op_NOP(ZERO_PAGE_X); break;
        case 0x15: op_ORA(ZERO_PAGE_X); break;
        case 0x16: op_ASL(ZERO_PAGE_X); break;
        case 0x17: op_SLO(ZERO_PAGE_X); break;
        case 0x18: op_CLC(IMPLIED); break;
        case 0x19: op_ORA(ABSOLUTE_Y); break;
        case 0x1A: op_NOP(IMPLIED); break;
        case 0x1B: op_SLO(ABSOLUTE_Y); break;
        case 0x1C: op_NOP(ABSOLUTE_X); break;
        case 0x1D: op_ORA(ABSOLUTE_X); break;
        case 0x1E: op_ASL(ABSOLUTE_X); break;
        case 0x1F: op_SLO(ABSOLUTE_X); break;
        // 2x
        case 0x20: op_JSR(ABSOLUTE); break;
        case 0x21: op_AND(INDEXED_INDIRECT); break;
        case 0x22: op_JAM(IMPLIED); break;
        case 0x23: op_RLA(INDEXED_INDIRECT); break;
        case 0x24: op_BIT(ZERO_PAGE); break;
        case 0x25: op_AND(ZERO_PAGE); break;
        case 0x26: op_ROL(ZERO_PAGE); break;
        case 0x27: op_RLA(ZERO_PAGE); break;
        case 0x28: op_PLP(IMPLIED); break;
        case 0x29: op_AND(IMMEDIATE); break;
        case 0x2A: op_ROL(ACCUMULATOR); break;
        case 0x2B: op_ANC2(IMMEDIATE); break;
        case 0x2C: op_BIT(ABSOLUTE); break;
        case 0x2D: op_AND(ABSOLUTE); break;
        case 0x2E: op_ROL(ABSOLUTE); break;
        case 0x2F: op_RLA(ABSOLUTE); break;
        // 3x
        case 0x30: op_BMI(RELATIVE); break;
        case 0x31: op_AND(INDIRECT_INDEXED); break;
        case 0x32: op_JAM(IMPLIED); break;
        case 0x33: op_RLA(INDIRECT_INDEXED); break;
        case 0x34: op_NOP(ZERO_PAGE_X); break;
        case 0x35: op_AND(ZERO_PAGE_X); break;
        case 0x36: op_ROL(ZERO_PAGE_X); break;
        case 0x37: op_RLA(ZERO_PAGE_X); break;
        case 0x38: op_SEC(IMPLIED); break;
        case 0x39: op_AND(ABSOLUTE_Y); break;
        case 0x3A: op_NOP(IMPLIED); break;
        case 0x3B: op_RLA(ABSOLUTE_Y); break;
        case 0x3C: op_NOP(ABSOLUTE_X); break;
        case 0x3D: op_AND(ABSOLUTE_X); break;
        case 0x3E: op_ROL(ABSOLUTE_X); break;
        case 0x3F: op_RLA(ABSOLUTE_X); break;
        // 4x
        case 0x40: op_RTI(IMPLIED); break;
        case 0x41: op_EOR(INDEXED_INDIRECT); break;
        case 0x42: op_JAM(IMPLIED); break;
        case 0x43: op_SRE(INDEXED_INDIRECT); break;
        case 0x44: op_NOP(ZERO_PAGE); break;
        case 0x45: op_EOR(ZERO_PAGE); break;
        case 0x46: op_LSR(ZERO_PAGE); break;
        case 0x47: op_SRE(ZERO_PAGE); break;
        case 0x48: op_PHA(IMPLIED); break;
        case 0x49: op_EOR(IMMEDIATE); break;
        case 0x4A: op_LSR(ACCUMULATOR); break;
        case 0x4B: op_ALR(IMMEDIATE); break;
        case 0x4C: op_JMP(ABSOLUTE); break;
        case 0x4D: op_EOR(ABSOLUTE); break;
        case 0x4E: op_LSR(ABSOLUTE); break;
        case 0x4F: op_SRE(ABSOLUTE); break;
        // 5x
        case 0x50: op_BVC(RELATIVE); break;
        case 0x51: op_EOR(INDIRECT_INDEXED); break;
        case 0x52: op_JAM(IMPLIED); break;
        case 0x53: op_SRE(INDIRECT_INDEXED); break;
        case 0x54: op_NOP(ZERO_PAGE_X); break;
        case 0x55: op_EOR(ZERO_PAGE_X); break;
        case 0x56: op_LSR(ZERO_PAGE_X); break;
        case 0x57: op_SRE(ZERO_PAGE_X); break;
        case 0x58: op_CLI(IMPLIED); break;
        case 0x59: op_EOR(ABSOLUTE_Y); break;
        case 0x5A: op_NOP(IMPLIED); break;
        case 0x5B: op_SRE(ABSOLUTE_Y); break;
        case 0x5C: op_NOP(ABSOLUTE_X); break;
        case 0x5D: op_EOR(ABSOLUTE_X); break;
        case 0x5E: op_LSR(ABSOLUTE_X); break;
        case 0x5F: op_SRE(ABSOLUTE_X); break;
        // 6x
        case 0x60: op_RTS(IMPLIED); break;
        case 0x61: op_ADC(INDEXED_INDIRECT); break;
        case 0x62: op_JAM(IMPLIED); break;
        case 0x63: op_RRA(INDEXED_INDIRECT); break;
        case 0x64: op_NOP(ZERO_PAGE); break;
        case 0x65: op_ADC(ZERO_PAGE); break;
        case 0x66: op_ROR(ZERO_PAGE); break;
        case 0x67: op_RRA(ZERO_PAGE); break;
        case 0x68: op_PLA(IMPLIED); break;
        case 0x69: op_ADC(IMMEDIATE); break;
        case 0x6A: op_ROR(ACCUMULATOR); break;
        case 0x6B: op_ARR(IMMEDIATE); break;
        case 0x6C: op_JMP(INDIRECT); break;
        case 0x6D: op_ADC(ABSOLUTE); break;
        case 0x6E: op_ROR(ABSOLUTE); break;
        case 0x6F: op_RRA(ABSOLUTE); break;
        // 7x
        case 0x70: op_BVS(RELATIVE); break;
        case 0x71: op_ADC(INDIRECT_INDEXED); break;
        case 0x72: op_JAM(IMPLIED); break;
        case 0x73: op_RRA(INDIRECT_INDEXED); break;
        case 0x74: op_NOP(ZERO_PAGE_X); break;
        case 0x75: op_ADC(ZERO_PAGE_X); break;
        case 0x76: op_ROR(ZERO_PAGE_X); break;
        case 0x77: op_RRA(ZERO_PAGE_X); break;
        case 0x78: op_SEI(IMPLIED); break;
        case 0x79: op_ADC(ABSOLUTE_Y); break;
        case 0x7A: op_NOP(IMPLIED); break;
        case 0x7B: op_RRA(ABSOLUTE_Y); break;
        case 0x7C: op_NOP(ABSOLUTE_X); break;
        case 0x7D: op_ADC(ABSOLUTE_X); break;
        case 0x7E: op_ROR(ABSOLUTE_X); break;
        case 0x7F: op_RRA(ABSOLUTE_X); break;
        // 8x
        case 0x80: op_NOP(IMMEDIATE); break;
        case 0x81: op_STA(INDEXED_INDIRECT); break;
        case 0x82: op_NOP(IMMEDIATE); break;
        case 0x83: op_SAX(INDEXED_INDIRECT); break;
        case 0x84: op_STY(ZERO_PAGE); break;
        case 0x85: op_STA(ZERO_PAGE); break;
        case 0x86: op_STX(ZERO_PAGE); break;
        case 0x87: op_SAX(ZERO_PAGE); break;
        case 0x88: op_DEY(IMPLIED); break;
        case 0x89: op_NOP(IMMEDIATE); break;
        case 0x8A: op_TXA(IMPLIED); break;
        case 0x8B: op_ANE(IMMEDIATE); break;
        case 0x8C: op_STY(ABSOLUTE); break;
        case 0x8D: op_STA(ABSOLUTE); break;
        case 0x8E: op_STX(ABSOLUTE); break;
        case 0x8F: op_SAX(ABSOLUTE); break;
        // 9x
        case 0x90: op_BCC(RELATIVE); break;
        case 0x91: op_STA(INDIRECT_INDEXED); break;
        case 0x92: op_JAM(IMPLIED); break;
        case 0x93: op_SHA(INDIRECT_INDEXED); break;
        case 0x94: op_STY(ZERO_PAGE_X); break;
        case 0x95: op_STA(ZERO_PAGE_X); break;
        case 0x96: op_STX(ZERO_PAGE_Y); break;
        case 0x97: op_SAX(ZERO_PAGE_Y); break;
        case 0x98: op_TYA(IMPLIED); break;
        case 0x99: op_STA(ABSOLUTE_Y); break;
        case 0x9A: op_TXS(IMPLIED); break;
        case 0x9B: op_TAS(ABSOLUTE_Y); break;
        case 0x9C: op_SHY(ABSOLUTE_X); break;
        case 0x9D: op_STA(ABSOLUTE_X); break;
        case 0x9E: op_SHX(ABSOLUTE_Y); break;
        case 0x9F: op_SHA(ABSOLUTE_Y); break;
        // Ax
        case 0xA0: op_LDY(IMMEDIATE); break;
        case 0xA1: op_LDA(INDEXED_INDIRECT); break;
        case 0xA2: op_LDX(IMMEDIATE); break;
        case 0xA3: op_LAX(INDEXED_INDIRECT); break;
        case 0xA4: op_LDY(ZERO_PAGE); break;
        case 0xA5: op_LDA(ZERO_PAGE); break;
        case 0xA6: op_LDX(ZERO_PAGE); break;
        case 0xA7: op_LAX(ZERO_PAGE); break;
        case 0xA8: op_TAY(IMPLIED); break;
        case 0xA9: op_LDA(IMMEDIATE); break;
        case 0xAA: op_TAX(IMPLIED); break;
        case 0xAB: op_LXA(IMMEDIATE); break;
        case 0xAC: op_LDY(ABSOLUTE); break;
        case 0xAD: op_LDA(ABSOLUTE); break;
        case 0xAE: op_LDX(ABSOLUTE); break;
        case 0xAF: op_LAX(ABSOLUTE); break;
        // Bx
        case 0xB0: op_BCS(RELATIVE); break;
        case 0xB1: op_LDA(INDIRECT_INDEXED); break;
        case 0xB2: op_JAM(IMPLIED); break;
        case 0xB3: op_LAX(INDIRECT_INDEXED); break;
        case 0xB4: op_LDY(ZERO_PAGE_X); break;
        case 0xB5: op_LDA(ZERO_PAGE_X); break;
        case 0xB6: op_LDX(ZERO_PAGE_Y); break;
        case 0xB7: op_LAX(ZERO_PAGE_Y); break;
        case 0xB8: op_CLV(IMPLIED); break;
        case 0xB9: op_LDA(ABSOLUTE_Y); break;
        case 0xBA: op_TSX(IMPLIED); break;
        case 0xBB: op_LAS(ABSOLUTE_Y); break;
        case 0xBC: op_LDY(ABSOLUTE_X); break;
        case 0xBD: op_LDA(ABSOLUTE_X); break;
        case 0xBE: op_LDX(ABSOLUTE_Y); break;
        case 0xBF: op_LAX(ABSOLUTE_Y); break;
        // Cx
        case 0xC0: op_CPY(IMMEDIATE); break;
        case 0xC1: op_CMP(INDEXED_INDIRECT); break;
        case 0xC2: op_NOP(IMMEDIATE); break;
        case 0xC3: op_DCP(INDEXED_INDIRECT); break;
        case 0xC4: op_CPY(ZERO_PAGE); break;
        case 0xC5: op_CMP(ZERO_PAGE); break;
        case 0xC6: op_DEC(ZERO_PAGE); break;
        case 0xC7: op_DCP(ZERO_PAGE); break;
        case 0xC8: op_INY(IMPLIED); break;
        case 0xC9: op_CMP(IMMEDIATE); break;
        case 0xCA: op_DEX(IMPLIED); break;
        case 0xCB: op_SBX(IMMEDIATE); break;
        case 0xCC: op_CPY(ABSOLUTE); break;
        case 0xCD: op_CMP(ABSOLUTE); break;
        case 0xCE: op_DEC(ABSOLUTE); break;
        case 0xCF: op_DCP(ABSOLUTE); break;
        // Dx
        case 0xD0: op_BNE(RELATIVE); break;
        case 0xD1: op_CMP(INDIRECT_INDEXED); break;
        case 0xD2: op_JAM(IMPLIED); break;
        case 0xD3: op_DCP(INDIRECT_INDEXED); break;
        case 0xD4: op_NOP(ZERO_PAGE_X); break;
        case 0xD5: op_CMP(ZERO_PAGE_X); break;
        case 0xD6: op_DEC(ZERO_PAGE_X); break;
        case 0xD7: op_DCP(ZERO_PAGE_X); break;
        case 0xD8: op_CLD(IMPLIED); break;
        case 0xD9: op_CMP(ABSOLUTE_Y); break;
        case 0xDA: op_NOP(IMPLIED); break;
        case 0xDB: op_DCP(ABSOLUTE_Y); break;
        case 0xDC: op_NOP(ABSOLUTE_X); break;
        case 0xDD: op_CMP(ABSOLUTE_X); break;
        case 0xDE: op_DEC(ABSOLUTE_X); break;
        case 0xDF: op_DCP(ABSOLUTE_X); break;
        // Ex
        case 0xE0: op_CPX(IMMEDIATE); break;
        case 0xE1: op_SBC(INDEXED_INDIRECT); break;
        case 0xE2: op_NOP(IMMEDIATE); break;
        case 0xE3: op_ISC(INDEXED_INDIRECT); break;
        case 0xE4: op_CPX(ZERO_PAGE); break;
        case 0xE5: op_SBC(ZERO_PAGE); break;
        case 0xE6: op_INC(ZERO_PAGE); break;
        case 0xE7: op_ISC(ZERO_PAGE); break;
        case 0xE8: op_INX(IMPLIED); break;
        case 0xE9: op_SBC(IMMEDIATE); break;
        case 0xEA: op_NOP(IMPLIED); break;
        case 0xEB: op_USBC(IMMEDIATE); break;
        case 0xEC: op_CPX(ABSOLUTE); break;
        case 0xED: op_SBC(ABSOLUTE); break;
        case 0xEE: op_INC(ABSOLUTE); break;
        case 0xEF: op_ISC(ABSOLUTE); break;
        // Fx
        case 0xF0: op_BEQ(RELATIVE); break;
        case 0xF1: op_SBC(INDIRECT_INDEXED); break;
        case 0xF2: op_JAM(IMPLIED); break;
        case 0xF3: op_ISC(INDIRECT_INDEXED); break;
        case 0xF4: op_NOP(ZERO_PAGE_X); break;
        case 0xF5: op_SBC(ZERO_PAGE_X); break;
        case 0xF6: op_INC(ZERO_PAGE_X); break;
        case 0xF7: op_ISC(ZERO_PAGE_X); break;
        case 0xF8: op_SED(IMPLIED); break;
        case 0xF9: op_SBC(ABSOLUTE_Y); break;
        case 0xFA: op_NOP(IMPLIED); break;
        case 0xFB: op_ISC(ABSOLUTE_Y); break;
        case 0xFC: op_NOP(ABSOLUTE_X); break;
        case 0xFD: op_SBC(ABSOLUTE_X); break;
        case 0xFE: op_INC(ABSOLUTE_X); break;
        case 0xFF: op_ISC(ABSOLUTE_X); break;
    }
}

// ---- official instructions ----

void CPU::op_ADC(AddressingMode mode) {
    _addToAccumulator(_readOperand(mode));
    _addPageCrossPenalty();
}

void CPU::op_AND(AddressingMode mode) {
    A &= _readOperand(mode);
    _setZNFlags(A);
    _addPageCrossPenalty();
}

void CPU::op_ASL(AddressingMode mode) {
    if (mode == ACCUMULATOR) {
        A = _asl(A);
        return;
    }
    const uint16_t address = getOperandAddress(mode);
    writeMem(address, _asl(readMem(address)));
}

void CPU::op_BCC(AddressingMode) { _branch(!(P & FLAG_C)); }
void CPU::op_BCS(AddressingMode) { _branch(P & FLAG_C); }
void CPU::op_BEQ(AddressingMode) { _branch(P & FLAG_Z); }

void CPU::op_BIT(AddressingMode mode) {
    const uint8_t m = _readOperand(mode);
    setFlag(P, FLAG_Z, !(A & m));
    P = static_cast<uint8_t>((P & ~(FLAG_N | FLAG_V)) | (m & (FLAG_N | FLAG_V)));
}

void CPU::op_BMI(AddressingMode) { _branch(P & FLAG_N); }
void CPU::op_BNE(AddressingMode) { _branch(!(P & FLAG_Z)); }
void CPU::op_BPL(AddressingMode) { _branch(!(P & FLAG_N)); }

// The byte after BRK is skipped: the pushed return address is BRK + 2.
void CPU::op_BRK(AddressingMode) {
    ++PC;
    _interrupt(BRK);
}

void CPU::op_BVC(AddressingMode) { _branch(!(P & FLAG_V)); }
void CPU::op_BVS(AddressingMode) { _branch(P & FLAG_V); }
void CPU::op_CLC(AddressingMode) { P &= ~FLAG_C; }
void CPU::op_CLD(AddressingMode) { P &= ~FLAG_D; }

// The 6502 polls interrupts before CLI has cleared I, so one more instruction
// runs before a pending IRQ is taken.
void CPU::op_CLI(AddressingMode) {
    P &= ~FLAG_I;
    irqDelay = true;
}

void CPU::op_CLV(AddressingMode) { P &= ~FLAG_V; }

void CPU::op_CMP(AddressingMode mode) {
    _compare(A, _readOperand(mode));
    _addPageCrossPenalty();
}

void CPU::op_CPX(AddressingMode mode) { _compare(X, _readOperand(mode)); }
void CPU::op_CPY(AddressingMode mode) { _compare(Y, _readOperand(mode)); }

void CPU::op_DEC(AddressingMode mode) {
    const uint16_t address = getOperandAddress(mode);
    const uint8_t v = static_cast<uint8_t>(readMem(address) - 1);
    writeMem(address, v);
    _setZNFlags(v);
}

void CPU::op_DEX(AddressingMode) { _setZNFlags(--X); }
void CPU::op_DEY(AddressingMode) { _setZNFlags(--Y); }

void CPU::op_EOR(AddressingMode mode) {
    A ^= _readOperand(mode);
    _setZNFlags(A);
    _addPageCrossPenalty();
}

void CPU::op_INC(AddressingMode mode) {
    const uint16_t address = getOperandAddress(mode);
    const uint8_t v = static_cast<uint8_t>(readMem(address) + 1);
    writeMem(address, v);
    _setZNFlags(v);
}

void CPU::op_INX(AddressingMode) { _setZNFlags(++X); }
void CPU::op_INY(AddressingMode) { _setZNFlags(++Y); }
void CPU::op_JMP(AddressingMode mode) {
    const uint16_t target = getOperandAddress(mode);
    if (target < PC) _noteBackwardJump(target);
    PC = target;
}

// JSR pushes the address of its own last byte; RTS adds the missing 1.
void CPU::op_JSR(AddressingMode mode) {
    const uint16_t target = getOperandAddress(mode);
    push16(static_cast<uint16_t>(PC - 1));
    PC = target;
}

void CPU::op_LDA(AddressingMode mode) {
    A = _readOperand(mode);
    _setZNFlags(A);
    _addPageCrossPenalty();
}

void CPU::op_LDX(AddressingMode mode) {
    X = _readOperand(mode);
    _setZNFlags(X);
    _addPageCrossPenalty();
}

void CPU::op_LDY(AddressingMode mode) {
    Y = _readOperand(mode);
    _setZNFlags(Y);
    _addPageCrossPenalty();
}

void CPU::op_LSR(AddressingMode mode) {
    if (mode == ACCUMULATOR) {
        A = _lsr(A);
        return;
    }
    const uint16_t address = getOperandAddress(mode);
    writeMem(address, _lsr(readMem(address)));
}

// Operand forms fetch their operand bytes but never touch the addressed byte.
void CPU::op_NOP(AddressingMode mode) {
    if (mode == IMPLIED) return;
    getOperandAddress(mode);
    _addPageCrossPenalty();
}

void CPU::op_ORA(AddressingMode mode) {
    A |= _readOperand(mode);
    _setZNFlags(A);
    _addPageCrossPenalty();
}

void CPU::op_PHA(AddressingMode) { push(A); }
void CPU::op_PHP(AddressingMode) { push(_getStatus(true)); }

void CPU::op_PLA(AddressingMode) {
    A = pull();
    _setZNFlags(A);
}

void CPU::op_PLP(AddressingMode) { _setStatus(pull()); }

void CPU::op_ROL(AddressingMode mode) {
    if (mode == ACCUMULATOR) {
        A = _rol(A);
        return;
    }
    const uint16_t address = getOperandAddress(mode);
    writeMem(address, _rol(readMem(address)));
}

void CPU::op_ROR(AddressingMode mode) {
    if (mode == ACCUMULATOR) {
        A = _ror(A);
        return;
    }
    const uint16_t address = getOperandAddress(mode);
    writeMem(address, _ror(readMem(address)));
}

void CPU::op_RTI(AddressingMode) {
    _setStatus(pull());
    PC = pull16();
}

void CPU::op_RTS(AddressingMode) { PC = static_cast<uint16_t>(pull16() + 1); }

void CPU::op_SBC(AddressingMode mode) {
    _addToAccumulator(static_cast<uint8_t>(_readOperand(mode) ^ 0xFF));
    _addPageCrossPenalty();
}

void CPU::op_SEC(AddressingMode) { P |= FLAG_C; }
void CPU::op_SED(AddressingMode) { P |= FLAG_D; }
void CPU::op_SEI(AddressingMode) { P |= FLAG_I; }
void CPU::op_STA(AddressingMode mode) { writeMem(getOperandAddress(mode), A); }
void CPU::op_STX(AddressingMode mode) { writeMem(getOperandAddress(mode), X); }
void CPU::op_STY(AddressingMode mode) { writeMem(getOperandAddress(mode), Y); }
void CPU::op_TAX(AddressingMode) { _setZNFlags(X = A); }
void CPU::op_TAY(AddressingMode) { _setZNFlags(Y = A); }
void CPU::op_TSX(AddressingMode) { _setZNFlags(X = SP); }
void CPU::op_TXA(AddressingMode) { _setZNFlags(A = X); }
void CPU::op_TXS(AddressingMode) { SP = X; }
void CPU::op_TYA(AddressingMode) { _setZNFlags(A = Y); }

// ---- unofficial instructions ----

void CPU::op_LAX(AddressingMode mode) {
    A = X = _readOperand(mode);
    _setZNFlags(A);
    _addPageCrossPenalty();
}

void CPU::op_SAX(AddressingMode mode) { writeMem(getOperandAddress(mode), A & X); }

void CPU::op_DCP(AddressingMode mode) {
    const uint16_t address = getOperandAddress(mode);
    const uint8_t v = static_cast<uint8_t>(readMem(address) - 1);
    writeMem(address, v);
    _compare(A, v);
}

void CPU::op_ISC(AddressingMode mode) {
    const uint16_t address = getOperandAddress(mode);
    const uint8_t v = static_cast<uint8_t>(readMem(address) + 1);
    writeMem(address, v);
    _addToAccumulator(static_cast<uint8_t>(v ^ 0xFF));
}

void CPU::op_SLO(AddressingMode mode) {
    const uint16_t address = getOperandAddress(mode);
    const uint8_t v = _asl(readMem(address));
    writeMem(address, v);
    A |= v;
    _setZNFlags(A);
}

void CPU::op_RLA(AddressingMode mode) {
    const uint16_t address = getOperandAddress(mode);
    const uint8_t v = _rol(readMem(address));
    writeMem(address, v);
    A &= v;
    _setZNFlags(A);
}

void CPU::op_SRE(AddressingMode mode) {
    const uint16_t address = getOperandAddress(mode);
    const uint8_t v = _lsr(readMem(address));
    writeMem(address, v);
    A ^= v;
    _setZNFlags(A);
}

// The rotate's carry out is the adder's carry in.
void CPU::op_RRA(AddressingMode mode) {
    const uint16_t address = getOperandAddress(mode);
    const uint8_t v = _ror(readMem(address));
    writeMem(address, v);
    _addToAccumulator(v);
}

void CPU::op_ANC(AddressingMode mode) {
    A &= _readOperand(mode);
    _setZNFlags(A);
    setFlag(P, FLAG_C, A & 0x80);
}

// 0x2B decodes to the same logic as 0x0B.
void CPU::op_ANC2(AddressingMode mode) { op_ANC(mode); }

void CPU::op_ALR(AddressingMode mode) { A = _lsr(A & _readOperand(mode)); }

void CPU::op_ARR(AddressingMode mode) {
    A = static_cast<uint8_t>(((A & _readOperand(mode)) >> 1) | ((P & FLAG_C) << 7));
    _setZNFlags(A);
    setFlag(P, FLAG_C, A & 0x40);
    setFlag(P, FLAG_V, ((A >> 6) ^ (A >> 5)) & 1);
}

void CPU::op_ANE(AddressingMode mode) {
    A = static_cast<uint8_t>((A | magicConstant) & X & _readOperand(mode));
    _setZNFlags(A);
}

void CPU::op_LXA(AddressingMode mode) {
    A = X = static_cast<uint8_t>((A | magicConstant) & _readOperand(mode));
    _setZNFlags(A);
}

void CPU::op_SBX(AddressingMode mode) {
    const uint8_t m = _readOperand(mode);
    const uint8_t t = A & X;
    setFlag(P, FLAG_C, t >= m);
    X = static_cast<uint8_t>(t - m);
    _setZNFlags(X);
}

void CPU::op_SHA(AddressingMode mode) { _unstableStore(mode, Y, A & X); }
void CPU::op_SHX(AddressingMode mode) { _unstableStore(mode, Y, X); }
void CPU::op_SHY(AddressingMode mode) { _unstableStore(mode, X, Y); }

void CPU::op_TAS(AddressingMode mode) {
    SP = A & X;
    _unstableStore(mode, Y, SP);
}

void CPU::op_LAS(AddressingMode mode) {
    A = X = SP = _readOperand(mode) & SP;
    _setZNFlags(A);
    _addPageCrossPenalty();
}

void CPU::op_USBC(AddressingMode mode) { op_SBC(mode); }

// The opcode fetch has already moved PC past the JAM; it stays there.
void CPU::op_JAM(AddressingMode) { jammed = true; }
