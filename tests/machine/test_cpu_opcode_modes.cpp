// The addressing mode table that the trace log uses (CPU::OPCODE_ADDRESSING_MAP)
// against what each opcode really does when dispatched.
//
// Every opcode is run once from a fixed machine state in which each
// addressing mode leads to its own address. What the instruction did shows
// its mode:
//  - how far PC moved (the length), or where it jumped to;
//  - which of the modes' addresses it read or wrote. A read shows as an
//    outcome that changes when the byte there is changed; a write as a byte
//    that ends up other than it started;
//  - whether it took the extra cycle of a page crossing, which only
//    absolute,X and (indirect),Y cross here;
//  - for one-byte instructions, whether they work on A (accumulator mode).
// An entry is accepted when all of that fits the table's mode. A wrong entry
// is caught whatever it is, except for the NOPs with an operand: they skip
// it without reading memory (the chip's dummy reads are not modelled), so
// any operand mode of their length fits them unless the page-crossing cycle
// tells (NOP abs,X pays it).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "cpu/CPU.h"
#include "ppu/PPU.h"

namespace {

// Fixed contents over the whole cartridge space, so that code and vectors
// can go anywhere above $4020; writes are recorded instead of stored.
class FlatBoard : public Mapper {
public:
    explicit FlatBoard(Cart* cart) : Mapper(cart, 0) {}
    uint8_t read(uint16_t address) override { return memory[address]; }
    void write(uint16_t address, uint8_t value) override { writes.emplace_back(address, value); }
    uint8_t readChr(uint16_t) override { return 0; }
    void writeChr(uint16_t, uint8_t) override {}
    int mirrorNametable(int table) const override { return table; }
    void reset() override {}

    uint8_t memory[0x10000] = {};
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

// The machine state every opcode starts from. Every address an operand or a
// pointer can come from is in RAM; the board holds the code and the vectors.
constexpr uint16_t codeAt = 0x9000;
constexpr uint8_t operandLow = 0xF0;
constexpr uint8_t operandHigh = 0x06;
// X carries absolute,X into the next page and Y keeps absolute,Y in its own,
// so that a page-crossing cycle tells the two apart. SHY/SHX/SHA/TAS replace
// the high address byte by (value & (high + 1)) when they cross: Y's low
// bits 111 and bit 2 of A & X make that the crossed-into page, so they still
// store where their mode points.
constexpr uint8_t startA = 0x5C;
constexpr uint8_t otherA = 0x81;  // for telling accumulator mode
constexpr uint8_t startX = 0x24;
constexpr uint8_t startY = 0x0F;
constexpr uint8_t startSP = 0xFB;  // what RTI pulls stays inside page 1
// Every branch is taken under one of these: N, V, Z and C all clear, all set.
constexpr uint8_t flagsClear = CPU::FLAG_U | CPU::FLAG_I;
constexpr uint8_t flagsSet = 0xE7;

constexpr uint16_t indexedIndirectPointer = static_cast<uint8_t>(operandLow + startX);  // $14
constexpr uint16_t indexedIndirectTarget = 0x0345;
constexpr uint16_t indirectIndexedBase = 0x03FC;  // + Y crosses into $04xx
constexpr uint16_t jumpPointer = operandHigh << 8 | operandLow;
constexpr uint16_t indirectJumpTarget = 0xC0DE;
constexpr uint16_t brkVectorTarget = 0xB000;
// The stack above SP: a status byte and return addresses for RTS and RTI.
constexpr uint8_t stackBytes[3] = {0x34, 0x12, 0xB2};
constexpr uint16_t rtsTarget = 0x1235;  // $1234 + 1
constexpr uint16_t rtiTarget = 0xB212;

struct ModeFacts {
    AddressingMode mode;
    const char* name;
    int length;
    uint16_t address;                // where the operand is, for the modes that address memory
    std::set<uint16_t> pointer;      // bytes the mode reads to find the address
    std::set<uint16_t> jumpTargets;  // where an instruction of the mode may send PC
    bool crossesPage;
};

const std::vector<ModeFacts>& modeFacts() {
    static const std::vector<ModeFacts> facts = {
        {IMPLIED, "IMPLIED", 1, 0, {}, {brkVectorTarget, rtsTarget, rtiTarget}, false},
        {ACCUMULATOR, "ACCUMULATOR", 1, 0, {}, {}, false},
        {IMMEDIATE, "IMMEDIATE", 2, 0, {}, {}, false},
        {ZERO_PAGE, "ZERO_PAGE", 2, operandLow, {}, {}, false},
        {ZERO_PAGE_X, "ZERO_PAGE_X", 2, static_cast<uint8_t>(operandLow + startX), {}, {}, false},
        {ZERO_PAGE_Y, "ZERO_PAGE_Y", 2, static_cast<uint8_t>(operandLow + startY), {}, {}, false},
        {RELATIVE, "RELATIVE", 2, 0, {}, {static_cast<uint16_t>(codeAt + 2 + static_cast<int8_t>(operandLow))}, false},
        {ABSOLUTE, "ABSOLUTE", 3, jumpPointer, {}, {jumpPointer}, false},
        {ABSOLUTE_X, "ABSOLUTE_X", 3, static_cast<uint16_t>(jumpPointer + startX), {}, {}, true},
        {ABSOLUTE_Y, "ABSOLUTE_Y", 3, static_cast<uint16_t>(jumpPointer + startY), {}, {}, false},
        {INDIRECT, "INDIRECT", 3, 0, {jumpPointer, jumpPointer + 1}, {indirectJumpTarget}, false},
        {INDEXED_INDIRECT, "INDEXED_INDIRECT", 2, indexedIndirectTarget,
         {indexedIndirectPointer, indexedIndirectPointer + 1}, {}, false},
        {INDIRECT_INDEXED, "INDIRECT_INDEXED", 2, static_cast<uint16_t>(indirectIndexedBase + startY),
         {operandLow, operandLow + 1}, {}, true},
    };
    return facts;
}

const ModeFacts& factsOf(AddressingMode mode) {
    for (const ModeFacts& f : modeFacts())
        if (f.mode == mode) return f;
    static const ModeFacts none{IMPLIED, "?", 0, 0, {}, {}, false};
    return none;
}

// The addresses that some mode reads or writes as its operand.
std::vector<uint16_t> operandAddresses() {
    std::vector<uint16_t> addresses;
    for (const ModeFacts& f : modeFacts())
        if (f.address != 0) addresses.push_back(f.address);
    return addresses;
}

struct State {
    std::array<uint8_t, 0x800> ram{};
    uint8_t opcode = 0;
    uint8_t A = startA, X = startX, Y = startY, SP = startSP, P = flagsClear;
    uint16_t PC = codeAt;
    int cycles = 0;  // taken by the step
    bool jammed = false;
    std::vector<std::pair<uint16_t, uint8_t>> boardWrites;

