/*
 * Fetching the opcode and adding its base cycles are the caller's job; execute() then picks the
 * instruction and its addressing mode in one switch. Each instruction resolves its operand through
 * address() or operand(), which move PC past the operand bytes, and then changes registers, flags
 * and memory through the Access object. Extra cycles are added on the way: penalty() for indexed
 * reads that cross a page, branch() for taken branches. The pageCrossed member carries that fact
 * from the addressing step to the instruction, so it is only meaningful within one execute(). With
 * LocalRegisters the results reach the CPU once store() is called.
 */
#pragma once
// The 6502's instruction set, written once for both ways the CPU runs:
// instruction by instruction with every access handed to the bus
// (CPU::clock), and in spans that read RAM and cartridge ROM in place
// (CPU::runFrame). Only CPU.cpp includes it.
//
// `RegisterFile` is where the registers are held. A span copies them out of the
// CPU and back (LocalRegisters): held in the CPU object, any byte the
// program stores could (for the compiler) overwrite one of them, and each
// would be loaded again after every store, while copies in a local core
// whose address never escapes stay in machine registers.
//
// `Access` is how memory is reached:
//   uint8_t fetch(uint16_t address);  // an opcode or operand byte, at PC
//   uint8_t read(uint16_t address);
//   void write(uint16_t address, uint8_t value);
//   void noteBackwardJump(uint16_t target);  // for the wait-loop skip
//   void jam();                              // a JAM opcode ran
#include <cstdint>

#include "cpu/CPU.h"

// The registers copied out of the CPU, for a run of instructions.
struct LocalRegisters {
    uint8_t A = 0, X = 0, Y = 0, SP = 0, P = 0;
    uint16_t PC = 0;
    // Unsigned, so that adding cycles past the top wraps by definition; overflow of a signed
    // counter would be undefined behaviour.
    uint32_t cycles = 0;  // the CPU's counter; wraps modulo 2^32
    bool irqDelay = false;

    // The zero initialisers above are overwritten at once: a new object starts as a copy of the
    // CPU's present state.
    explicit LocalRegisters(const CPU& cpu) { load(cpu); }
    void load(const CPU& cpu) {
        A = cpu.A;
        X = cpu.X;
        Y = cpu.Y;
        SP = cpu.SP;
        P = cpu.P;
        PC = cpu.PC;
        // The conversion to unsigned is modulo 2^32, so a negative counter keeps its bits: -1
        // becomes 0xFFFFFFFF, and store() turns that back into -1.
        cycles = static_cast<uint32_t>(cpu.cycles);
        irqDelay = cpu.irqDelay;
    }
    // A core running on local registers leaves these fields of the CPU alone, so until this is
    // called they hold the values of before the run. Code that looks at them, or changes them, in
    // the middle of a span needs a store() first and a load() after.
    void store(CPU& cpu) const {
        cpu.A = A;
        cpu.X = X;
        cpu.Y = Y;
        cpu.SP = SP;
        cpu.P = P;
        cpu.PC = PC;
        cpu.cycles = static_cast<int32_t>(cycles);
        cpu.irqDelay = irqDelay;
    }
};

// The CPU's own registers, for a single instruction: copying them out and
// back would cost more than the loads that stores to memory oblige.
struct CpuRegisters {
    // References, so each change lands in the CPU object at once and there is no store step. The
    // CPU must outlive this object.
    uint8_t &A, &X, &Y, &SP, &P;
    uint16_t& PC;
    uint32_t& cycles;  // the counter, as the unsigned value it wraps through
    bool& irqDelay;

    // The cast gives the signed counter an unsigned view. The aliasing rules allow access to an
    // integer through the unsigned type that corresponds to its own, so the additions in the core
    // wrap here as they do in LocalRegisters.
    explicit CpuRegisters(CPU& cpu)
        : A(cpu.A), X(cpu.X), Y(cpu.Y), SP(cpu.SP), P(cpu.P), PC(cpu.PC),
          cycles(reinterpret_cast<uint32_t&>(cpu.cycles)), irqDelay(cpu.irqDelay) {}
};

// The registers are inherited, so the instruction code names them directly whichever way they are
// held. As the base depends on a template parameter, its members are not found by plain name
// lookup; the using declarations below make A, X and the rest visible. A register added to both
// register files needs one too.
template <class Access, class RegisterFile>
class CpuCore : public RegisterFile {
public:
    // The Access object is copied into the core. Anything it records in its own members during a
    // run is found in `mem`, not in the object that was passed in.
    CpuCore(const Access& access, CPU& cpu) : RegisterFile(cpu), mem(access) {}

    Access mem;
    using RegisterFile::A;
    using RegisterFile::X;
    using RegisterFile::Y;
    using RegisterFile::SP;
    using RegisterFile::P;
    using RegisterFile::PC;
    using RegisterFile::cycles;
    using RegisterFile::irqDelay;

    // Runs the instruction whose opcode has been fetched (PC is past it) and
    // whose base cycles have been counted.
    inline void execute(uint8_t opcode);
    // Takes an IRQ: the pushes of BRK without its B flag, in 7 cycles of its own.
    void enterIrq() {
        cycles += 7;
        // PC is pushed unchanged, as the address of the next instruction to run; RTI returns
        // exactly there.
        push16(PC);
        push(status(false));
        P |= FLAG_I;
        PC = read16(0xFFFE);
    }

private:
    // The code relies on the 6502's bit positions for these: C is bit 0, since P & FLAG_C is added
    // straight into sums and shifted left by 7 in the rotate; V and N are bits 6 and 7, since BIT
    // copies them from the same bits of its operand.
    static constexpr uint8_t FLAG_C = CPU::FLAG_C, FLAG_Z = CPU::FLAG_Z, FLAG_I = CPU::FLAG_I, FLAG_D = CPU::FLAG_D,
                             FLAG_B = CPU::FLAG_B, FLAG_U = CPU::FLAG_U, FLAG_V = CPU::FLAG_V, FLAG_N = CPU::FLAG_N;
    // ANE and LXA mix A with an analog "magic" constant that varies between
    // chips and with temperature; 0xEE is the common value.
    static constexpr uint8_t magicConstant = 0xEE;

