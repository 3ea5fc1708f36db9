// The scanline renderer: backdrop, background tiles under fine scroll and
// attributes, sprites with flips, sizes and priorities, and the left column.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "RomImage.h"
#include "cartridge/Cart.h"
#include "snapshot/State.h"
#include "ppu/Composite.h"
#include "ppu/PPU.h"

namespace {

using Row = std::array<int, 8>;  // colour numbers 0-3, leftmost pixel first

// Palette values whose master colours all differ, so a pixel's colour tells
// which palette entry drew it.
constexpr uint8_t paletteValues[32] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x10, 0x11, 0x12,
    0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,
};

// NROM with CHR RAM and vertical mirroring: logical tables 0 and 1 are pages 0 and 1.
RomImage::Layout verticalNrom() {
    RomImage::Layout image;
    image.flags6Low = 1;
    return image;
}

// Wires a CHR RAM cartridge, a PPU and the renderer together over a palette of distinct colours. A
// typical test puts patterns, tile numbers and sprites into memory, sets the mask, renders a line
// and compares its pixels with colours worked out separately, so a wrong palette, pattern row or
// priority shows as a wrong colour. Members are built in declaration order: the image has to exist
// before the cartridge opens its path.
class CompositeTest : public ::testing::Test {
protected:
    RomImage rom{verticalNrom()};
    Cart cart{rom.path()};
    PPU ppu;
    Composite composite;
    const uint32_t backdrop = defaultARGBpal[paletteValues[0]];

    void SetUp() override {
        ASSERT_EQ(cart.status, Ok);
        ppu.connectCart(&cart);
        ppu.connectComposite(&composite);
        composite.connectCart(&cart);
        composite.connectPPU(&ppu);
        // Entries 16, 20, 24 and 28 share cells with 0, 4, 8 and 12.
        for (int entry = 0; entry < 32; entry++) {
            // Writing entry 16 here would store 0x13 into the cell of entry 0 and so change the
            // backdrop.
            if (entry >= 16 && entry % 4 == 0) continue;
            writePalette(entry, paletteValues[entry]);
        }
        ppu.v = 0;  // scrolled to the top left of table 0
    }

    // Goes through the PPU's registers rather than straight into its palette array, so that the
    // PPU keeps its written bits and cached colours in step. The high address byte goes first and
    // the two must stay paired. The calls also move v, so a test that needs a certain scroll sets
    // it afterwards.
    void writePalette(int entry, uint8_t value) {
        ppu.ADDRwrite(0x3F);
        ppu.ADDRwrite(static_cast<uint8_t>(entry));
        ppu.write(value);
    }
    // Makes an entry look as if it had never been written: the byte and its written bit are
    // cleared, then the refresh brings the cached colours into line with them.
    void forgetPalette(int entry) {
        ppu.palette[entry] = 0;
        ppu.paletteWritten &= ~(1u << entry);
        ppu.refreshAfterLoad();
    }
    // Holds for the entries that SetUp writes. Entries 16, 20, 24 and 28 are skipped there, so a
    // sprite colour is asked for only when the colour number is not 0.
    static uint32_t colour(int entry) { return defaultARGBpal[paletteValues[entry]]; }

    // Splits the colour numbers into two bit planes, the high one 8 bytes after the low one, with
    // the leftmost pixel in bit 7: {3, 0, 2, 1, 2, 0, 1, 1} becomes 0x93 and 0xA8. The table is a
    // byte address, 0x0000 or 0x1000, not an index.
    void setRow(int table, int tile, int row, const Row& pixels) {
        uint8_t low = 0, high = 0;
        for (int i = 0; i < 8; i++) {
            low = static_cast<uint8_t>(low | ((pixels[i] & 1) << (7 - i)));
            high = static_cast<uint8_t>(high | ((pixels[i] >> 1) << (7 - i)));
        }
        cart.writeChr(static_cast<uint16_t>(table + tile * 16 + row), low);
        cart.writeChr(static_cast<uint16_t>(table + tile * 16 + row + 8), high);
    }
    void setTile(int table, int tile, const Row& pixels) {
        for (int row = 0; row < 8; row++) setRow(table, tile, row, pixels);
    }
    // Fills the 960 tile numbers of a page, leaving its attributes alone.
    void fillNametable(int page, uint8_t tile) {
        for (int i = 0; i < 960; i++) ppu.vram[page * 1024 + i] = tile;
    }
    void setSprite(int index, uint8_t y, uint8_t tile, uint8_t attributes, uint8_t x) {
        ppu.oam[index * 4 + 0] = y;
        ppu.oam[index * 4 + 1] = tile;
        ppu.oam[index * 4 + 2] = attributes;
        ppu.oam[index * 4 + 3] = x;
    }
    const uint32_t* render(int line) {
        composite.renderScanline(line);
        return composite.buffer[line];
    }
};

