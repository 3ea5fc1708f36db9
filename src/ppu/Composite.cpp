#include "ppu/Composite.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "cartridge/Cart.h"
#include "ppu/ColourLookup.h"
#include "ppu/PPU.h"
#include "ppu/SameBytes.h"

// A tile row's eight pixels travel as one 64-bit word, the leftmost pixel in
// the lowest byte, which is the first in memory on the little-endian
// machines this runs on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "tile rows are stored as little-endian words");

namespace {

// A pattern byte spread into eight bytes of 0 or 1: bit 7, the leftmost
// pixel, into byte 0. The mirrored table is the same row flipped
// horizontally.
struct RowBits {
    uint64_t plain[256];
    uint64_t mirrored[256];
    constexpr RowBits() : plain(), mirrored() {
        for (int b = 0; b < 256; b++) {
            for (int i = 0; i < 8; i++) {
                plain[b] |= static_cast<uint64_t>((b >> (7 - i)) & 1) << (8 * i);
                mirrored[b] |= static_cast<uint64_t>((b >> i) & 1) << (8 * i);
            }
        }
    }
};
constexpr RowBits rowBits;

// The palette cells of a tile row's pixels: colour number plus `base` where
// the number is not 0, clear (0) elsewhere. `base` has its low two bits
// clear and stays below 256 - 3, so no byte carries into the next; the two
// planes' bits, 0 or 1 a byte, make base + 1 and base + 2, whose OR is
// base + 3 where both are set.
inline uint64_t cells(uint8_t low, uint8_t high, unsigned base, bool mirrored = false) {
    const uint64_t* bits = mirrored ? rowBits.mirrored : rowBits.plain;
    return bits[low] * (base + 1) | bits[high] * (base + 2);
}

// 0xFF in each byte whose pixel a tile row shows (colour number not 0).
inline uint64_t shown(uint8_t low, uint8_t high, bool mirrored) {
    const uint64_t* bits = mirrored ? rowBits.mirrored : rowBits.plain;
    return (bits[low] | bits[high]) * 0xFF;
}

inline void store(uint8_t* to, uint64_t row) { std::memcpy(to, &row, sizeof row); }
inline uint64_t load(const uint8_t* from) {
    uint64_t row;
    std::memcpy(&row, from, sizeof row);
    return row;
}

// Bit i set when OAM entry i has a row on the line whose sprites start at
// Y = `top` (the line minus one). Every line asks this of all 64 entries, so
// the test runs four entries at a time where SSE2 is there, and without
// branches: which sprites are on a line follows no pattern a processor
// could predict.
inline uint64_t spritesOnLine(const uint8_t oam[256], int top, int height) {
    uint64_t on = 0;
#ifdef __SSE2__
    const __m128i yByte = _mm_set1_epi32(0xFF);
    const __m128i topY = _mm_set1_epi32(top);
    const __m128i minusOne = _mm_set1_epi32(-1);
    const __m128i rows = _mm_set1_epi32(height);
    for (int i = 0; i < 64; i += 4) {
        const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + i * 4)), yByte);
        const __m128i row = _mm_sub_epi32(topY, y);  // the sprite's row on the line, if 0 <= row < height
        const __m128i hit = _mm_and_si128(_mm_cmpgt_epi32(row, minusOne), _mm_cmpgt_epi32(rows, row));
        on |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(hit))) << i;
    }
#else
    for (int i = 0; i < 64; i++) {
        on |= static_cast<uint64_t>(static_cast<unsigned>(top - oam[i * 4]) < static_cast<unsigned>(height)) << i;
    }
#endif
    return on;
}

// A sprite pixel's byte: its palette cell (16-31), with this bit set when
// the sprite is behind the background.
constexpr unsigned behindBackground = 0x80;
constexpr unsigned spriteCell = 0x1F;

// The cell a pixel shows: sprite pixel `s` (0 for none) over background
// cell `b`, which is `opaque` unless it draws clear.
inline uint8_t merge(uint8_t s, uint8_t b, bool opaque) {
    const bool spriteShows = s != 0 && !(opaque && (s & behindBackground));
    return spriteShows ? static_cast<uint8_t>(s & spriteCell) : b;
}

// Background palette cells 1-3, 5-7, 9-11 and 13-15: those of colours 1-3.
constexpr uint32_t backgroundColourCells = 0xEEEE;

}  // namespace

// Each Composite's counts of line changes start at its own multiple of
// 2^40, far above any count one will reach, so that no two share a count.
Composite::Composite() {
    static std::atomic<uint64_t> made{0};
    lastChange = (made.fetch_add(1, std::memory_order_relaxed) + 1) << 40;
}

const uint64_t* Composite::lineChanges() const {
    if (!counting()) {
        changes.resize(screenHeight);
        for (int line = 0; line < screenHeight; ++line) lineWritten(line);
    }
    return changes.data();
}

