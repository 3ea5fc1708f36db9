// Breakpoint conditions: what they evaluate to against a made-up CPU, and
// what they refuse and how they say so.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "debug/DebugInfo.h"
#include "debug/Expression.h"

namespace {

// Follows condition text from parsing to its result. A test hands Expression::parse the text and,
// where names matter, a symbol lookup: fakeSymbol's small table, or symbolsOf over a debug info
// text. A successful parse gives an expression that is evaluated against this class, a CPU with
// fixed registers and patterned memory; a refused one gives an error and a position instead. Some
// tests change r or memory between evaluations, and registerReads tells whether an evaluation
// asked for the registers.
class FakeCpu : public Expression::Context {
public:
    Registers r;
    uint8_t memory[0x10000];
    mutable int registerReads = 0;

    FakeCpu() {
        r.a = 0x10;
        r.x = 3;
        r.y = 0xFF;
        r.sp = 0xFD;
        r.pc = 0xC123;
        r.p = 0xC3;  // N V . . D I Z C = 1 1 0 0 0 0 1 1
        // The pattern keeps the low byte of i * 7 + 1: address 1 holds 8 and address 0x0F holds
        // 106. Neighbouring addresses differ, so an address off by one shows up as a wrong value.
        // The single bytes below must be set after this loop, or it would overwrite them.
        for (size_t i = 0; i < sizeof memory; ++i) memory[i] = static_cast<uint8_t>(i * 7 + 1);
        memory[0x03] = 0x44;
        memory[0x04] = 0x22;
        memory[0x05] = 0x33;
        // Points at address 5, which holds 0x33, so the nested read [[0x10]] has a known answer.
        memory[0x10] = 0x05;
        memory[0xFFFF] = 0x99;
        memory[0x5000] = 0x77;  // unreadable: never seen
    }
    Registers registers() const override {
        ++registerReads;
        return r;
    }
    // $5000-$5FFF cannot be read without side effects here.
    bool peek(uint16_t address, uint8_t& value) const override {
        // With A = 0x10, [A + 0x4FF0] lands on $5000. The expected 0 differs both from the 0x77
        // stored there and from the 0xEE left in value, so either one leaking through would fail
        // the case.
        if (address >= 0x5000 && address < 0x6000) {
            value = 0xEE;  // a context may leave anything behind: it must not count
            return false;
        }
        value = memory[address];
        return true;
    }
};

// Answers a name in one of three ways: found with a value, not found, or with a problem text. For
// twice it returns before the table is searched, and Refusals expects that problem text word for
// word in place of the usual "no symbol" message.
Expression::SymbolValue fakeSymbol(const std::string& name) {
    static const std::map<std::string, int64_t> table = {
        {"ship_x", 4}, {"ship_y", 5}, {"move_ship::speed", 2}, {"::sp", 0x10}, {"PPUSTATUS", 0x2002}, {"big", 0xFFFFFFFF},
    };
    Expression::SymbolValue v;
    if (name == "twice") {
        v.problem = "twice is ambiguous: twice = 0x1 in a.o, twice = 0x2 in b.o";
        return v;
    }
    auto it = table.find(name);
    v.found = it != table.end();
    if (v.found) v.value = it->second;
    return v;
}

TEST(Expression, Values) {
    const FakeCpu cpu;
    // Addresses computed from registers are not known until evaluation, so there they wrap to 16
    // bits or read as 0; Refusals has the constant addresses that are turned down while parsing.
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        // numbers in the console's three forms
        {"42", 42}, {"0x2A", 42}, {"0X2a", 42}, {"$2A", 42}, {"$ff", 255}, {"0", 0}, {"0xFFFFFFFF", 0xFFFFFFFF},
        // registers and flags, in any case
        {"A", 0x10}, {"a", 0x10}, {"X", 3}, {"Y", 0xFF}, {"SP", 0xFD}, {"Sp", 0xFD}, {"PC", 0xC123}, {"P", 0xC3},
        {"N", 1}, {"V", 1}, {"D", 0}, {"I", 0}, {"Z", 1}, {"C", 1}, {"c", 1}, {"d", 0},
        // symbols, and a symbol named like a register
        {"ship_x", 4}, {"move_ship::speed", 2}, {"::sp", 0x10}, {"big", 0xFFFFFFFF},
        // memory
        {"[0x04]", 0x22}, {"[ship_x]", 0x22}, {"[ship_x+1]", 0x33}, {"[ X ]", 0x44}, {"[[0x10]]", 0x33},
        {"[0xFFFF]", 0x99}, {"[0x4020]", static_cast<uint8_t>(0x4020 * 7 + 1)}, {"[0x1FFF]", static_cast<uint8_t>(0x1FFF * 7 + 1)},
        {"[A + 0x4FF0]", 0},    // $5000 cannot be read: 0, not what the context left behind
        {"[X - 4]", 0x99},      // -1 wraps to $FFFF
        {"[A + 0xFFFF]", 0x0F * 7 + 1},  // $1000F wraps to $000F
        // arithmetic: left to right, wrapping only past 64 bits
        {"A + X", 0x13}, {"A - X - 1", 12}, {"X - A", -13}, {"0xFFFFFFFF + 1", 0x100000000}, {"1 - 2 + 3", 2},
        // comparisons and logic
        {"A == 0x10", 1}, {"A != 16", 0}, {"X < 4", 1}, {"X <= 3", 1}, {"X > 3", 0}, {"X >= 3", 1}, {"X - 4 < 0", 1},
        {"!A", 0}, {"!0", 1}, {"!!A", 1}, {"!!!A", 0}, {"!(A == 1)", 1}, {"!A == 0", 1},
        {"A == 0x10 && X == 3", 1}, {"A == 0x10 && X == 4", 0}, {"A == 1 || X == 3", 1}, {"0 || 0", 0},
        {"1 || 0 && 0", 1}, {"(1 || 0) && 0", 0}, {"A + 1 == 0x11", 1}, {"2 && 3", 1},
        {"[ship_x] == 0x22 && C && !D", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Expression::Parsed p = Expression::parse(c.text, fakeSymbol);
        ASSERT_TRUE(p.expression) << p.error;
        EXPECT_EQ(p.expression->evaluate(cpu), c.value);
        // A negative value holds too: X - A gives 3 - 16 = -13, which is not zero.
        EXPECT_EQ(p.expression->holds(cpu), c.value != 0);
        EXPECT_EQ(p.expression->text(), c.text);
    }
    // As deep as brackets and parentheses may go.
    const std::string deepest = std::string(Expression::maxNesting - 1, '(') + "[1]" + std::string(Expression::maxNesting - 1, ')');
    const Expression::Parsed p = Expression::parse(deepest);
    ASSERT_TRUE(p.expression) << p.error;
    EXPECT_EQ(p.expression->evaluate(cpu), 8);
}

// Once compiled, the condition reads the registers and memory as they are
// at each evaluation.
TEST(Expression, EvaluatesAgainstTheStateOfTheMoment) {
    FakeCpu cpu;
    const Expression::Parsed p = Expression::parse("[ship_x] == A && PC != 0xC000", fakeSymbol);
    ASSERT_TRUE(p.expression) << p.error;
    // ship_x is 4 and address 4 holds 0x22, not A's 0x10. Once that byte is 0x10 the first half
    // holds, and the result then turns on PC alone.
    EXPECT_FALSE(p.expression->holds(cpu));
    cpu.memory[4] = 0x10;
    EXPECT_TRUE(p.expression->holds(cpu));
    cpu.r.pc = 0xC000;
    EXPECT_FALSE(p.expression->holds(cpu));

    // The evaluations above have already raised the counter, so the test compares against its
    // value here, not against zero.
    const int before = cpu.registerReads;
    EXPECT_TRUE(Expression::parse("[5] == 0x33").expression->holds(cpu));
    EXPECT_EQ(cpu.registerReads, before) << "a condition on memory alone need not ask for the registers";
}

TEST(Expression, Refusals) {
    // Positions count characters from 1. When the text ends too soon the position is one past its
    // end, so the two characters of (A give 3, while an empty or blank condition gives 1. A
    // refused constant address is reported at its opening bracket: 6 in X == [0 - 1].
    const struct {
        std::string text;
        size_t position;
        std::string message;
    } cases[] = {
        {"", 1, "the condition is empty"},
        {"   ", 1, "the condition is empty"},
        {"A == 1 &&", 10, "expected a value after &&"},
        {"&& A", 1, "expected a value, found &&"},
        {"A == ", 6, "expected a value after =="},
        {"A + )", 5, "expected a value after +, found )"},
        {"!", 2, "expected a value after !"},
        {"-1", 1, "expected a value, found -"},
        {"(A", 3, "missing ) for the ( at 1"},
        {"[0x10", 6, "missing ] for the [ at 1"},
        {"[0x10)", 6, "missing ] for the [ at 1, found )"},
        {"(A]", 3, "missing ) for the ( at 1, found ]"},
        {"A)", 2, ") closes nothing"},
        {"A 1", 3, "expected an operator after A, found 1"},
        {"(A X)", 4, "expected an operator after A, found X"},
        {"A < X < 3", 7, "comparisons do not chain: join them with && or ||"},
        {"A = 1", 3, "= alone is not a comparison: write =="},
        {"A & 1", 3, "write && for and"},
        {"A | 1", 3, "write || for or"},
        {"A == 052", 6, "052 has a leading 0 (octal 42, decimal 52): write it without the 0, or in hexadecimal"},
        {"08", 1, "08 has a leading 0 (no octal number, decimal 8): write it without the 0, or in hexadecimal"},
        {"$", 1, "$ is not a number"},
        {"$1g", 1, "$1g is not a number"},
        {"0x1g", 1, "0x1g is not a number"},
        {"0x", 1, "0x is not a number"},
        {"12ab", 1, "12ab is not a number"},
        {"0x100000000", 1, "0x100000000 is too large (at most 4294967295)"},
        {"A # 1", 3, "unexpected character #"},
        {std::string("A\x01"), 2, "unexpected byte 0x01"},
        {"A : 1", 3, "unexpected character :"},
        {"ship_z", 1, "no symbol ship_z"},
        {"1 + twice", 5, "twice is ambiguous: twice = 0x1 in a.o, twice = 0x2 in b.o"},
        {"[0x2002]", 1, "[0x2002] is a PPU, APU or pad register, which a read would change"},
        {"[PPUSTATUS]", 1, "[0x2002] is a PPU, APU or pad register, which a read would change"},
        {"[0x4016]", 1, "[0x4016] is a PPU, APU or pad register, which a read would change"},
        {"[0x401F]", 1, "[0x401F] is a PPU, APU or pad register, which a read would change"},
        {"[0x10000]", 1, "[0x10000]: addresses end at 0xFFFF"},
        {"X == [0 - 1]", 6, "[-1]: addresses start at 0"},
        {std::string(Expression::maxNesting + 1, '(') + "1" + std::string(Expression::maxNesting + 1, ')'),
         Expression::maxNesting + 1, "nested more than 32 deep"},
        {std::string(100000, '['), Expression::maxNesting + 1, "nested more than 32 deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const Expression::Parsed p = Expression::parse(c.text, fakeSymbol);
        EXPECT_FALSE(p.expression);
        EXPECT_EQ(p.position, c.position);
        EXPECT_EQ(p.error, "Invalid condition at " + std::to_string(c.position) + ": " + c.message);
    }
}

TEST(Expression, LongRunsDoNotReachTheStack) {
    const FakeCpu cpu;
    // One million is even, so the negations reduce A to its truth, 1 rather than 0x10; one more
    // makes the count odd and the result 0. Code that recursed once per ! could run out of stack
    // here, and maxNesting does not limit such runs.
    std::string nots(1000000, '!');
    Expression::Parsed p = Expression::parse(nots + "A");
    ASSERT_TRUE(p.expression) << p.error;
    EXPECT_EQ(p.expression->evaluate(cpu), 1);
    p = Expression::parse("!" + nots + "A");
    ASSERT_TRUE(p.expression) << p.error;
    EXPECT_EQ(p.expression->evaluate(cpu), 0);

    std::string sum = "A";
    // Each round adds 3 - 1 = 2, so 100000 rounds give 0x10 + 200000. Addition binds tighter than
    // ==, so the two sums are compared and the result is 1.
    for (int i = 0; i < 100000; ++i) sum += " + X - 1";
    p = Expression::parse(sum + " == 0x10 + 200000");
    ASSERT_TRUE(p.expression) << p.error;
    EXPECT_EQ(p.expression->evaluate(cpu), 1);
}

TEST(Expression, NamesNeedSymbolsToMeanAnything) {
    // Without a lookup as second argument, a name that is no register is refused with a message of
    // its own instead of "no symbol".
    const Expression::Parsed p = Expression::parse("ship_x == 1");
    EXPECT_EQ(p.error, "Invalid condition at 1: unknown name ship_x: no debug info with symbols is loaded");
    ASSERT_TRUE(Expression::parse("x == 3").expression) << "registers need no symbols";
}

TEST(Expression, SymbolsOfADebugInfoFile) {
    const char* const text =
        "version\tmajor=2,minor=0\n"
        "info\tcsym=0,file=1,lib=0,line=0,mod=1,scope=2,seg=1,span=0,sym=3,type=0\n"
        "file\tid=0,name=\"a.s\",size=1,mtime=0x1,mod=0\n"
        "mod\tid=0,name=\"a.o\",file=0\n"
        "seg\tid=0,name=\"ZEROPAGE\",start=0x0,size=0x4,type=rw\n"
        "scope\tid=0,name=\"\",mod=0\n"
        "scope\tid=1,name=\"move\",mod=0,type=scope,parent=0\n"
        "sym\tid=0,name=\"ship_x\",scope=0,val=0x2,seg=0,type=lab,size=1\n"
        "sym\tid=1,name=\"speed\",scope=1,val=0x3,type=equ\n"
        "sym\tid=2,name=\"sp\",scope=0,val=0x1,seg=0,type=lab\n";
    const DebugInfo::Loaded l = DebugInfo::parse(text);
    ASSERT_TRUE(l.info) << l.error;
    const Expression::Symbols symbols = Expression::symbolsOf(*l.info);
    const FakeCpu cpu;
    // ship_x + move::speed is 2 + 3 = 5, so the brackets read address 5. speed is also found
    // without its scope. Plain sp stays the stack pointer, 0xFD, and ::sp is needed to reach the
    // symbol's 1.
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {{"ship_x", 2}, {"[ship_x + move::speed]", cpu.memory[5]}, {"speed", 3}, {"::sp", 1}, {"sp", 0xFD}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Expression::Parsed p = Expression::parse(c.text, symbols);
        ASSERT_TRUE(p.expression) << p.error;
        EXPECT_EQ(p.expression->evaluate(cpu), c.value);
    }
    // Symbols are matched by case, unlike registers, so Ship_x does not find ship_x.
    EXPECT_EQ(Expression::parse("Ship_x", symbols).error, "Invalid condition at 1: no symbol Ship_x");
}

}  // namespace