const Row solid1 = {1, 1, 1, 1, 1, 1, 1, 1};
const Row solid2 = {2, 2, 2, 2, 2, 2, 2, 2};
const Row solid3 = {3, 3, 3, 3, 3, 3, 3, 3};

TEST_F(CompositeTest, BackdropFillsTheLineWhenBothLayersAreOff) {
    setTile(0x0000, 0, solid1);
    setSprite(0, 9, 0, 0, 0);
    ppu.ADDRwrite(0x3F);
    ppu.ADDRwrite(0x10);
    ppu.write(0x21);  // the sprite backdrop address stores into entry 0
    // Only the left-column bits are set, not the layer bits. The solid tile and the sprite over x
    // 0-7 would show if a layer were drawn all the same.
    ppu.MASKwrite(0x06);
    const uint32_t* row = render(10);
    for (int x = 0; x < 256; x++) ASSERT_EQ(row[x], defaultARGBpal[0x21]) << x;
}

TEST_F(CompositeTest, BackdropComesFromThePaletteByteNotTheCache) {
    ppu.palette[0] = 0xEA;  // top bits ignored, colour $2A
    ppu.paletteARGB[0] = 0;
    EXPECT_EQ(render(0)[128], defaultARGBpal[0x2A]);
}

TEST_F(CompositeTest, LinesOutsideTheScreenAreIgnored) {
    ppu.MASKwrite(0x1E);
    for (int line : {-1, 240, 261}) composite.renderScanline(line);
    // The buffer starts out as zeros, so this also catches a line number that was wrapped or
    // clamped into the screen.
    for (int line = 0; line < 240; line++) ASSERT_EQ(composite.buffer[line][0], 0u) << line;
}

