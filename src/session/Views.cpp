#include "session/Views.h"

#include <algorithm>
#include <cstring>

#include "machine/Machine.h"
#include "ppu/ColourLookup.h"
#include "session/Canvas.h"
#include "session/Font6x8.h"
#include "session/Session.h"
#include "session/Text.h"

namespace {

// ---- colours ----

constexpr uint32_t black = 0xFF000000;
constexpr uint32_t white = 0xFFFFFFFF;
constexpr uint32_t cellBackground = 0xFF202020;  // behind a sprite's tile and its text
constexpr uint32_t boxColour = 0xFF00FF40;
constexpr uint32_t spriteZeroColour = 0xFFFF2020;

// The colour palette cell `cell` (0-31) draws as the picture draws it: a
// background cell of colour 0 or never written shows the backdrop, a sprite
// cell never written is black (see Composite::renderScanline). Colour 0 of a
// sprite palette is transparent; the views show the backdrop there.
uint32_t cellColour(const PPU& p, int cell) {
    const uint32_t backdrop = defaultARGBpal[p.palette[0] & 0x3F] | black;
    if (cell % 4 == 0) return backdrop;
    if (cell < 16) return (p.paletteWritten >> cell & 1) ? p.paletteARGB[cell] | black : backdrop;
    return p.paletteARGB[cell] | black;
}

// What palette address $3F00 + `cell` holds, as the PPU reads it: the
// sprite palettes' backdrop slots are the background's.
uint8_t paletteValue(const PPU& p, int cell) { return p.palette[PPU::paletteIndex(static_cast<uint16_t>(0x3F00 + cell))]; }
bool paletteCellWritten(const PPU& p, int cell) {
    return p.paletteWritten >> PPU::paletteIndex(static_cast<uint16_t>(0x3F00 + cell)) & 1;
}

// The four colours of palette `palette` (0-7).
void paletteColours(const PPU& p, int palette, uint32_t colours[4]) {
    for (int n = 0; n < 4; ++n) colours[n] = cellColour(p, (palette & 7) * 4 + n);
}

// ---- tiles ----

// The 16 bytes of the tile at `address` in pattern memory: in place where
// the board maps the bank as a window (a tile never straddles a 1 KB bank),
// else copied byte by byte through peekChr. Without a cartridge, zeros.
const uint8_t* tileBytes(const Cart* cart, uint16_t address, uint8_t copy[16]) {
    address &= 0x1FF0;
    if (cart) {
        if (const uint8_t* bank = cart->chrBank(address)) return bank;
        for (int i = 0; i < 16; ++i) copy[i] = cart->peekChr(static_cast<uint16_t>(address + i));
    } else {
        std::memset(copy, 0, 16);
    }
    return copy;
}

// A pattern byte spread into eight bytes, its leftmost pixel's bit in the
// lowest: a tile row's two planes spread and merged are its eight colour
// numbers in one word, without deciding each pixel's bits again.
struct RowBits {
    uint64_t of[256] = {};
    constexpr RowBits() {
        for (int byte = 0; byte < 256; ++byte)
            for (int col = 0; col < 8; ++col) of[byte] |= static_cast<uint64_t>(byte >> (7 - col) & 1) << (8 * col);
    }
};
constexpr RowBits rowBits;

// The colour numbers of a tile's row `row`, leftmost in the lowest byte.
uint64_t tileRow(const uint8_t* tile, int row) { return rowBits.of[tile[row]] | rowBits.of[tile[row + 8]] << 1; }

// Four colours as a tile row's pixels: for each pair of plane nibbles (the
// low plane's in bits 0-3, the high plane's in bits 4-7) the colours of the
// four pixels they make, leftmost first. A row is then two copies of four
// pixels instead of eight decisions; worth it where a table serves many
// tiles (a view's tiles in a palette, the sprites' four palettes).
using Quads = uint32_t[256][4];
void quadColours(const uint32_t colours[4], Quads& quads) {
    for (int pair = 0; pair < 256; ++pair)
        for (int col = 0; col < 4; ++col) quads[pair][col] = colours[(pair >> (3 - col) & 1) | (pair >> (7 - col) & 1) << 1];
}

// Each byte with its bits in the other order: a tile row mirrored.
struct Reversed {
    uint8_t of[256] = {};
    constexpr Reversed() {
        for (int byte = 0; byte < 256; ++byte)
            for (int bit = 0; bit < 8; ++bit) of[byte] |= static_cast<uint8_t>((byte >> bit & 1) << (7 - bit));
    }
};
constexpr Reversed reversed;

// An 8x8 tile at (x, y) in `colours`, colour 0 included. The caller keeps
// the tile inside the picture.
void drawTile(ViewPicture& out, int x, int y, const uint8_t* tile, const uint32_t (*colours)[4], bool flipH = false,
              bool flipV = false) {
    uint32_t* px = &out.pixels[static_cast<size_t>(y) * out.width + x];
    for (int row = 0; row < 8; ++row, px += out.width) {
        const int from = flipV ? 7 - row : row;
        unsigned low = tile[from], high = tile[from + 8];
        if (flipH) {
            low = reversed.of[low];
            high = reversed.of[high];
        }
        std::memcpy(px, colours[(low >> 4) | (high & 0xF0)], 4 * sizeof px[0]);
        std::memcpy(px + 4, colours[(low & 0x0F) | (high & 0x0F) << 4], 4 * sizeof px[0]);
    }
}

// The palette cells (0-15) of a background tile at (x, y) in palette
// `palette`, into `cells`, one byte a pixel laid out as the picture; each
// line whose cells changed is marked in `lineChanged`. The pixels follow
// from the cells a whole line at a time (lookUpLine).
void drawTileCells(uint8_t* cells, int width, int x, int y, const uint8_t* tile, int palette, bool lineChanged[]) {
    uint8_t* cell = cells + static_cast<size_t>(y) * width + x;
    const uint64_t base = 0x0404040404040404ull * static_cast<unsigned>(palette);
    for (int row = 0; row < 8; ++row, cell += width) {
        const uint64_t now = tileRow(tile, row) | base;
        uint64_t kept = 0;
        for (int col = 0; col < 8; ++col) kept |= static_cast<uint64_t>(cell[col]) << (8 * col);
        if (kept == now) continue;
        for (int col = 0; col < 8; ++col) cell[col] = static_cast<uint8_t>(now >> (8 * col));
        lineChanged[y + row] = true;
    }
}

// Line `y` of the picture from its cells, through the PPU's own colour
// lookup (which takes 32 colours: the 16 twice).
void lookUpLine(ViewPicture& out, const uint8_t* cells, const ColourLookup& lookup, int y) {
    const size_t at = static_cast<size_t>(y) * out.width;
    for (int x = 0; x < out.width; x += ColourLookup::width) lookup.lookUp(cells + at + x, &out.pixels[at + x], true);
}

int patternTable(bool high) { return high ? 0x1000 : 0x0000; }

// ---- the sprites' geometry ----

int spriteHeight(const PPU& p) { return p.CTRLspriteSize() ? 16 : 8; }

// A sprite whose Y byte puts its top row below the last line is nowhere on
// screen: programs hide unused entries that way.
bool spriteOnScreen(const uint8_t* entry) { return entry[0] < 0xEF; }

// The tiles an entry shows, top first: one for 8x8, two for 8x16 (which
// take their pattern table from bit 0 of the tile byte).
int spriteTiles(const PPU& p, const uint8_t* entry, uint16_t addresses[2]) {
    if (!p.CTRLspriteSize()) {
        addresses[0] = static_cast<uint16_t>(patternTable(p.CTRLspritePatternTableAddress()) + entry[1] * 16);
        return 1;
    }
    const uint16_t table = static_cast<uint16_t>(0x1000 * (entry[1] & 1));
    addresses[0] = static_cast<uint16_t>(table + (entry[1] & 0xFE) * 16);
    addresses[1] = static_cast<uint16_t>(addresses[0] + 16);
    return 2;
}

// An entry's tiles at (x, y) as the picture shows them: flipped, and an
// 8x16 sprite flipped vertically has its two halves swapped. Colour 0 is
// clear, so it shows the cell's background.
void drawSpriteTiles(const Machine& m, ViewPicture& out, int x, int y, const uint8_t* entry, const Quads palettes[4]) {
    const PPU& p = m.ppu;
    uint16_t addresses[2];
    const int tiles = spriteTiles(p, entry, addresses);
    const uint8_t attributes = entry[2];
    const bool flipH = attributes & PPU::SPRITE_FLIP_H, flipV = attributes & PPU::SPRITE_FLIP_V;
    for (int i = 0; i < tiles; ++i) {
        uint8_t copy[16];
        const int at = flipV && tiles == 2 ? 1 - i : i;
        drawTile(out, x, y + 8 * at, tileBytes(m.cart.get(), addresses[i], copy),
                 palettes[attributes & PPU::SPRITE_PALETTE], flipH, flipV);
    }
}

// The sprites' four palettes as the list draws them, into `palettes`:
// colour 0, clear, shows the cell's background.
void spritePalettes(const uint32_t colours[16], Quads palettes[4]) {
    for (int palette = 0; palette < 4; ++palette) {
        uint32_t four[4];
        std::copy_n(colours + palette * 4, 4, four);
        four[0] = cellBackground;
        quadColours(four, palettes[palette]);
    }
}

// Text of a fixed length, made without allocating: the sprite list
// rewrites lines every frame.
struct Line {
    char text[8] = {};
    int length = 0;
    Line& put(char c) {
        text[length++] = c;
        return *this;
    }
    Line& hex(uint8_t v) {
        static constexpr char digits[] = "0123456789ABCDEF";
        return put(digits[v >> 4]).put(digits[v & 15]);
    }
};

// The sprite list's two text colours on its cell background, every glyph
// drawn once: the list rewrites many lines a frame, and copying a glyph's
// rows is much cheaper than deciding each of its pixels again.
constexpr uint32_t listText[2] = {white, 0xFF909090};  // on screen, hidden
struct GlyphAtlas {
    uint32_t pixels[2][font6x8Glyphs][font6x8Height][font6x8Width];
    GlyphAtlas() {
        for (int c = 0; c < 2; ++c)
            for (int g = 0; g < font6x8Glyphs; ++g)
                for (int row = 0; row < font6x8Height; ++row)
                    for (int col = 0; col < font6x8Width; ++col)
                        pixels[c][g][row][col] =
                            (font6x8[g * font6x8Height + row] << col & 0x80) ? listText[c] : cellBackground;
    }
};
const GlyphAtlas& glyphAtlas() {
    static const GlyphAtlas atlas;
    return atlas;
}

// The characters of `line` that differ from `before` (all when `all`),
// their whole 6x8 cells written in list colour `colour` on the cell
// background. The caller keeps the line inside the picture.
void drawCells(ViewPicture& out, int x, int y, const Line& line, const char* before, bool all, int colour) {
    const GlyphAtlas& atlas = glyphAtlas();
    uint32_t* const start = &out.pixels[static_cast<size_t>(y) * out.width + x];
    const size_t width = static_cast<size_t>(out.width);
    for (int i = 0; i < line.length; ++i) {
        if (!all && line.text[i] == before[i]) continue;
        int glyph = static_cast<unsigned char>(line.text[i]) - font6x8First;
        if (glyph < 0 || glyph >= font6x8Glyphs) glyph = 0;
        uint32_t* px = start + i * font6x8Width;
        for (int row = 0; row < font6x8Height; ++row, px += width)
            std::memcpy(px, atlas.pixels[colour][glyph][row], sizeof atlas.pixels[colour][glyph][row]);
    }
}

// An entry's three lines in the list: slot and tile, position, attributes.
void entryLines(int slot, const uint8_t* e, Line lines[3]) {
    lines[0].hex(static_cast<uint8_t>(slot)).put(' ').put('T').put(':').hex(e[1]);
    lines[1].put('X').hex(e[3]).put(' ').put('Y').hex(e[0]);
    const uint8_t a = e[2];
    lines[2].put('A').hex(a).put(' ').put(a & PPU::SPRITE_FLIP_H ? 'H' : '-').put(a & PPU::SPRITE_FLIP_V ? 'V' : '-');
    lines[2].put(a & PPU::SPRITE_BEHIND_BACKGROUND ? 'B' : '-');
}

std::string describeEntry(const PPU& p, int slot) {
    const uint8_t* e = &p.oam[slot * 4];
    std::string text = "OAM " + std::to_string(slot) + ": tile $" + hex2(e[1]) + " at " + std::to_string(e[3]) + "," +
                       std::to_string(e[0] + 1) + " attr $" + hex2(e[2]) + " (palette " +
                       std::to_string(4 + (e[2] & PPU::SPRITE_PALETTE));
    if (e[2] & PPU::SPRITE_FLIP_H) text += ", flipped H";
    if (e[2] & PPU::SPRITE_FLIP_V) text += ", flipped V";
    if (e[2] & PPU::SPRITE_BEHIND_BACKGROUND) text += ", behind";
    text += ")";
    if (!spriteOnScreen(e)) text += " hidden";
    return text;
}

}  // namespace

