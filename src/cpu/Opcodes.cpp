/*
 * Defines three tables of the CPU class that are indexed by the opcode byte: the instruction's
 * name, its addressing mode and its base cycle count. They describe the same 256 opcodes as the
 * switch in CpuCore::execute, which has its modes written into its cases instead of reading them
 * from here. The two must be changed together: a wrong mode here gives a wrong operand or length
 * in a listing while the program still runs correctly, whereas a wrong cycle count changes the
 * emulated timing.
 */
#include "cpu/CPU.h"

// The opcode grid: row = high nibble, column = low nibble. The mode is the
// one each opcode executes with; the trace log uses it for the byte count.

namespace mnemonic {
// Each name is an array with static storage, so the pointers in the table below stay valid for the
// whole run. Opcodes that share a name share one array. The namespace keeps these short
// identifiers apart from others such as the methods of the same names, and constexpr at namespace
// scope gives them internal linkage, so they cannot clash with another source file at link time.
constexpr char ADC[] = "ADC", ALR[] = "ALR", ANC[] = "ANC", AND[] = "AND", ANE[] = "ANE", ARR[] = "ARR", ASL[] = "ASL", BCC[] = "BCC";
constexpr char BCS[] = "BCS", BEQ[] = "BEQ", BIT[] = "BIT", BMI[] = "BMI", BNE[] = "BNE", BPL[] = "BPL", BRK[] = "BRK", BVC[] = "BVC";
constexpr char BVS[] = "BVS", CLC[] = "CLC", CLD[] = "CLD", CLI[] = "CLI", CLV[] = "CLV", CMP[] = "CMP", CPX[] = "CPX", CPY[] = "CPY";
constexpr char DCP[] = "DCP", DEC[] = "DEC", DEX[] = "DEX", DEY[] = "DEY", EOR[] = "EOR", INC[] = "INC", INX[] = "INX", INY[] = "INY";
constexpr char ISC[] = "ISC", JAM[] = "JAM", JMP[] = "JMP", JSR[] = "JSR", LAS[] = "LAS", LAX[] = "LAX", LDA[] = "LDA", LDX[] = "LDX";
constexpr char LDY[] = "LDY", LSR[] = "LSR", LXA[] = "LXA", NOP[] = "NOP", ORA[] = "ORA", PHA[] = "PHA", PHP[] = "PHP", PLA[] = "PLA";
constexpr char PLP[] = "PLP", RLA[] = "RLA", ROL[] = "ROL", ROR[] = "ROR", RRA[] = "RRA", RTI[] = "RTI", RTS[] = "RTS", SAX[] = "SAX";
constexpr char SBC[] = "SBC", SBX[] = "SBX", SEC[] = "SEC", SED[] = "SED", SEI[] = "SEI", SHA[] = "SHA", SHX[] = "SHX", SHY[] = "SHY";
constexpr char SLO[] = "SLO", SRE[] = "SRE", STA[] = "STA", STX[] = "STX", STY[] = "STY", TAS[] = "TAS", TAX[] = "TAX", TAY[] = "TAY";
// USB names opcode 0xEB alone. It executes as SBC immediate, just as 0xE9 does, but the separate
// name lets a listing tell the two bytes apart.
constexpr char TSX[] = "TSX", TXA[] = "TXA", TXS[] = "TXS", TYA[] = "TYA", USB[] = "USB";
}  // namespace mnemonic