TEST_F(CompositeTest, FineAndCoarseScrollPickTilesRowsAndPixels) {
    // Tile 1 (page 0) and tile 2 (page 1) have a different pattern on every
    // row; tile 3 is empty and fills the rows of page 0 that are not drawn.
    const Row base1 = {1, 2, 3, 0, 1, 2, 3, 3};
    const Row base2 = {3, 0, 2, 1, 2, 0, 1, 1};
    Row image1[8], image2[8];
    for (int row = 0; row < 8; row++) {
        for (int i = 0; i < 8; i++) {
            // Rotating the base row by the row number, or by three times that for the second tile,
            // gives each tile eight different rows, so a wrong fine Y cannot match.
            image1[row][i] = base1[(i + row) % 8];
            image2[row][i] = base2[(i + 3 * row) % 8];
        }
        setRow(0x0000, 1, row, image1[row]);
        setRow(0x0000, 2, row, image2[row]);
    }
    fillNametable(0, 3);
    fillNametable(1, 2);
    for (int x = 0; x < 32; x++) ppu.vram[7 * 32 + x] = 1;
    ppu.MASKwrite(0x0A);

    struct Case { int fineX; int coarseX; int fineY; };
    const Case cases[] = {{0, 0, 0}, {3, 0, 5}, {7, 0, 7}, {0, 31, 2}, {5, 20, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fine X " << c.fineX << " coarse X " << c.coarseX << " fine Y " << c.fineY);
        ppu.fineX = static_cast<uint8_t>(c.fineX);
        // Fine Y starts at bit 12, coarse Y at bit 5 and coarse X at bit 0; the last case gives
        // 0x10F4. The 50 passed to render picks only the output row, not the pattern row.
        ppu.v = static_cast<uint16_t>((c.fineY << 12) | (7 << 5) | c.coarseX);
        const uint32_t* line = render(50);
        for (int x = 0; x < 256; x++) {
            int position = x + c.fineX;
            // With fine X 5 and coarse X 20, pixel 91 is at position 96, so its column is 20 + 12
            // = 32, the first one of the table to the right.
            int column = c.coarseX + position / 8;  // beyond 31: the next table
            const Row& pixels = column < 32 ? image1[c.fineY] : image2[c.fineY];
            int number = pixels[position % 8];
            ASSERT_EQ(line[x], number ? colour(number) : backdrop) << "x " << x;
        }
    }
    EXPECT_EQ(ppu.v, (1 << 12) | (7 << 5) | 20);  // the renderer works on a copy
}

TEST_F(CompositeTest, AttributeQuadrantsChooseTheBackgroundPalette) {
    setTile(0x0000, 4, solid1);
    fillNametable(0, 4);
    for (int i = 0; i < 64; i++) ppu.vram[0x3C0 + i] = 0xE4;  // quadrant q uses palette q
    ppu.vram[0x3C0 + 1 * 8 + 3] = 0x00;                        // columns 12-15, rows 4-7
    ppu.MASKwrite(0x0A);

    for (int coarseY : {0, 2, 5, 6, 29}) {
        SCOPED_TRACE(coarseY);
        ppu.v = static_cast<uint16_t>(coarseY << 5);
        const uint32_t* line = render(coarseY);
        for (int x = 0; x < 256; x++) {
            int coarseX = x / 8;
            // Bit 1 of the tile column and bit 1 of the tile row choose one of four quadrants,
            // each two tiles wide and high: column 14 in row 2 gives quadrant 3, so palette 3 and
            // entry 13.
            int quadrant = ((coarseX >> 1) & 1) | (((coarseY >> 1) & 1) << 1);
            bool cleared = coarseX >= 12 && coarseX < 16 && coarseY >= 4 && coarseY < 8;
            ASSERT_EQ(line[x], colour((cleared ? 0 : quadrant) * 4 + 1)) << "x " << x;
        }
    }
}

TEST_F(CompositeTest, PatternTableBitsSelectBackgroundAndSpriteTables) {
    setTile(0x0000, 5, solid1);
    setTile(0x1000, 5, solid2);
    fillNametable(0, 5);
    setSprite(0, 19, 5, 0x00, 100);
    ppu.MASKwrite(0x1E);
    struct Case { uint8_t ctrl; int background; int sprite; };
    const Case cases[] = {{0x00, 1, 1}, {0x10, 2, 1}, {0x08, 1, 2}, {0x18, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ctrl));
        ppu.CTRLwrite(c.ctrl);
        const uint32_t* line = render(20);
        EXPECT_EQ(line[50], colour(c.background));
        EXPECT_EQ(line[100], colour(16 + c.sprite));
    }
}

TEST_F(CompositeTest, LeftColumnMasksHideEachLayerSeparately) {
    setTile(0x0000, 4, solid1);
    fillNametable(0, 4);
    setTile(0x0000, 6, solid2);
    setSprite(0, 29, 6, 0x00, 4);  // x 4-11 on line 30
    for (uint8_t mask : {0x18, 0x1A, 0x1C, 0x1E}) {
        SCOPED_TRACE(int(mask));
        ppu.MASKwrite(mask);
        const uint32_t* line = render(30);
        for (int x = 0; x < 16; x++) {
            // The sprite straddles the edge of the left column. With mask 0x1A its pixels at x 4-7
            // are hidden and the background shows there, while x 8-11 still show the sprite.
            bool sprite = x >= 4 && x < 12 && (x >= 8 || (mask & 0x04));
            bool background = x >= 8 || (mask & 0x02);
            ASSERT_EQ(line[x], sprite ? colour(18) : background ? colour(1) : backdrop) << "x " << x;
        }
    }
}

