// The one number grammar: every word a person or an editor may type, with
// what it reads as or why it is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "debug/Number.h"

namespace {

struct Case {
    const char* word;
    uint64_t most;
    bool ok;
    uint64_t value;       // when ok
    const char* problem;  // when refused: the whole text, or "" to check only the refusal
};

constexpr uint64_t u32 = UINT32_MAX;

const Case cases[] = {
    {"0", u32, true, 0, ""},
    {"42", u32, true, 42, ""},
    {"0x2A", u32, true, 42, ""},
    {"0X2a", u32, true, 42, ""},
    {"$2A", u32, true, 42, ""},
    {"$10", 0xFFFF, true, 16, ""},
    {"0x0010", 0xFFFF, true, 16, ""},
    {"$0010", 0xFFFF, true, 16, ""},
    {"65535", 0xFFFF, true, 65535, ""},
    {"$FFFF", 0xFFFF, true, 65535, ""},
    {"4294967295", u32, true, UINT32_MAX, ""},
    {"18446744073709551615", UINT64_MAX, true, UINT64_MAX, ""},
    // Leading zeros: both readings shown.
    {"010", u32, false, 0, "010 has a leading 0 (octal 8, decimal 10): write it without the 0, or in hexadecimal"},
    {"060", 600, false, 0, "060 has a leading 0 (octal 48, decimal 60): write it without the 0, or in hexadecimal"},
    {"09", u32, false, 0, "09 has a leading 0 (no octal number, decimal 9): write it without the 0, or in hexadecimal"},
    {"00", u32, false, 0, ""},
    // Not all of the word is a number.
    {"", u32, false, 0, "a number is missing"},
    {"12abc", u32, false, 0, "12abc is not a number"},
    {"0x", u32, false, 0, "0x is not a number"},
    {"$", u32, false, 0, "$ is not a number"},
    {"$$10", u32, false, 0, ""},
    {"-1", u32, false, 0, ""},
    {"+1", u32, false, 0, ""},
    {" 1", u32, false, 0, ""},
    {"1 ", u32, false, 0, ""},
    {"0x1G", u32, false, 0, ""},
    {"1.5", u32, false, 0, ""},
    {"1e3", u32, false, 0, ""},
    // Out of range, never folded.
    {"65536", 0xFFFF, false, 0, "65536 is too large (at most 65535)"},
    {"0x10000", 0xFFFF, false, 0, "0x10000 is too large (at most 65535)"},
    {"4294967296", u32, false, 0, ""},
    {"18446744073709551616", UINT64_MAX, false, 0, ""},
    {"$FFFFFFFFFFFFFFFFF", UINT64_MAX, false, 0, ""},
    {"601", 600, false, 0, "601 is too large (at most 600)"},
    // A single digit past a small range: the check must not wrap below zero.
    {"2", 1, false, 0, "2 is too large (at most 1)"},
    {"$F", 9, false, 0, "$F is too large (at most 9)"},
};

TEST(NumberGrammar, EveryWordReadsAsItsNumberOrIsRefusedWithTheReason) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("word \"") + c.word + "\"");
        const number::Reading r = number::read(c.word, c.most);
        ASSERT_EQ(static_cast<bool>(r), c.ok) << r.problem;
        if (c.ok) {
            EXPECT_EQ(*r.value, c.value);
        } else {
            EXPECT_FALSE(r.problem.empty());
            if (*c.problem) {
                EXPECT_EQ(r.problem, c.problem);
            }
        }
    }
}

TEST(NumberGrammar, AddressesTakeSymbolsOnlyWhereTheWordIsNoNumber) {
    const number::Names names = [](const std::string& name, std::string& problem) -> std::optional<uint16_t> {
        if (name == "ship_x") return 0x0010;
        problem = "no symbol " + name;
        return std::nullopt;
    };
    EXPECT_EQ(*number::address("ship_x", names).value, 0x10);
    EXPECT_EQ(*number::address("$10", names).value, 0x10);
    EXPECT_EQ(*number::address("16", names).value, 0x10);
    EXPECT_EQ(number::address("ship_y", names).problem, "no symbol ship_y");
    EXPECT_TRUE(number::address("010", names).leadingZero);
    EXPECT_FALSE(number::address("$10000", names));
    EXPECT_EQ(number::address("ship_x").problem, "ship_x is not a number") << "without names, only numbers";
}

}  // namespace