// Each row is two lines of eight entries, columns 0 to 7 and then 8 to F. For 0xBD take the second
// line of row Bx and its sixth entry: LDA. The position is the only link between an opcode and its
// name, so an entry left out shifts all the later ones and leaves a null pointer at the end, which
// the compiler accepts without an error; one too many does not compile.
const char* const CPU::OPCODE_MNEMONIC_MAP[256] = {
    /* 0x */ mnemonic::BRK, mnemonic::ORA, mnemonic::JAM, mnemonic::SLO, mnemonic::NOP, mnemonic::ORA, mnemonic::ASL, mnemonic::SLO,
             mnemonic::PHP, mnemonic::ORA, mnemonic::ASL, mnemonic::ANC, mnemonic::NOP, mnemonic::ORA, mnemonic::ASL, mnemonic::SLO,
    /* 1x */ mnemonic::BPL, mnemonic::ORA, mnemonic::JAM, mnemonic::SLO, mnemonic::NOP, mnemonic::ORA, mnemonic::ASL, mnemonic::SLO,
             mnemonic::CLC, mnemonic::ORA, mnemonic::NOP, mnemonic::SLO, mnemonic::NOP, mnemonic::ORA, mnemonic::ASL, mnemonic::SLO,
    /* 2x */ mnemonic::JSR, mnemonic::AND, mnemonic::JAM, mnemonic::RLA, mnemonic::BIT, mnemonic::AND, mnemonic::ROL, mnemonic::RLA,
             mnemonic::PLP, mnemonic::AND, mnemonic::ROL, mnemonic::ANC, mnemonic::BIT, mnemonic::AND, mnemonic::ROL, mnemonic::RLA,
    /* 3x */ mnemonic::BMI, mnemonic::AND, mnemonic::JAM, mnemonic::RLA, mnemonic::NOP, mnemonic::AND, mnemonic::ROL, mnemonic::RLA,
             mnemonic::SEC, mnemonic::AND, mnemonic::NOP, mnemonic::RLA, mnemonic::NOP, mnemonic::AND, mnemonic::ROL, mnemonic::RLA,
    /* 4x */ mnemonic::RTI, mnemonic::EOR, mnemonic::JAM, mnemonic::SRE, mnemonic::NOP, mnemonic::EOR, mnemonic::LSR, mnemonic::SRE,
             mnemonic::PHA, mnemonic::EOR, mnemonic::LSR, mnemonic::ALR, mnemonic::JMP, mnemonic::EOR, mnemonic::LSR, mnemonic::SRE,
    /* 5x */ mnemonic::BVC, mnemonic::EOR, mnemonic::JAM, mnemonic::SRE, mnemonic::NOP, mnemonic::EOR, mnemonic::LSR, mnemonic::SRE,
             mnemonic::CLI, mnemonic::EOR, mnemonic::NOP, mnemonic::SRE, mnemonic::NOP, mnemonic::EOR, mnemonic::LSR, mnemonic::SRE,
    /* 6x */ mnemonic::RTS, mnemonic::ADC, mnemonic::JAM, mnemonic::RRA, mnemonic::NOP, mnemonic::ADC, mnemonic::ROR, mnemonic::RRA,
             mnemonic::PLA, mnemonic::ADC, mnemonic::ROR, mnemonic::ARR, mnemonic::JMP, mnemonic::ADC, mnemonic::ROR, mnemonic::RRA,
    /* 7x */ mnemonic::BVS, mnemonic::ADC, mnemonic::JAM, mnemonic::RRA, mnemonic::NOP, mnemonic::ADC, mnemonic::ROR, mnemonic::RRA,
             mnemonic::SEI, mnemonic::ADC, mnemonic::NOP, mnemonic::RRA, mnemonic::NOP, mnemonic::ADC, mnemonic::ROR, mnemonic::RRA,
    /* 8x */ mnemonic::NOP, mnemonic::STA, mnemonic::NOP, mnemonic::SAX, mnemonic::STY, mnemonic::STA, mnemonic::STX, mnemonic::SAX,
             mnemonic::DEY, mnemonic::NOP, mnemonic::TXA, mnemonic::ANE, mnemonic::STY, mnemonic::STA, mnemonic::STX, mnemonic::SAX,
    /* 9x */ mnemonic::BCC, mnemonic::STA, mnemonic::JAM, mnemonic::SHA, mnemonic::STY, mnemonic::STA, mnemonic::STX, mnemonic::SAX,
             mnemonic::TYA, mnemonic::STA, mnemonic::TXS, mnemonic::TAS, mnemonic::SHY, mnemonic::STA, mnemonic::SHX, mnemonic::SHA,
    /* Ax */ mnemonic::LDY, mnemonic::LDA, mnemonic::LDX, mnemonic::LAX, mnemonic::LDY, mnemonic::LDA, mnemonic::LDX, mnemonic::LAX,
             mnemonic::TAY, mnemonic::LDA, mnemonic::TAX, mnemonic::LXA, mnemonic::LDY, mnemonic::LDA, mnemonic::LDX, mnemonic::LAX,
    /* Bx */ mnemonic::BCS, mnemonic::LDA, mnemonic::JAM, mnemonic::LAX, mnemonic::LDY, mnemonic::LDA, mnemonic::LDX, mnemonic::LAX,
             mnemonic::CLV, mnemonic::LDA, mnemonic::TSX, mnemonic::LAS, mnemonic::LDY, mnemonic::LDA, mnemonic::LDX, mnemonic::LAX,
    /* Cx */ mnemonic::CPY, mnemonic::CMP, mnemonic::NOP, mnemonic::DCP, mnemonic::CPY, mnemonic::CMP, mnemonic::DEC, mnemonic::DCP,
             mnemonic::INY, mnemonic::CMP, mnemonic::DEX, mnemonic::SBX, mnemonic::CPY, mnemonic::CMP, mnemonic::DEC, mnemonic::DCP,
    /* Dx */ mnemonic::BNE, mnemonic::CMP, mnemonic::JAM, mnemonic::DCP, mnemonic::NOP, mnemonic::CMP, mnemonic::DEC, mnemonic::DCP,
             mnemonic::CLD, mnemonic::CMP, mnemonic::NOP, mnemonic::DCP, mnemonic::NOP, mnemonic::CMP, mnemonic::DEC, mnemonic::DCP,
    /* Ex */ mnemonic::CPX, mnemonic::SBC, mnemonic::NOP, mnemonic::ISC, mnemonic::CPX, mnemonic::SBC, mnemonic::INC, mnemonic::ISC,
             mnemonic::INX, mnemonic::SBC, mnemonic::NOP, mnemonic::USB, mnemonic::CPX, mnemonic::SBC, mnemonic::INC, mnemonic::ISC,
    /* Fx */ mnemonic::BEQ, mnemonic::SBC, mnemonic::JAM, mnemonic::ISC, mnemonic::NOP, mnemonic::SBC, mnemonic::INC, mnemonic::ISC,
             mnemonic::SED, mnemonic::SBC, mnemonic::NOP, mnemonic::ISC, mnemonic::NOP, mnemonic::SBC, mnemonic::INC, mnemonic::ISC,
};