// ---- names ----

const char* viewName(View view) {
    switch (view) {
        case View::None: return "off";
        case View::Nametables: return "nametables";
        case View::Patterns: return "patterns";
        case View::Palettes: return "palettes";
        case View::Sprites: return "sprites";
        case View::Timeline: return "timeline";
        case View::Plot: return "plot";
    }
    return "off";
}

bool viewNamed(const std::string& name, View& view) {
    for (View v : {View::None, View::Nametables, View::Patterns, View::Palettes, View::Sprites, View::Timeline}) {
        if (name == viewName(v)) {
            view = v;
            return true;
        }
    }
    return false;
}

// ---- the views ----

// Starts a drawing of `view` at w x h: true when the pixels hold that view
// already, drawn from the inputs in the cache, false when everything must be
// drawn (the cache is then emptied for this view).
static bool reusable(ViewPicture& out, View view, int w, int h) {
    const bool same = out.cache.valid && out.cache.view == view && out.width == w && out.height == h;
    if (!same) {
        out.setSize(w, h);
        out.cache = ViewCache{};
        out.cache.view = view;
    }
    out.cache.valid = true;
    return same;
}

// The 4 KB pattern table at `table` as the board maps it now.
static void gatherPatterns(const Cart* cart, int table, uint8_t* into) {
    for (int bank = 0; bank < 4; ++bank) {
        const uint16_t address = static_cast<uint16_t>(table + bank * 0x400);
        const uint8_t* window = cart ? cart->chrBank(address) : nullptr;
        if (window) {
            std::memcpy(into + bank * 0x400, window, 0x400);
        } else {
            for (int i = 0; i < 0x400; ++i)
                into[bank * 0x400 + i] = cart ? cart->peekChr(static_cast<uint16_t>(address + i)) : 0;
        }
    }
}

