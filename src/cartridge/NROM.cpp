#include "cartridge/NROM.h"

#include "cartridge/Cart.h"

// Physical page per logical nametable, by the header's mirroring value.
// Horizontal pairs pages 0 and 2; the pages are private to the PPU, so only
// the pairing matters.
static constexpr int mirrorLookup[3][4] = {
    {0, 0, 2, 2},  // horizontal
    {0, 1, 0, 1},  // vertical
    {0, 1, 2, 3},  // four-screen
};

// A 16 KB image is not decoded on A14, so it shows at both $8000 and $C000.
NROM::NROM(Cart* cart) : Mapper(cart, 0), prgMask(prgBanks >= 2 ? 0x7FFF : 0x3FFF) {
    for (int i = 0; i < 4; ++i) prgWindows[i] = &cart->prgRom[(0x8000 + i * 0x2000) & prgMask];
    for (int i = 0; i < 8; ++i) chrWindows[i] = &cart->chrMemory[i * 0x400];
}

uint8_t NROM::read(uint16_t address) {
    return address & 0x8000 ? cart->prgRom[address & prgMask] : 0;
}

void NROM::write(uint16_t, uint8_t) {}

uint8_t NROM::readChr(uint16_t address) {
    return address < 0x2000 ? cart->chrMemory[address] : 0;
}

void NROM::writeChr(uint16_t address, uint8_t value) {
    if (chrBanks == 0 && address < 0x2000) cart->chrMemory[address] = value;
}

int NROM::mirrorNametable(int table) { return mirrorLookup[cart->mirroring][table & 3]; }
