#pragma once
#include <cstdint>
#include <string>

// Message colours, 0xAARRGGBB.
constexpr uint32_t colorGreen = 0xFF00FF00;   // confirmations
constexpr uint32_t colorYellow = 0xFFFFFF00;  // information, prompts, help
constexpr uint32_t colorRed = 0xFFFF0000;     // errors
constexpr int messageDuration = 5000;

struct Message {
    std::string text;
    uint32_t color;
    uint64_t createdAt;  // milliseconds of the session's clock at creation
    int32_t duration;    // milliseconds; -1 stays until dismissed
};
