// The input is a breakpoint condition. It is compiled against a few symbols
// and, when it compiles, evaluated against registers and memory drawn from
// the input's own bytes; a refusal must say where, a compiled condition
// must answer, and the same answer twice.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "debug/Expression.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

class Machine : public Expression::Context {
public:
    Machine(const uint8_t* data, size_t size) : data(data), size(size) {
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
        r.a = static_cast<uint8_t>(h);
        r.x = static_cast<uint8_t>(h >> 8);
        r.y = static_cast<uint8_t>(h >> 16);
        r.p = static_cast<uint8_t>(h >> 24);
        r.sp = static_cast<uint8_t>(h ^ (h >> 13));
        r.pc = static_cast<uint16_t>(h ^ (h >> 17));
    }
    Registers registers() const override { return r; }
    // Odd pages cannot be read; the rest reads back the input.
    bool peek(uint16_t address, uint8_t& value) const override {
        if ((address >> 8) & 1) return false;
        value = size ? data[address % size] : 0;
        return true;
    }

private:
    const uint8_t* data;
    size_t size;
    Registers r;
};

Expression::SymbolValue symbol(const std::string& name) {
    Expression::SymbolValue v;
    if (name == "ship_x") v = {true, 4, ""};
    else if (name == "move_ship::speed") v = {true, 2, ""};
    else if (name == "::sp") v = {true, 0x10, ""};
    else if (name == "big") v = {true, 0xFFFFFFFF, ""};
    else if (name == "PPUSTATUS") v = {true, 0x2002, ""};
    else v.problem = "no symbol " + name;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Expression::Parsed p = Expression::parse(text, symbol);
    if (!p.expression) {
        check(p.position >= 1 && p.position <= size + 1);
        const std::string prefix = "Invalid condition at " + std::to_string(p.position) + ": ";
        check(p.error.compare(0, prefix.size(), prefix) == 0 && p.error.size() > prefix.size());
        return 0;
    }
    const Machine machine(data, size);
    const int64_t value = p.expression->evaluate(machine);
    check(p.expression->evaluate(machine) == value);
    check(p.expression->holds(machine) == (value != 0));
    return 0;
}
