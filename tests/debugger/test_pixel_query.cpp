// What drew a pixel of the picture, held to the machine's memory and to the
// picture itself, and who wrote what a click on a view points at. Each
// query replays from the history and must leave the machine, its picture
// and the history as they were.
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "DebugRig.h"
#include "TestRoms.h"

namespace {

using Layer = Session::PixelSource::Layer;

class PixelQuery : public ::testing::Test {
protected:
    void play(int frames) {
        REQUIRE_DEMO(demo);
        std::string problem;
        ASSERT_TRUE(session->open(demo, "", problem)) << problem;
        session->setController1(Standard);
        session->start();
        session->messages.onMessage = [this](const Message& m) { shown.push_back(m.text); };
        for (int f = 0; f < frames; ++f) session->stepFrame();
    }
    std::vector<std::string> run(const std::string& line) {
        shown.clear();
        session->parseCommand(line);
        return shown;
    }
    Session::PixelSource query(int x, int y) {
        std::string problem;
        const std::optional<Session::PixelSource> source = session->pixelSource(x, y, problem);
        EXPECT_TRUE(source) << x << "," << y << ": " << problem;
        return source.value_or(Session::PixelSource{});
    }
    // The colour the picture shows for a palette cell, as the renderer looks it up.
    uint32_t colourOf(uint16_t cell) const {
        const PPU& p = session->machine.ppu;
        if (cell == 0x3F00) return defaultARGBpal[p.palette[0] & 0x3F] | 0xFF000000;
        return p.paletteARGB[cell - 0x3F00] | 0xFF000000;
    }
    uint32_t pictureAt(int x, int y) const { return session->machine.composite.buffer[y][x]; }
    // What the machine is, to the byte, and what it shows.
    struct Standing {
        std::vector<uint8_t> state;
        std::vector<uint32_t> picture;
        size_t frames;
        bool operator==(const Standing& o) const {
            return state == o.state && picture == o.picture && frames == o.frames;
        }
    };
    Standing standing() const {
        const uint32_t* p = session->machine.composite.getBuffer();
        return {session->machine.saveState(), std::vector<uint32_t>(p, p + screenWidth * screenHeight),
                session->timeline.history.size()};
    }

    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::vector<std::string> shown;
};

// Over a grid of the picture: each answer's cell is the colour the picture
// shows there, a background answer's tile is the byte at its nametable
// address, a sprite answer's entry is in OAM with that tile, its box
// holding the pixel.
TEST_F(PixelQuery, EachAnswerIsWhatTheMachineDrew) {
    play(120);
    if (HasFatalFailure()) return;
    const Standing before = standing();
    Machine& m = session->machine;
    int backgrounds = 0, sprites = 0;
    auto check = [&](int x, int y) {
        const Session::PixelSource s = query(x, y);
        EXPECT_EQ(pictureAt(x, y), colourOf(s.cell)) << x << "," << y << " cell " << hex4(s.cell);
        if (s.layer == Layer::Background) {
            ++backgrounds;
            const PPU::Cell cell = m.ppu.cellAt(s.nametable);
            ASSERT_EQ(cell.memory, PPU::Cell::Memory::Nametable);
            EXPECT_EQ(m.ppu.vram[cell.index], s.pattern) << hex4(s.nametable);
            EXPECT_EQ(s.patternAddress & 0xFFF, s.pattern * 16);
            EXPECT_EQ((s.cell - 0x3F00) / 4, s.palette);
            EXPECT_EQ(s.attribute & 0x3FF, 0x3C0 + ((s.nametable & 0x3FF) / 128) * 8 + (s.nametable & 31) / 4);
        } else if (s.layer == Layer::Sprite) {
            ++sprites;
            ASSERT_GE(s.slot, 0);
            const uint8_t* e = &m.ppu.oam[s.slot * 4];
            EXPECT_EQ(e[1], s.pattern);
            EXPECT_EQ(4 + (e[2] & 3), s.palette);
            EXPECT_TRUE(x >= e[3] && x < e[3] + 8 && y > e[0] && y <= e[0] + 8) << x << "," << y;
        }
    };
    for (int y = 3; y < screenHeight; y += 9)
        for (int x = 5; x < screenWidth; x += 11) check(x, y);
    // Every pixel of each sprite on screen.
    for (int slot = 0; slot < 64; ++slot) {
        const uint8_t* e = &m.ppu.oam[slot * 4];
        if (e[0] >= 0xEF) continue;
        for (int row = 1; row <= 8 && e[0] + row < screenHeight; ++row)
            for (int col = 0; col < 8 && e[3] + col < screenWidth; ++col) check(e[3] + col, e[0] + row);
    }
    EXPECT_GT(backgrounds, 0);
    EXPECT_GT(sprites, 0) << "the demo shows sprites";
    EXPECT_TRUE(standing() == before) << "the queries put the machine, its picture and the history back";
}

// Paused inside a frame: the lines the frame under way drew are its own.
TEST_F(PixelQuery, InsideAFrameTheLinesDrawnAreTheFramesUnderWay) {
    play(100);
    if (HasFatalFailure()) return;
    Machine& m = session->machine;
    while (m.ppu.scanline < 120) run("step");
    ASSERT_TRUE(m.midFrame);
    const Standing before = standing();
    for (int y : {10, 119, 200})
        for (int x : {0, 64, 255}) {
            const Session::PixelSource s = query(x, y);
            EXPECT_EQ(pictureAt(x, y), colourOf(s.cell)) << x << "," << y;
            EXPECT_EQ(s.framesBack, y < m.ppu.scanline ? 0u : 1u) << y;
        }
    EXPECT_TRUE(standing() == before);
}

// The command: what drew it, then who wrote that, and goto goes there.
TEST_F(PixelQuery, TheCommandSaysWhoWroteItAndRefusesSlips) {
    play(120);
    if (HasFatalFailure()) return;
    const Standing before = standing();
    Machine& m = session->machine;
    // A pixel that shows a sprite (some are clear, or behind the background).
    std::optional<Session::PixelSource> sprite;
    for (int slot = 0; slot < 64 && !sprite; ++slot) {
        const uint8_t* e = &m.ppu.oam[slot * 4];
        if (e[0] >= 0xEF) continue;
        for (int row = 1; row <= 8 && !sprite; ++row)
            for (int col = 0; col < 8 && !sprite; ++col) {
                if (e[3] + col >= screenWidth || e[0] + row >= screenHeight) continue;
                const Session::PixelSource s = query(e[3] + col, e[0] + row);
                if (s.layer == Layer::Sprite) sprite = s;
            }
    }
    ASSERT_TRUE(sprite);
    std::vector<std::string> said =
        run("pixel " + std::to_string(sprite->x) + " " + std::to_string(sprite->y));
    ASSERT_GE(said.size(), 2u);
    EXPECT_NE(said[0].find("sprite in OAM slot " + std::to_string(sprite->slot)), std::string::npos) << said[0];
    EXPECT_NE(said[1].find(" written by "), std::string::npos) << said[1];
    EXPECT_NE(said[1].find("by OAM DMA"), std::string::npos) << "the demo copies its sprites: " << said[1];
    EXPECT_TRUE(session->foundPoint.found);
    EXPECT_NE(said.back().find("goto"), std::string::npos) << said.back();
    EXPECT_TRUE(standing() == before);

    said = run("pixel 128 8");
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said[0].rfind("Pixel 128,8: ", 0), 0u) << said[0];

