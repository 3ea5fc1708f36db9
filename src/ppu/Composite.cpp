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

void Composite::renderScanline(int line) {
    if (line < 0 || line > 239 || !ppu) return;
    uint32_t backdrop = defaultARGBpal[ppu->palette[0] & 0x3F] | 0xFF000000;

    // Without a cartridge there are no patterns and no nametable wiring.
    uint32_t sprites[256] = {};
    if (ppu->MASKshowSprites() && cart) renderSpritesAtLine(line, sprites);
    uint32_t background[256] = {};
    if (ppu->MASKshowBackground() && cart) renderBackgroundAtLine(line, background);

    // A sprite pixel loses only to an opaque background pixel, and only when
    // it is marked as behind the background.
    uint32_t* row = buffer[line];
    for (int x = 0; x < 256; x++) {
        uint32_t s = sprites[x];
        uint32_t b = background[x];
        bool hasSprite = s >> 24;
        bool hasBackground = b >> 24;
        bool behind = (s >> 24) == (behindBackgroundKind >> 24);
        uint32_t under = hasBackground ? b : backdrop;
        row[x] = hasSprite & !(hasBackground & behind) ? s | opaqueKind : under;
    }
}

void Composite::renderSpritesAtLine(int line, uint32_t layer[256]) {
    const PPU& p = *ppu;
    int height = p.CTRLspriteSize() ? 16 : 8;
    int leftEdge = p.MASKshowSpritesLeft() ? 0 : 8;
    int table8 = p.CTRLspritePatternTableAddress() ? 0x1000 : 0x0000;

    // Drawn from the highest entry down so that lower entries end up on top.
    for (int i = 63; i >= 0; i--) {
        const uint8_t* sprite = &p.oam[i * 4];
        int row = line - (sprite[0] + 1);
        if (row < 0 || row >= height) continue;
        uint8_t attributes = sprite[2];
        if (attributes & 0x80) row = height - 1 - row;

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

        uint32_t kind = (attributes & 0x20) ? behindBackgroundKind : opaqueKind;
        const uint32_t* colours = &p.paletteARGB[16 + 4 * (attributes & 3)];
        unsigned numbers = colourNumbers(low, high);
        bool flipH = attributes & 0x40;
        int x = sprite[3];
        int first = std::max(0, leftEdge - x);
        int last = std::min(8, 256 - x);
        for (int j = first; j < last; j++) {
            int c = (numbers >> (flipH ? 2 * j : 14 - 2 * j)) & 3;
            if (c) layer[x + j] = (colours[c] & 0x00FFFFFF) | kind;
        }
    }
}

void Composite::renderBackgroundAtLine(int /*line*/, uint32_t layer[256]) {
    const PPU& p = *ppu;
    uint16_t w = p.v;
    int fineY = (w >> 12) & 7;
    int coarseY = (w >> 5) & 31;
    int attributeRow = (coarseY >> 2) * 8;
    int attributeShiftY = (coarseY & 2) << 1;
    int table = p.CTRLbackgroundPatternTableAddress() ? 0x1000 : 0x0000;

    // Along a line only the horizontal nametable bit (10) of w changes, so the
    // two pages it can select are looked up once.
    int verticalTable = (w >> 10) & 2;
    const uint8_t* pages[2] = {&p.vram[cart->mirrorNametable(verticalTable) * 1024],
                               &p.vram[cart->mirrorNametable(verticalTable | 1) * 1024]};

    // 33 whole tiles go into a wider line that starts 8 pixels left of the
    // screen, so no tile needs clipping; with a fine X scroll the first and
    // last tiles are partly off screen.
    uint32_t wide[8 + 33 * 8];
    uint32_t* out = wide + 8 - (p.fineX & 7);
    for (int n = 0; n < 33; n++) {
        int coarseX = w & 31;
        const uint8_t* nametable = pages[(w >> 10) & 1];
        int tile = nametable[w & 0x3FF];
        int attribute = nametable[0x3C0 + attributeRow + (coarseX >> 2)];
        int pal = (attribute >> ((coarseX & 2) + attributeShiftY)) & 3;
        uint8_t low = cart->readChr(static_cast<uint16_t>(table | (tile * 16 + fineY)));
        uint8_t high = cart->readChr(static_cast<uint16_t>(table | (tile * 16 + fineY + 8)));

        if (low | high) {
            // Colour 0 is transparent whatever the palette holds.
            const uint32_t* colours = &p.paletteARGB[pal * 4];
            unsigned numbers = colourNumbers(low, high);
            for (int i = 0; i < 8; i++) {
                int c = (numbers >> (14 - 2 * i)) & 3;
                out[i] = colours[c] & -static_cast<uint32_t>(c != 0);
            }
        } else {
            std::memset(out, 0, 8 * sizeof(uint32_t));
        }
        PPU::incrementX(w);
        out += 8;
    }
    std::memcpy(layer, wide + 8, 256 * sizeof(uint32_t));
    if (!p.MASKshowBackgroundLeft()) std::memset(layer, 0, 8 * sizeof(uint32_t));
}
