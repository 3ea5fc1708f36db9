/*
 * Runs the CPU one instruction at a time and compares registers, flags, memory, cycle counts and
 * the trace log with values worked out beforehand. Machine wires a CPU to a bus, PPU, APU and
 * cartridge and powers it on; a test then loads code into RAM, sets registers and calls clock(),
 * which returns the cycles of that step. The table-driven instruction tests build a new Machine
 * for each case, so no state carries over. A test that sets PC itself must do so after its last
 * load, because load moves it. The trace tests also change the working directory, as the log has a
 * fixed relative name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "RomImage.h"
#include "apu/APU.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "cpu/CPU.h"
#include "ppu/PPU.h"

namespace {

// Page 2 keeps the code clear of the zero page and the stack. All three addresses lie below $0800,
// so the RAM mirroring in poke leaves them where they are.
constexpr uint16_t codeAt = 0x0200;
constexpr uint16_t irqHandler = 0x0600;
constexpr uint16_t nmiHandler = 0x0700;

// NROM with SEI, CLD, LDA #$10, JMP $8000 at the reset vector; the NMI and
// IRQ vectors point into RAM so a test can write its handlers there.
RomImage::Layout romLayout() {
    RomImage::Layout layout;
    // The JMP goes back to $8000, so a CPU left running from reset loops here.
    const uint8_t program[] = {0x78, 0xD8, 0xA9, 0x10, 0x4C, 0x00, 0x80};
    std::copy(std::begin(program), std::end(program), layout.prg.begin());
    // NMI, reset and IRQ vectors in that order, low byte first: 00 07, 00 80, 00 06. They fill the
    // last six bytes of PRG, which the CPU sees at $FFFA-$FFFF.
    const uint8_t vectors[] = {nmiHandler & 0xFF, nmiHandler >> 8, 0x00, 0x80, irqHandler & 0xFF, irqHandler >> 8};
    std::copy(std::begin(vectors), std::end(vectors), layout.prg.end() - 6);
    return layout;
}

using Pokes = std::vector<std::pair<uint16_t, uint8_t>>;

// A powered-on machine; code goes into RAM and PC is set to it.
struct Machine {
    // Members are built in this order, and cart opens the file that rom provides, so rom has to
    // come first.
    RomImage rom{romLayout()};
    Cart cart{rom.path()};
    Bus bus;
    PPU ppu;
    APU apu;
    CPU cpu;

    // The parts hold pointers to one another, so a copied Machine would still point into the one
    // it was copied from. powerOn comes last because it fetches the reset vector through the bus
    // and cartridge.
    Machine() {
        bus.connectCart(&cart);
        bus.connectPPU(&ppu);
        bus.connectAPU(&apu);
        bus.connectIrqLine(&cpu.irqLine);
        ppu.connectCart(&cart);
        ppu.connectCPU(&cpu);
        apu.connectBus(&bus);
        cpu.connectBus(&bus);
        cpu.powerOn();
    }

    // PC ends at the start of this block. A test that loads a handler as well must load the code
    // to run last, or set PC again.
    void load(uint16_t at, const std::vector<uint8_t>& code) {
        for (size_t i = 0; i < code.size(); ++i) poke(static_cast<uint16_t>(at + i), code[i]);
        cpu.PC = at;
    }
    // Writes RAM directly, without a bus access or cycles. The mask folds mirrors: $1235 lands in
    // ram[0x235].
    void poke(uint16_t address, uint8_t value) { bus.ram[address & 0x7FF] = value; }
    void poke(const Pokes& pokes) {
        for (const auto& p : pokes) poke(p.first, p.second);
    }
    uint8_t peek(uint16_t address) const { return bus.ram[address & 0x7FF]; }
};

// ---- opcode tables ----

TEST(CpuTables, EqualMnemonicsShareOneString) {
    // One set compares addresses, the other text. Two copies of the same mnemonic would make the
    // pointer set the larger one.
    std::set<const char*> pointers;
    std::set<std::string> names;
    for (const char* name : CPU::OPCODE_MNEMONIC_MAP) {
        pointers.insert(name);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 77u);
    EXPECT_EQ(pointers.size(), names.size());
    EXPECT_STREQ(CPU::OPCODE_MNEMONIC_MAP[0xEB], "USB");
}

// ---- addressing modes ----

TEST(CpuAddressing, EffectiveAddressesAndTheirWraps) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t x, y;
        Pokes pokes;  // 0x5A marks the right byte, 0xD0 the one a wrong wrap would read
        int cycles;
    };
    // Worked wraps: zp,X with $10 + $F5 = $105 must read $05. abs,Y with $FFF0 + $20 = $10010 must
    // read $0010, and pays the fifth cycle for leaving its page. A (zp),Y pointer at $FF takes its
    // low byte $34 from $FF and its high byte $03 from $00, so it reads $0334 + 2 = $0336; taking
    // the high byte from $0100 would lead to $0436, where 0xD0 waits.
    const Case cases[] = {
        {"LDA #imm", {0xA9, 0x5A}, 0, 0, {}, 2},
        {"LDA zp", {0xA5, 0x33}, 0, 0, {{0x0033, 0x5A}}, 3},
        {"LDA abs", {0xAD, 0x00, 0x04}, 0, 0, {{0x0400, 0x5A}}, 4},
        {"LDA zp,X stays in page 0", {0xB5, 0x10}, 0xF5, 0, {{0x0005, 0x5A}, {0x0105, 0xD0}}, 4},
        {"LAX zp,Y stays in page 0", {0xB7, 0x10}, 0, 0xF5, {{0x0005, 0x5A}, {0x0105, 0xD0}}, 4},
        {"LDA abs,Y same page", {0xB9, 0x34, 0x12}, 0, 0x01, {{0x1235, 0x5A}}, 4},
        {"LDA abs,Y wraps the address space", {0xB9, 0xF0, 0xFF}, 0, 0x20, {{0x0010, 0x5A}}, 5},
        {"LDA abs,X crossing", {0xBD, 0xF0, 0x02}, 0x20, 0, {{0x0310, 0x5A}}, 5},
        {"LDA (zp,X)", {0xA1, 0x10}, 0x04, 0, {{0x0014, 0x50}, {0x0015, 0x03}, {0x0350, 0x5A}}, 6},
        {"LDA (zp,X) pointer at $FF", {0xA1, 0xFF}, 0, 0,
         {{0x00FF, 0x40}, {0x0000, 0x03}, {0x0100, 0x04}, {0x0340, 0x5A}, {0x0440, 0xD0}}, 6},
        {"LDA (zp,X) index wraps to $FF", {0xA1, 0x80}, 0x7F, 0,
         {{0x00FF, 0x40}, {0x0000, 0x03}, {0x0100, 0x04}, {0x0340, 0x5A}, {0x0440, 0xD0}}, 6},
        {"LDA (zp,X) index wraps past $FF", {0xA1, 0x90}, 0x80, 0,
         {{0x0010, 0x50}, {0x0011, 0x03}, {0x0350, 0x5A}, {0x0110, 0x60}, {0x0111, 0x03}, {0x0360, 0xD0}}, 6},
        {"LDA (zp),Y", {0xB1, 0x40}, 0, 0x02, {{0x0040, 0x30}, {0x0041, 0x03}, {0x0332, 0x5A}}, 5},
        {"LDA (zp),Y pointer at $FF", {0xB1, 0xFF}, 0, 0x02,
         {{0x00FF, 0x34}, {0x0000, 0x03}, {0x0100, 0x04}, {0x0336, 0x5A}, {0x0436, 0xD0}}, 5},
        {"LDA (zp),Y crossing", {0xB1, 0x40}, 0, 0x20, {{0x0040, 0xF0}, {0x0041, 0x03}, {0x0410, 0x5A}}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.load(codeAt, c.code);
        // Poking after the load leaves PC alone, so the run still starts at codeAt.
        m.poke(c.pokes);
        m.cpu.X = c.x;
        m.cpu.Y = c.y;
        EXPECT_EQ(m.cpu.clock(), c.cycles);
        EXPECT_EQ(m.cpu.A, 0x5A);
        // PC has to move by the full instruction length, whatever the addressing mode did with the
        // operand.
        EXPECT_EQ(m.cpu.PC, codeAt + c.code.size());
    }
}

TEST(CpuAddressing, JmpIndirectWrapsWithinThePointerPage) {
    struct Case {
        uint8_t pointerLow;
        uint16_t target;
    };
    // $10FE/$10FF/$1000/$1100 mirror $00FE/$00FF/$0000/$0100.
    for (const Case& c : {Case{0xFF, 0x1234}, Case{0xFE, 0x3478}}) {
        SCOPED_TRACE(c.pointerLow);
        Machine m;
        // A pointer at $10FF takes $34 from $10FF and $12 from $1000, giving $1234. Carrying into
        // $1100 would pick up $56 and jump to $5634. The pointer at $10FE is the ordinary case:
        // $78 and $34 give $3478.
        m.poke({{0x00FE, 0x78}, {0x00FF, 0x34}, {0x0000, 0x12}, {0x0100, 0x56}});
        m.load(codeAt, {0x6C, c.pointerLow, 0x10});
        EXPECT_EQ(m.cpu.clock(), 5);
        EXPECT_EQ(m.cpu.PC, c.target);
    }
}

// ---- arithmetic, compare, shifts ----

TEST(CpuArithmetic, AdderFlags) {
    struct Case {
        uint8_t opcode, a, m;
        bool carry, decimal;
        uint8_t result, flags;  // flags: N V . . . . Z C
    };
    // V means the signed result does not fit: $50 + $50 = $A0 turns two positives into a negative,
    // so N and V are set (0xC0). $80 + $80 leaves $00 with V, Z and C (0x43). SBC uses C as "no
    // borrow": 5 - 3 with C clear gives 1, and C comes out set because nothing was borrowed.
    const Case cases[] = {
        {0x69, 0x7F, 0x01, false, false, 0x80, 0xC0},
        {0x69, 0xFF, 0x01, false, false, 0x00, 0x03},
        {0x69, 0x50, 0x50, false, false, 0xA0, 0xC0},
        {0x69, 0x80, 0x80, false, false, 0x00, 0x43},
        {0x69, 0x01, 0x01, true, false, 0x03, 0x00},
        {0x69, 0xFF, 0xFF, true, false, 0xFF, 0x81},
        {0x69, 0x09, 0x01, false, true, 0x0A, 0x00},  // D set: still binary
        {0xE9, 0x00, 0x01, true, false, 0xFF, 0x80},
        {0xE9, 0x80, 0x01, true, false, 0x7F, 0x41},
        {0xE9, 0x05, 0x03, false, false, 0x01, 0x01},  // borrow in
        {0xE9, 0x05, 0x05, true, false, 0x00, 0x03},
        {0xEB, 0x00, 0x01, true, false, 0xFF, 0x80},  // the unofficial SBC twin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "op " << int(c.opcode) << " a " << int(c.a) << " m "
                                        << int(c.m) << " c " << c.carry);
        Machine m;
        m.load(codeAt, {c.opcode, c.m});
        m.cpu.A = c.a;
        const uint8_t base = 0x24 | (c.decimal ? 0x08 : 0);
        m.cpu.P = base | (c.carry ? 0x01 : 0);
        EXPECT_EQ(m.cpu.clock(), 2);
        EXPECT_EQ(m.cpu.A, c.result);
        EXPECT_EQ(m.cpu.P, base | c.flags);
    }
}

TEST(CpuArithmetic, CompareFlagsLeaveVAlone) {
    struct Case {
        uint8_t opcode, a, x, y, m, flags;  // flags: N . . . . . Z C
    };
    // The flags are those of the 8-bit difference, with C set when the register is not below the
    // operand. $80 against $00 leaves $80, so N and C (0x81); 1 against $FF leaves $02 with a
    // borrow, so none of the three.
    const Case cases[] = {
        {0xC9, 0x10, 0, 0, 0x20, 0x80}, {0xC9, 0x20, 0, 0, 0x20, 0x03}, {0xC9, 0x20, 0, 0, 0x10, 0x01},
        {0xC9, 0x80, 0, 0, 0x00, 0x81}, {0xC9, 0x01, 0, 0, 0xFF, 0x00},  // unsigned: 1 < 255
        {0xE0, 0, 0x05, 0, 0x05, 0x03}, {0xE0, 0, 0x05, 0, 0x06, 0x80}, {0xC0, 0, 0, 0x04, 0x05, 0x80},
        {0xC0, 0, 0, 0x06, 0x05, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "op " << int(c.opcode) << " m " << int(c.m));
        Machine m;
        m.load(codeAt, {c.opcode, c.m});
        m.cpu.A = c.a;
        m.cpu.X = c.x;
        m.cpu.Y = c.y;
        // V is set going in, so a compare that cleared it would fail.
        m.cpu.P = 0x64;
        EXPECT_EQ(m.cpu.clock(), 2);
        EXPECT_EQ(m.cpu.P, 0x64 | c.flags);
    }
}

TEST(CpuArithmetic, ShiftsRotatesAndIncrements) {
    struct Case {
        const char* name;
        uint8_t opcode;  // the memory forms work on $0010
        uint8_t in;
        bool carry;
        uint8_t out, flags;  // flags: N . . . . . Z C
        int cycles;
    };
    // The rotates bring the old C in at one end and send the lost bit out to C: ROL of $80 with C
    // set gives $01 and C again. INC and DEC have no say over C, so INC of $FF gives $00 with Z
    // beside the C that was there before (0x03).
    const Case cases[] = {
        {"ASL A", 0x0A, 0x80, false, 0x00, 0x03, 2}, {"ASL A ignores C", 0x0A, 0x41, true, 0x82, 0x80, 2},
        {"LSR A", 0x4A, 0x01, false, 0x00, 0x03, 2}, {"LSR A ignores C", 0x4A, 0x80, true, 0x40, 0x00, 2},
        {"ROL A", 0x2A, 0x80, true, 0x01, 0x01, 2},  {"ROL A into N", 0x2A, 0x40, false, 0x80, 0x80, 2},
        {"ROR A", 0x6A, 0x00, true, 0x80, 0x80, 2},  {"ROR A to zero", 0x6A, 0x01, false, 0x00, 0x03, 2},
        {"ASL zp", 0x06, 0xC0, false, 0x80, 0x81, 5}, {"LSR zp", 0x46, 0x03, false, 0x01, 0x01, 5},
        {"ROL zp", 0x26, 0x7F, true, 0xFF, 0x80, 5},  {"ROR zp", 0x66, 0xFE, false, 0x7F, 0x00, 5},
        {"INC zp keeps C", 0xE6, 0xFF, true, 0x00, 0x03, 5}, {"DEC zp", 0xC6, 0x01, false, 0x00, 0x02, 5},
        {"DEC zp wraps", 0xC6, 0x00, false, 0xFF, 0x80, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        // The accumulator forms here end in A and the zero page forms in 6.
        const bool accumulator = (c.opcode & 0x0F) == 0x0A;
        // The accumulator forms are one byte long, so for them $10 is just the next opcode, which
        // is not reached.
        m.load(codeAt, {c.opcode, 0x10});
        // The place the instruction should leave alone holds 0xD0, and is checked for it
        // afterwards.
        m.poke(0x0010, accumulator ? 0xD0 : c.in);
        m.cpu.A = accumulator ? c.in : 0xD0;
        m.cpu.P = 0x64 | (c.carry ? 0x01 : 0);  // V set: none of these touch it
        EXPECT_EQ(m.cpu.clock(), c.cycles);
        EXPECT_EQ(accumulator ? m.cpu.A : m.peek(0x0010), c.out);
        EXPECT_EQ(accumulator ? m.peek(0x0010) : m.cpu.A, 0xD0);
        EXPECT_EQ(m.cpu.P, 0x64 | c.flags);
    }
}

TEST(CpuInstructions, BitTakesNAndVFromMemory) {
    Machine m;
    m.poke(0x0010, 0xC0);
    // The first BIT ANDs $C0 with 0, so Z is set, while N and V copy bits 7 and 6 of memory. The
    // second reads $01 with A at $FF and must clear all three again.
    m.load(codeAt, {0x24, 0x10, 0x24, 0x11});
    m.poke(0x0011, 0x01);
    m.cpu.A = 0x00;
    m.cpu.P = 0x24;
    EXPECT_EQ(m.cpu.clock(), 3);
    EXPECT_EQ(m.cpu.P, 0x24 | 0xC2);
    m.cpu.A = 0xFF;
    m.cpu.clock();
    EXPECT_EQ(m.cpu.P, 0x24);
    EXPECT_EQ(m.cpu.A, 0xFF);
}

TEST(CpuInstructions, TransfersToSpDoNotSetFlagsButFromSpDo) {
    Machine m;
    m.load(codeAt, {0x9A, 0xBA});
    // Zero would raise Z if TXS touched the flags.
    m.cpu.X = 0x00;
    m.cpu.P = 0x24;
    m.cpu.clock();  // TXS
    EXPECT_EQ(m.cpu.SP, 0x00);
    EXPECT_EQ(m.cpu.P, 0x24);
    // Bit 7 set makes TSX raise N: 0x24 becomes 0xA4.
    m.cpu.SP = 0x80;
    m.cpu.clock();  // TSX
    EXPECT_EQ(m.cpu.X, 0x80);
    EXPECT_EQ(m.cpu.P, 0xA4);
}

// ---- stack and flow ----

TEST(CpuStack, PushAndPullWrapWithinPageOne) {
    Machine m;
    // A push stores first and then lowers SP, so from $00 it writes $0100 and wraps to $FF. A pull
    // raises SP first and so comes back to the same byte.
    m.cpu.SP = 0x00;
    m.cpu.push(0x42);
    EXPECT_EQ(m.peek(0x0100), 0x42);
    EXPECT_EQ(m.cpu.SP, 0xFF);
    EXPECT_EQ(m.cpu.pull(), 0x42);
    EXPECT_EQ(m.cpu.SP, 0x00);
}

TEST(CpuStack, JsrPushesItsLastByteAndRtsReturnsPastIt) {
    Machine m;
    m.load(0x0400, {0x60});
    // Loaded second so that PC ends on the JSR rather than on the RTS.
    m.load(0x0300, {0x20, 0x00, 0x04});
    EXPECT_EQ(m.cpu.clock(), 6);
    EXPECT_EQ(m.cpu.PC, 0x0400);
    // The return address pushed is $0302, the last byte of the JSR, high byte first. RTS adds one
    // and lands on $0303.
    EXPECT_EQ(m.peek(0x01FD), 0x03);
    EXPECT_EQ(m.peek(0x01FC), 0x02);
    EXPECT_EQ(m.cpu.SP, 0xFB);
    EXPECT_EQ(m.cpu.clock(), 6);
    EXPECT_EQ(m.cpu.PC, 0x0303);
    EXPECT_EQ(m.cpu.SP, 0xFD);
}

TEST(CpuStack, PhpSetsBInTheCopyOnlyAndPlpDropsIt) {
    Machine m;
    m.load(codeAt, {0x08, 0x28, 0x28});
    // Every flag but B is set, so the pushed copy reads 0xFF and the register after the pull is
    // 0xEF again.
    m.cpu.P = 0xEF;
    EXPECT_EQ(m.cpu.clock(), 3);
    EXPECT_EQ(m.peek(0x01FD), 0xFF);
    EXPECT_EQ(m.cpu.clock(), 4);
    EXPECT_EQ(m.cpu.P, 0xEF);
    m.poke(0x01FD, 0x10);  // bit 4 set, bit 5 clear
    // A pull raises SP before it reads, so $FC makes the next PLP take the byte at $01FD.
    m.cpu.SP = 0xFC;
    m.cpu.clock();
    EXPECT_EQ(m.cpu.P, 0x20);
}

TEST(CpuBranches, TakenNotTakenAndPageCrossingCosts) {
    struct Case {
        uint8_t opcode, flag;
        bool takenWhenSet;
    };
    // Each flag appears twice, once for the branch taken when it is clear and once for the one
    // taken when it is set.
    const Case cases[] = {{0x10, 0x80, false}, {0x30, 0x80, true}, {0x50, 0x40, false}, {0x70, 0x40, true},
                          {0x90, 0x01, false}, {0xB0, 0x01, true}, {0xD0, 0x02, false}, {0xF0, 0x02, true}};
    struct Layout {
        uint16_t at;
        uint8_t offset;
        uint16_t target;
        int takenCycles;
    };
    // The target is the address after the branch plus the signed offset, and the fourth cycle is
    // due when those two are in different pages. $02FB + 2 = $02FD, plus $10 is $030D: crossed.
    // $0280 + 2 - $80 = $0202 stays in page 2 even at the longest reach back.
    const Layout layouts[] = {
        {0x0200, 0x04, 0x0206, 3},  // forward, same page
        {0x02FB, 0x10, 0x030D, 4},  // forward into the next page
        {0x0300, 0xFC, 0x02FE, 4},  // backward into the previous page
        {0x0280, 0x80, 0x0202, 3},  // most negative offset, same page
    };
    for (const Case& c : cases) {
        for (const Layout& l : layouts) {
            SCOPED_TRACE(testing::Message() << std::hex << "op " << int(c.opcode) << " at " << l.at);
            for (bool set : {false, true}) {
                Machine m;
                m.load(l.at, {c.opcode, l.offset});
                m.cpu.P = 0x24 | (set ? c.flag : 0);
                // Taken when the flag's state agrees with what the opcode waits for; otherwise the
                // branch costs 2 cycles and falls through to the next instruction.
                const bool taken = set == c.takenWhenSet;
                EXPECT_EQ(m.cpu.clock(), taken ? l.takenCycles : 2);
                EXPECT_EQ(m.cpu.PC, taken ? l.target : l.at + 2);
            }
        }
    }
}

// ---- page-crossing penalties ----

TEST(CpuCycles, ReadsPayForPageCrossingWritesAndModifiesDoNot) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t x, y;
        int cycles;
    };
    // The (zp),Y cases use a pointer at $40 to $02F0.
    std::vector<Case> cases = {
        {"STA abs,X crossing", {0x9D, 0xF0, 0x02}, 0x20, 0, 5},
        {"STA abs,Y same page", {0x99, 0x00, 0x03}, 0, 0x01, 5},
        {"STA (zp),Y crossing", {0x91, 0x40}, 0, 0x20, 6},
        {"LDX abs,Y crossing", {0xBE, 0xF0, 0x02}, 0, 0x20, 5},
        {"LDY abs,X crossing", {0xBC, 0xF0, 0x02}, 0x20, 0, 5},
        {"LDX zp,Y", {0xB6, 0xF0}, 0, 0x20, 4},
        {"ASL abs,X crossing", {0x1E, 0xF0, 0x02}, 0x20, 0, 7},
        {"INC abs,X same page", {0xFE, 0x00, 0x03}, 0x01, 0, 7},
        {"SLO abs,Y crossing", {0x1B, 0xF0, 0x02}, 0, 0x20, 7},
        {"DCP (zp),Y crossing", {0xD3, 0x40}, 0, 0x20, 8},
        {"LAX (zp),Y crossing", {0xB3, 0x40}, 0, 0x20, 6},
        {"LAX (zp),Y same page", {0xB3, 0x40}, 0, 0x01, 5},
        {"SHY abs,X crossing", {0x9C, 0xF0, 0x02}, 0x20, 0xFF, 5},
        {"BIT abs", {0x2C, 0x00, 0x03}, 0, 0, 4},
        {"CPX abs", {0xEC, 0x00, 0x03}, 0, 0, 4},
    };
    // ORA AND EOR ADC CMP SBC LDA in their three indexed modes.
    const uint8_t readGroups[] = {0x00, 0x20, 0x40, 0x60, 0xC0, 0xE0, 0xA0};
    // The group bits choose the operation and the low five bits the mode: 0xA0 with 0x1D is 0xBD,
    // LDA abs,X; with 0x19 it is 0xB9 and with 0x11 0xB1. $02F0 + $20 = $0310 crosses a page and
    // costs one cycle more than $0300 + $20.
    for (uint8_t group : readGroups) {
        cases.push_back({"read abs,X crossing", {uint8_t(group | 0x1D), 0xF0, 0x02}, 0x20, 0, 5});
        cases.push_back({"read abs,X same page", {uint8_t(group | 0x1D), 0x00, 0x03}, 0x20, 0, 4});
        cases.push_back({"read abs,Y crossing", {uint8_t(group | 0x19), 0xF0, 0x02}, 0, 0x20, 5});
        cases.push_back({"read abs,Y same page", {uint8_t(group | 0x19), 0x00, 0x03}, 0, 0x20, 4});
        cases.push_back({"read (zp),Y crossing", {uint8_t(group | 0x11), 0x40}, 0, 0x20, 6});
        cases.push_back({"read (zp),Y same page", {uint8_t(group | 0x11), 0x40}, 0, 0x01, 5});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " op " << std::hex << int(c.code[0]));
        Machine m;
        // Present for every case, though only the (zp),Y ones read it: $02F0 plus Y of $20
        // crosses, plus 1 does not.
        m.poke({{0x0040, 0xF0}, {0x0041, 0x02}});
        m.load(codeAt, c.code);
        m.cpu.X = c.x;
        m.cpu.Y = c.y;
        EXPECT_EQ(m.cpu.clock(), c.cycles);
    }
}

// ---- unofficial instructions ----

TEST(CpuUnofficial, Results) {
    // Y has no expected value. Cases without a memory operand check $0010 for 0, which would catch
    // a stray write there.
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t a, x, y, sp, p;
        Pokes pokes;
        uint8_t outA, outX, outSP, outP;
        uint16_t checkAddress;
        uint8_t checkValue;
        int cycles;
    };
    // SLO shifts $81 to $02 with carry out, then ORs it into A: $01 becomes $03. RRA turns $01
    // into $00 and adds that carry: $10 + 0 + 1 = $11. SHX stores X AND the base high byte plus
    // one: $FF & $13 = $13. When the index crosses a page, that value also replaces the high byte
    // of the address: $05 & $13 = $01 goes to $0110, not $1310. TAS sets SP to $F0 & $3C = $30 and
    // stores $30 & $10 = $10. ARR takes C from bit 6 of its result and V from bits 6 and 5
    // differing.
    const Case cases[] = {
        {"LAX abs,Y crossing", {0xBF, 0xF0, 0x12}, 0, 0, 0x20, 0xFD, 0x24, {{0x1310, 0x80}},
         0x80, 0x80, 0xFD, 0xA4, 0x1310, 0x80, 5},
        {"LAX zp", {0xA7, 0x10}, 0x55, 0x66, 0, 0xFD, 0x24, {{0x0010, 0x00}}, 0x00, 0x00, 0xFD, 0x26, 0x0010, 0x00, 3},
        {"SAX keeps flags", {0x87, 0x10}, 0xF0, 0x0F, 0, 0xFD, 0x24, {{0x0010, 0xFF}},
         0xF0, 0x0F, 0xFD, 0x24, 0x0010, 0x00, 3},
        {"SLO", {0x07, 0x10}, 0x01, 0, 0, 0xFD, 0x24, {{0x0010, 0x81}}, 0x03, 0, 0xFD, 0x25, 0x0010, 0x02, 5},
        {"RLA", {0x27, 0x10}, 0xFF, 0, 0, 0xFD, 0x25, {{0x0010, 0x40}}, 0x81, 0, 0xFD, 0xA4, 0x0010, 0x81, 5},
        {"SRE", {0x47, 0x10}, 0x01, 0, 0, 0xFD, 0x24, {{0x0010, 0x03}}, 0x00, 0, 0xFD, 0x27, 0x0010, 0x01, 5},
        {"RRA rotates its carry into the adder", {0x67, 0x10}, 0x10, 0, 0, 0xFD, 0x24, {{0x0010, 0x01}},
         0x11, 0, 0xFD, 0x24, 0x0010, 0x00, 5},
        {"DCP", {0xC7, 0x10}, 0xFF, 0, 0, 0xFD, 0x24, {{0x0010, 0x00}}, 0xFF, 0, 0xFD, 0x27, 0x0010, 0xFF, 5},
        {"ISC", {0xE7, 0x10}, 0x05, 0, 0, 0xFD, 0x25, {{0x0010, 0xFF}}, 0x05, 0, 0xFD, 0x25, 0x0010, 0x00, 5},
        {"DCP (zp,X)", {0xC3, 0x10}, 0x05, 0x02, 0, 0xFD, 0x24, {{0x0012, 0x00}, {0x0013, 0x03}, {0x0300, 0x07}},
         0x05, 0x02, 0xFD, 0xA4, 0x0300, 0x06, 8},
        {"ANC 0B", {0x0B, 0xFF}, 0x80, 0, 0, 0xFD, 0x24, {}, 0x80, 0, 0xFD, 0xA5, 0x0010, 0x00, 2},
        {"ANC 2B", {0x2B, 0xFF}, 0x80, 0, 0, 0xFD, 0x24, {}, 0x80, 0, 0xFD, 0xA5, 0x0010, 0x00, 2},
        {"ANC clears C", {0x0B, 0x7F}, 0xFF, 0, 0, 0xFD, 0x25, {}, 0x7F, 0, 0xFD, 0x24, 0x0010, 0x00, 2},
        {"ALR", {0x4B, 0x03}, 0xFF, 0, 0, 0xFD, 0x24, {}, 0x01, 0, 0xFD, 0x25, 0x0010, 0x00, 2},
        {"ARR", {0x6B, 0xFF}, 0x80, 0, 0, 0xFD, 0x24, {}, 0x40, 0, 0xFD, 0x65, 0x0010, 0x00, 2},
        {"ARR bits 6 and 5 both set", {0x6B, 0xC0}, 0xFF, 0, 0, 0xFD, 0x64, {}, 0x60, 0, 0xFD, 0x25, 0x0010, 0x00, 2},
        {"ARR carry in", {0x6B, 0x60}, 0xFF, 0, 0, 0xFD, 0x25, {}, 0xB0, 0, 0xFD, 0xE4, 0x0010, 0x00, 2},
        {"ANE", {0x8B, 0xFF}, 0x01, 0xFF, 0, 0xFD, 0x24, {}, 0xEF, 0xFF, 0xFD, 0xA4, 0x0010, 0x00, 2},
        {"LXA", {0xAB, 0xFF}, 0x00, 0x12, 0, 0xFD, 0x24, {}, 0xEE, 0xEE, 0xFD, 0xA4, 0x0010, 0x00, 2},
        {"SBX borrow keeps V", {0xCB, 0x10}, 0xFF, 0x0F, 0, 0xFD, 0x64, {}, 0xFF, 0xFF, 0xFD, 0xE4, 0x0010, 0x00, 2},
        {"SBX", {0xCB, 0x0F}, 0xFF, 0x1F, 0, 0xFD, 0x24, {}, 0xFF, 0x10, 0xFD, 0x25, 0x0010, 0x00, 2},
        {"LAS", {0xBB, 0x10, 0x03}, 0, 0, 0, 0xFD, 0x24, {{0x0310, 0x0F}}, 0x0D, 0x0D, 0x0D, 0x24, 0x0310, 0x0F, 4},
        {"LAS crossing", {0xBB, 0xF0, 0x02}, 0, 0, 0x20, 0xFF, 0x24, {{0x0310, 0x80}},
         0x80, 0x80, 0x80, 0xA4, 0x0310, 0x80, 5},
        {"USBC", {0xEB, 0x01}, 0x00, 0, 0, 0xFD, 0x25, {}, 0xFF, 0, 0xFD, 0xA4, 0x0010, 0x00, 2},
        {"SHX", {0x9E, 0x00, 0x12}, 0, 0xFF, 0x10, 0xFD, 0x24, {}, 0, 0xFF, 0xFD, 0x24, 0x1210, 0x13, 5},
        {"SHX crossing", {0x9E, 0xF0, 0x12}, 0, 0x05, 0x20, 0xFD, 0x24, {}, 0, 0x05, 0xFD, 0x24, 0x0110, 0x01, 5},
        {"SHY", {0x9C, 0x00, 0x12}, 0, 0x10, 0xFF, 0xFD, 0x24, {}, 0, 0x10, 0xFD, 0x24, 0x1210, 0x13, 5},
        {"SHA abs,Y", {0x9F, 0x00, 0x12}, 0xF1, 0x1F, 0x10, 0xFD, 0x24, {}, 0xF1, 0x1F, 0xFD, 0x24, 0x1210, 0x11, 5},
        {"SHA (zp),Y", {0x93, 0x40}, 0xFF, 0xFF, 0x10, 0xFD, 0x24, {{0x0040, 0x00}, {0x0041, 0x12}},
         0xFF, 0xFF, 0xFD, 0x24, 0x1210, 0x13, 6},
        {"TAS", {0x9B, 0x00, 0x0F}, 0xF0, 0x3C, 0x10, 0xFD, 0x24, {}, 0xF0, 0x3C, 0x30, 0x24, 0x0F10, 0x10, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.load(codeAt, c.code);
        m.poke(c.pokes);
        m.cpu.A = c.a;
        m.cpu.X = c.x;
        m.cpu.Y = c.y;
        // SP is an input as well: LAS ANDs it with memory and puts the result in A, X and SP.
        m.cpu.SP = c.sp;
        m.cpu.P = c.p;
        EXPECT_EQ(m.cpu.clock(), c.cycles);
        EXPECT_EQ(m.cpu.A, c.outA);
        EXPECT_EQ(m.cpu.X, c.outX);
        EXPECT_EQ(m.cpu.SP, c.outSP);
        EXPECT_EQ(m.cpu.P, c.outP);
        EXPECT_EQ(m.peek(c.checkAddress), c.checkValue);
        EXPECT_EQ(m.cpu.PC, codeAt + c.code.size());
    }
}

TEST(CpuUnofficial, NopsSkipTheirOperandsAndTouchNothing) {
    struct Case {
        std::vector<uint8_t> code;
        uint8_t x;
        int cycles;
    };
    // The absolute forms point at PPUSTATUS: reading it would clear vblank.
    const Case cases[] = {
        {{0xEA}, 0, 2},       {{0x1A}, 0, 2},       {{0xFA}, 0, 2},       {{0x80, 0x02}, 0, 2},
        {{0xE2, 0x02}, 0, 2}, {{0x04, 0x10}, 0, 3}, {{0x14, 0x10}, 0, 4}, {{0x0C, 0x02, 0x20}, 0, 4},
        {{0x1C, 0x00, 0x20}, 0x02, 4}, {{0xFC, 0xF0, 0x1F}, 0x12, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "op " << int(c.code[0]));
        Machine m;
        m.load(codeAt, c.code);
        // Vblank is set in advance so that a real read of $2002 leaves a trace. The last case
        // reaches it by $1FF0 + $12, which also crosses a page and costs the fifth cycle.
        m.ppu.status = 0x80;
        m.cpu.A = 0x11;
        m.cpu.X = c.x;
        m.cpu.Y = 0x33;
        // The registers and flags hold unusual values, so a NOP that wrote to one of them would
        // show.
        m.cpu.P = 0xE7;
        m.cpu.SP = 0xF0;
        EXPECT_EQ(m.cpu.clock(), c.cycles);
        EXPECT_EQ(m.cpu.PC, codeAt + c.code.size());
        EXPECT_EQ(m.cpu.A, 0x11);
        EXPECT_EQ(m.cpu.X, c.x);
        EXPECT_EQ(m.cpu.Y, 0x33);
        EXPECT_EQ(m.cpu.P, 0xE7);
        EXPECT_EQ(m.cpu.SP, 0xF0);
        EXPECT_EQ(m.ppu.status, 0x80);
    }
    // The same register read by LDA does clear it, so the check above can fail.
    Machine m;
    m.load(codeAt, {0xAD, 0x02, 0x20});
    m.ppu.status = 0x80;
    m.cpu.clock();
    EXPECT_EQ(m.ppu.status, 0x00);
}

// ---- interrupts ----

TEST(CpuInterrupts, IrqEntryPushesAndKeepsTheLine) {
    Machine m;
    m.load(codeAt, {0xEA});
    m.cpu.P = 0xE3;  // I clear
    m.cpu.irqLine = true;
    const int32_t before = m.cpu.cycles;
    // The interrupt is taken in place of the NOP, and this step returns the 7 cycles of the entry
    // alone.
    EXPECT_EQ(m.cpu.clock(), 7);
    EXPECT_EQ(m.cpu.cycles, before + 7);
    EXPECT_EQ(m.cpu.PC, irqHandler);
    EXPECT_EQ(m.peek(0x01FD), 0x02);
    EXPECT_EQ(m.peek(0x01FC), 0x00);
    EXPECT_EQ(m.peek(0x01FB), 0xE3);  // B clear, bit 5 set
    EXPECT_EQ(m.cpu.SP, 0xFA);
    EXPECT_EQ(m.cpu.P, 0xE7);
    // Entry does not acknowledge the request; whatever raised the line has to lower it.
    EXPECT_TRUE(m.cpu.irqLine);
}

TEST(CpuInterrupts, MaskedIrqChangesNothing) {
    Machine m;
    m.load(codeAt, {0xEA});
    m.cpu.irqLine = true;  // I is set after power-on
    const int32_t before = m.cpu.cycles;
    // Called directly, so it is the entry routine itself that is shown to honour I.
    m.cpu._interrupt(IRQ);
    EXPECT_EQ(m.cpu.cycles, before);
    EXPECT_EQ(m.cpu.PC, codeAt);
    EXPECT_EQ(m.cpu.SP, 0xFD);
    EXPECT_EQ(m.cpu.clock(), 2);  // the NOP runs
    EXPECT_EQ(m.cpu.PC, codeAt + 1);
}

TEST(CpuInterrupts, NmiIsCountedButNotReturnedByTheNextStep) {
    Machine m;
    m.load(codeAt, {0xEA});
    m.load(nmiHandler, {0xEA});
    // The handler was loaded last and took PC with it.
    m.cpu.PC = codeAt;
    m.cpu.P = 0x21;
    const int32_t before = m.cpu.cycles;
    // The entry happens inside this call and adds its 7 cycles to the counter. The next clock()
    // returns only the handler's NOP, so a caller adding up return values has to count the 7
    // separately.
    m.cpu.triggerNMI();
    EXPECT_EQ(m.cpu.cycles, before + 7);
    EXPECT_EQ(m.cpu.PC, nmiHandler);
    EXPECT_EQ(m.peek(0x01FB), 0x21);
    EXPECT_EQ(m.cpu.P, 0x25);
    EXPECT_EQ(m.cpu.clock(), 2);
}

TEST(CpuInterrupts, BrkPushesBAndReturnsTwoBytesOn) {
    Machine m;
    m.load(irqHandler, {0x40});
    // The byte after BRK is skipped: the address pushed is $0302, not $0301. The status goes out
    // with B set, 0x21 to 0x31, and RTI brings it back without B.
    m.load(0x0300, {0x00, 0xFF});
    m.cpu.P = 0x21;
    EXPECT_EQ(m.cpu.clock(), 7);
    EXPECT_EQ(m.cpu.PC, irqHandler);
    EXPECT_EQ(m.peek(0x01FD), 0x03);
    EXPECT_EQ(m.peek(0x01FC), 0x02);
    EXPECT_EQ(m.peek(0x01FB), 0x31);
    EXPECT_EQ(m.cpu.P, 0x25);
    EXPECT_EQ(m.cpu.clock(), 6);
    EXPECT_EQ(m.cpu.PC, 0x0302);
    EXPECT_EQ(m.cpu.P, 0x21);
    EXPECT_EQ(m.cpu.SP, 0xFD);
}

TEST(CpuInterrupts, CliLetsOneMoreInstructionRunPlpDoesNot) {
    {
        Machine m;
        // The line is high from the start, but the CLI and one INX both finish before the entry,
        // so X is 1 when the handler is reached.
        m.load(codeAt, {0x58, 0xE8, 0xE8});
        m.cpu.irqLine = true;
        EXPECT_EQ(m.cpu.clock(), 2);  // CLI
        EXPECT_EQ(m.cpu.clock(), 2);  // INX still runs
        EXPECT_EQ(m.cpu.X, 1);
        EXPECT_EQ(m.cpu.clock(), 7);
        EXPECT_EQ(m.cpu.PC, irqHandler);
        EXPECT_EQ(m.peek(0x01FC), 0x02);  // returns to the second INX
    }
    {
        Machine m;
        m.load(codeAt, {0x28, 0xE8});
        // SP is $FD after power-on, so PLP pulls from $01FE. The interrupt comes straight after
        // it, and X stays 0.
        m.poke(0x01FE, 0x00);  // I clear in the pulled status
        m.cpu.irqLine = true;
        EXPECT_EQ(m.cpu.clock(), 4);  // PLP
        EXPECT_EQ(m.cpu.clock(), 7);
        EXPECT_EQ(m.cpu.X, 0);
    }
}

TEST(CpuInterrupts, RtiWithTheLineStillHeldReentersAtOnce) {
    Machine m;
    m.load(irqHandler, {0x40});
    m.load(codeAt, {0xE8});
    m.cpu.P = 0x20;
    m.cpu.irqLine = true;
    EXPECT_EQ(m.cpu.clock(), 7);
    EXPECT_EQ(m.cpu.clock(), 6);  // RTI restores I clear
    EXPECT_EQ(m.cpu.PC, codeAt);
    EXPECT_EQ(m.cpu.clock(), 7);
    EXPECT_EQ(m.cpu.PC, irqHandler);
    EXPECT_EQ(m.cpu.X, 0);
    // Lowered inside the handler: the RTI that follows now returns for good and the INX runs.
    m.cpu.irqLine = false;
    m.cpu.clock();
    EXPECT_EQ(m.cpu.clock(), 2);
    EXPECT_EQ(m.cpu.X, 1);
}

// ---- jam state ----

TEST(CpuJam, EveryJamOpcodeHalts) {
    for (uint8_t opcode : {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2}) {
        SCOPED_TRACE(int(opcode));
        Machine m;
        m.load(codeAt, {opcode, 0xE8});
        // The step that jams returns 0 and leaves PC just past the one-byte opcode.
        EXPECT_EQ(m.cpu.clock(), 0);
        EXPECT_TRUE(m.cpu.isJammed());
        EXPECT_EQ(m.cpu.PC, codeAt + 1);
    }
}

TEST(CpuJam, StepsDoNothingNmiStillEntersAndReviveResumes) {
    Machine m;
    m.load(nmiHandler, {0xC8});  // INY
    m.load(codeAt, {0x02, 0xE8});
    m.cpu.irqLine = true;  // masked by I, and ignored while jammed anyway
    EXPECT_EQ(m.cpu.clock(), 0);
    const int32_t cycles = m.cpu.cycles;
    // A jammed step returns 1 while the CPU's own counter stands still. A loop that runs until
    // enough cycles are returned therefore still ends.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.cpu.clock(), 1);
    EXPECT_EQ(m.cpu.cycles, cycles);
    EXPECT_EQ(m.cpu.PC, codeAt + 1);

    // The NMI pushes $0201, moves PC and counts its 7 cycles, but does not lift the jam, so the
    // handler's INY waits.
    m.cpu.triggerNMI();
    EXPECT_TRUE(m.cpu.isJammed());
    EXPECT_EQ(m.cpu.PC, nmiHandler);
    EXPECT_EQ(m.peek(0x01FD), 0x02);
    EXPECT_EQ(m.peek(0x01FC), 0x01);
    EXPECT_EQ(m.cpu.cycles, cycles + 7);
    EXPECT_EQ(m.cpu.clock(), 1);
    EXPECT_EQ(m.cpu.Y, 0);

    // Execution picks up at the current PC, which is now in the handler, not after the opcode that
    // jammed.
    m.cpu.jammed = false;
    EXPECT_EQ(m.cpu.clock(), 2);
    EXPECT_EQ(m.cpu.Y, 1);
}

TEST(CpuJam, ResetLeavesTheJam) {
    Machine m;
    m.load(codeAt, {0x02});
    m.cpu.clock();
    // Reset clears the jam and reloads PC from the vector, so the next step is the SEI in ROM.
    m.cpu.reset();
    EXPECT_FALSE(m.cpu.isJammed());
    EXPECT_EQ(m.cpu.clock(), 2);  // SEI at the reset vector
}

// ---- power-on, reset, counter ----

TEST(CpuPower, PowerOnThenResetIsTheStartUpState) {
    Machine m;
    EXPECT_EQ(m.cpu.SP, 0xFD);
    // Reset lowers SP by three, $FD to $FA, and starts the counter at 7.
    m.cpu.reset();
    EXPECT_EQ(m.cpu.A, 0);
    EXPECT_EQ(m.cpu.X, 0);
    EXPECT_EQ(m.cpu.Y, 0);
    EXPECT_EQ(m.cpu.SP, 0xFA);
    EXPECT_EQ(m.cpu.P, 0x24);
    EXPECT_EQ(m.cpu.PC, 0x8000);
    EXPECT_EQ(m.cpu.getCycles(), 7);
    EXPECT_FALSE(m.cpu.isJammed());
}

TEST(CpuPower, ResetKeepsRegistersAndFlagsButDAndI) {
    Machine m;
    m.cpu.A = 0x11;
    m.cpu.X = 0x22;
    m.cpu.Y = 0x33;
    // Low enough that lowering it by three wraps, $01 to $FE. Real pushes would have written
    // $0101, $0100 and $01FF; the last two are checked below.
    m.cpu.SP = 0x01;
    m.cpu.P = 0xEB;  // N V D Z C, I clear
    m.cpu.cycles = 12345;
    m.cpu.irqLine = true;
    m.cpu.reset();
    EXPECT_EQ(m.cpu.A, 0x11);
    EXPECT_EQ(m.cpu.X, 0x22);
    EXPECT_EQ(m.cpu.Y, 0x33);
    EXPECT_EQ(m.cpu.SP, 0xFE);
    // 0xEB loses D and gains I, which makes 0xE7.
    EXPECT_EQ(m.cpu.P, 0xE7);
    EXPECT_EQ(m.cpu.PC, 0x8000);
    EXPECT_EQ(m.cpu.cycles, 7);
    EXPECT_TRUE(m.cpu.irqLine);
    EXPECT_EQ(m.peek(0x0100), 0x00);  // no stack writes
    EXPECT_EQ(m.peek(0x01FF), 0x00);
}

TEST(CpuPower, CounterWrapsAndStepsStillCountRight) {
    Machine m;
    m.load(codeAt, {0xEA, 0xBD, 0xF0, 0x02});
    // Two cycles on from here the counter wraps to INT32_MIN. The count returned by clock() must
    // still be 2, not a difference spoiled by the wrap.
    m.cpu.cycles = INT32_MAX - 1;
    EXPECT_EQ(m.cpu.clock(), 2);
    EXPECT_EQ(m.cpu.cycles, INT32_MIN);
    m.cpu.X = 0x20;
    EXPECT_EQ(m.cpu.clock(), 5);
    EXPECT_EQ(m.cpu.cycles, INT32_MIN + 5);
}

TEST(CpuPower, WithoutABusEverythingReadsZero) {
    // With no bus the reset vector reads 0, and so does the opcode there. BRK then takes its own
    // vector, 0 again, having pushed three bytes.
    CPU cpu;
    cpu.powerOn();
    EXPECT_EQ(cpu.PC, 0x0000);
    EXPECT_EQ(cpu.clock(), 7);  // opcode 0 is BRK
    EXPECT_EQ(cpu.PC, 0x0000);
    EXPECT_EQ(cpu.SP, 0xFA);
}

// ---- trace log ----

// Runs a test body in a fresh temporary directory, for the relative "cpu.log".
class CpuTrace : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a string literal, because mkdtemp replaces the X's in place.
        char dir[] = "/tmp/quilmox-trace-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        tempDir = dir;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // Kept before the change of directory, for TearDown to go back to.
        oldDir = cwd;
        ASSERT_EQ(chdir(tempDir.c_str()), 0);
    }
    void TearDown() override {
        // The order counts: the log is removed while its directory is still current, and rmdir
        // takes only an empty directory.
        std::remove("cpu.log");
        EXPECT_EQ(chdir(oldDir.c_str()), 0);
        rmdir(tempDir.c_str());
    }
    // Opened anew at each call, while the CPU that writes the log is still alive, so a line has to
    // be in the file by the time clock() returns.
    static std::string readLog() {
        std::ifstream in("cpu.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string tempDir, oldDir;
};

TEST_F(CpuTrace, StartUpLinesMatchTheReferenceByteForByte) {
    Machine m;
    // Logging goes on before this second power-on, which then starts the log.
    m.cpu.enableLogging(true);
    m.cpu.powerOn();
    m.cpu.reset();
    for (int i = 0; i < 4; ++i) m.cpu.clock();
    // A line shows the state before its instruction runs: the LDA #$10 still prints a:00, and the
    // JMP after it is the first to print a:10.
    EXPECT_EQ(readLog(),
              "8000 78       SEI a:00 x:00 y:00 p:00100100 sp:FA cyc:7\n"
              "8001 D8       CLD a:00 x:00 y:00 p:00100100 sp:FA cyc:9\n"
              "8002 A9 10    LDA a:00 x:00 y:00 p:00100100 sp:FA cyc:11\n"
              "8004 4C 00 80 JMP a:10 x:00 y:00 p:00100100 sp:FA cyc:13\n");
}

TEST_F(CpuTrace, PowerOnTruncatesResetAppends) {
    { std::ofstream("cpu.log") << "stale\n"; }
    Machine m;  // powered on with logging off: the file stays
    EXPECT_EQ(readLog(), "stale\n");
    m.cpu.enableLogging(true);
    m.cpu.powerOn();
    EXPECT_EQ(readLog(), "");
    m.cpu.clock();
    m.cpu.reset();
    m.cpu.clock();
    // The second line is appended. Reset shows in it as SP three lower and the counter back at 7,
    // while the first line stays.
    EXPECT_EQ(readLog(),
              "8000 78       SEI a:00 x:00 y:00 p:00100100 sp:FD cyc:7\n"
              "8000 78       SEI a:00 x:00 y:00 p:00100100 sp:FA cyc:7\n");
}

TEST_F(CpuTrace, BytesWrapAtTheTopAndTheCounterPrintsSigned) {
    Machine m;
    m.cpu.enableLogging(true);
    m.cpu.powerOn();
    m.poke(0x0000, 0xAB);
    // ASL zp is two bytes long, so this third byte must not appear in the line. The second one is
    // fetched from $0000, past the top of memory.
    m.poke(0x0001, 0xCD);
    m.cpu.PC = 0xFFFF;  // the IRQ vector's high byte, 0x06: ASL zp
    m.cpu.P = 0xA5;
    m.cpu.cycles = INT32_MAX;
    m.cpu.clock();
    EXPECT_EQ(readLog(), "FFFF 06 AB    ASL a:00 x:00 y:00 p:10100101 sp:FD cyc:2147483647\n");
    // Switching logging on again must not empty the file: the newline at the head of the text
    // searched for below needs an earlier line before it.
    m.cpu.enableLogging(true);
    m.cpu.PC = codeAt;
    m.poke(codeAt, 0xBD);  // LDA abs,X: three bytes
    m.poke(codeAt + 1, 0x00);
    m.poke(codeAt + 2, 0x03);
    m.cpu.clock();
    const std::string log = readLog();
    EXPECT_NE(log.find("\n0200 BD 00 03 LDA a:00 x:00 y:00 p:"), std::string::npos) << log;
    // The ASL took 5 cycles: INT32_MAX + 1 wraps to -2147483648, and four more make -2147483644.
    EXPECT_NE(log.find("cyc:-2147483644\n"), std::string::npos) << log;
}

}  // namespace