    for (const char* slip : {"pixel 256 0", "pixel 0 240", "pixel 010 5", "pixel 5 -1", "pixel x 3", "pixel 3"}) {
        said = run(slip);
        ASSERT_FALSE(said.empty()) << slip;
        EXPECT_TRUE(said[0].find("Invalid") != std::string::npos || said[0].find("Usage") != std::string::npos ||
                    said[0].find("usage") != std::string::npos)
            << slip << ": " << said[0];
    }
    EXPECT_TRUE(standing() == before);
}

// A click on a view: who wrote the nametable byte, the palette cell, the
// OAM entry, the pattern's bytes.
TEST_F(PixelQuery, AClickOnAViewSaysWhoWroteWhatIsThere) {
    play(120);
    if (HasFatalFailure()) return;
    const Standing before = standing();
    struct Case {
        View view;
        int x, y;
        const char* names;  // what the answer is about
    };
    const Case cases[] = {
        {View::Palettes, 1 * paletteCellWidth + 3, 3, "ppu:0x3F01"},
        {View::Palettes, 0, paletteCellHeight + 1, "ppu:0x3F10"},
        {View::Sprites, spriteListLeft + 1, 1, "oam:0-3"},
        {View::Sprites, spriteListLeft + 2 * spriteCellWidth + 1, spriteCellHeight + 1, "oam:40-43"},
        {View::Patterns, 128 + 8 + 1, 8 + 1, "ppu:0x1110-0x111F"},
    };
    for (const Case& c : cases) {
        shown.clear();
        EXPECT_TRUE(session->whoWroteInView(c.view, c.x, c.y));
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0].rfind(c.names, 0), 0u) << shown[0];
    }
    // A nametable byte the demo wrote: somewhere in the first rows.
    bool written = false;
    for (int x = 4; x < nametablesWidth && !written; x += 8 * 5) {
        shown.clear();
        EXPECT_TRUE(session->whoWroteInView(View::Nametables, x, 8 * 3 + 2));
        ASSERT_FALSE(shown.empty());
        const uint16_t address = static_cast<uint16_t>(0x2000 + (x / 256) * 0x400 + 3 * 32 + x % 256 / 8);
        EXPECT_EQ(shown[0].rfind("ppu:0x" + hex4(address), 0), 0u) << shown[0];
        written = shown[0].find(" written by ") != std::string::npos;
    }
    EXPECT_TRUE(written) << "no nametable byte of row 3 written in the history";
    EXPECT_TRUE(session->foundPoint.found);
    EXPECT_NE(shown.back().find("goto"), std::string::npos);
    EXPECT_FALSE(session->whoWroteInView(View::Palettes, palettesWidth, 0));
    EXPECT_FALSE(session->whoWroteInView(View::Sprites, screenWidth + 2, 0));
    EXPECT_TRUE(standing() == before);
}

