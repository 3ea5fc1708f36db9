// Reads the overlay's messages back from a screenshot of the window, by
// matching each character cell against the program's own 6x8 font.
//
//   screen-text < WINDOW.ppm
//
// The input is a binary PPM of the window's inside, whose picture fills it at
// a whole scale (the window's 512x480 shows it twice over). Messages start at
// x = 10 and y = 10 + 8 * line; each output line is the colour of a text line
// (yellow, green or red) and its text, with '?' for a cell that matches no
// glyph. Cells in none of those colours end a line.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <algorithm>
#include <vector>

#include "window/Window.h"

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
    }
};

bool readPpm(std::istream& in, Image& image) {
    std::string magic;
    int maxValue = 0;
    in >> magic >> image.width >> image.height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255 || image.width < 256 || image.height < 240) return false;
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size())));
}

struct TextColor {
    const char* name;
    uint32_t rgb;
};
constexpr TextColor textColors[] = {{"yellow", 0xFFFF00}, {"green", 0x00FF00}, {"red", 0xFF0000}};
constexpr int cellWidth = 6, cellHeight = 8, left = 10, top = 10;

// The character in the cell whose top-left picture pixel is (x, y) when drawn
// in `rgb`; 0 when the cell holds nothing of that colour, '?' when its lit
// pixels form no glyph.
char readCell(const Image& image, int scale, int x, int y, uint32_t rgb) {
    uint8_t rows[cellHeight] = {};
    bool any = false;
    for (int r = 0; r < cellHeight; ++r)
        for (int c = 0; c < cellWidth; ++c)
            if (image.at((x + c) * scale, (y + r) * scale) == rgb) {
                rows[r] |= static_cast<uint8_t>(0x80 >> c);
                any = true;
            }
    if (!any) return 0;
    for (int glyph = 1; glyph < 95; ++glyph) {  // '!' to '~'
        bool same = true;
        for (int r = 0; r < cellHeight && same; ++r) same = (font6x8[glyph * cellHeight + r] & 0xFC) == rows[r];
        if (same) return static_cast<char>(32 + glyph);
    }
    return '?';
}

}  // namespace

int main() {
    Image image;
    if (!readPpm(std::cin, image)) {
        std::fprintf(stderr, "screen-text: expected a binary PPM of at least 256x240 on standard input\n");
        return 2;
    }
    // By the smaller side: a window caught mid-resize may be wider than its
    // picture's shape, and reading by its width alone would run off its foot.
    const int scale = std::min(image.width / 256, image.height / 240);
    for (int y = top; y + cellHeight <= 240; y += cellHeight) {
        for (const TextColor& color : textColors) {
            std::string text;
            size_t kept = 0;  // spaces are cells without lit pixels: kept only between characters
            for (int x = left; x + cellWidth <= 256; x += cellWidth) {
                const char c = readCell(image, scale, x, y, color.rgb);
                if (c == 0) {
                    text += ' ';
                    continue;
                }
                text += c;
                kept = text.size();
            }
            text.resize(kept);
            // Two blank cells in a row end the message: what follows is picture.
            const size_t gap = text.find("  ");
            if (gap != std::string::npos) text.resize(gap);
            if (!text.empty()) std::printf("%s %s\n", color.name, text.c_str());
        }
    }
    return 0;
}
