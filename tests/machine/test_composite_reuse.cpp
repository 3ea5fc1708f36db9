// A background line is copied from the same line of an earlier frame when
// everything it is drawn from is unchanged (Composite::reuseLines), a
// finished line drawn the same is left in the buffer (keepColourLines) and
// a line of backdrop alone is filled (fillBackdropLines). They are
// shortcuts only: these tests hold it to drawing every line, on cartridges
// that scroll, switch banks and write pattern RAM, across snapshot loads,
// and on a fixture where only pattern RAM changes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BootedMachine.h"
#include "RomImage.h"
#include "TestRoms.h"
#include "machine/Machine.h"

namespace {

// The plain way: every line drawn from the PPU's state and every pixel
// looked up, with none of the renderer's shortcuts.
void drawEveryLine(Composite& c) {
    c.reuseLines = false;
    c.keepColourLines = false;
    c.fillBackdropLines = false;
}

bool samePicture(const Composite& a, const Composite& b) {
    return std::memcmp(a.buffer, b.buffer, sizeof a.buffer) == 0;
}

// Runs a machine that reuses lines beside one that draws them all, with
// the same pad input, and every 97 frames takes both back to the snapshot
// of 40 frames before (pattern RAM and nametables then change under lines
// already kept). Returns the first frame whose picture differs, or -1.
int firstDifferingFrame(Machine& reusing, Machine& drawing, int frames) {
    std::vector<uint8_t> earlier;
    for (int frame = 0; frame < frames; ++frame) {
        const uint8_t pad = static_cast<uint8_t>((frame / 7) % 3 == 0 ? 0x08 << (frame / 21 % 5) : 0);
        for (Machine* m : {&reusing, &drawing}) m->setPad(1, pad);
        if (frame % 97 == 40) earlier = drawing.saveState();
        if (frame % 97 == 80 && !earlier.empty()) {
            EXPECT_EQ(reusing.loadState(earlier), StateError::None);
            EXPECT_EQ(drawing.loadState(earlier), StateError::None);
        }
        reusing.stepFrame(true, false);
        drawing.stepFrame(true, false);
        if (!samePicture(reusing.composite, drawing.composite)) return frame;
    }
    return -1;
}

class ReusedLines : public ::testing::TestWithParam<const char*> {};

TEST_P(ReusedLines, SamePictureFrameByFrameAsDrawingEveryLine) {
    REQUIRE_TEST_ROM(path, GetParam());
    auto reusing = bootMachine(path);
    auto drawing = bootMachine(path);
    ASSERT_NE(reusing, nullptr);
    ASSERT_TRUE(reusing->composite.reuseLines);
    ASSERT_TRUE(reusing->composite.keepColourLines);
    ASSERT_TRUE(reusing->composite.fillBackdropLines);
    drawEveryLine(drawing->composite);
    EXPECT_EQ(firstDifferingFrame(*reusing, *drawing, 600), -1);
}

// Kept lines without the backdrop fill: a line of backdrop alone is then
// looked up, and kept from the lookup's drawing of it.
TEST_P(ReusedLines, KeptLinesWithoutTheFillAsDrawingEveryLine) {
    REQUIRE_TEST_ROM(path, GetParam());
    auto keeping = bootMachine(path);
    auto drawing = bootMachine(path);
    ASSERT_NE(keeping, nullptr);
    keeping->composite.fillBackdropLines = false;
    drawEveryLine(drawing->composite);
    EXPECT_EQ(firstDifferingFrame(*keeping, *drawing, 600), -1);
}

// Run-ahead's way: each real frame undrawn, then two frames ahead drawn
// and undone with a snapshot load, which returns to the frame the kept
// lines came from. Beside a machine that draws every line, and one that
// reuses lines but forgets them at every load.
TEST_P(ReusedLines, SamePictureRunningAheadAsDrawingEveryLine) {
    REQUIRE_TEST_ROM(path, GetParam());
    auto keeping = bootMachine(path);
    auto forgetting = bootMachine(path);
    auto drawing = bootMachine(path);
    ASSERT_NE(keeping, nullptr);
    ASSERT_TRUE(keeping->composite.keepLinesAcrossLoads);
    forgetting->composite.keepLinesAcrossLoads = false;
    drawEveryLine(drawing->composite);
    Machine::Checkpoint ahead;
    for (int frame = 0; frame < 400; ++frame) {
        const uint8_t pad = static_cast<uint8_t>((frame / 7) % 3 == 0 ? 0x08 << (frame / 21 % 5) : 0);
        for (Machine* m : {keeping.get(), forgetting.get(), drawing.get()}) {
            m->setPad(1, pad);
            m->stepFrame(false, true);
            m->takeCheckpoint(ahead);
            m->runUnseen(2);
            m->restoreCheckpoint(ahead);
        }
        ASSERT_TRUE(samePicture(keeping->composite, drawing->composite)) << "frame " << frame;
        ASSERT_TRUE(samePicture(forgetting->composite, drawing->composite)) << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cartridges, ReusedLines,
    ::testing::Values("spritecans-2011/spritecans.nes",           // CHR ROM, a still background
                      "stomper/smwstomp.nes",                     // scrolling
                      "scrolltest/scroll.nes",                    // scroll changed between lines
                      "other/SimpleParallaxDemo.nes",             // split scrolling
                      "instr_test-v5/official_only.nes",          // MMC1, text written as it runs
                      "mmc3_test_2/rom_singles/4-scanline_timing.nes",  // MMC3 banks
                      "other/Retrocoders - Years behind.NES",
                      "full_palette/flowing_palette.nes",
                      "other/oam3.nes"),                          // AxROM, CHR RAM
    [](const ::testing::TestParamInfo<const char*>& info) { return testNameOf(info.param); });

// The demo draws its title, then scrolls a playfield under a status bar.
TEST(ReusedLinesDemo, SamePictureFrameByFrameAsDrawingEveryLine) {
    REQUIRE_DEMO(demo);
    auto reusing = bootMachine(demo);
    auto drawing = bootMachine(demo);
    ASSERT_NE(reusing, nullptr);
    drawEveryLine(drawing->composite);
    EXPECT_EQ(firstDifferingFrame(*reusing, *drawing, 600), -1);
}

// Only pattern RAM differs between the two pictures: written through the
// PPU, then put back by a snapshot. Neither changes a bank pointer, a tile
// number or the scroll.
TEST(ReusedLinesFixture, FollowPatternRamWrittenAndLoaded) {
    RomImage rom{RomImage::Layout{}};  // NROM with CHR RAM
    auto machine = bootMachine(rom.path());
    ASSERT_NE(machine, nullptr);
    PPU& ppu = machine->ppu;
    Composite& composite = machine->composite;
    auto writeVram = [&](uint16_t address, uint8_t value) {
        ppu.ADDRwrite(static_cast<uint8_t>(address >> 8));
        ppu.ADDRwrite(static_cast<uint8_t>(address));
        ppu.write(value);
    };
    writeVram(0x3F01, 0x16);  // colour 1 of background palette 0
    auto drawLine = [&] {
        ppu.v = 0;
        ppu.MASKwrite(0x0A);
        composite.renderScanline(0);
        return composite.buffer[0][0];
    };
    const std::vector<uint8_t> blank = machine->saveState();
    const uint32_t backdrop = drawLine();
    drawLine();  // now kept

    writeVram(0x0000, 0x80);  // tile 0's top row: its leftmost pixel colour 1
    const uint32_t written = drawLine();
    EXPECT_NE(written, backdrop) << "a write to pattern RAM through the PPU was not drawn";

    ASSERT_EQ(machine->loadState(blank), StateError::None);
    EXPECT_EQ(drawLine(), backdrop) << "pattern RAM put back by a snapshot was not drawn";
}

}  // namespace
