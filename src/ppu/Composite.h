#pragma once
#include <cstdint>

class Cart;
class PPU;

// Draws each finished visible line from the PPU's state into the frame buffer.
class Composite {
public:
    Cart* cart = nullptr;
    PPU* ppu = nullptr;
    uint32_t buffer[240][256] = {};

    void renderScanline(int line);
    void renderSpritesAtLine(int line, uint32_t layer[256]);
    void renderBackgroundAtLine(int line, uint32_t layer[256]);
    uint32_t* getBuffer() { return &buffer[0][0]; }

    void connectCart(Cart* c) { cart = c; }
    void connectPPU(PPU* p) { ppu = p; }
    void disconnectCart() { cart = nullptr; }
    void disconnectPPU() { ppu = nullptr; }

private:
    void drawBackground(uint32_t* out, uint32_t transparent);

    // The columns [drawnFrom, drawnTo) that renderSpritesAtLine's sprites
    // span: it only widens the range, which renderScanline empties first.
    int drawnFrom = 256;
    int drawnTo = 0;
};
