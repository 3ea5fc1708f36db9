// PPU::step: the dots at which the scroll copy, the mapper clock, the sprite-0
// test, vertical blank with its NMI, line rendering and the frame end happen.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "RomImage.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "cpu/CPU.h"
#include "ppu/Composite.h"
#include "ppu/PPU.h"

namespace {

// 262 lines of 341 dots make 89342 dots.
constexpr int dotsPerFrame = 262 * 341;
constexpr uint16_t nmiHandler = 0x8123;

// Wraps the cartridge's own board and counts the scanline clocks it receives.
class CountingMapper : public Mapper {
public:
    // The base class is initialised before the members, so board->id is read while board still
    // owns the mapper; the move into inner comes afterwards.
    CountingMapper(Cart* cart, std::unique_ptr<Mapper> board)
        : Mapper(cart, board->id), inner(std::move(board)) {}
    uint8_t read(uint16_t address) override { return inner->read(address); }
    void write(uint16_t address, uint8_t value) override { inner->write(address, value); }
    uint8_t readChr(uint16_t address) override { return inner->readChr(address); }
    void writeChr(uint16_t address, uint8_t value) override { inner->writeChr(address, value); }
    int mirrorNametable(int table) const override { return inner->mirrorNametable(table); }
    // Counted and not passed on, so the wrapped board never sees a scanline clock.
    void clockIRQ() override { clocks++; }
    void reset() override { inner->reset(); }

    std::unique_ptr<Mapper> inner;
    int clocks = 0;
};

// NROM with CHR RAM whose NMI vector points at nmiHandler.
RomImage::Layout nromWithNmiVector() {
    RomImage::Layout image;
    // The vector is stored low byte first: 0x23 at $FFFA and 0x81 at $FFFB, which are offsets
    // 0x7FFA and 0x7FFB in the 32 KB that start at $8000.
    image.prg[0x7FFA] = nmiHandler & 0xFF;
    image.prg[0x7FFB] = nmiHandler >> 8;
    return image;
}

// A complete machine around the PPU: the bus and CPU let an NMI really push to RAM and fetch its
// vector, and the composite receives the drawn lines. Tests place the beam, step it and look at
// the side effects.
class PpuTiming : public ::testing::Test {
protected:
    RomImage rom{nromWithNmiVector()};
    Cart cart{rom.path()};
    CountingMapper* mapper = nullptr;
    Bus bus;
    CPU cpu;
    PPU ppu;
    Composite composite;

    void SetUp() override {
        ASSERT_EQ(cart.status, Ok);
        // The cart's board moves into the wrapper, and the wrapper then takes its place in the
        // cart, which owns it. The raw pointer is kept for reading the count and is valid as long
        // as the cart keeps this mapper.
        auto counting = std::make_unique<CountingMapper>(&cart, std::move(cart.mapper));
        mapper = counting.get();
        cart.mapper = std::move(counting);
        bus.connectCart(&cart);
        bus.connectPPU(&ppu);
        cpu.connectBus(&bus);
        // The two bytes of PC differ, so the stack shows which was pushed first, and neither
        // matches the handler address.
        cpu.PC = 0x1234;
        cpu.SP = 0xFD;
        cpu.P = 0x24;
        ppu.connectCart(&cart);
        ppu.connectCPU(&cpu);
        ppu.connectComposite(&composite);
        composite.connectCart(&cart);
        composite.connectPPU(&ppu);
    }

