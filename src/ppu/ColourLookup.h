#pragma once
#include <cstdint>
#include <cstring>

#include "ppu/SameBytes.h"

// The last step of drawing a line: each pixel's palette cell (0-31) turned
// into its colour. It runs for every pixel of every line, so on x86
// processors it looks up 16 or 32 pixels at a time, from the colours split
// into their four bytes (PSHUFB looks bytes up in 16-byte tables); the plain
// loop gives the same result everywhere else.
class ColourLookup {
public:
    static constexpr int width = 256;

    // The ways to do it, plainest first; each gives the same colours.
    enum class Instructions { Plain, Ssse3, Avx2 };
    static bool supported(Instructions set);
    static Instructions best();

    // The 32 colours of the cells. The split tables are only rebuilt when a
    // colour changed, which most lines do not; true when one did.
    bool setColours(const uint32_t colours[32]) {
        if (sameBytes<sizeof colours_>(colours, colours_)) return false;
        std::memcpy(colours_, colours, sizeof colours_);
        for (int cell = 0; cell < 32; cell++) {
            for (int byte = 0; byte < 4; byte++) planes_[byte][cell] = static_cast<uint8_t>(colours[cell] >> (8 * byte));
        }
        return true;
    }

    // The colours of `width` cells (their low five bits) into `out`. A line
    // without sprites has cells 0-15 only and says so with `backgroundOnly`,
    // which spares the lookups in the upper half of the table.
    void lookUp(const uint8_t* cells, uint32_t* out, bool backgroundOnly = false) const {
        static const Instructions fastest = best();
        lookUpWith(fastest, cells, out, backgroundOnly);
    }
    // The same with the given instructions, which must be supported.
    void lookUpWith(Instructions set, const uint8_t* cells, uint32_t* out, bool backgroundOnly = false) const;

private:
    void lookUpSsse3(const uint8_t* cells, uint32_t* out) const;
    void lookUpAvx2(const uint8_t* cells, uint32_t* out, bool backgroundOnly) const;

    // Starts as no colours at all: each is 0 until set.
    uint32_t colours_[32] = {};
    alignas(16) uint8_t planes_[4][32] = {};
};