TEST_F(CompositeTest, LowerSpriteWinsAndBehindBackgroundStillMasksHigherOnes) {
    enum Shows { Background, Entry2, Entry5, Backdrop };
    setTile(0x0000, 1, {1, 1, 1, 1, 0, 0, 0, 0});
    setTile(0x0000, 2, solid2);
    setTile(0x0000, 4, solid3);
    struct Case { uint8_t attributes2; uint8_t attributes5; bool opaqueBackground; Shows left; Shows right; };
    // The lowest entry with an opaque pixel wins among the sprites, and only that winner is
    // weighed against the background. In the second case entry 2 wins x 40-43 but lies behind an
    // opaque background, so entry 5 stays hidden although it is in front. The right half of tile 1
    // is transparent, which leaves x 44-47 to entry 5.
    const Case cases[] = {
        {0x00, 0x01, false, Entry2, Entry5},
        {0x20, 0x01, true, Background, Entry5},   // entry 2 is hidden and hides entry 5
        {0x20, 0x01, false, Entry2, Entry5},      // behind, but the background is colour 0
        {0x00, 0x21, true, Entry2, Background},
        {0x20, 0x21, true, Background, Background},
    };
    ppu.MASKwrite(0x1E);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.attributes2) << " " << int(c.attributes5) << " " << c.opaqueBackground);
        fillNametable(0, c.opaqueBackground ? 4 : 0);
        setSprite(2, 59, 1, c.attributes2, 40);
        setSprite(5, 59, 2, c.attributes5, 40);
        const uint32_t* line = render(60);
        auto expected = [&](Shows s) {
            switch (s) {
                case Background: return colour(3);
                case Entry2: return colour(16 + 1);
                case Entry5: return colour(20 + 2);
                default: return backdrop;
            }
        };
        for (int x = 40; x < 44; x++) EXPECT_EQ(line[x], expected(c.left)) << "x " << x;
        for (int x = 44; x < 48; x++) EXPECT_EQ(line[x], expected(c.right)) << "x " << x;
        EXPECT_EQ(line[48], expected(c.opaqueBackground ? Background : Backdrop));
    }
}

TEST_F(CompositeTest, AllSixtyFourSpritesShowOnOneLine) {
    setTile(0x0000, 7, {1, 0, 0, 0, 0, 0, 0, 0});
    // The sprites start 4 pixels apart but are 8 wide, so they overlap; only the first pixel of
    // each is opaque. All 64 must show, where the console's own PPU stops at eight per line.
    for (int i = 0; i < 64; i++) setSprite(i, 99, 7, static_cast<uint8_t>(i & 3), static_cast<uint8_t>(i * 4));
    ppu.MASKwrite(0x14);
    const uint32_t* line = render(100);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(line[i * 4], colour(16 + 4 * (i & 3) + 1)) << "sprite " << i;
        EXPECT_EQ(line[i * 4 + 1], backdrop) << "sprite " << i;
    }
}

TEST_F(CompositeTest, TallSpritesTakeBothTilesAndFlipAsOneImage) {
    // Tiles $24/$25 differ between the two pattern tables; the last row of
    // $25 at $1000 has a single pixel at its left end.
    int image[2][16][8];  // [table][row][pixel]
    for (int table = 0; table < 2; table++) {
        for (int row = 0; row < 16; row++) {
            Row pixels;
            for (int i = 0; i < 8; i++) {
                int c = table == 0 ? 1 + (row + i) % 3 : (row < 8 ? 1 : 2);
                if (table == 1 && row == 15) c = i == 0 ? 3 : 0;
                pixels[i] = c;
                image[table][row][i] = c;
            }
            setRow(table * 0x1000, 0x24 + row / 8, row % 8, pixels);
        }
    }
    // In 8x16 mode bit 0 of the tile byte picks the pattern table and the other bits pick the
    // pair, so 0x24 and 0x25 draw the same two tiles from different tables.
    ppu.CTRLwrite(0x28);  // 8x16; the 8x8 table bit must not matter
    ppu.MASKwrite(0x14);

    struct Case { uint8_t tileByte; uint8_t attributes; };
    const Case cases[] = {{0x25, 0x00}, {0x25, 0x80}, {0x25, 0x40}, {0x25, 0xC0}, {0x24, 0x00}, {0x24, 0x80}};
    for (const Case& c : cases) {
        setSprite(0, 119, c.tileByte, c.attributes, 60);
        bool flipV = c.attributes & 0x80, flipH = c.attributes & 0x40;
        for (int row = 0; row < 16; row++) {
            SCOPED_TRACE(testing::Message() << "tile " << int(c.tileByte) << " attributes " << int(c.attributes) << " row " << row);
            const uint32_t* line = render(120 + row);
            for (int i = 0; i < 8; i++) {
                int number = image[c.tileByte & 1][flipV ? 15 - row : row][flipH ? 7 - i : i];
                ASSERT_EQ(line[60 + i], number ? colour(16 + number) : backdrop) << "pixel " << i;
            }
        }
        EXPECT_EQ(render(119)[60], backdrop);
        EXPECT_EQ(render(136)[60], backdrop);
    }
}