// Which of the 256 tiles of a table differ from the cached copy of it (all
// when `all`); the cache takes the new bytes.
static void changedTiles(std::vector<uint8_t>& cached, size_t offset, const uint8_t* now, bool all, bool changed[256]) {
    uint8_t* was = cached.data() + offset;
    for (int tile = 0; tile < 256; ++tile)
        changed[tile] = all || std::memcmp(was + tile * 16, now + tile * 16, 16) != 0;
    std::memcpy(was, now, 0x1000);
}

// Where the board maps pattern memory now, and its count of writes to it.
static ViewCache::Banks banksNow(const Cart* cart) {
    ViewCache::Banks banks;
    if (!cart) return banks;
    for (int bank = 0; bank < 8; ++bank) banks.at[bank] = cart->chrBank(static_cast<uint16_t>(bank * 0x400));
    banks.chrWrites = cart->chrWrites;
    banks.image = cart->imageCrc;
    return banks;
}

// Whether pattern memory shows what it showed when `before` was taken: the
// same banks mapped in place, and nothing written to it since (the board
// counts every write, and a snapshot load that changes it, as Composite's
// kept lines rely on too).
static bool samePatterns(const ViewCache::Banks& now, const ViewCache::Banks& before) {
    for (int bank = 0; bank < 8; ++bank)
        if (!now.at[bank] || now.at[bank] != before.at[bank]) return false;
    return now.chrWrites == before.chrWrites && now.image == before.image;
}