void Composite::renderScanline(int line) {
    if (line < 0 || line >= screenHeight || !ppu) return;
    const PPU& p = *ppu;
    ShownLine& was = onScreen[line];

    // Without a cartridge there are no patterns and no nametable wiring.
    const bool backgroundShown = p.MASKshowBackground() && cart;
    Layer background;
    uint8_t* bg = background + layerMargin;
    const Cells from = backgroundShown ? drawBackground(line, bg) : Cells::Drawn;

    Layer spriteLayer;
    uint8_t* sp = spriteLayer + layerMargin;
    const bool sprites = p.MASKshowSprites() && cart && drawSprites(line, sp);

    // With the background off and no sprite pixel, every pixel is the
    // backdrop (cell 0's colour, whatever the other cells hold).
    const uint32_t backdrop = defaultARGBpal[p.palette[0] & 0x3F] | 0xFF000000;
    const bool backdropOnly = !backgroundShown && !sprites;
    if (backdropOnly) {
        const bool same = was.held == Held::Backdrop && was.backdrop == backdrop;
        if (same && keepColourLines) return;
        if (fillBackdropLines) {
            std::fill_n(buffer[line], screenWidth, backdrop);
            if (counting() && !same) lineWritten(line);
            was = {Held::Backdrop, backdrop, 0};
            return;
        }
    }
    if (!backgroundShown) std::memset(bg, 0, screenWidth);

    // The line's colours by palette cell. A background cell never written
    // is clear: the backdrop shows there, and sprites behind the
    // background. A sprite cell never written draws opaque black.
    const uint32_t clearCells = ~p.paletteWritten & backgroundColourCells;
    uint32_t colours[32];
    for (int cell = 0; cell < 16; cell++) colours[cell] = cell % 4 && !(clearCells >> cell & 1) ? p.paletteARGB[cell] : backdrop;
    for (int cell = 16; cell < 32; cell++) colours[cell] = p.paletteARGB[cell] | 0xFF000000;

    if (sprites) {
        // A sprite pixel loses only to a background pixel that is not clear,
        // and only when its sprite is behind the background. (Without
        // palette cells that draw clear, the loop has no per-pixel lookup
        // and the compiler runs it sixteen pixels at a time.)
        if (clearCells == 0) {
            for (int x = 0; x < screenWidth; x++) bg[x] = merge(sp[x], bg[x], bg[x] != 0);
        } else {
            for (int x = 0; x < screenWidth; x++) bg[x] = merge(sp[x], bg[x], bg[x] != 0 && !(clearCells >> bg[x] & 1));
        }
    }
    // Most lines have the colours of the line before: then the lookup's
    // tables stand, and the line's colours count as unchanged.
    if (lookup.setColours(colours)) ++colourChanges;
    // The background alone, its cells those of kept[line]: when they were
    // reused and the buffer holds them in these colours, it is done.
    const bool keptBackgroundAlone = !sprites && from != Cells::Drawn;
    if (keepColourLines && keptBackgroundAlone && from == Cells::Reused && was.held == Held::Background &&
        was.colours == colourChanges)
        return;
    lookup.lookUp(bg, buffer[line], !sprites);
    if (counting()) lineWritten(line);
    if (backdropOnly) was = {Held::Backdrop, backdrop, 0};
    else if (keptBackgroundAlone) was = {Held::Background, 0, colourChanges};
    else was.held = Held::Unknown;
}

void Composite::forgetLines() {
    for (KeptLine& line : kept) line.valid = false;
}