TEST_F(CompositeTest, SpritesClipAtTheRightEdgeAndBelowTheScreen) {
    setTile(0x0000, 1, solid1);
    ppu.MASKwrite(0x14);
    setSprite(0, 9, 1, 0x00, 0xFC);
    const uint32_t* line = render(10);
    // Only four of the eight pixels fit on the line. Mask 0x14 lets sprites show in the left
    // column, so pixels that wrapped round to x 0-3 would be seen here.
    for (int x = 0; x < 8; x++) EXPECT_EQ(line[x], backdrop) << x;
    for (int x = 248; x < 252; x++) EXPECT_EQ(line[x], backdrop) << x;
    for (int x = 252; x < 256; x++) EXPECT_EQ(line[x], colour(17)) << x;

    // Y = $EE puts the top row on line 239; $EF and above start off screen.
    setSprite(0, 0xEE, 1, 0x00, 0x80);
    EXPECT_EQ(render(239)[0x80], colour(17));
    for (uint8_t y : {0xEF, 0xF8, 0xFF}) {
        setSprite(0, y, 1, 0x00, 0x80);
        // Each line is tried because a top row computed in 8 bits would wrap: 0xFF + 1 becomes 0,
        // the first line.
        for (int l = 0; l < 240; l++) ASSERT_EQ(render(l)[0x80], backdrop) << "y " << int(y) << " line " << l;
    }
}

TEST_F(CompositeTest, UnwrittenPaletteEntriesAreClearForBackgroundAndBlackForSprites) {
    setTile(0x0000, 1, solid1);
    setTile(0x0000, 2, solid2);
    fillNametable(0, 1);
    // Colour 1 of palette 2 is entry 2 * 4 + 1 = 9; colour 2 of sprite palette 3 is entry 16 + 3 *
    // 4 + 2 = 30.
    for (int i = 0; i < 64; i++) ppu.vram[0x3C0 + i] = 0xAA;  // palette 2 everywhere
    forgetPalette(9);                                         // its colour 1
    forgetPalette(30);                                        // sprite palette 3, colour 2
    setSprite(0, 9, 2, 0x20, 16);                             // behind the background, palette 0
    setSprite(1, 9, 2, 0x03, 100);                            // in front, palette 3
    ppu.MASKwrite(0x1E);
    const uint32_t* line = render(10);
    EXPECT_EQ(line[8], backdrop);       // background colour 1 has no cached colour
    EXPECT_EQ(line[16], colour(18));    // so the sprite behind it shows
    EXPECT_EQ(line[100], 0xFF000000u);  // a sprite pixel is drawn opaque black
}

TEST_F(CompositeTest, MissingCartridgeDrawsTheBackdrop) {
    Composite bare;
    bare.connectPPU(&ppu);
    ppu.MASKwrite(0x1E);
    bare.renderScanline(3);
    for (int x = 0; x < 256; x++) ASSERT_EQ(bare.buffer[3][x], backdrop) << x;
}

}  // namespace

// ---- snapshot ----