namespace {
constexpr int nametableTiles = 4 * 30 * 32;
}  // namespace

void drawNametables(const Machine& m, ViewPicture& out) {
    bool all = !reusable(out, View::Nametables, nametablesWidth, nametablesHeight);
    ViewCache& cache = out.cache;
    const PPU& p = m.ppu;
    const Cart* cart = m.cart.get();

    // The picture is drawn in two steps: each tile's pixels as palette
    // cells, kept from frame to frame, then each line whose cells changed
    // looked up in the 16 colours. A change of colours alone (test programs
    // set them between tests) then changes no cell and a new tile that
    // looks like the old (a blank for another) no line; most frames change
    // neither.
    uint32_t colours[16];
    for (int palette = 0; palette < 4; ++palette) paletteColours(p, palette, colours + palette * 4);
    const bool recolour = std::memcmp(colours, cache.colours, sizeof colours) != 0;
    std::memcpy(cache.colours, colours, sizeof colours);
    // With the cells not kept, every drawing is one from scratch.
    all = all || !out.keepCells;
    cache.cells.resize(out.pixels.size());

    // The patterns as drawn, kept in the cache, serve again while the
    // board shows the same ones.
    const int table = patternTable(p.CTRLbackgroundPatternTableAddress());
    const ViewCache::Banks banks = banksNow(cart);
    bool tileChanged[256] = {};
    if (all || table != cache.table || !samePatterns(banks, cache.banks) || cache.patterns.size() != 0x1000) {
        uint8_t now[0x1000];
        gatherPatterns(cart, table, now);
        cache.patterns.resize(0x1000);
        changedTiles(cache.patterns, 0, now, all, tileChanged);
    }
    cache.table = table;
    cache.banks = banks;
    const uint8_t* patterns = cache.patterns.data();

    // The screen the next frame starts from, from t and fine X.
    const uint16_t t = p.t;
    const int x0 = (t & PPU::SCROLL_NAMETABLE_X ? 256 : 0) + PPU::coarseX(t) * 8 + (p.fineX & 7);
    const int y0 = ((t & PPU::SCROLL_NAMETABLE_Y ? 240 : 0) + PPU::coarseY(t) * 8 + PPU::fineY(t)) % nametablesHeight;
    const bool outlineMoved = cache.outlineX != x0 || cache.outlineY != y0;

    // A tile's cells are drawn again when its number, its attribute byte or
    // its pattern changed; most frames change none in most tables.
    cache.tables.resize(nametableTiles / 960 * 1024);
    const bool anyTileChanged = std::find(tileChanged, tileChanged + 256, true) != tileChanged + 256;
    bool pageChanged[4];
    bool anyPageChanged = false;
    for (int logical = 0; logical < 4; ++logical) {
        const uint8_t* page = &p.vram[(cart ? cart->mirrorNametable(logical) : logical) * 1024];
        pageChanged[logical] = all || anyTileChanged || std::memcmp(page, &cache.tables[static_cast<size_t>(logical) * 1024], 1024) != 0;
        anyPageChanged = anyPageChanged || pageChanged[logical];
    }
    // Where nothing is drawn and the outline stayed, it is there already.
    if (!anyPageChanged && !outlineMoved && !recolour) return;

    // The outline comes off first, putting back the pixels it covered, so
    // that the lines looked up below are the bare tables and the outline
    // goes on last, over them, wherever it is now.
    if (!all)
        for (size_t i = cache.outline.size(); i-- > 0;) out.pixels[cache.outline[i]] = cache.underOutline[i];

    bool lineChanged[nametablesHeight];
    std::fill_n(lineChanged, nametablesHeight, all || recolour);
    for (int logical = 0; logical < 4; ++logical) {
        if (!pageChanged[logical]) continue;
        const uint8_t* page = &p.vram[(cart ? cart->mirrorNametable(logical) : logical) * 1024];
        uint8_t* was = &cache.tables[static_cast<size_t>(logical) * 1024];
        const int left = (logical & 1) * 256, top = (logical >> 1) * 240;
        for (int row = 0; row < 30; ++row) {
            for (int col = 0; col < 32; ++col) {
                const int attributeAt = 0x3C0 + (row >> 2) * 8 + (col >> 2);
                const uint8_t tile = page[row * 32 + col];
                if (!all && tile == was[row * 32 + col] && page[attributeAt] == was[attributeAt] && !tileChanged[tile])
                    continue;
                const int palette = page[attributeAt] >> (((row & 2) << 1) | (col & 2)) & 3;
                drawTileCells(cache.cells.data(), nametablesWidth, left + col * 8, top + row * 8, patterns + tile * 16,
                              palette, lineChanged);
            }
        }
        std::memcpy(was, page, 1024);
    }
    if (anyPageChanged || recolour) {
        uint32_t twice[32];
        std::copy_n(colours, 16, twice);
        std::copy_n(colours, 16, twice + 16);
        ColourLookup lookup;
        lookup.setColours(twice);
        for (int y = 0; y < nametablesHeight; ++y)
            if (lineChanged[y]) lookUpLine(out, cache.cells.data(), lookup, y);
    }

    // Dashed white and black so that it shows on any background, wrapping
    // around the four tables as scrolling does. Its pixels are listed once
    // per place it moves to.
    if (outlineMoved || cache.outline.empty()) {
        constexpr size_t outlinePixels = 2 * 256 + 2 * 238;
        cache.outline.resize(outlinePixels);
        cache.dashes.resize(outlinePixels);
        uint32_t* at = cache.outline.data();
        uint32_t* dash = cache.dashes.data();
        auto visit = [&](int dx, int dy, int x, int y) {
            *at++ = static_cast<uint32_t>(y * nametablesWidth + x);
            *dash++ = ((dx + dy) >> 2 & 1) ? black : white;
        };
        for (int dx = 0; dx < 256; ++dx) {
            visit(dx, 0, (x0 + dx) % nametablesWidth, y0);
            visit(dx, 239, (x0 + dx) % nametablesWidth, (y0 + 239) % nametablesHeight);
        }
        for (int dy = 1; dy < 239; ++dy) {
            visit(0, dy, x0, (y0 + dy) % nametablesHeight);
            visit(255, dy, (x0 + 255) % nametablesWidth, (y0 + dy) % nametablesHeight);
        }
        cache.outlineX = x0;
        cache.outlineY = y0;
    }
    cache.underOutline.resize(cache.outline.size());
    for (size_t i = 0; i < cache.outline.size(); ++i) {
        cache.underOutline[i] = out.pixels[cache.outline[i]];
        out.pixels[cache.outline[i]] = cache.dashes[i];
    }
}