    // Set by the absolute indexed and (zero page),Y forms of address() and left alone by the
    // others. penalty() and unstableStore() read it.
    bool pageCrossed = false;

    static void setFlag(uint8_t& p, uint8_t flag, bool on) {
        p = static_cast<uint8_t>(on ? (p | flag) : (p & ~flag));
    }
    // Replaces both flags and keeps the rest of P. N is a copy of bit 7: 0x00 gives Z set and N
    // clear, 0x80 gives Z clear and N set.
    void setZN(uint8_t v) { P = static_cast<uint8_t>((P & ~(FLAG_Z | FLAG_N)) | (v == 0 ? FLAG_Z : 0) | (v & FLAG_N)); }
    // Called after the operand has been resolved, and by instructions that only read. Stores and
    // read-modify-write instructions leave it out because their base count already holds the extra
    // cycle: LDA absolute,X is 4 plus a possible 1, STA absolute,X is a flat 5.
    void penalty() {
        if (pageCrossed) cycles += 1;
    }

    // ---- memory and stack ----
    uint8_t read(uint16_t address) { return mem.read(address); }
    void write(uint16_t address, uint8_t value) { mem.write(address, value); }
    uint8_t fetch(uint16_t address) { return mem.fetch(address); }
    // The two fetches are separate statements so that the low byte is reached first; within one
    // expression the order would be unspecified. PC is not moved, so callers add 2 themselves.
    uint16_t fetch16(uint16_t address) {
        const uint8_t low = fetch(address);
        const uint8_t high = fetch(static_cast<uint16_t>(address + 1));
        return static_cast<uint16_t>(low | (high << 8));
    }
    // Carries into the high byte of the address, unlike read16Wrap. It serves the vector at 0xFFFE
    // and 0xFFFF.
    uint16_t read16(uint16_t address) {
        const uint8_t low = read(address);
        const uint8_t high = read(static_cast<uint16_t>(address + 1));
        return static_cast<uint16_t>(low | (high << 8));
    }
    // The 6502 increments only the low byte of a pointer, so a pointer at the
    // end of a page takes its high byte from the start of the same page.
    uint16_t read16Wrap(uint16_t address) {
        const uint8_t low = read(address);
        // For 0x02FF the low byte comes from 0x02FF and the high byte from 0x0200, not 0x0300. A
        // zero-page pointer at 0xFF likewise continues at 0x00.
        const uint8_t high = read(static_cast<uint16_t>((address & 0xFF00) | ((address + 1) & 0x00FF)));
        return static_cast<uint16_t>(low | (high << 8));
    }
    // SP points at the next free byte: the value is written first and SP decremented after. With
    // SP at 0xFD the byte goes to 0x01FD and SP becomes 0xFC. SP is 8 bits wide, so it wraps from
    // 0x00 to 0xFF and the stack stays in page 1.
    void push(uint8_t v) { write(static_cast<uint16_t>(0x0100 | SP--), v); }
    // The mirror of push(): SP is incremented before the read, because it rests one below the last
    // byte pushed.
    uint8_t pull() { return read(static_cast<uint16_t>(0x0100 | ++SP)); }
    void push16(uint16_t v) {
        // High byte first, so that the low byte ends up at the lower address and pull16() gets it
        // back first.
        push(static_cast<uint8_t>(v >> 8));
        push(static_cast<uint8_t>(v));
    }
    uint16_t pull16() {
        const uint8_t low = pull();
        const uint8_t high = pull();
        return static_cast<uint16_t>(low | (high << 8));
    }

    // ---- addressing ----
    template <AddressingMode M>
    uint16_t address() {
        // Works out the effective address for mode M and leaves PC past the operand bytes, so it
        // may run only once per instruction. For an immediate the address is that of the operand
        // byte itself. operand() handles immediates on its own, so only NOP comes through here
        // with one, and it needs no more than the step over the byte.
        if constexpr (M == IMMEDIATE) {
            return PC++;
        } else if constexpr (M == ZERO_PAGE) {
            return fetch(PC++);
        } else if constexpr (M == ZERO_PAGE_X) {
            // The cast keeps the sum in page zero: 0xF0 with X = 0x20 gives 0x10, not 0x0110. No
            // page crossing is recorded, as none can happen.
            return static_cast<uint8_t>(fetch(PC++) + X);
        } else if constexpr (M == ZERO_PAGE_Y) {
            return static_cast<uint8_t>(fetch(PC++) + Y);
        } else if constexpr (M == RELATIVE) {
            // The offset is signed and counts from the instruction after the branch, so PC has to
            // be advanced before it is added. A branch at 0xC000 with offset byte 0xFE (-2) has PC
            // at 0xC002 and goes to 0xC000, itself.
            const int8_t offset = static_cast<int8_t>(fetch(PC++));
            return static_cast<uint16_t>(PC + offset);
        } else if constexpr (M == ABSOLUTE) {
            const uint16_t a = fetch16(PC);
            PC = static_cast<uint16_t>(PC + 2);
            return a;
        } else if constexpr (M == ABSOLUTE_X || M == ABSOLUTE_Y) {
            const uint16_t base = fetch16(PC);
            PC = static_cast<uint16_t>(PC + 2);
            const uint16_t a = static_cast<uint16_t>(base + (M == ABSOLUTE_X ? X : Y));
            // The XOR leaves a bit in the high byte when the two pages differ: base 0x20F0 plus
            // 0x20 is 0x2110, the XOR is 0x01E0 and the mask leaves 0x0100, which is true.
            pageCrossed = (base ^ a) & 0xFF00;
            return a;
        } else if constexpr (M == INDIRECT) {
            const uint16_t pointer = fetch16(PC);
            PC = static_cast<uint16_t>(PC + 2);
            // The pointer does not carry into the next page: JMP ($02FF) takes its high byte from
            // 0x0200.
            return read16Wrap(pointer);
        } else if constexpr (M == INDEXED_INDIRECT) {
            // X is added to the pointer's location before the pointer is read, wrapping in page
            // zero. The address read from there is final, so this mode has no page penalty.
            return read16Wrap(static_cast<uint8_t>(fetch(PC++) + X));
        } else if constexpr (M == INDIRECT_INDEXED) {
            // Here the index comes last: the pointer is read from page zero and Y is added to the
            // 16-bit address it holds. That sum can leave the page, so the crossing is recorded as
            // for the absolute indexed modes.
            const uint16_t base = read16Wrap(fetch(PC++));
            const uint16_t a = static_cast<uint16_t>(base + Y);
            pageCrossed = (base ^ a) & 0xFF00;
            return a;
        } else {
            return 0;  // no operand
        }
    }
    template <AddressingMode M>
    uint8_t operand() {
        // An immediate is part of the instruction stream and goes through fetch(); other operands
        // are data and go through read(). Access can serve the two differently.
        if constexpr (M == IMMEDIATE) {
            return fetch(PC++);
        } else {
            return read(address<M>());
        }
    }