TEST_F(CompositeTest, SnapshotKeepsThePictureDrawnSoFar) {
    setTile(0, 1, {0, 1, 2, 3, 3, 2, 1, 0});
    setRow(0, 1, 5, {3, 3, 0, 0, 1, 1, 2, 2});
    fillNametable(0, 1);
    ppu.MASKwrite(PPU::MASK_BACKGROUND | PPU::MASK_BACKGROUND_LEFT);
    // Each line scrolled differently, so that no two lines are alike.
    const auto drawLine = [this](Composite& c, int line) {
        ppu.fineX = static_cast<uint8_t>(line % 8);
        ppu.v = static_cast<uint16_t>((line % 8) << PPU::SCROLL_FINE_Y_SHIFT | (line / 8));
        c.renderScanline(line);
    };
    const int savedAt = screenHeight / 2;
    for (int line = 0; line < savedAt; line++) drawLine(composite, line);

    StateWriter w;
    composite.serialize(w, savedAt);
    EXPECT_EQ(w.bytes.size(), savedAt * sizeof composite.buffer[0]) << "only the lines drawn so far";
    Composite loaded;
    loaded.connectCart(&cart);
    loaded.connectPPU(&ppu);
    StateReader r(w.bytes.data(), w.bytes.size());
    loaded.serialize(r, savedAt);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);

    // The scroll in the shared PPU is set again before each render, so both renderers draw from
    // the same input. The lines above savedAt in the loaded picture can come only from the
    // snapshot.
    for (int line = savedAt; line < screenHeight; line++) {
        drawLine(composite, line);
        drawLine(loaded, line);
    }
    EXPECT_EQ(std::memcmp(loaded.buffer, composite.buffer, sizeof composite.buffer), 0);
    // Guards against a comparison that passes merely because the picture is blank.
    EXPECT_NE(std::memcmp(composite.buffer[0], composite.buffer[1], sizeof composite.buffer[0]), 0);

    // The pixels take any value: only a short snapshot is wrong.
    for (size_t size : {size_t{0}, w.bytes.size() / 2, w.bytes.size() - 1}) {
        Composite fresh;
        StateReader cut(w.bytes.data(), size);
        fresh.serialize(cut, savedAt);
        EXPECT_FALSE(cut.ok) << "cut to " << size << " bytes";
    }
}

// The counts of line changes move exactly where a line's pixels may have
// changed: not for a line drawn again the same, but for a new cell or a new
// colour, and for every line a load or another writer put in the buffer.
// Counts of two Composites never match.
TEST_F(CompositeTest, LineChangeCountsMoveWhereTheLineChanged) {
    setTile(0x0000, 1, solid1);
    fillNametable(0, 1);
    ppu.MASKwrite(PPU::MASK_BACKGROUND | PPU::MASK_BACKGROUND_LEFT);
    const auto drawFrame = [this] {
        for (int line = 0; line < screenHeight; line++) {
            ppu.v = static_cast<uint16_t>((line % 8) << PPU::SCROLL_FINE_Y_SHIFT | (line / 8) << 5);
            composite.renderScanline(line);
        }
    };
    // Counting starts at the first read: the frame drawn then is a change
    // on every line, the one after it is compared with it.
    const uint64_t* counts = composite.lineChanges();
    drawFrame();
    std::vector<uint64_t> before(counts, counts + screenHeight);
    const auto moved = [&] {
        std::vector<int> lines;
        for (int line = 0; line < screenHeight; line++)
            if (counts[line] != before[line]) lines.push_back(line);
        before.assign(counts, counts + screenHeight);
        return lines;
    };

    drawFrame();
    EXPECT_EQ(moved(), std::vector<int>{}) << "drawn again the same";
    ppu.vram[3 * 32 + 5] = 0;  // tile row 3 loses a tile: lines 24-31
    drawFrame();
    EXPECT_EQ(moved(), (std::vector<int>{24, 25, 26, 27, 28, 29, 30, 31}));
    writePalette(1, 0x30);  // every line's colour 1
    drawFrame();
    EXPECT_EQ(moved().size(), size_t{screenHeight});
    setSprite(0, 99, 1, 0, 40);  // a sprite on lines 100-107
    ppu.MASKwrite(PPU::MASK_BACKGROUND | PPU::MASK_BACKGROUND_LEFT | PPU::MASK_SPRITES | PPU::MASK_SPRITES_LEFT);
    drawFrame();
    EXPECT_EQ(moved(), (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));

    composite.pictureReplaced();
    EXPECT_EQ(moved().size(), size_t{screenHeight});
    drawFrame();  // the same cells as before the replacement, but on a replaced picture
    EXPECT_EQ(moved().size(), size_t{screenHeight});

    // A load writes the lines it holds.
    StateWriter w;
    composite.serialize(w, 10);
    StateReader r(w.bytes.data(), w.bytes.size());
    composite.serialize(r, 10);
    ASSERT_TRUE(r.ok);
    std::vector<int> loaded = moved();
    EXPECT_EQ(loaded.size(), size_t{10});
    EXPECT_EQ(loaded.front(), 0);

    Composite other;
    const uint64_t* otherCounts = other.lineChanges();
    for (int line = 0; line < screenHeight; line++) ASSERT_EQ(std::count(counts, counts + screenHeight, otherCounts[line]), 0) << line;
}