    bool operator==(const State& o) const {
        return ram == o.ram && A == o.A && X == o.X && Y == o.Y && SP == o.SP && P == o.P && PC == o.PC &&
               cycles == o.cycles && jammed == o.jammed && boardWrites == o.boardWrites;
    }
    bool operator!=(const State& o) const { return !(*this == o); }
};

State startState(uint8_t opcode, uint8_t flags) {
    State s;
    s.opcode = opcode;
    s.P = flags;
    auto& m = s.ram;
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + 0x21);
    m[indexedIndirectPointer] = indexedIndirectTarget & 0xFF;
    m[indexedIndirectPointer + 1] = indexedIndirectTarget >> 8;
    m[operandLow] = indirectIndexedBase & 0xFF;
    m[operandLow + 1] = indirectIndexedBase >> 8;
    m[jumpPointer] = indirectJumpTarget & 0xFF;
    m[jumpPointer + 1] = indirectJumpTarget >> 8;
    for (int i = 0; i < 3; ++i) m[0x0100 + startSP + 1 + i] = stackBytes[i];
    return s;
}

// One CPU step from a given state.
class Rig {
public:
    Rig() {
        auto flat = std::make_unique<FlatBoard>(&cart);
        board = flat.get();
        cart.mapper = std::move(flat);
        for (size_t i = 0; i < sizeof board->memory; ++i) board->memory[i] = static_cast<uint8_t>(i * 5 + 0x3B);
        board->memory[codeAt + 1] = operandLow;
        board->memory[codeAt + 2] = operandHigh;
        board->memory[0xFFFE] = brkVectorTarget & 0xFF;
        board->memory[0xFFFF] = brkVectorTarget >> 8;
        bus.connectCart(&cart);
        bus.connectPPU(&ppu);  // never addressed, but present as in a machine
        cpu.connectBus(&bus);
        cpu.idleSkip = false;
    }