    // ---- shared helpers ----
    void compare(uint8_t reg, uint8_t m) {
        // C means that no borrow was needed, and V is left alone. Comparing 0x10 with 0x20 clears
        // C, and the difference 0xF0 sets N; equal values set both C and Z.
        setFlag(P, FLAG_C, reg >= m);
        setZN(static_cast<uint8_t>(reg - m));
    }
    // Binary only: the 2A03 has the decimal flag but not the decimal adder.
    void addToAccumulator(uint8_t m) {
        // Wider than 8 bits, so that the carry out survives as bit 8; the largest sum is 0xFF +
        // 0xFF + 1 = 0x1FF.
        const unsigned sum = A + m + (P & FLAG_C);
        // Signed overflow: both inputs have the same sign and the result has the other. 0x50 +
        // 0x50 = 0xA0 sets it, since the inputs agree in bit 7 and the sum differs. It needs the
        // old A, so it must come before A is assigned.
        setFlag(P, FLAG_V, ~(A ^ m) & (A ^ sum) & 0x80);
        setFlag(P, FLAG_C, sum > 0xFF);
        A = static_cast<uint8_t>(sum);
        setZN(A);
    }
    void branch(bool condition) {
        // Resolved even when the branch is not taken, because this is what moves PC over the
        // offset byte.
        const uint16_t target = address<RELATIVE>();
        if (!condition) return;
        // A taken branch costs 1 cycle more, or 2 when the target lies in another page than the
        // instruction after the branch. On the base of 2 that makes 2, 3 or 4. From PC = 0xC0F2 to
        // 0xC112 it is 2 extra.
        cycles += (target ^ PC) & 0xFF00 ? 2 : 1;
        // PC is still past the branch here, so a branch to itself counts as backward. The test has
        // to come before PC is replaced.
        if (target < PC) mem.noteBackwardJump(target);
        PC = target;
    }
    uint8_t asl(uint8_t v) {
        // The bit shifted out is read before v changes; the cast in the next step drops it.
        setFlag(P, FLAG_C, v & 0x80);
        v = static_cast<uint8_t>(v << 1);
        setZN(v);
        return v;
    }
    uint8_t lsr(uint8_t v) {
        // Bit 0 falls out into C. Bit 7 of the result is zero, so setZN() clears N here.
        setFlag(P, FLAG_C, v & 0x01);
        v = static_cast<uint8_t>(v >> 1);
        setZN(v);
        return v;
    }
    uint8_t rol(uint8_t v) {
        // The old carry must be saved before setFlag() overwrites it with the bit shifted out.
        // 0x80 with C set gives 0x01 and leaves C set.
        const uint8_t carryIn = P & FLAG_C;
        setFlag(P, FLAG_C, v & 0x80);
        v = static_cast<uint8_t>((v << 1) | carryIn);
        setZN(v);
        return v;
    }
    uint8_t ror(uint8_t v) {
        const uint8_t carryIn = P & FLAG_C;
        setFlag(P, FLAG_C, v & 0x01);
        // C is bit 0 of P, so a shift by 7 puts the old carry in bit 7: 0x01 with C set becomes
        // 0x80, and C is set again from the bit that fell out.
        v = static_cast<uint8_t>((v >> 1) | (carryIn << 7));
        setZN(v);
        return v;
    }
    // B exists in the pushed byte rather than in the processor: set for BRK and PHP, clear for an
    // IRQ. Bit U is pushed as 1 whatever P holds.
    uint8_t status(bool brk) const { return static_cast<uint8_t>((P & ~FLAG_B) | FLAG_U | (brk ? FLAG_B : 0)); }
    // The way back from the stack, for PLP and RTI: the B bit of the pulled byte is dropped and U
    // is forced on, so a round trip through the stack leaves no B in P.
    void setStatus(uint8_t v) { P = static_cast<uint8_t>((v & ~(FLAG_B | FLAG_U)) | FLAG_U); }

