#pragma once
#include <cstdint>

// The 6x8 font for character codes 32 to 128, one byte per pixel row: the
// window's overlay and the picture-memory views both write with it.
constexpr int font6x8Width = 6;
constexpr int font6x8Height = 8;
constexpr int font6x8First = 32;
constexpr int font6x8Glyphs = 97;
extern const uint8_t font6x8[font6x8Glyphs * font6x8Height];