    // Moves the beam without running the events in between. Flags, v and the mapper count stay as
    // they were, so a test sets those it depends on.
    void moveTo(int line, int dot) {
        ppu.scanline = line;
        ppu.dot = dot;
    }
    // A solid 8x8 pattern (colour 3 everywhere) for the tile.
    void solidTile(int table, int tile) {
        // A tile is two 8-byte bit planes; with both set, each pixel has colour bits 11.
        for (int row = 0; row < 16; row++) cart.writeChr(static_cast<uint16_t>(table + tile * 16 + row), 0xFF);
    }
    // Judged by PC alone, so a test that looks for a second entry must first move PC away from the
    // handler.
    bool nmiEntered() const { return cpu.PC == nmiHandler; }
};

TEST_F(PpuTiming, NonPositiveStepDoesNothing) {
    // One dot before vertical blank begins, with NMI enabled: advancing by even a single dot would
    // change the status and the CPU.
    moveTo(241, 0);
    ppu.CTRLwrite(0x80);
    for (int n : {0, -1, -341}) {
        EXPECT_FALSE(ppu.step(n));
        EXPECT_EQ(ppu.dot, 0);
        EXPECT_EQ(ppu.scanline, 241);
        EXPECT_EQ(ppu.status, 0);
        EXPECT_FALSE(nmiEntered());
    }
}

TEST_F(PpuTiming, WholeVisibleLineRunsEveryEventOnce) {
    ppu.MASKwrite(0x08);
    ppu.t = 0x0C1F;
    ppu.v = 0x2000;  // fine Y 2, coarse X 0
    EXPECT_FALSE(ppu.step(341));
    // The line end raises fine Y by one (0x1000), and the copy takes the bits 0x041F of t. Bit 11
    // of t is set as well but must not reach v.
    EXPECT_EQ(ppu.v, (0x2000 + 0x1000) | 0x041F);
    EXPECT_EQ(mapper->clocks, 1);
    EXPECT_EQ(composite.buffer[0][0], defaultARGBpal[0]);
    // The next line still holds its initial 0, so exactly the finished line was drawn.
    EXPECT_EQ(composite.buffer[1][0], 0u);
    EXPECT_EQ(ppu.dot, 0);
    EXPECT_EQ(ppu.scanline, 1);
}

TEST(PpuScroll, VerticalIncrementWrapsAtRow29AndSilentlyAt31) {
    struct Case { uint16_t before; uint16_t after; };
    // Fine Y is bits 12-14, coarse Y bits 5-9 and the vertical table bit 11. Row 29 is the last
    // tile row, so leaving it flips bit 11; rows 30 and 31 hold attributes, and leaving 31 goes to
    // row 0 in the same table.
    const Case cases[] = {
        {0x0000, 0x1000},                                // fine Y 0 -> 1
        {0x6C1F, 0x7C1F},                                // other bits kept
        {0x7000 | (5 << 5), 6 << 5},                     // fine Y 7: next row
        {0x7000 | (29 << 5) | 0x0403, 0x0800 | 0x0403},  // last row: next table down
        {0x7800 | (29 << 5), 0x0000},
        {0x7000 | (30 << 5), 31 << 5},                   // attribute rows count on
        {0x7800 | (31 << 5) | 0x0011, 0x0800 | 0x0011},  // and wrap without a flip
    };
    for (const Case& c : cases) {
        PPU ppu;
        ppu.v = c.before;
        ppu.incrementY();
        EXPECT_EQ(ppu.v, c.after) << std::hex << c.before;
    }
}

TEST(PpuScroll, HorizontalIncrementWrapsIntoTheNextTable) {
    struct Case { uint16_t before; uint16_t after; };
    // Coarse X is bits 0-4 and the horizontal table bit 10. From 0x7FFF the column returns to 0
    // and bit 10 flips off, giving 0x7BE0.
    const Case cases[] = {{0x0000, 0x0001}, {0x7BFE, 0x7BFF}, {0x001F, 0x0400}, {0x7FFF, 0x7BE0}};
    for (const Case& c : cases) {
        uint16_t w = c.before;
        // The static form works on a caller's word and the member form on v; both must give the
        // same result.
        PPU::incrementX(w);
        EXPECT_EQ(w, c.after) << std::hex << c.before;
        PPU ppu;
        ppu.v = c.before;
        ppu.incrementX();
        EXPECT_EQ(ppu.v, c.after) << std::hex << c.before;
    }
}

TEST_F(PpuTiming, EventsFireWhenAChunkCrossesTheirDot) {
    struct Case { int from; int dots; bool copies; bool clocks; };
    // An event belongs to a step when from < dot <= from + dots, with the copy at 257 and the
    // clock at 260. So 0 + 256 stops short of the copy, 257 + 3 has the copy behind it and reaches
    // the clock, and 200 + 100 does both.
    const Case cases[] = {
        {0, 256, false, false},
        {0, 257, true, false},
        {256, 1, true, false},
        {257, 3, false, true},
        {254, 3, true, false},
        {259, 1, false, true},
        {260, 81, false, false},
        {200, 100, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " by " << c.dots);
        mapper->clocks = 0;
        moveTo(10, c.from);
        ppu.MASKwrite(0x10);
        ppu.t = 0x041F;
        ppu.v = 0x0000;
        ppu.step(c.dots);
        // Only the horizontal bits are compared, which keeps a vertical increment from being
        // mistaken for the copy.
        EXPECT_EQ((ppu.v & 0x041F) != 0, c.copies);
        EXPECT_EQ(mapper->clocks, c.clocks ? 1 : 0);
    }
}

TEST_F(PpuTiming, ThreeDotStepsDoEachEventOnce) {
    ppu.MASKwrite(0x18);
    moveTo(5, 254);
    ppu.t = 0x0405;
    ppu.step(3);  // 254 -> 257
    EXPECT_EQ(ppu.v, 0x0405);
    EXPECT_EQ(mapper->clocks, 0);
    // A different t exposes a second copy: v must keep 0x0405 while the next step runs on to the
    // mapper clock.
    ppu.t = 0x0003;
    ppu.step(3);  // 257 -> 260
    EXPECT_EQ(ppu.v, 0x0405);
    EXPECT_EQ(mapper->clocks, 1);
    ppu.step(3);
    EXPECT_EQ(mapper->clocks, 1);
}

TEST_F(PpuTiming, PreRenderLineCopiesClocksAndReloadsV) {
    ppu.MASKwrite(0x08);
    moveTo(261, 0);
    ppu.t = 0x041F;
    EXPECT_FALSE(ppu.step(258));
    EXPECT_EQ(ppu.v, 0x041F);
    // The horizontal copy is done by now, so this value can reach v only through the full reload
    // at the frame end, 258 + 83 = 341 dots into the line.
    ppu.t = 0x7BFF;
    EXPECT_TRUE(ppu.step(83));
    EXPECT_EQ(ppu.v, 0x7BFF);
    EXPECT_EQ(mapper->clocks, 1);
    EXPECT_EQ(ppu.scanline, 0);
}

TEST_F(PpuTiming, IdleAndVblankLinesTouchNeitherVNorMapper) {
    ppu.MASKwrite(0x18);
    moveTo(240, 0);
    ppu.t = 0x041F;
    ppu.step(21 * 341);
    EXPECT_EQ(ppu.scanline, 261);
    EXPECT_EQ(ppu.v, 0);
    EXPECT_EQ(mapper->clocks, 0);
}

TEST_F(PpuTiming, MapperIsClockedOncePerRenderedLine) {
    for (uint8_t mask : {0x08, 0x10, 0x18, 0x00, 0x06}) {
        SCOPED_TRACE(mask);
        mapper->clocks = 0;
        ppu.MASKwrite(mask);
        moveTo(0, 0);
        ppu.step(dotsPerFrame);
        // 240 visible lines and the pre-render line make 241. Showing either background or sprites
        // is enough; 0x06 sets just the two left-column bits and enables neither.
        EXPECT_EQ(mapper->clocks, (mask & 0x18) ? 241 : 0);
    }
}

TEST_F(PpuTiming, RenderingDisabledLeavesVAloneButStillDrawsBackdrop) {
    ppu.MASKwrite(0x06);
    ppu.t = 0x7FFF;
    ppu.v = 0x1234;
    // The cell is set directly, without the cached colour that a port write fills in, and the
    // picture still shows it.
    ppu.palette[0] = 0x21;
    ppu.step(dotsPerFrame);
    EXPECT_EQ(ppu.v, 0x1234);
    EXPECT_EQ(composite.buffer[0][0], defaultARGBpal[0x21]);
    EXPECT_EQ(composite.buffer[239][255], defaultARGBpal[0x21]);
}

TEST_F(PpuTiming, FrameCompletesAfterExactly89342Dots) {
    int dots = 0;
    bool done = false;
    // The limit of two frames ends the loop even if step never reports a finished frame.
    while (!done && dots < 2 * dotsPerFrame) {
        done = ppu.step(1);
        dots++;
    }
    EXPECT_EQ(dots, dotsPerFrame);
    EXPECT_EQ(ppu.scanline, 0);
    EXPECT_EQ(ppu.dot, 0);

    // In CPU-sized steps the frame ends inside the step that passes dot 340 of line 261.
    int calls = 0;
    while (!ppu.step(3)) calls++;
    EXPECT_EQ(calls, dotsPerFrame / 3);
    EXPECT_EQ(ppu.dot, 3 - dotsPerFrame % 3);
}

TEST_F(PpuTiming, FrameEndReloadsVOnlyWithRenderingEnabled) {
    for (uint8_t mask : {0x00, 0x10}) {
        SCOPED_TRACE(mask);
        ppu.MASKwrite(mask);
        moveTo(261, 340);
        // All three status flags are set, and the frame end must clear them whether or not
        // rendering is enabled.
        ppu.status = 0xE0;
        ppu.t = 0x2345;
        ppu.v = 0x0001;
        EXPECT_TRUE(ppu.step(1));
        EXPECT_EQ(ppu.v, mask ? 0x2345 : 0x0001);
        EXPECT_EQ(ppu.status, 0);
    }
}

TEST_F(PpuTiming, VblankStartsAtDotOneOfLine241) {
    moveTo(241, 0);
    // Only the sprite-0 flag is set beforehand; the start of vertical blank replaces it with 0x80.
    ppu.status = 0x40;
    ppu.CTRLwrite(0x80);
    ppu.step(1);
    EXPECT_EQ(ppu.status, 0x80);
    EXPECT_TRUE(nmiEntered());
    // Three pushes take SP from 0xFD to 0xFA: the high byte of PC at $01FD, the low byte at $01FC,
    // then the status.
    EXPECT_EQ(cpu.SP, 0xFA);
    EXPECT_EQ(bus.ram[0x1FD], 0x12);
    EXPECT_EQ(bus.ram[0x1FC], 0x34);
    EXPECT_TRUE(cpu.P & 0x04);

    // Stepping on through the line does not enter it again.
    cpu.PC = 0x1234;
    ppu.step(340);
    EXPECT_FALSE(nmiEntered());
}

TEST_F(PpuTiming, VblankWithoutNmiEnableOrWithoutCpu) {
    moveTo(240, 330);
    ppu.step(20);
    EXPECT_TRUE(ppu.STATisInVBlank());
    EXPECT_FALSE(nmiEntered());
    EXPECT_EQ(cpu.SP, 0xFD);

    // With NMI enabled but no CPU connected, the flag must still be set.
    ppu.disconnectCPU();
    ppu.CTRLwrite(0x80);
    moveTo(241, 0);
    ppu.status = 0;
    ppu.step(3);
    EXPECT_TRUE(ppu.STATisInVBlank());
    EXPECT_FALSE(nmiEntered());
}

TEST_F(PpuTiming, VblankFlagLastsThroughThePreRenderLine) {
    ppu.CTRLwrite(0x80);
    moveTo(241, 0);
    ppu.step(1);
    ppu.step(20 * 341 - 1 + 340);  // up to dot 340 of line 261
    ASSERT_EQ(ppu.scanline, 261);
    EXPECT_EQ(ppu.STATread() & 0x80, 0x80);
    // The status read above cleared the flag, so it is set again to show that the last dot clears
    // it.
    ppu.status = 0x80;
    EXPECT_TRUE(ppu.step(1));
    EXPECT_FALSE(ppu.STATisInVBlank());
}

TEST_F(PpuTiming, SpriteZeroHitIsSetAtDot260OfItsRows) {
    struct Case { uint8_t y; uint8_t tile; uint8_t attributes; uint8_t x; uint8_t ctrl; int line; bool hit; };
    // Tile 1 at $0000 and tile 3 at $1000 have only their row 2 set; tile 4
    // at $1000 is solid; tile 0 is empty in both tables.
    const Case cases[] = {
        {10, 1, 0x00, 0x20, 0x00, 13, true},    // row 2 of tile 1
        {10, 1, 0x00, 0x20, 0x00, 12, false},   // row 1 is empty
        {10, 1, 0x80, 0x20, 0x00, 16, true},    // flipped: line row 5 shows row 2
        {10, 1, 0x00, 0xFF, 0x00, 13, true},    // X and the left column do not matter
        {10, 1, 0x00, 0x20, 0x08, 13, false},   // 8x8 table $1000: tile 1 there is empty
        {10, 3, 0x00, 0x20, 0x08, 13, true},
        {10, 3, 0x00, 0x20, 0x20, 21, true},    // 8x16 $03: bottom half is tile 3 at $1000
        {10, 3, 0x00, 0x20, 0x20, 13, false},   // top half is tile 2 at $1000, empty
        {10, 3, 0x80, 0x20, 0x20, 16, true},    // flipped: row 5 shows row 10, tile 3 row 2
        {0xEE, 4, 0x00, 0x20, 0x08, 239, true},
        {0xEF, 4, 0x00, 0x20, 0x08, 239, false},  // would start on line 240
        {0xFF, 4, 0x00, 0x20, 0x08, 0, false},    // Y+1 does not wrap to line 0
        {10, 0, 0x00, 0x20, 0x00, 13, false},     // colour 0 throughout
    };
    // One pixel in the low plane here and one in the high plane below: either bit alone makes a
    // non-zero colour.
    cart.writeChr(0x0000 + 1 * 16 + 2, 0x01);
    cart.writeChr(0x1000 + 3 * 16 + 8 + 2, 0x80);
    solidTile(0x1000, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "y " << int(c.y) << " tile " << int(c.tile) << " line " << c.line);
        ppu.oam[0] = c.y;
        ppu.oam[1] = c.tile;
        ppu.oam[2] = c.attributes;
        ppu.oam[3] = c.x;
        ppu.CTRLwrite(c.ctrl);
        // Sprites are shown and the background is not, so the expected hits do not depend on
        // background pixels.
        ppu.MASKwrite(0x10);
        ppu.status = 0;
        moveTo(c.line, 0);
        // Dots up to 259 must leave the flag clear; the single dot after them decides the case.
        ppu.step(259);
        EXPECT_FALSE(ppu.STATsprite0Hit());
        ppu.step(1);
        EXPECT_EQ(ppu.STATsprite0Hit(), c.hit);
    }
}