    // Read-modify-write: `op` maps the old value to the new one.
    template <AddressingMode M, class Operation>
    uint8_t modify(Operation op) {
        // Kept in a variable for the read and the write: a second address<M>() would fetch further
        // bytes and move PC again.
        const uint16_t a = address<M>();
        const uint8_t v = op(read(a));
        write(a, v);
        // The new value is returned so that the combined instructions (SLO, DCP, ISC and the like)
        // can go on with it without another bus access.
        return v;
    }
    // The shifts and rotates, on A or in memory.
    template <AddressingMode M, class Operation>
    void shift(Operation op) {
        // The accumulator has no address, so nothing is read or written. The operations passed in
        // set C, Z and N themselves, and neither branch touches the flags after them.
        if constexpr (M == ACCUMULATOR) {
            A = op(A);
        } else {
            modify<M>(op);
        }
    }

    // SHA, SHX, SHY and TAS put the register on the bus together with the
    // high address byte + 1; when the index crosses a page the stored value
    // also replaces the high byte of the target address.
    template <AddressingMode M>
    void unstableStore(uint8_t index, uint8_t value) {
        const uint16_t a = address<M>();
        // Recovers the high byte of the address before indexing, so `index` must be the same
        // register that mode M adds: X for absolute,X and Y for the other two modes used.
        const uint8_t baseHigh = static_cast<uint8_t>((a - index) >> 8);
        // With base 0x20F0, index 0x20 and value 0x0F the address is 0x2110 and the stored value
        // is 0x0F & 0x21 = 0x01. The page was crossed, so the write goes to 0x0110.
        const uint8_t v = static_cast<uint8_t>(value & (baseHigh + 1));
        write(pageCrossed ? static_cast<uint16_t>((v << 8) | (a & 0xFF)) : a, v);
    }

    // ---- instructions ----
    template <AddressingMode M> void ADC() { addToAccumulator(operand<M>()); penalty(); }
    template <AddressingMode M> void AND() { A &= operand<M>(); setZN(A); penalty(); }
    template <AddressingMode M> void ASL() { shift<M>([this](uint8_t v) { return asl(v); }); }
    template <AddressingMode M> void BIT() {
        const uint8_t m = operand<M>();
        // Z comes from the AND, N and V straight from bits 7 and 6 of memory, and A is not
        // changed. With A = 0x01 and memory 0xC0 all three are set.
        setFlag(P, FLAG_Z, !(A & m));
        P = static_cast<uint8_t>((P & ~(FLAG_N | FLAG_V)) | (m & (FLAG_N | FLAG_V)));
    }
    // The byte after BRK is skipped: the pushed return address is BRK + 2.
    void BRK() {
        ++PC;
        push16(PC);
        push(status(true));
        P |= FLAG_I;
        PC = read16(0xFFFE);
    }
    // The 6502 polls interrupts before CLI has cleared I, so one more
    // instruction runs before a pending IRQ is taken.
    void CLI() {
        P &= ~FLAG_I;
        // The core only raises this and does not test or lower it; that belongs to the code that
        // decides when an IRQ is taken.
        irqDelay = true;
    }
    template <AddressingMode M> void CMP() { compare(A, operand<M>()); penalty(); }
    // CPX and CPY have no indexed forms, hence no penalty().
    template <AddressingMode M> void CPX() { compare(X, operand<M>()); }
    template <AddressingMode M> void CPY() { compare(Y, operand<M>()); }
    // The lambda leaves the flags alone, so Z and N are set from the returned value. C is not
    // touched, and 0x00 wraps to 0xFF.
    template <AddressingMode M> void DEC() { setZN(modify<M>([](uint8_t v) { return static_cast<uint8_t>(v - 1); })); }
    template <AddressingMode M> void EOR() { A ^= operand<M>(); setZN(A); penalty(); }
    template <AddressingMode M> void INC() { setZN(modify<M>([](uint8_t v) { return static_cast<uint8_t>(v + 1); })); }
    template <AddressingMode M> void JMP() {
        const uint16_t target = address<M>();
        // A jump to itself counts as backward too: PC is already 3 past the opcode.
        if (target < PC) mem.noteBackwardJump(target);
        PC = target;
    }
    // JSR pushes the address of its own last byte; RTS adds the missing 1.
    void JSR() {
        const uint16_t target = address<ABSOLUTE>();
        // For a JSR at 0xC000, PC is now 0xC003 and 0xC002 is pushed; RTS pulls that and resumes
        // at 0xC003.
        push16(static_cast<uint16_t>(PC - 1));
        PC = target;
    }
    template <AddressingMode M> void LDA() { A = operand<M>(); setZN(A); penalty(); }
    template <AddressingMode M> void LDX() { X = operand<M>(); setZN(X); penalty(); }
    template <AddressingMode M> void LDY() { Y = operand<M>(); setZN(Y); penalty(); }
    template <AddressingMode M> void LSR() { shift<M>([this](uint8_t v) { return lsr(v); }); }
    // Operand forms fetch their operand bytes but never touch the addressed byte.
    template <AddressingMode M> void NOP() {
        if constexpr (M != IMPLIED) {
            // Called for its effects on PC and pageCrossed; the address is dropped. The absolute,X
            // forms therefore cost 4 or 5 cycles, as a read would.
            address<M>();
            penalty();
        }
    }
    template <AddressingMode M> void ORA() { A |= operand<M>(); setZN(A); penalty(); }
    void PLA() { A = pull(); setZN(A); }
    template <AddressingMode M> void ROL() { shift<M>([this](uint8_t v) { return rol(v); }); }
    template <AddressingMode M> void ROR() { shift<M>([this](uint8_t v) { return ror(v); }); }
    void RTI() {
        // The reverse of the push order in BRK and enterIrq: status first, then the address. That
        // address is used as it stands, without the 1 that RTS adds.
        setStatus(pull());
        PC = pull16();
    }
    void RTS() { PC = static_cast<uint16_t>(pull16() + 1); }
    // A - m - (1 - C) equals A + ~m + C, so the adder does the work and its carry means no borrow.
    // 0x50 - 0x10 with C set is 0x50 + 0xEF + 1 = 0x140: A becomes 0x40 and C stays set.
    template <AddressingMode M> void SBC() { addToAccumulator(static_cast<uint8_t>(operand<M>() ^ 0xFF)); penalty(); }
    template <AddressingMode M> void STA() { write(address<M>(), A); }
    template <AddressingMode M> void STX() { write(address<M>(), X); }
    template <AddressingMode M> void STY() { write(address<M>(), Y); }