void drawPatterns(const Machine& m, int palette, ViewPicture& out) {
    bool all = !reusable(out, View::Patterns, patternsWidth, patternsHeight);
    ViewCache& cache = out.cache;
    uint32_t colours[4];
    paletteColours(m.ppu, palette, colours);
    all = all || std::memcmp(colours, cache.colours, sizeof colours) != 0;
    std::memcpy(cache.colours, colours, sizeof colours);
    // Most frames change no pattern: then not a byte needs comparing.
    const ViewCache::Banks banks = banksNow(m.cart.get());
    const bool unchanged = !all && samePatterns(banks, cache.banks);
    cache.banks = banks;
    if (unchanged) return;

    Quads quads;
    quadColours(colours, quads);
    uint8_t patterns[0x1000];
    cache.patterns.resize(0x2000);
    for (int table = 0; table < 2; ++table) {
        gatherPatterns(m.cart.get(), table * 0x1000, patterns);
        bool changed[256];
        changedTiles(cache.patterns, static_cast<size_t>(table) * 0x1000, patterns, all, changed);
        for (int tile = 0; tile < 256; ++tile) {
            if (changed[tile]) drawTile(out, table * 128 + (tile & 15) * 8, (tile >> 4) * 8, patterns + tile * 16, quads);
        }
    }
}