// The background of the line v points at, as palette cells (0 where the
// colour number is 0).
Composite::Cells Composite::drawBackground(int line, uint8_t* pixels) {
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
    int pages[2];
    for (int horizontal = 0; horizontal < 2; horizontal++) {
        pages[horizontal] = cart->mirrorNametable(verticalTable | horizontal);
        const uint8_t* page = &p.vram[pages[horizontal] * 1024];
        tileRows[horizontal] = page + coarseY * 32;
        attributeRows[horizontal] = page + 0x3C0 + (coarseY >> 2) * 8;
    }

    // 33 whole tiles go in from up to 7 pixels left of the screen, so no tile
    // needs clipping; with a fine X scroll the first and last tiles are
    // partly off screen. The tiles run along the row from coarse X and on
    // into the next nametable after column 31, as PPU::incrementX moves v.
    auto drawTiles = [&](auto patternRow) {
        uint8_t* out = pixels - (p.fineX & 7);
        int coarseX = PPU::coarseX(v);
        int horizontal = (v & PPU::SCROLL_NAMETABLE_X) >> PPU::SCROLL_NAMETABLE_SHIFT;
        for (int left = screenWidth / 8 + 1; left > 0; horizontal ^= 1, coarseX = 0) {
            const uint8_t* tiles = tileRows[horizontal];
            const uint8_t* attributes = attributeRows[horizontal];
            const int end = coarseX + left < 32 ? coarseX + left : 32;
            left -= end - coarseX;
            for (; coarseX < end; coarseX++, out += 8) {
                const uint8_t* planes = patternRow(tiles[coarseX]);
                const unsigned palette = (attributes[coarseX >> 2] >> ((coarseX & 2) + attributeShiftY)) & 3;
                store(out, cells(planes[0], planes[8], palette * 4));
            }
        }
    };
    // A tile row's two planes lie 8 bytes apart in its 16-byte tile. Most
    // boards map the pattern table as one block, or at least as four 1 KB
    // banks, and the rows are read in place; a board that decodes each read
    // is read through readChr.
    const uint8_t* banks[4];
    bool banked = true;
    for (int b = 0; b < 4; b++) {
        banks[b] = cart->chrBank(static_cast<uint16_t>(table + b * 0x400));
        banked = banked && banks[b];
    }

    KeptLine* keep = nullptr;
    if (banked && reuseLines) {
        LineInputs inputs{};
        std::memcpy(inputs.banks, banks, sizeof banks);
        inputs.chrWrites = cart->chrWrites;
        inputs.v = v;
        inputs.fineX = p.fineX;
        inputs.showLeft = p.MASKshowBackgroundLeft();
        for (int horizontal = 0; horizontal < 2; horizontal++) {
            inputs.pages[horizontal] = static_cast<uint8_t>(pages[horizontal]);
            std::memcpy(inputs.tiles[horizontal], tileRows[horizontal], 32);
            std::memcpy(inputs.attributes[horizontal], attributeRows[horizontal], 8);
        }
        keep = &kept[line];
        if (keep->valid && sameBytes<sizeof inputs>(&keep->inputs, &inputs)) {
            std::memcpy(pixels, keep->cells, screenWidth);
            return Cells::Reused;
        }
        keep->inputs = inputs;
    }

    if (banked && banks[1] == banks[0] + 0x400 && banks[2] == banks[0] + 0x800 && banks[3] == banks[0] + 0xC00) {
        const uint8_t* rows = banks[0] + fineY;
        drawTiles([rows](int tile) { return rows + tile * 16; });
    } else if (banked) {
        drawTiles([&banks, fineY](int tile) { return banks[tile >> 6] + (tile & 63) * 16 + fineY; });
    } else {
        uint8_t planes[9];
        drawTiles([&](int tile) {
            const uint16_t address = static_cast<uint16_t>(table | (tile * 16 + fineY));
            planes[0] = cart->readChr(address);
            planes[8] = cart->readChr(static_cast<uint16_t>(address + 8));
            return planes;
        });
    }
    if (!p.MASKshowBackgroundLeft()) std::memset(pixels, 0, 8);
    if (!keep) return Cells::Drawn;
    std::memcpy(keep->cells, pixels, screenWidth);
    keep->valid = true;
    return Cells::Kept;
}

// The sprites on the line as palette cells marked with their priority (0
// where there is none); false when no sprite shows a pixel on the line.
bool Composite::drawSprites(int line, uint8_t* pixels) {
    const PPU& p = *ppu;
    const int height = p.CTRLspriteSize() ? 16 : 8;
    const int table8 = p.CTRLspritePatternTableAddress() ? 0x1000 : 0x0000;

    uint64_t onLine = spritesOnLine(p.oam, line - 1, height);
    if (onLine == 0) return false;

    std::memset(pixels, 0, screenWidth + layerMargin);
    bool drawn = false;
    // Drawn from the highest entry down so that lower entries end up on top:
    // at each pixel the lowest entry with a colour there wins, whatever its
    // priority, and only then is it weighed against the background.
    while (onLine != 0) {
        const int entry = 63 - __builtin_clzll(onLine);
        onLine ^= uint64_t{1} << entry;
        const uint8_t* sprite = &p.oam[entry * 4];
        int row = line - (sprite[0] + 1);
        const uint8_t attributes = sprite[2];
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
        const uint8_t low = cart->readChr(static_cast<uint16_t>(table | (tile * 16 + row)));
        const uint8_t high = cart->readChr(static_cast<uint16_t>(table | (tile * 16 + row + 8)));
        if ((low | high) == 0) continue;

        const bool mirrored = attributes & PPU::SPRITE_FLIP_H;
        const unsigned base = 16 + 4 * (attributes & PPU::SPRITE_PALETTE) +
                              ((attributes & PPU::SPRITE_BEHIND_BACKGROUND) ? behindBackground : 0);
        // Where this sprite shows a pixel, it replaces what is there.
        uint8_t* at = pixels + sprite[3];
        store(at, (load(at) & ~shown(low, high, mirrored)) | cells(low, high, base, mirrored));
        drawn = true;
    }
    // The left column hides sprites where PPUMASK says so; a hidden pixel
    // does not cover sprites below it either.
    if (!p.MASKshowSpritesLeft()) std::memset(pixels, 0, 8);
    return drawn;
}
