#include "cartridge/NROM.h"

#include "cartridge/Cart.h"

// A 16 KB image is not decoded on A14, so it shows at both $8000 and $C000:
// the 32 KB window wraps around it.
NROM::NROM(Cart* cart) : Mapper(cart, 0) {
    mapPrg(0x8000, 0, 0);
    mapChr(0x2000, 0, 0);
}

// Horizontal wiring keeps the upper two tables on page 2 rather than 1. The
// PPU owns all four pages, so which one holds a pair is invisible to the
// program; page 2 is where the PPU's memory, and so its snapshots and tests,
// have always found them on this board.
int NROM::mirrorNametable(int table) const {
    if (cart->mirroring == Mirroring::Horizontal) return table & 2;
    return nametablePage(cart->mirroring, table);
}