void drawPalettes(const Machine& m, ViewPicture& out) {
    const bool same = reusable(out, View::Palettes, palettesWidth, palettesHeight);
    const PPU& p = m.ppu;
    if (same && out.cache.patterns.size() == sizeof p.palette &&
        std::memcmp(out.cache.patterns.data(), p.palette, sizeof p.palette) == 0)
        return;
    out.cache.patterns.assign(p.palette, p.palette + sizeof p.palette);
    std::fill(out.pixels.begin(), out.pixels.end(), black);
    for (int cell = 0; cell < 32; ++cell) {
        const int x = (cell & 15) * paletteCellWidth, y = (cell >> 4) * paletteCellHeight;
        fillBox(out, x + 1, y + 1, paletteCellWidth - 2, paletteCellHeight - 11,
             defaultARGBpal[paletteValue(p, cell) & 0x3F] | black);
        drawViewText(out, x + 5, y + paletteCellHeight - 9,
                     hex2(static_cast<uint8_t>(cell)) + ":" + hex2(paletteValue(p, cell)), white);
    }
}

namespace {
// What decides an entry's cell in the list: its OAM bytes, the bytes of its
// tiles, the sprite height and its palette's colours.
constexpr size_t entryKeySize = 4 + 32 + 1 + 16;
}  // namespace

