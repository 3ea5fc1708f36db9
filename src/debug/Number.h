#pragma once
// The one way numbers are read from people and editors: the console's
// commands (all but the first few, which keep their C-style reading), the
// breakpoints' conditions, the editor's requests and the headless runner's
// options.
//
//   42        decimal
//   0x2A      hexadecimal (0X too)
//   $2A       hexadecimal, as 6502 assemblers write it
//   ship_x    a symbol, where an address is meant (with debug information)
//
// A word is a number only when all of it is one: no sign, no spaces, nothing
// after the digits; and it must fit the range asked for. A decimal number
// with a leading zero (010) is refused, since octal is never what a 6502
// programmer means and a slip must not quietly pick a slot or a length: the
// problem shows both readings.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace number {

struct Reading {
    std::optional<uint64_t> value;  // empty: refused
    std::string problem;            // why, when refused: "010 has a leading 0 (octal 8, decimal 10)"
    bool leadingZero = false;       // refused for its leading zero
    explicit operator bool() const { return value.has_value(); }
};

// A whole word as a number from 0 to `most`.
Reading read(std::string_view word, uint64_t most = UINT32_MAX);

// A symbol's address, or why there is none.
using Names = std::function<std::optional<uint16_t>(const std::string& name, std::string& problem)>;

// A CPU address ($0000-$FFFF): a number, or a name that `names` knows.
// A word that starts like a number is read as one only.
Reading address(std::string_view word, const Names& names = nullptr);

}  // namespace number