// The mode gives the instruction's length: 1 byte for IMPLIED and ACCUMULATOR, 3 for the ABSOLUTE
// modes and INDIRECT, 2 for the rest. BRK is IMPLIED and so counts as 1 byte, although executing
// it skips the byte that follows. INDIRECT appears once, for JMP at 0x6C. In rows 9x and Bx,
// columns 6, 7, E and F index by Y where the other odd rows use X, because those instructions load
// or store X itself. The NOPs that take an operand carry its mode, so the bytes after them are not
// mistaken for instructions.
const AddressingMode CPU::OPCODE_ADDRESSING_MAP[256] = {
    /* 0x */ IMPLIED, INDEXED_INDIRECT, IMPLIED, INDEXED_INDIRECT, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE,
             IMPLIED, IMMEDIATE, ACCUMULATOR, IMMEDIATE, ABSOLUTE, ABSOLUTE, ABSOLUTE, ABSOLUTE,
    /* 1x */ RELATIVE, INDIRECT_INDEXED, IMPLIED, INDIRECT_INDEXED, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X,
             IMPLIED, ABSOLUTE_Y, IMPLIED, ABSOLUTE_Y, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X,
    /* 2x */ ABSOLUTE, INDEXED_INDIRECT, IMPLIED, INDEXED_INDIRECT, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE,
             IMPLIED, IMMEDIATE, ACCUMULATOR, IMMEDIATE, ABSOLUTE, ABSOLUTE, ABSOLUTE, ABSOLUTE,
    /* 3x */ RELATIVE, INDIRECT_INDEXED, IMPLIED, INDIRECT_INDEXED, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X,
             IMPLIED, ABSOLUTE_Y, IMPLIED, ABSOLUTE_Y, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X,
    /* 4x */ IMPLIED, INDEXED_INDIRECT, IMPLIED, INDEXED_INDIRECT, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE,
             IMPLIED, IMMEDIATE, ACCUMULATOR, IMMEDIATE, ABSOLUTE, ABSOLUTE, ABSOLUTE, ABSOLUTE,
    /* 5x */ RELATIVE, INDIRECT_INDEXED, IMPLIED, INDIRECT_INDEXED, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X,
             IMPLIED, ABSOLUTE_Y, IMPLIED, ABSOLUTE_Y, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X,
    /* 6x */ IMPLIED, INDEXED_INDIRECT, IMPLIED, INDEXED_INDIRECT, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE,
             IMPLIED, IMMEDIATE, ACCUMULATOR, IMMEDIATE, INDIRECT, ABSOLUTE, ABSOLUTE, ABSOLUTE,
    /* 7x */ RELATIVE, INDIRECT_INDEXED, IMPLIED, INDIRECT_INDEXED, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X,
             IMPLIED, ABSOLUTE_Y, IMPLIED, ABSOLUTE_Y, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X,
    /* 8x */ IMMEDIATE, INDEXED_INDIRECT, IMMEDIATE, INDEXED_INDIRECT, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE,
             IMPLIED, IMMEDIATE, IMPLIED, IMMEDIATE, ABSOLUTE, ABSOLUTE, ABSOLUTE, ABSOLUTE,
    /* 9x */ RELATIVE, INDIRECT_INDEXED, IMPLIED, INDIRECT_INDEXED, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_Y, ZERO_PAGE_Y,
             IMPLIED, ABSOLUTE_Y, IMPLIED, ABSOLUTE_Y, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_Y, ABSOLUTE_Y,
    /* Ax */ IMMEDIATE, INDEXED_INDIRECT, IMMEDIATE, INDEXED_INDIRECT, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE,
             IMPLIED, IMMEDIATE, IMPLIED, IMMEDIATE, ABSOLUTE, ABSOLUTE, ABSOLUTE, ABSOLUTE,
    /* Bx */ RELATIVE, INDIRECT_INDEXED, IMPLIED, INDIRECT_INDEXED, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_Y, ZERO_PAGE_Y,
             IMPLIED, ABSOLUTE_Y, IMPLIED, ABSOLUTE_Y, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_Y, ABSOLUTE_Y,
    /* Cx */ IMMEDIATE, INDEXED_INDIRECT, IMMEDIATE, INDEXED_INDIRECT, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE,
             IMPLIED, IMMEDIATE, IMPLIED, IMMEDIATE, ABSOLUTE, ABSOLUTE, ABSOLUTE, ABSOLUTE,
    /* Dx */ RELATIVE, INDIRECT_INDEXED, IMPLIED, INDIRECT_INDEXED, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X,
             IMPLIED, ABSOLUTE_Y, IMPLIED, ABSOLUTE_Y, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X,
    /* Ex */ IMMEDIATE, INDEXED_INDIRECT, IMMEDIATE, INDEXED_INDIRECT, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE, ZERO_PAGE,
             IMPLIED, IMMEDIATE, IMPLIED, IMMEDIATE, ABSOLUTE, ABSOLUTE, ABSOLUTE, ABSOLUTE,
    /* Fx */ RELATIVE, INDIRECT_INDEXED, IMPLIED, INDIRECT_INDEXED, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X, ZERO_PAGE_X,
             IMPLIED, ABSOLUTE_Y, IMPLIED, ABSOLUTE_Y, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X, ABSOLUTE_X,
};