void drawSpriteTable(const Machine& m, ViewPicture& out) {
    const bool all = !reusable(out, View::Sprites, spritesWidth, spritesHeight);
    ViewCache& cache = out.cache;
    const PPU& p = m.ppu;
    if (all) std::fill(out.pixels.begin(), out.pixels.end(), black);

    // The picture is copied line by line where it changed, or where boxes
    // drawn over it last time have moved: a copy of the whole picture costs
    // more than the rest of the view, and most frames change few lines.
    // The boxes then go on every line; where neither changed, they are
    // drawn over themselves.
    const int height = spriteHeight(p);
    // (The sprites' pattern table moves no box but changes the list's tiles.)
    uint8_t sprites[sizeof p.oam + 2];
    std::memcpy(sprites, p.oam, sizeof p.oam);
    sprites[sizeof p.oam] = static_cast<uint8_t>(height);
    sprites[sizeof p.oam + 1] = p.CTRLspritePatternTableAddress();
    const bool spritesChanged =
        all || cache.sprites.size() != sizeof sprites || std::memcmp(cache.sprites.data(), sprites, sizeof sprites) != 0;
    cache.sprites.assign(sprites, sprites + sizeof sprites);
    const uint64_t* changes = m.composite.lineChanges();
    cache.lines.resize(screenHeight);
    cache.boxed.resize(screenHeight);
    for (int row = 0; row < screenHeight; ++row) {
        if (all || !out.changesOnly || changes[row] != cache.lines[row] || (spritesChanged && cache.boxed[row]))
            std::copy_n(m.composite.buffer[row], screenWidth, &out.pixels[static_cast<size_t>(row) * out.width]);
        cache.lines[row] = changes[row];
    }
    std::fill(cache.boxed.begin(), cache.boxed.end(), 0);

    // Lower slots on top, as the picture draws them.
    for (int slot = 63; slot >= 0; --slot) {
        const uint8_t* e = &p.oam[slot * 4];
        if (!spriteOnScreen(e)) continue;
        // Clipped to the picture, the boxes stay out of the list beside it.
        const uint32_t colour = slot == 0 ? spriteZeroColour : boxColour;
        const int x = e[3], y = e[0] + 1;
        // (An entry on screen has its top line on it, so the box is never
        // empty and needs no check pixel by pixel.)
        const int w = std::min(8, screenWidth - x), h = std::min(height, screenHeight - y);
        std::fill_n(&cache.boxed[static_cast<size_t>(y)], h, 1);
        uint32_t* top = &out.pixels[static_cast<size_t>(y) * out.width + x];
        uint32_t* bottom = top + static_cast<size_t>(h - 1) * out.width;
        std::fill_n(top, w, colour);
        std::fill_n(bottom, w, colour);
        for (int i = 1; i + 1 < h; ++i) {
            top[static_cast<size_t>(i) * out.width] = colour;
            if (w == 8) top[static_cast<size_t>(i) * out.width + 7] = colour;
        }
    }

    // The list shows the OAM, the sprites' patterns and their colours: most
    // frames of most games change none of them, and then no entry needs
    // looking at.
    uint32_t colours[16];
    for (int palette = 0; palette < 4; ++palette) paletteColours(p, 4 + palette, colours + palette * 4);
    const ViewCache::Banks banks = banksNow(m.cart.get());
    const bool listUnchanged = out.changesOnly && !spritesChanged && std::memcmp(colours, cache.colours, sizeof colours) == 0 &&
                               samePatterns(banks, cache.banks);
    const bool recoloured = all || std::memcmp(colours, cache.colours, sizeof colours) != 0;
    std::memcpy(cache.colours, colours, sizeof colours);
    cache.banks = banks;
    if (listUnchanged) return;
    if (recoloured || cache.quads.empty()) {
        cache.quads.resize(4 * sizeof(Quads) / sizeof(uint32_t));
        spritePalettes(colours, reinterpret_cast<Quads*>(cache.quads.data()));
    }
    const Quads* palettes = reinterpret_cast<const Quads*>(cache.quads.data());

    // Each part of an entry's cell is drawn again only when what it shows
    // changed: moving sprites change their position line alone. (Without
    // changesOnly, every cell is drawn whole.)
    const bool every = all || !out.changesOnly;
    cache.entries.resize(64 * entryKeySize);
    cache.text.resize(64 * 3 * sizeof(Line::text));
    for (int slot = 0; slot < 64; ++slot) {
        const uint8_t* e = &p.oam[slot * 4];
        uint8_t key[entryKeySize] = {};
        std::memcpy(key, e, 4);
        uint16_t addresses[2];
        const int tiles = spriteTiles(p, e, addresses);
        for (int i = 0; i < tiles; ++i) {
            uint8_t copy[16];
            std::memcpy(key + 4 + 16 * i, tileBytes(m.cart.get(), addresses[i], copy), 16);
        }
        key[36] = static_cast<uint8_t>(height);
        std::memcpy(key + 37, colours + (e[2] & PPU::SPRITE_PALETTE) * 4, 4 * sizeof colours[0]);
        uint8_t* was = &cache.entries[static_cast<size_t>(slot) * entryKeySize];
        if (!every && std::memcmp(was, key, entryKeySize) == 0) continue;
        // The tile shows its bytes, not its number: spinning sprites flip
        // through tiles, and two that look alike are not drawn again. Of
        // the attributes it shows the flips; the palette is its colours.
        constexpr uint8_t flips = PPU::SPRITE_FLIP_H | PPU::SPRITE_FLIP_V;
        const bool tile = every || ((was[2] ^ e[2]) & flips) || std::memcmp(was + 4, key + 4, entryKeySize - 4) != 0;
        // Its tiles cover the same pixels while the height stays.
        const bool clear = every || was[36] != key[36];
        // A line is drawn again where its characters changed, or whole when
        // the entry went on or off screen, which changes its colour.
        const bool recolour = every || spriteOnScreen(was) != spriteOnScreen(e);
        Line now[3];
        entryLines(slot, e, now);
        std::memcpy(was, key, entryKeySize);

        const int x = spriteListLeft + (slot & 7) * spriteCellWidth, y = (slot >> 3) * spriteCellHeight;
        if (every) fillBox(out, x, y, spriteCellWidth - 1, spriteCellHeight - 1, cellBackground);
        if (clear) fillBox(out, x, y, 10, spriteCellHeight - 1, cellBackground);
        if (tile) drawSpriteTiles(m, out, x + 1, y + 1, e, palettes);
        const int colour = spriteOnScreen(e) ? 0 : 1;
        for (int line = 0; line < 3; ++line) {
            char* drawn = &cache.text[(static_cast<size_t>(slot) * 3 + line) * sizeof(Line::text)];
            if (!recolour && std::memcmp(drawn, now[line].text, sizeof(Line::text)) == 0) continue;
            drawCells(out, x + 11, y + 1 + 9 * line, now[line], drawn, recolour, colour);
            std::memcpy(drawn, now[line].text, sizeof(Line::text));
        }
    }
}