    State step(const State& in) {
        std::memcpy(bus.ram, in.ram.data(), sizeof bus.ram);
        board->memory[codeAt] = in.opcode;
        board->writes.clear();
        cpu.A = in.A;
        cpu.X = in.X;
        cpu.Y = in.Y;
        cpu.SP = in.SP;
        cpu.P = in.P;
        cpu.PC = in.PC;
        cpu.jammed = false;
        cpu.irqLine = false;
        cpu.irqDelay = false;
        State out;
        out.opcode = in.opcode;
        out.cycles = cpu.clock();
        std::memcpy(out.ram.data(), bus.ram, sizeof bus.ram);
        out.boardWrites = board->writes;
        out.A = cpu.A;
        out.X = cpu.X;
        out.Y = cpu.Y;
        out.SP = cpu.SP;
        out.P = cpu.P;
        out.PC = cpu.PC;
        out.jammed = cpu.jammed;
        return out;
    }

private:
    Cart cart{""};
    FlatBoard* board = nullptr;
    Bus bus;
    PPU ppu;
    CPU cpu;
};

// Whether the step from `start` reads or writes `address`.
bool touches(Rig& rig, const State& start, const State& result, uint16_t address) {
    if (result.ram[address] != start.ram[address]) return true;
    for (uint8_t probe : {0x00, 0xFF, 0x55, 0xAA}) {
        State changed = start;
        changed.ram[address] = probe;
        State after = rig.step(changed);
        if (after.ram[address] != probe) return true;
        after.ram[address] = result.ram[address];
        if (after != result) return true;
    }
    return false;
}

std::string hex(unsigned value, int digits = 4) {
    char text[8];
    std::snprintf(text, sizeof text, "$%0*X", digits, value);
    return text;
}

// What in the opcode's behaviour contradicts `mode`; empty when it all fits.
std::vector<std::string> contradictions(Rig& rig, uint8_t opcode, AddressingMode mode) {
    const ModeFacts& facts = factsOf(mode);
    const bool memoryMode = facts.address != 0;
    const bool operandOnlyNop = std::string(CPU::OPCODE_MNEMONIC_MAP[opcode]) == "NOP";
    std::vector<std::string> found;
    bool jumped = false;

    for (uint8_t flags : {flagsClear, flagsSet}) {
        const State start = startState(opcode, flags);
        const State result = rig.step(start);
        const std::string when = flags == flagsClear ? " (flags clear)" : " (flags set)";

        // Length, or a jump where the mode can send PC.
        const bool fellThrough = result.PC == codeAt + facts.length;
        if (facts.jumpTargets.count(result.PC)) jumped = true;
        if (!fellThrough && !facts.jumpTargets.count(result.PC))
            found.push_back("PC went to " + hex(result.PC) + when);

        // The operand addresses: only the mode's own, or its pointer.
        for (uint16_t address : operandAddresses()) {
            if (!touches(rig, start, result, address)) continue;
            if (address != facts.address && !facts.pointer.count(address))
                found.push_back("touched " + hex(address) + when);
        }
        if (memoryMode && fellThrough && !operandOnlyNop && !touches(rig, start, result, facts.address))
            found.push_back("did not touch " + hex(facts.address) + when);

        // The page-crossing cycle (a taken branch pays its own).
        const int extra = result.cycles - CPU::OPCODE_CYCLES_MAP[opcode];
        if (mode != RELATIVE && extra != 0 && !(extra == 1 && facts.crossesPage))
            found.push_back(std::to_string(extra) + " extra cycles" + when);

        // Accumulator mode: A is the operand and the result.
        if (facts.length == 1) {
            State other = start;
            other.A = otherA;
            const uint8_t fromOther = rig.step(other).A;
            const bool worksOnA = result.A != fromOther && (result.A != startA || fromOther != otherA);
            if (worksOnA != (mode == ACCUMULATOR))
                found.push_back(std::string(worksOnA ? "works on A" : "does not work on A") + when);
        }
    }
    // Only branches are relative and only JMP is indirect: an entry naming
    // either must send PC to the mode's target.
    if ((mode == RELATIVE || mode == INDIRECT) && !jumped) found.push_back("never jumped");
    return found;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

}  // namespace

TEST(CpuOpcodeModes, TableAgreesWithWhatEveryOpcodeDoes) {
    for (uint16_t address : operandAddresses()) ASSERT_LT(address, 0x800) << "the state keeps RAM only";
    Rig rig;
    for (int opcode = 0; opcode < 256; ++opcode) {
        const AddressingMode mode = CPU::OPCODE_ADDRESSING_MAP[opcode];
        EXPECT_EQ(joined(contradictions(rig, static_cast<uint8_t>(opcode), mode)), "")
            << "opcode " << hex(opcode, 2) << " " << CPU::OPCODE_MNEMONIC_MAP[opcode] << " listed as "
            << factsOf(mode).name;
    }
}

// The check above is only worth something if a wrong entry fails it: every
// other mode is tried for every opcode, and only the NOPs named in the file
// comment may pass with a mode that is not theirs.
TEST(CpuOpcodeModes, EveryWrongEntryIsCaughtButForOperandNops) {
    Rig rig;
    const auto operandMode = [](const ModeFacts& f) { return f.mode == IMMEDIATE || f.address != 0; };
    for (int opcode = 0; opcode < 256; ++opcode) {
        const AddressingMode listed = CPU::OPCODE_ADDRESSING_MAP[opcode];
        const bool operandNop =
            std::string(CPU::OPCODE_MNEMONIC_MAP[opcode]) == "NOP" && operandMode(factsOf(listed));
        for (const ModeFacts& wrong : modeFacts()) {
            if (wrong.mode == listed) continue;
            if (!contradictions(rig, static_cast<uint8_t>(opcode), wrong.mode).empty()) continue;
            const bool lookAlike = operandNop && operandMode(wrong) && wrong.length == factsOf(listed).length;
            EXPECT_TRUE(lookAlike) << "opcode " << hex(opcode, 2) << " " << CPU::OPCODE_MNEMONIC_MAP[opcode]
                                      << " would pass as " << wrong.name << " (listed as " << factsOf(listed).name
                                      << ")";
        }
    }
}