// The timeline view: the frame on screen as `--png-view timeline` draws
// it, its title naming the mark under the mouse, and following the frames.
TEST_F(PixelQuery, TheTimelineViewShowsTheFrameOnScreenAndNamesItsMarks) {
    play(120);
    if (HasFatalFailure()) return;
    ViewPicture shown, expected;
    EXPECT_FALSE(session->drawView(View::Timeline, shown)) << "nothing before it is followed";
    const Standing before = standing();
    session->followTimeline();
    EXPECT_TRUE(standing() == before);
    ASSERT_TRUE(session->drawView(View::Timeline, shown));
    std::string problem;
    ASSERT_TRUE(session->drawFrameTimeline(0, expected, problem)) << problem;
    ASSERT_EQ(shown.width, 341);
    ASSERT_EQ(shown.height, 262);
    EXPECT_EQ(shown.pixels, expected.pixels);
    // A mark's middle: white for the NMI entry, red for a PPU register.
    auto find = [&](uint32_t colour, int& x, int& y) {
        for (y = 1; y + 1 < shown.height; ++y)
            for (x = 1; x + 1 < shown.width; ++x)
                if (shown.at(x, y) == colour && shown.at(x - 1, y - 1) == colour && shown.at(x + 1, y + 1) == colour)
                    return true;
        return false;
    };
    int x = 0, y = 0;
    ASSERT_TRUE(find(0xFFFFFFFF, x, y)) << "an NMI mark";
    EXPECT_NE(session->describeView(View::Timeline, x, y).find("NMI entry by "), std::string::npos)
        << session->describeView(View::Timeline, x, y);
    ASSERT_TRUE(find(0xFFFF5050, x, y)) << "a PPU register mark";
    const std::string said = session->describeView(View::Timeline, x, y);
    EXPECT_TRUE(std::regex_search(said, std::regex("^line [0-9]+ dot [0-9]+: \\$200[0-7] <- 0x[0-9A-F]{2} by ")))
        << said;
    EXPECT_NE(said.find("(demo.s:"), std::string::npos) << said;
    EXPECT_EQ(session->describeView(View::Timeline, 341, 0), "");
    // A new frame: the view follows it.
    session->stepFrame();
    session->followTimeline();
    ASSERT_TRUE(session->drawView(View::Timeline, shown));
    ASSERT_TRUE(session->drawFrameTimeline(0, expected, problem)) << problem;
    EXPECT_EQ(shown.pixels, expected.pixels);
}

}  // namespace