bool drawView(const Machine& machine, View view, const ViewOptions& options, ViewPicture& out) {
    switch (view) {
        case View::Nametables: drawNametables(machine, out); return true;
        case View::Patterns: drawPatterns(machine, options.patternPalette, out); return true;
        case View::Palettes: drawPalettes(machine, out); return true;
        case View::Sprites: drawSpriteTable(machine, out); return true;
        case View::None:
        case View::Timeline:
        case View::Plot: return false;
    }
    return false;
}

// ---- under the pointer ----

std::string describeView(const Machine& m, View view, const ViewOptions& options, int x, int y) {
    const PPU& p = m.ppu;
    switch (view) {
        case View::Nametables: {
            if (x < 0 || y < 0 || x >= nametablesWidth || y >= nametablesHeight) return "";
            const int logical = (y / 240) * 2 + x / 256;
            const int col = x % 256 / 8, row = y % 240 / 8;
            const uint16_t base = static_cast<uint16_t>(0x2000 + logical * 0x400);
            const uint8_t* page = &p.vram[(m.cart ? m.cart->mirrorNametable(logical) : logical) * 1024];
            const int attributeOffset = 0x3C0 + (row >> 2) * 8 + (col >> 2);
            const uint8_t attribute = page[attributeOffset];
            const int palette = attribute >> (((row & 2) << 1) | (col & 2)) & 3;
            return "$" + hex4(static_cast<uint16_t>(base + row * 32 + col)) + " tile $" + hex2(page[row * 32 + col]) +
                   " attr $" + hex4(static_cast<uint16_t>(base + attributeOffset)) + "=$" + hex2(attribute) +
                   " palette " + std::to_string(palette) + " (col " + std::to_string(col) + ", row " +
                   std::to_string(row) + ")";
        }
        case View::Patterns: {
            if (x < 0 || y < 0 || x >= patternsWidth || y >= patternsHeight) return "";
            const int table = x / 128;
            const int tile = (y / 8) * 16 + x % 128 / 8;
            const uint16_t address = static_cast<uint16_t>(table * 0x1000 + tile * 16);
            return "tile $" + hex2(static_cast<uint8_t>(tile)) + " at $" + hex4(address) + " (table $" +
                   hex4(static_cast<uint16_t>(table * 0x1000)) + ", palette " +
                   std::to_string(options.patternPalette & 7) + ")";
        }
        case View::Palettes: {
            if (x < 0 || y < 0 || x >= palettesWidth || y >= palettesHeight) return "";
            const int cell = (y / paletteCellHeight) * 16 + x / paletteCellWidth;
            std::string text = "palette entry " + std::to_string(cell) + " at $" +
                               hex4(static_cast<uint16_t>(0x3F00 + cell)) + " = $" + hex2(paletteValue(p, cell));
            if (cell % 4 != 0 && !paletteCellWritten(p, cell))
                text += cell < 16 ? " (never written: drawn as the backdrop)" : " (never written: drawn black)";
            return text;
        }
        case View::Sprites: {
            if (x < 0 || y < 0 || y >= spritesHeight) return "";
            if (x < screenWidth) {
                const int height = spriteHeight(p);
                for (int slot = 0; slot < 64; ++slot) {
                    const uint8_t* e = &p.oam[slot * 4];
                    if (spriteOnScreen(e) && x >= e[3] && x < e[3] + 8 && y >= e[0] + 1 && y < e[0] + 1 + height)
                        return describeEntry(p, slot);
                }
                return "";
            }
            if (x < spriteListLeft || x >= spritesWidth) return "";
            return describeEntry(p, (y / spriteCellHeight) * 8 + (x - spriteListLeft) / spriteCellWidth);
        }
        case View::None:
        case View::Timeline:
        case View::Plot: return "";
    }
    return "";
}
