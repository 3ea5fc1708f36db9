#pragma once
#include <cstdint>

// The length counter of the pulse, triangle and noise channels: a note
// length loaded from a table by register 3 and counted down on half frames.
// The channel falls silent at 0. Clearing the channel's bit in $4015 zeroes
// the counter and keeps register 3 from loading it.
class LengthCounter {
public:
    static constexpr uint8_t lengthTable[32] = {
        10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
        12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
    };
    static constexpr uint8_t longest = 254;

    bool enabled = false;  // the channel's bit in $4015
    bool halted = false;
    uint8_t count = 0;

    void setEnabled(bool on) {
        enabled = on;
        if (!enabled) count = 0;
    }
    // From a register-3 value, whose top five bits index the table.
    void load(uint8_t value) {
        if (enabled) count = lengthTable[value >> 3];
    }
    // One half frame.
    void clock() {
        if (!halted && count != 0) --count;
    }
    // Silences the channel's output.
    bool silent() const { return !enabled || count == 0; }

    template <class Archive>
    void serialize(Archive& ar) {
        ar(enabled);
        ar(halted);
        ar.range(count, uint8_t{0}, longest);
    }
};
