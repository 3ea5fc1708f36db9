#include "ppu/Composite.h"

#include <algorithm>
#include <cstring>

#include "cartridge/Cart.h"
#include "ppu/PPU.h"

// Layer pixels carry their kind in the top byte; 0 there means no pixel.
namespace {
constexpr uint32_t opaqueKind = 0xFF000000;
constexpr uint32_t behindBackgroundKind = 0xFE000000;

// A pattern byte with its bits moved to the even positions, so that the two
// planes of a tile row interleave into eight 2-bit colour numbers.
struct SpreadTable {
    uint16_t bits[256];
    constexpr SpreadTable() : bits() {
        for (int b = 0; b < 256; b++)
            for (int i = 0; i < 8; i++) bits[b] = static_cast<uint16_t>(bits[b] | (((b >> i) & 1) << (2 * i)));
    }
};
constexpr SpreadTable spread;

// Colour numbers of a tile row; pixel i (0 leftmost) is at bits 14-2i.
inline unsigned colourNumbers(uint8_t low, uint8_t high) {
    return spread.bits[low] | (spread.bits[high] << 1);
}
}  // namespace

// Transparent pixels of the background layer in [from, to) show the backdrop.
static void fillBackdrop(uint32_t* row, int from, int to, uint32_t backdrop) {
    for (int x = from; x < to; x++) row[x] = row[x] >> 24 ? row[x] : backdrop;
}

void Composite::renderScanline(int line) {
    if (line < 0 || line >= screenHeight || !ppu) return;
    uint32_t backdrop = defaultARGBpal[ppu->palette[0] & 0x3F] | 0xFF000000;
    uint32_t* row = buffer[line];
    // Without a cartridge there are no patterns and no nametable wiring.
    bool background = ppu->MASKshowBackground() && cart;

    // Most lines show a few sprites or none. Without sprite pixels the
    // background goes straight into the row over the backdrop; otherwise its
    // layer is drawn into the row and merged with the sprite layer across
    // the columns that the sprites drew.
    uint32_t sprites[screenWidth];
    drawnFrom = screenWidth;
    drawnTo = 0;
    if (ppu->MASKshowSprites() && cart) {
        std::fill(sprites, sprites + screenWidth, 0);
        renderSpritesAtLine(line, sprites);
    }
    if (drawnFrom >= drawnTo) {
        if (background) drawBackground(row, backdrop);
        else std::fill(row, row + screenWidth, backdrop);
        return;
    }
    if (background) renderBackgroundAtLine(row);
    else std::memset(row, 0, screenWidth * sizeof(uint32_t));
    const int from = drawnFrom, to = drawnTo;
    fillBackdrop(row, 0, from, backdrop);
    // A sprite pixel loses only to an opaque background pixel, and only when
    // it is marked as behind the background. Written with whole-word masks
    // instead of branches so that the compiler merges several pixels at once.
    for (int x = from; x < to; x++) {
        uint32_t s = sprites[x];
        uint32_t b = row[x];
        uint32_t hasSprite = 0u - ((s >> 24) != 0);
        uint32_t hasBackground = 0u - ((b >> 24) != 0);
        uint32_t behind = 0u - ((s >> 24) == (behindBackgroundKind >> 24));
        uint32_t under = (b & hasBackground) | (backdrop & ~hasBackground);
        uint32_t spriteShows = hasSprite & ~(hasBackground & behind);
        row[x] = ((s | opaqueKind) & spriteShows) | (under & ~spriteShows);
    }
    fillBackdrop(row, to, screenWidth, backdrop);
}

void Composite::renderSpritesAtLine(int line, uint32_t layer[screenWidth]) {
    const PPU& p = *ppu;
    int height = p.CTRLspriteSize() ? 16 : 8;
    int leftEdge = p.MASKshowSpritesLeft() ? 0 : 8;
    int table8 = p.CTRLspritePatternTableAddress() ? 0x1000 : 0x0000;

    // The sprites on the line are picked out first, in a tight loop, so that
    // the drawing below runs for them alone.
    uint8_t onLine[64];
    int count = 0;
    const int top = line - 1;  // the Y of a sprite whose first row is on the line
    for (int i = 0; i < 64; i++) {
        if (static_cast<unsigned>(top - p.oam[i * 4]) < static_cast<unsigned>(height)) onLine[count++] = static_cast<uint8_t>(i);
    }

    // Drawn from the highest entry down so that lower entries end up on top.
    while (count > 0) {
        const uint8_t* sprite = &p.oam[onLine[--count] * 4];
        int row = line - (sprite[0] + 1);
        uint8_t attributes = sprite[2];
        if (attributes & PPU::SPRITE_FLIP_V) row = height - 1 - row;

        int table, tile;
        if (height == 8) {
            table = table8;
            tile = sprite[1];
        } else {
            // 8x16 sprites choose their pattern table with bit 0 of the tile byte.
            table = 0x1000 * (sprite[1] & 1);
            tile = sprite[1] & 0xFE;
            if (row >= 8) {
                tile++;
                row -= 8;
            }
        }
        uint8_t low = cart->readChr(static_cast<uint16_t>(table | (tile * 16 + row)));
        uint8_t high = cart->readChr(static_cast<uint16_t>(table | (tile * 16 + row + 8)));
        if ((low | high) == 0) continue;

        uint32_t kind = (attributes & PPU::SPRITE_BEHIND_BACKGROUND) ? behindBackgroundKind : opaqueKind;
        const uint32_t* colours = &p.paletteARGB[16 + 4 * (attributes & PPU::SPRITE_PALETTE)];
        unsigned numbers = colourNumbers(low, high);
        bool flipH = attributes & PPU::SPRITE_FLIP_H;
        int x = sprite[3];
        int first = std::max(0, leftEdge - x);
        int last = std::min(8, screenWidth - x);
        for (int j = first; j < last; j++) {
            int c = (numbers >> (flipH ? 2 * j : 14 - 2 * j)) & 3;
            if (c) layer[x + j] = (colours[c] & 0x00FFFFFF) | kind;
        }
        if (first < last) {
            drawnFrom = std::min(drawnFrom, x + first);
            drawnTo = std::max(drawnTo, x + last);
        }
    }
}