// A line left as the buffer holds it (Composite::keepColourLines) is drawn
// again once anyone else has written the buffer: a snapshot load of the
// lines drawn so far, or a writer that says so (a slot load, the picture
// at a stop). Each kind of kept line: background cells in their colours,
// and the backdrop alone, filled or looked up.
TEST_F(CompositeTest, KeptLinesAreDrawnAgainOverAPictureWrittenFromOutside) {
    setTile(0x0000, 1, {0, 1, 2, 3, 3, 2, 1, 0});
    fillNametable(0, 1);
    const uint32_t junk = 0xFF123456;
    const auto replaceByLoad = [&](int line) {
        Composite other;
        for (auto& row : other.buffer) std::fill(std::begin(row), std::end(row), junk);
        StateWriter w;
        other.serialize(w, line + 1);
        StateReader r(w.bytes.data(), w.bytes.size());
        composite.serialize(r, line + 1);
        ASSERT_TRUE(r.ok);
    };
    const auto replaceAndSay = [&](int line) {
        std::fill(std::begin(composite.buffer[line]), std::end(composite.buffer[line]), junk);
        composite.pictureReplaced();
    };
    struct Writer { const char* name; std::function<void(int)> write; };
    const Writer writers[] = {{"snapshot load", replaceByLoad}, {"picture replaced", replaceAndSay}};
    struct Kept { const char* name; uint8_t mask; bool fill; };
    const Kept kinds[] = {{"background", PPU::MASK_BACKGROUND | PPU::MASK_BACKGROUND_LEFT, true},
                          {"backdrop filled", 0, true},
                          {"backdrop looked up", 0, false}};
    const int line = 42;
    for (const Kept& kind : kinds) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(testing::Message() << kind.name << ", " << writer.name);
            composite.fillBackdropLines = kind.fill;
            ppu.MASKwrite(kind.mask);
            ppu.v = static_cast<uint16_t>(2 << PPU::SCROLL_FINE_Y_SHIFT | 5 << 5);
            const std::vector<uint32_t> drawn(render(line), render(line) + screenWidth);  // drawn, then kept
            ASSERT_NE(drawn[0], junk);
            writer.write(line);
            ASSERT_EQ(composite.buffer[line][0], junk);
            EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), render(line)));
        }
    }
}

// Lines of backdrop alone move their counts when the backdrop changes, and
// only then: no other colour shows on them.
TEST_F(CompositeTest, BackdropLinesCountAChangeOfTheBackdropOnly) {
    ppu.MASKwrite(0);
    const uint64_t* counts = composite.lineChanges();
    const auto moved = [&] {
        const std::vector<uint64_t> before(counts, counts + screenHeight);
        for (int line = 0; line < screenHeight; line++) composite.renderScanline(line);
        int lines = 0;
        for (int line = 0; line < screenHeight; line++) lines += counts[line] != before[line];
        return lines;
    };
    moved();  // the first frame counted
    EXPECT_EQ(moved(), 0) << "the same backdrop again";
    writePalette(1, 0x30);
    EXPECT_EQ(moved(), 0) << "a colour the lines do not show";
    writePalette(0, 0x21);
    EXPECT_EQ(moved(), screenHeight) << "the backdrop";
    for (int line = 0; line < screenHeight; line++) ASSERT_EQ(composite.buffer[line][255], defaultARGBpal[0x21]);
}
