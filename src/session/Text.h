#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// How the messages write numbers: addresses as four and bytes as two
// upper-case hexadecimal digits, counts of frames with their noun.
inline std::string hex4(uint16_t v) {
    char s[5];
    std::snprintf(s, sizeof s, "%04X", v);
    return s;
}

inline std::string hex2(uint8_t v) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", v);
    return s;
}

inline std::string framesText(long n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }
