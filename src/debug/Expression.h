#pragma once
// A breakpoint's condition: compiled once when it is set, evaluated at every
// hit. It reads registers, flags and memory through a Context the caller
// provides, and never fails once compiled: whatever it reads, it answers.
//
// What a condition may hold, loosest binding first:
//   a || b     a && b            either / both not 0 (both sides are evaluated)
//   == != < <= > >=              1 or 0; comparisons do not chain (a < b < c is refused)
//   a + b      a - b
//   !a                           1 when a is 0, else 0
//   ( a )      [ a ]             grouping; the byte at address a
//   values: numbers in the debugger's grammar (42, 0x2A, $2A: whole words,
//           up to 0xFFFFFFFF; 052 is refused, see debug/Number.h), the registers A X Y SP PC P and the flags
//           N V D I Z C (0 or 1), in any case, and symbols of the debug info
//           (their value: a label's address, an equate's value), as ca65
//           spells them: case-sensitive, scoped with ::. A symbol named like
//           a register or flag is written with a leading :: ("::sp").
// Values are 64-bit integers; + and - wrap rather than overflow.
//
// Memory: [a] reads the byte at a through Context::peek. A constant address
// beyond $FFFF, or in the PPU, APU and pad registers ($2000-$401F, whose
// reads change them), is refused when the condition is compiled; an address
// computed at run time wraps to 16 bits, and a byte the context cannot read
// without side effects reads as 0.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DebugInfo;

class Expression {
public:
    // What a condition reads.
    class Context {
    public:
        virtual ~Context() = default;
        struct Registers {
            uint8_t a = 0, x = 0, y = 0, sp = 0, p = 0;
            uint16_t pc = 0;
        };
        virtual Registers registers() const = 0;
        // The byte a CPU read would give, without the read's side effects;
        // false when there is no such byte (the condition then reads 0).
        virtual bool peek(uint16_t address, uint8_t& value) const = 0;
    };

    // A symbol's value, or why there is none ("no symbol ship_z"). Used only
    // while a condition is compiled: the value is copied into it.
    struct SymbolValue {
        bool found = false;
        int64_t value = 0;
        std::string problem;
    };
    using Symbols = std::function<SymbolValue(const std::string& name)>;
    // The symbols of a debug-info file (see DebugInfo::lookup).
    static Symbols symbolsOf(const DebugInfo& info);

    struct Parsed;
    // Compiles a condition; without symbols, a name that is not a register
    // or flag is refused.
    static Parsed parse(std::string_view text, const Symbols& symbols = nullptr);

    static constexpr int maxNesting = 32;  // brackets and parentheses inside each other

    int64_t evaluate(const Context& context) const;
    bool holds(const Context& context) const { return evaluate(context) != 0; }
    const std::string& text() const { return source; }
    // Whether it reads a register or flag; if not, only a write to memory
    // (or a changed cheat) can change its value.
    bool readsCpuRegisters() const { return readsRegisters; }

private:
    friend class ExpressionCompiler;
    enum class Op : uint8_t {
        Constant, A, X, Y, SP, PC, P, Flag, Peek,
        Add, Subtract, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
        Not, And, Or,
    };
    struct Instruction {
        Op op;
        int64_t value;  // the constant, or the flag's mask
    };
    static constexpr int stackSize = 4 * (maxNesting + 2) + 4;

    std::vector<Instruction> code;
    bool readsRegisters = false;
    std::string source;
};

struct Expression::Parsed {
    std::optional<Expression> expression;  // empty when refused
    size_t position = 0;                   // 1-based column of the fault
    std::string error;                     // "Invalid condition at 7: expected a value after &&"
};