    // Unofficial.
    template <AddressingMode M> void LAX() { A = X = operand<M>(); setZN(A); penalty(); }
    // Stores the AND of both registers; neither the registers nor the flags change.
    template <AddressingMode M> void SAX() { write(address<M>(), A & X); }
    // DEC and CMP in one: A is compared with the decremented value, the one now in memory.
    template <AddressingMode M> void DCP() { compare(A, modify<M>([](uint8_t v) { return static_cast<uint8_t>(v - 1); })); }
    template <AddressingMode M> void ISC() {
        const uint8_t v = modify<M>([](uint8_t m) { return static_cast<uint8_t>(m + 1); });
        // INC and SBC in one: the incremented value is subtracted, by the same inversion as in
        // SBC.
        addToAccumulator(static_cast<uint8_t>(v ^ 0xFF));
    }
    template <AddressingMode M> void SLO() {
        A |= modify<M>([this](uint8_t v) { return asl(v); });
        // asl() has set Z and N from the shifted byte; they are set again from A, the final
        // result. C keeps the bit shifted out.
        setZN(A);
    }
    template <AddressingMode M> void RLA() {
        A &= modify<M>([this](uint8_t v) { return rol(v); });
        setZN(A);
    }
    template <AddressingMode M> void SRE() {
        A ^= modify<M>([this](uint8_t v) { return lsr(v); });
        setZN(A);
    }
    // The rotate's carry out is the adder's carry in.
    template <AddressingMode M> void RRA() { addToAccumulator(modify<M>([this](uint8_t v) { return ror(v); })); }
    template <AddressingMode M> void ANC() {
        A &= operand<M>();
        setZN(A);
        // C becomes a copy of N, as if the result had been shifted left.
        setFlag(P, FLAG_C, A & 0x80);
    }
    template <AddressingMode M> void ALR() { A = lsr(A & operand<M>()); }
    template <AddressingMode M> void ARR() {
        // A rotate right of A & operand, with the old C entering at bit 7, so C has to be read
        // here before it is replaced below.
        A = static_cast<uint8_t>(((A & operand<M>()) >> 1) | ((P & FLAG_C) << 7));
        setZN(A);
        setFlag(P, FLAG_C, A & 0x40);
        // C is bit 6 of the result and V is bit 6 XOR bit 5. With A = 0xFF, operand 0x80 and C
        // clear the result is 0x40, which sets both.
        setFlag(P, FLAG_V, ((A >> 6) ^ (A >> 5)) & 1);
    }
    template <AddressingMode M> void ANE() {
        // With A = 0x00, X = 0xFF and operand 0x0F the result is 0x0E: the bits set in the
        // constant get through even though A is zero.
        A = static_cast<uint8_t>((A | magicConstant) & X & operand<M>());
        setZN(A);
    }
    template <AddressingMode M> void LXA() {
        A = X = static_cast<uint8_t>((A | magicConstant) & operand<M>());
        setZN(A);
    }
    template <AddressingMode M> void SBX() {
        const uint8_t m = operand<M>();
        const uint8_t t = A & X;
        // Sets C as a compare does and ignores the incoming carry, unlike SBC; V is not touched.
        // For A & X = 0x30 and operand 0x10, X becomes 0x20 with C set.
        setFlag(P, FLAG_C, t >= m);
        X = static_cast<uint8_t>(t - m);
        setZN(X);
    }
    template <AddressingMode M> void SHA() { unstableStore<M>(Y, A & X); }
    template <AddressingMode M> void SHX() { unstableStore<M>(Y, X); }
    template <AddressingMode M> void SHY() { unstableStore<M>(X, Y); }
    template <AddressingMode M> void TAS() {
        // SP receives the full A & X, while memory gets that value masked by the high address
        // byte.
        SP = A & X;
        unstableStore<M>(Y, SP);
    }
    template <AddressingMode M> void LAS() {
        // One result goes to all three registers. This one only reads memory, so it does take the
        // page penalty.
        A = X = SP = operand<M>() & SP;
        setZN(A);
        penalty();
    }
    // The opcode fetch has already moved PC past the JAM; it stays there.
    void JAM() { mem.jam(); }
};