// Base cycles, counted before execute() runs; what depends on the operands is added there.
// Branches are listed with the 2 cycles of one not taken. Indexed reads are listed without a page
// crossing: LDA (zero page),Y at 0xB1 is 5 and becomes 6 when the index leaves the page. Stores
// and read-modify-write instructions have their full cost here, such as 6 for STA at 0x91 and 7
// for INC absolute,X at 0xFE, and must not get a penalty on top. The zeros are the JAM opcodes,
// which add no time through this table. An IRQ has no opcode, so enterIrq() adds its 7 cycles
// itself.
const uint8_t CPU::OPCODE_CYCLES_MAP[256] = {
    //       x0 x1 x2 x3 x4 x5 x6 x7 x8 x9 xA xB xC xD xE xF
    /* 0x */ 7, 6, 0, 8, 3, 3, 5, 5, 3, 2, 2, 2, 4, 4, 6, 6,
    /* 1x */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    /* 2x */ 6, 6, 0, 8, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 6,
    /* 3x */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    /* 4x */ 6, 6, 0, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6,
    /* 5x */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    /* 6x */ 6, 6, 0, 8, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 6,
    /* 7x */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    /* 8x */ 2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,
    /* 9x */ 2, 6, 0, 6, 4, 4, 4, 4, 2, 5, 2, 5, 5, 5, 5, 5,
    /* Ax */ 2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,
    /* Bx */ 2, 5, 0, 5, 4, 4, 4, 4, 2, 4, 2, 4, 4, 4, 4, 4,
    /* Cx */ 2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,
    /* Dx */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    /* Ex */ 2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,
    /* Fx */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
};
