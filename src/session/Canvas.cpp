/*
 * Paints clipped boxes, single pixels and 6x8 text into a picture's row-by-row pixel array, with
 * text going through setPixel for its clipping.
 */
#include "session/Canvas.h"

#include <algorithm>

#include "session/Font6x8.h"

void fillBox(ViewPicture& out, int x, int y, int w, int h, uint32_t colour) {
    // Clipping leaves the half-open range x0 to x1: x = -3 with w = 10 fills columns 0 to 6.
    const int x0 = std::max(x, 0), x1 = std::min(x + w, out.width);
    const int y0 = std::max(y, 0), y1 = std::min(y + h, out.height);
    for (int row = y0; row < y1; ++row)
        std::fill_n(&out.pixels[static_cast<size_t>(row) * out.width + x0], std::max(x1 - x0, 0), colour);
}

void setPixel(ViewPicture& out, int x, int y, uint32_t colour) {
    if (x >= 0 && y >= 0 && x < out.width && y < out.height) out.pixels[static_cast<size_t>(y) * out.width + x] = colour;
}

void drawViewText(ViewPicture& out, int x, int y, const std::string& text, uint32_t colour) {
    for (char c : text) {
        int glyph = static_cast<unsigned char>(c) - font6x8First;
        // A character outside the font is drawn as the font's first glyph.
        if (glyph < 0 || glyph >= font6x8Glyphs) glyph = 0;
        for (int row = 0; row < font6x8Height; ++row) {
            const uint8_t bits = font6x8[glyph * font6x8Height + row];
            for (int col = 0; col < font6x8Width; ++col)
                if (bits & (0x80 >> col)) setPixel(out, x + col, y + row, colour);
        }
        x += font6x8Width;
    }
}

