#pragma once
#include <cstdint>

class Cart;
class PPU;

// The picture the PPU puts out, in pixels.
constexpr int screenWidth = 256;
constexpr int screenHeight = 240;

// Draws each finished visible line from the PPU's state into the frame buffer.
class Composite {
public:
    Cart* cart = nullptr;
    PPU* ppu = nullptr;
    uint32_t buffer[screenHeight][screenWidth] = {};

    void renderScanline(int line);
    void renderSpritesAtLine(int line, uint32_t layer[screenWidth]);
    void renderBackgroundAtLine(uint32_t layer[screenWidth]);
    uint32_t* getBuffer() { return &buffer[0][0]; }

    void connectCart(Cart* c) { cart = c; }
    void connectPPU(PPU* p) { ppu = p; }
    void disconnectCart() { cart = nullptr; }

    // Snapshot: the first `rows` lines of the picture, those of the frame
    // under way that are already drawn. The rest of the buffer is the last
    // frame's, which the frame under way draws over before it is complete:
    // the machine never reads its picture back. A line is drawn whole from
    // the PPU's state when it ends, so no drawing is ever half done;
    // drawnFrom and drawnTo are set afresh for each line and are not kept.
    template <class Archive>
    void serialize(Archive& ar, int rows) {
        for (int row = 0; row < rows && row < screenHeight; ++row) ar(buffer[row]);
    }

private:
    void drawBackground(uint32_t* out, uint32_t transparent);

    // The columns [drawnFrom, drawnTo) that renderSpritesAtLine's sprites
    // span: it only widens the range, which renderScanline empties first.
    int drawnFrom = screenWidth;
    int drawnTo = 0;
};