// There is a case for each of the 256 opcodes and so no default. The mode named in a case decides
// how many bytes are consumed; it must agree with CPU::OPCODE_ADDRESSING_MAP, and nothing checks
// that at compile time.
template <class Access, class RegisterFile>
void CpuCore<Access, RegisterFile>::execute(uint8_t opcode) {
    // An indexed store can set this without using it up. Without the reset, a STA absolute,X that
    // crossed a page would make a following LDA immediate cost one cycle too many.
    pageCrossed = false;
    switch (opcode) {
        // 0x
        case 0x00: BRK(); break;
        case 0x01: ORA<INDEXED_INDIRECT>(); break;
        case 0x02: JAM(); break;
        case 0x03: SLO<INDEXED_INDIRECT>(); break;
        case 0x04: NOP<ZERO_PAGE>(); break;
        case 0x05: ORA<ZERO_PAGE>(); break;
        case 0x06: ASL<ZERO_PAGE>(); break;
        case 0x07: SLO<ZERO_PAGE>(); break;
        case 0x08: push(status(true)); break;  // PHP
        case 0x09: ORA<IMMEDIATE>(); break;
        case 0x0A: ASL<ACCUMULATOR>(); break;
        case 0x0B: ANC<IMMEDIATE>(); break;
        case 0x0C: NOP<ABSOLUTE>(); break;
        case 0x0D: ORA<ABSOLUTE>(); break;
        case 0x0E: ASL<ABSOLUTE>(); break;
        case 0x0F: SLO<ABSOLUTE>(); break;
        // 1x
        case 0x10: branch(!(P & FLAG_N)); break;  // BPL
        case 0x11: ORA<INDIRECT_INDEXED>(); break;
        case 0x12: JAM(); break;
        case 0x13: SLO<INDIRECT_INDEXED>(); break;
        case 0x14: NOP<ZERO_PAGE_X>(); break;
        case 0x15: ORA<ZERO_PAGE_X>(); break;
        case 0x16: ASL<ZERO_PAGE_X>(); break;
        case 0x17: SLO<ZERO_PAGE_X>(); break;
        case 0x18: P &= ~FLAG_C; break;  // CLC
        case 0x19: ORA<ABSOLUTE_Y>(); break;
        case 0x1A: NOP<IMPLIED>(); break;
        case 0x1B: SLO<ABSOLUTE_Y>(); break;
        case 0x1C: NOP<ABSOLUTE_X>(); break;
        case 0x1D: ORA<ABSOLUTE_X>(); break;
        case 0x1E: ASL<ABSOLUTE_X>(); break;
        case 0x1F: SLO<ABSOLUTE_X>(); break;
        // 2x
        case 0x20: JSR(); break;
        case 0x21: AND<INDEXED_INDIRECT>(); break;
        case 0x22: JAM(); break;
        case 0x23: RLA<INDEXED_INDIRECT>(); break;
        case 0x24: BIT<ZERO_PAGE>(); break;
        case 0x25: AND<ZERO_PAGE>(); break;
        case 0x26: ROL<ZERO_PAGE>(); break;
        case 0x27: RLA<ZERO_PAGE>(); break;
        case 0x28: setStatus(pull()); break;  // PLP
        case 0x29: AND<IMMEDIATE>(); break;
        case 0x2A: ROL<ACCUMULATOR>(); break;
        case 0x2B: ANC<IMMEDIATE>(); break;  // decodes to the same logic as 0x0B
        case 0x2C: BIT<ABSOLUTE>(); break;
        case 0x2D: AND<ABSOLUTE>(); break;
        case 0x2E: ROL<ABSOLUTE>(); break;
        case 0x2F: RLA<ABSOLUTE>(); break;
        // 3x
        case 0x30: branch(P & FLAG_N); break;  // BMI
        case 0x31: AND<INDIRECT_INDEXED>(); break;
        case 0x32: JAM(); break;
        case 0x33: RLA<INDIRECT_INDEXED>(); break;
        case 0x34: NOP<ZERO_PAGE_X>(); break;
        case 0x35: AND<ZERO_PAGE_X>(); break;
        case 0x36: ROL<ZERO_PAGE_X>(); break;
        case 0x37: RLA<ZERO_PAGE_X>(); break;
        case 0x38: P |= FLAG_C; break;  // SEC
        case 0x39: AND<ABSOLUTE_Y>(); break;
        case 0x3A: NOP<IMPLIED>(); break;
        case 0x3B: RLA<ABSOLUTE_Y>(); break;
        case 0x3C: NOP<ABSOLUTE_X>(); break;
        case 0x3D: AND<ABSOLUTE_X>(); break;
        case 0x3E: ROL<ABSOLUTE_X>(); break;
        case 0x3F: RLA<ABSOLUTE_X>(); break;
        // 4x
        case 0x40: RTI(); break;
        case 0x41: EOR<INDEXED_INDIRECT>(); break;
        case 0x42: JAM(); break;
        case 0x43: SRE<INDEXED_INDIRECT>(); break;
        case 0x44: NOP<ZERO_PAGE>(); break;
        case 0x45: EOR<ZERO_PAGE>(); break;
        case 0x46: LSR<ZERO_PAGE>(); break;
        case 0x47: SRE<ZERO_PAGE>(); break;
        case 0x48: push(A); break;  // PHA
        case 0x49: EOR<IMMEDIATE>(); break;
        case 0x4A: LSR<ACCUMULATOR>(); break;
        case 0x4B: ALR<IMMEDIATE>(); break;
        case 0x4C: JMP<ABSOLUTE>(); break;
        case 0x4D: EOR<ABSOLUTE>(); break;
        case 0x4E: LSR<ABSOLUTE>(); break;
        case 0x4F: SRE<ABSOLUTE>(); break;
        // 5x
        case 0x50: branch(!(P & FLAG_V)); break;  // BVC
        case 0x51: EOR<INDIRECT_INDEXED>(); break;
        case 0x52: JAM(); break;
        case 0x53: SRE<INDIRECT_INDEXED>(); break;
        case 0x54: NOP<ZERO_PAGE_X>(); break;
        case 0x55: EOR<ZERO_PAGE_X>(); break;
        case 0x56: LSR<ZERO_PAGE_X>(); break;
        case 0x57: SRE<ZERO_PAGE_X>(); break;
        case 0x58: CLI(); break;
        case 0x59: EOR<ABSOLUTE_Y>(); break;
        case 0x5A: NOP<IMPLIED>(); break;
        case 0x5B: SRE<ABSOLUTE_Y>(); break;
        case 0x5C: NOP<ABSOLUTE_X>(); break;
        case 0x5D: EOR<ABSOLUTE_X>(); break;
        case 0x5E: LSR<ABSOLUTE_X>(); break;
        case 0x5F: SRE<ABSOLUTE_X>(); break;
        // 6x
        case 0x60: RTS(); break;
        case 0x61: ADC<INDEXED_INDIRECT>(); break;
        case 0x62: JAM(); break;
        case 0x63: RRA<INDEXED_INDIRECT>(); break;
        case 0x64: NOP<ZERO_PAGE>(); break;
        case 0x65: ADC<ZERO_PAGE>(); break;
        case 0x66: ROR<ZERO_PAGE>(); break;
        case 0x67: RRA<ZERO_PAGE>(); break;
        case 0x68: PLA(); break;
        case 0x69: ADC<IMMEDIATE>(); break;
        case 0x6A: ROR<ACCUMULATOR>(); break;
        case 0x6B: ARR<IMMEDIATE>(); break;
        case 0x6C: JMP<INDIRECT>(); break;
        case 0x6D: ADC<ABSOLUTE>(); break;
        case 0x6E: ROR<ABSOLUTE>(); break;
        case 0x6F: RRA<ABSOLUTE>(); break;
        // 7x
        case 0x70: branch(P & FLAG_V); break;  // BVS
        case 0x71: ADC<INDIRECT_INDEXED>(); break;
        case 0x72: JAM(); break;
        case 0x73: RRA<INDIRECT_INDEXED>(); break;
        case 0x74: NOP<ZERO_PAGE_X>(); break;
        case 0x75: ADC<ZERO_PAGE_X>(); break;
        case 0x76: ROR<ZERO_PAGE_X>(); break;
        case 0x77: RRA<ZERO_PAGE_X>(); break;
        case 0x78: P |= FLAG_I; break;  // SEI
        case 0x79: ADC<ABSOLUTE_Y>(); break;
        case 0x7A: NOP<IMPLIED>(); break;
        case 0x7B: RRA<ABSOLUTE_Y>(); break;
        case 0x7C: NOP<ABSOLUTE_X>(); break;
        case 0x7D: ADC<ABSOLUTE_X>(); break;
        case 0x7E: ROR<ABSOLUTE_X>(); break;
        case 0x7F: RRA<ABSOLUTE_X>(); break;
        // 8x
        case 0x80: NOP<IMMEDIATE>(); break;
        case 0x81: STA<INDEXED_INDIRECT>(); break;
        case 0x82: NOP<IMMEDIATE>(); break;
        case 0x83: SAX<INDEXED_INDIRECT>(); break;
        case 0x84: STY<ZERO_PAGE>(); break;
        case 0x85: STA<ZERO_PAGE>(); break;
        case 0x86: STX<ZERO_PAGE>(); break;
        case 0x87: SAX<ZERO_PAGE>(); break;
        // Y is 8 bits wide and wraps from 0x00 to 0xFF. The step and the flags are done in place
        // because there is no operand to resolve.
        case 0x88: setZN(--Y); break;  // DEY
        case 0x89: NOP<IMMEDIATE>(); break;
        case 0x8A: setZN(A = X); break;  // TXA
        case 0x8B: ANE<IMMEDIATE>(); break;
        case 0x8C: STY<ABSOLUTE>(); break;
        case 0x8D: STA<ABSOLUTE>(); break;
        case 0x8E: STX<ABSOLUTE>(); break;
        case 0x8F: SAX<ABSOLUTE>(); break;
        // 9x
        case 0x90: branch(!(P & FLAG_C)); break;  // BCC
        case 0x91: STA<INDIRECT_INDEXED>(); break;
        case 0x92: JAM(); break;
        case 0x93: SHA<INDIRECT_INDEXED>(); break;
        case 0x94: STY<ZERO_PAGE_X>(); break;
        case 0x95: STA<ZERO_PAGE_X>(); break;
        // X is the data here, so Y is the index; SAX, LDX and LAX use Y in their indexed forms for
        // the same reason.
        case 0x96: STX<ZERO_PAGE_Y>(); break;
        case 0x97: SAX<ZERO_PAGE_Y>(); break;
        case 0x98: setZN(A = Y); break;  // TYA
        case 0x99: STA<ABSOLUTE_Y>(); break;
        // No flags change, unlike in the other register transfers, TSX among them.
        case 0x9A: SP = X; break;  // TXS
        case 0x9B: TAS<ABSOLUTE_Y>(); break;
        case 0x9C: SHY<ABSOLUTE_X>(); break;
        case 0x9D: STA<ABSOLUTE_X>(); break;
        case 0x9E: SHX<ABSOLUTE_Y>(); break;
        case 0x9F: SHA<ABSOLUTE_Y>(); break;
        // Ax
        case 0xA0: LDY<IMMEDIATE>(); break;
        case 0xA1: LDA<INDEXED_INDIRECT>(); break;
        case 0xA2: LDX<IMMEDIATE>(); break;
        case 0xA3: LAX<INDEXED_INDIRECT>(); break;
        case 0xA4: LDY<ZERO_PAGE>(); break;
        case 0xA5: LDA<ZERO_PAGE>(); break;
        case 0xA6: LDX<ZERO_PAGE>(); break;
        case 0xA7: LAX<ZERO_PAGE>(); break;
        case 0xA8: setZN(Y = A); break;  // TAY
        case 0xA9: LDA<IMMEDIATE>(); break;
        case 0xAA: setZN(X = A); break;  // TAX
        case 0xAB: LXA<IMMEDIATE>(); break;
        case 0xAC: LDY<ABSOLUTE>(); break;
        case 0xAD: LDA<ABSOLUTE>(); break;
        case 0xAE: LDX<ABSOLUTE>(); break;
        case 0xAF: LAX<ABSOLUTE>(); break;
        // Bx
        case 0xB0: branch(P & FLAG_C); break;  // BCS
        case 0xB1: LDA<INDIRECT_INDEXED>(); break;
        case 0xB2: JAM(); break;
        case 0xB3: LAX<INDIRECT_INDEXED>(); break;
        case 0xB4: LDY<ZERO_PAGE_X>(); break;
        case 0xB5: LDA<ZERO_PAGE_X>(); break;
        case 0xB6: LDX<ZERO_PAGE_Y>(); break;
        case 0xB7: LAX<ZERO_PAGE_Y>(); break;
        case 0xB8: P &= ~FLAG_V; break;  // CLV
        case 0xB9: LDA<ABSOLUTE_Y>(); break;
        case 0xBA: setZN(X = SP); break;  // TSX
        case 0xBB: LAS<ABSOLUTE_Y>(); break;
        case 0xBC: LDY<ABSOLUTE_X>(); break;
        case 0xBD: LDA<ABSOLUTE_X>(); break;
        case 0xBE: LDX<ABSOLUTE_Y>(); break;
        case 0xBF: LAX<ABSOLUTE_Y>(); break;
        // Cx
        case 0xC0: CPY<IMMEDIATE>(); break;
        case 0xC1: CMP<INDEXED_INDIRECT>(); break;
        case 0xC2: NOP<IMMEDIATE>(); break;
        case 0xC3: DCP<INDEXED_INDIRECT>(); break;
        case 0xC4: CPY<ZERO_PAGE>(); break;
        case 0xC5: CMP<ZERO_PAGE>(); break;
        case 0xC6: DEC<ZERO_PAGE>(); break;
        case 0xC7: DCP<ZERO_PAGE>(); break;
        case 0xC8: setZN(++Y); break;  // INY
        case 0xC9: CMP<IMMEDIATE>(); break;
        case 0xCA: setZN(--X); break;  // DEX
        case 0xCB: SBX<IMMEDIATE>(); break;
        case 0xCC: CPY<ABSOLUTE>(); break;
        case 0xCD: CMP<ABSOLUTE>(); break;
        case 0xCE: DEC<ABSOLUTE>(); break;
        case 0xCF: DCP<ABSOLUTE>(); break;
        // Dx
        case 0xD0: branch(!(P & FLAG_Z)); break;  // BNE
        case 0xD1: CMP<INDIRECT_INDEXED>(); break;
        case 0xD2: JAM(); break;
        case 0xD3: DCP<INDIRECT_INDEXED>(); break;
        case 0xD4: NOP<ZERO_PAGE_X>(); break;
        case 0xD5: CMP<ZERO_PAGE_X>(); break;
        case 0xD6: DEC<ZERO_PAGE_X>(); break;
        case 0xD7: DCP<ZERO_PAGE_X>(); break;
        // D is kept so that programs can set it and see it in a pushed status byte;
        // addToAccumulator() does not look at it.
        case 0xD8: P &= ~FLAG_D; break;  // CLD
        case 0xD9: CMP<ABSOLUTE_Y>(); break;
        case 0xDA: NOP<IMPLIED>(); break;
        case 0xDB: DCP<ABSOLUTE_Y>(); break;
        case 0xDC: NOP<ABSOLUTE_X>(); break;
        case 0xDD: CMP<ABSOLUTE_X>(); break;
        case 0xDE: DEC<ABSOLUTE_X>(); break;
        case 0xDF: DCP<ABSOLUTE_X>(); break;
        // Ex
        case 0xE0: CPX<IMMEDIATE>(); break;
        case 0xE1: SBC<INDEXED_INDIRECT>(); break;
        case 0xE2: NOP<IMMEDIATE>(); break;
        case 0xE3: ISC<INDEXED_INDIRECT>(); break;
        case 0xE4: CPX<ZERO_PAGE>(); break;
        case 0xE5: SBC<ZERO_PAGE>(); break;
        case 0xE6: INC<ZERO_PAGE>(); break;
        case 0xE7: ISC<ZERO_PAGE>(); break;
        case 0xE8: setZN(++X); break;  // INX
        case 0xE9: SBC<IMMEDIATE>(); break;
        case 0xEA: NOP<IMPLIED>(); break;
        case 0xEB: SBC<IMMEDIATE>(); break;  // USBC: the same as 0xE9
        case 0xEC: CPX<ABSOLUTE>(); break;
        case 0xED: SBC<ABSOLUTE>(); break;
        case 0xEE: INC<ABSOLUTE>(); break;
        case 0xEF: ISC<ABSOLUTE>(); break;
        // Fx
        case 0xF0: branch(P & FLAG_Z); break;  // BEQ
        case 0xF1: SBC<INDIRECT_INDEXED>(); break;
        case 0xF2: JAM(); break;
        case 0xF3: ISC<INDIRECT_INDEXED>(); break;
        case 0xF4: NOP<ZERO_PAGE_X>(); break;
        case 0xF5: SBC<ZERO_PAGE_X>(); break;
        case 0xF6: INC<ZERO_PAGE_X>(); break;
        case 0xF7: ISC<ZERO_PAGE_X>(); break;
        case 0xF8: P |= FLAG_D; break;  // SED
        case 0xF9: SBC<ABSOLUTE_Y>(); break;
        case 0xFA: NOP<IMPLIED>(); break;
        case 0xFB: ISC<ABSOLUTE_Y>(); break;
        case 0xFC: NOP<ABSOLUTE_X>(); break;
        case 0xFD: SBC<ABSOLUTE_X>(); break;
        case 0xFE: INC<ABSOLUTE_X>(); break;
        case 0xFF: ISC<ABSOLUTE_X>(); break;
    }
}