// The background of the line v points at, clear wherever its colour is 0.
void Composite::renderBackgroundAtLine(uint32_t layer[screenWidth]) { drawBackground(layer, 0); }

// The background line with `transparent` wherever its colour is 0.
void Composite::drawBackground(uint32_t* out, uint32_t transparent) {
    const PPU& p = *ppu;
    const uint16_t v = p.v;
    const int fineY = PPU::fineY(v);
    const int coarseY = PPU::coarseY(v);
    const int attributeShiftY = (coarseY & 2) << 1;
    const int table = p.CTRLbackgroundPatternTableAddress() ? 0x1000 : 0x0000;

    // Along a line only the horizontal nametable bit (10) of v changes, so the
    // two pages it can select are looked up once, as the row of tile numbers
    // and the row of attribute bytes that the line uses in each.
    const int verticalTable = (v & PPU::SCROLL_NAMETABLE_Y) >> PPU::SCROLL_NAMETABLE_SHIFT;
    const uint8_t* tileRows[2];
    const uint8_t* attributeRows[2];
    for (int horizontal = 0; horizontal < 2; horizontal++) {
        const uint8_t* page = &p.vram[cart->mirrorNametable(verticalTable | horizontal) * 1024];
        tileRows[horizontal] = page + coarseY * 32;
        attributeRows[horizontal] = page + 0x3C0 + (coarseY >> 2) * 8;
    }

    // The pattern table's four 1 KB banks, looked up once for the line too;
    // a board that decodes each read itself is read through readChr.
    const uint8_t* banks[4];
    bool banked = true;
    for (int b = 0; b < 4; b++) {
        banks[b] = cart->chrBank(static_cast<uint16_t>(table + b * 0x400));
        banked = banked && banks[b];
    }

    // The four background palettes, so that a pixel is a single lookup.
    // Colour 0 is transparent, and so is an entry never written (its cached
    // colour has no alpha).
    uint32_t colours[4][4];
    for (int pal = 0; pal < 4; pal++) {
        colours[pal][0] = transparent;
        for (int c = 1; c < 4; c++) {
            uint32_t colour = p.paletteARGB[pal * 4 + c];
            colours[pal][c] = colour >> 24 ? colour : transparent;
        }
    }

    // 33 whole tiles go into a wider line that starts 8 pixels left of the
    // screen, so no tile needs clipping; with a fine X scroll the first and
    // last tiles are partly off screen. The tiles run along the row from
    // coarse X and on into the next nametable after column 31, as
    // PPU::incrementX moves v.
    constexpr int tilesFetched = screenWidth / 8 + 1;
    uint32_t wide[8 + tilesFetched * 8];
    uint32_t* tileOut = wide + 8 - (p.fineX & 7);
    int coarseX = PPU::coarseX(v);
    int horizontal = (v & PPU::SCROLL_NAMETABLE_X) >> PPU::SCROLL_NAMETABLE_SHIFT;
    for (int n = 0; n < tilesFetched; n++) {
        const int tile = tileRows[horizontal][coarseX];
        // Both planes of the row lie in the same 16-byte tile.
        uint8_t low, high;
        if (banked) {
            const uint8_t* planes = banks[tile >> 6] + (tile & 63) * 16 + fineY;
            low = planes[0];
            high = planes[8];
        } else {
            const uint16_t address = static_cast<uint16_t>(table | (tile * 16 + fineY));
            low = cart->readChr(address);
            high = cart->readChr(static_cast<uint16_t>(address + 8));
        }
        if (low | high) {
            const int attribute = attributeRows[horizontal][coarseX >> 2];
            const uint32_t* palette = colours[(attribute >> ((coarseX & 2) + attributeShiftY)) & 3];
            const unsigned numbers = colourNumbers(low, high);
            for (int i = 0; i < 8; i++) tileOut[i] = palette[(numbers >> (14 - 2 * i)) & 3];
        } else {
            std::fill(tileOut, tileOut + 8, transparent);
        }
        tileOut += 8;
        if (++coarseX == 32) {
            coarseX = 0;
            horizontal ^= 1;
        }
    }
    std::memcpy(out, wide + 8, screenWidth * sizeof(uint32_t));
    if (!p.MASKshowBackgroundLeft()) std::fill(out, out + 8, transparent);
}