TEST_F(PpuTiming, SpriteZeroNeedsSpritesShownAndClearsAtVblankAndFrameEnd) {
    solidTile(0x0000, 0);
    ppu.oam[0] = 0;  // rows on lines 1-8
    ppu.MASKwrite(0x08);
    moveTo(0, 0);
    // These ten lines include all eight rows of the solid sprite, so the missing hit is due to
    // sprites being hidden.
    ppu.step(10 * 341);
    EXPECT_FALSE(ppu.STATsprite0Hit());

    ppu.MASKwrite(0x10);
    moveTo(1, 0);
    ppu.step(261);
    EXPECT_TRUE(ppu.STATsprite0Hit());
    moveTo(241, 0);
    ppu.step(1);
    EXPECT_EQ(ppu.status, 0x80);

    // Vertical blank has already cleared the flag, so it is set by hand to test the frame end
    // separately.
    ppu.status = 0x40;
    moveTo(261, 340);
    ppu.step(1);
    EXPECT_FALSE(ppu.STATsprite0Hit());
}

TEST_F(PpuTiming, SkipRenderingKeepsTheBufferButNotTheRest) {
    solidTile(0x0000, 0);
    ppu.MASKwrite(0x18);
    ppu.CTRLwrite(0x80);
    ppu.skipRendering = true;
    ppu.t = 0x0001;
    moveTo(0, 0);
    ppu.step(2 * 341);
    EXPECT_TRUE(ppu.STATsprite0Hit());
    ppu.step(240 * 341);
    for (int line = 0; line < 240; line++) EXPECT_EQ(composite.buffer[line][17], 0u) << line;
    EXPECT_TRUE(nmiEntered());
    EXPECT_EQ(mapper->clocks, 240);
    EXPECT_EQ(ppu.v & 0x041F, 0x0001);

    ppu.skipRendering = false;
    moveTo(0, 0);
    ppu.step(341);
    // Pixels not yet drawn are 0, so an opaque alpha byte shows that the line was written.
    EXPECT_EQ(composite.buffer[0][17] >> 24, 0xFFu);
}

TEST_F(PpuTiming, SteppingWithoutCartridgeOrCompositeIsSafe) {
    PPU bare;
    bare.MASKwrite(0x18);
    // NMI is enabled with no CPU, and sprite 0 is in range with no pattern memory to read, so the
    // frame passes through the paths that need a connected part.
    bare.CTRLwrite(0x80);
    bare.oam[0] = 0;
    EXPECT_FALSE(bare.step(dotsPerFrame - 1));
    EXPECT_TRUE(bare.step(1));

    Composite lonely;
    lonely.connectPPU(&bare);
    bare.connectComposite(&lonely);
    bare.palette[0] = 0x16;
    EXPECT_TRUE(bare.step(dotsPerFrame));
    EXPECT_EQ(lonely.buffer[100][100], defaultARGBpal[0x16]);
}

}  // namespace
