#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Whether two blocks of `size` bytes are equal. The renderer compares a
// line's inputs and colours, 128 bytes each, on every line: a call of
// memcmp costs more there than the comparison, which the compiler unrolls
// from this into a few wide loads without a call or a branch per word.
template <size_t size>
inline bool sameBytes(const void* a, const void* b) {
    static_assert(size % 8 == 0, "compared a 64-bit word at a time");
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    uint64_t differ = 0;
    for (size_t i = 0; i < size; i += 8) {
        uint64_t u, w;
        std::memcpy(&u, x + i, 8);
        std::memcpy(&w, y + i, 8);
        differ |= u ^ w;
    }
    return differ == 0;
}
