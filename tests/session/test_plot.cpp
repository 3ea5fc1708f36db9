// `plot ADDR` and `view`: the byte's values and writes over the rewind
// history, going back to a plotted frame, the graph, and the console lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RomImage.h"
#include "session/Session.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

// Its NMI counts frames in $00; when the count is a multiple of 4 it
// increments $10, and when it is 2 more than one it writes $10 back
// unchanged, so that a write is seen without a change of value.
//   reset: LDA #$80 / STA $2000 / loop: JMP loop
//   nmi:   INC $00 / LDA $00 / AND #3 / BNE +2 / INC $10
//          CMP #2 / BNE +4 / LDA $10 / STA $10 / RTI
RomImage::Layout counters() {
    RomImage::Layout layout;
    const uint8_t reset[] = {0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x05, 0x80};
    const uint8_t nmi[] = {0xE6, 0x00, 0xA5, 0x00, 0x29, 0x03, 0xD0, 0x02, 0xE6, 0x10,
                           0xC9, 0x02, 0xD0, 0x04, 0xA5, 0x10, 0x85, 0x10, 0x40};
    std::copy(std::begin(reset), std::end(reset), layout.prg.begin());
    std::copy(std::begin(nmi), std::end(nmi), layout.prg.begin() + 0x100);
    layout.prg[0x7FFA] = 0x00;
    layout.prg[0x7FFB] = 0x81;
    layout.prg[0x7FFC] = 0x00;
    layout.prg[0x7FFD] = 0x80;
    return layout;
}

class Plot : public ::testing::Test {
protected:
    void SetUp() override {
        session->connectCart(rom.cart());
        session->setController1(Standard);
        session->start();
        session->messages.onMessage = [this](const Message& m) { shown.emplace_back(m.text, m.color); };
        for (int i = 0; i < 40; ++i) session->stepFrame();
    }
    Log run(const std::string& line) {
        shown.clear();
        session->parseCommand(line);
        return shown;
    }

    RomImage rom{counters()};
    std::unique_ptr<Session> session = std::make_unique<Session>();
    Log shown;
};

}  // namespace

TEST_F(Plot, ValuesAndWritesFollowTheProgram) {
    Machine& m = session->machine;
    const std::vector<uint8_t> before = m.saveState();
    const PlotData count = session->collectPlot(0x0000);
    const PlotData slow = session->collectPlot(0x0010);
    EXPECT_EQ(m.saveState(), before);  // the replays were undone

    ASSERT_TRUE(count.valid && slow.valid);
    ASSERT_EQ(count.frames(), session->timeline.history.size());
    ASSERT_EQ(slow.frames(), count.frames());
    EXPECT_EQ(count.values.back(), m.bus.ram[0]);
    EXPECT_EQ(count.writes[0], 0u);  // the oldest frame ran before the history began
    EXPECT_EQ(slow.writes[0], 0u);
    for (size_t i = 1; i < count.frames(); ++i) {
        const uint8_t n = count.values[i];
        EXPECT_EQ(n, static_cast<uint8_t>(count.values[i - 1] + 1)) << i;
        EXPECT_EQ(count.writes[i], 1u) << i;
        EXPECT_EQ(slow.values[i], n / 4) << i;
        EXPECT_EQ(slow.writes[i], n % 4 == 0 || n % 4 == 2 ? 1u : 0u) << "frame " << i << ", count " << int(n);
    }
}

TEST_F(Plot, GoingBackToAPlottedFrameRewindsThereAndKeepsTheRest) {
    EXPECT_EQ(run("plot 0"), (Log{{"Plot of 0x0000 over 40 frames", colorYellow}}));
    EXPECT_EQ(session->openView, View::Plot);
    const std::vector<uint8_t> values = session->plot.values;

    ASSERT_TRUE(session->gotoPlottedFrame(10));
    EXPECT_TRUE(session->settings.paused);
    EXPECT_EQ(session->machine.bus.ram[0], values[10]);
    EXPECT_EQ(session->timeline.history.size(), 11u);
    EXPECT_EQ(session->plot.frames(), 11u);
    // The plot still holds the frames left: another point can be chosen.
    ASSERT_TRUE(session->gotoPlottedFrame(4));
    EXPECT_EQ(session->machine.bus.ram[0], values[4]);

    shown.clear();
    EXPECT_FALSE(session->gotoPlottedFrame(5));
    EXPECT_EQ(shown, (Log{{"No such frame in the plot", colorRed}}));
    // Frames played since the plot only move its frames further back.
    session->stepFrame();
    session->stepFrame();
    ASSERT_TRUE(session->gotoPlottedFrame(2));
    EXPECT_EQ(session->machine.bus.ram[0], values[2]);
    // Another past (here: none) is what loses it.
    session->timeline.clearHistory();
    shown.clear();
    EXPECT_FALSE(session->gotoPlottedFrame(1));
    EXPECT_EQ(shown, (Log{{"The history changed since plot: use it again", colorRed}}));
}

// Stopped inside a frame the machine is past the newest snapshot: the
// newest plotted frame is the start of the frame under way.
TEST_F(Plot, FromInsideAFrameTheNewestPointIsItsStart) {
    session->debugging.commandStep(200);
    ASSERT_TRUE(session->machine.midFrame);
    session->commandPlot(0x0000);
    const size_t newest = session->plot.frames() - 1;
    const uint8_t value = session->plot.values[newest];
    ASSERT_TRUE(session->gotoPlottedFrame(newest));
    EXPECT_FALSE(session->machine.midFrame);
    EXPECT_EQ(session->machine.bus.ram[0], value);
    EXPECT_EQ(session->timeline.history.size(), newest + 1);
}

TEST_F(Plot, TheConsoleTakesOnlyWholeNumbersAndMemory) {
    for (const char* word : {"16", "0x10", "0X10", "$10", "$0010"}) {
        EXPECT_EQ(run(std::string("plot ") + word), (Log{{"Plot of 0x0010 over 40 frames", colorYellow}})) << word;
        EXPECT_EQ(session->plot.address, 0x0010) << word;
    }
    const Log invalid{{"Invalid address for plot", colorRed}};
    for (const char* line : {"plot 0x", "plot 1e", "plot -1", "plot +16", "plot 0x10000", "plot 65536",
                             "plot 16abc", "plot 0x1G", "plot $", "plot $$10"})
        EXPECT_EQ(run(line), invalid) << line;
    EXPECT_EQ(run("plot 020"), (Log{{"Invalid address for plot: 020 has a leading 0 (octal 16, decimal 20): write it "
                                     "without the 0, or in hexadecimal",
                                     colorRed}}));
    for (const char* line : {"plot", "plot 1 2"}) EXPECT_EQ(run(line), (Log{{"Usage: plot <addr>", colorYellow}}));
    EXPECT_EQ(run("plot 0x2002"), (Log{{"No plot of 0x2002: a register, reading it has effects", colorRed}}));
    run("rewindbuf 0");
    EXPECT_EQ(run("plot 0x10"), (Log{{"Rewind is off: no history to plot", colorRed}}));
}

TEST_F(Plot, ViewOpensAndClosesTheViews) {
    const struct {
        const char* line;
        View open;
        Shown said;
    } cases[] = {
        {"view nametables", View::Nametables, {"View: nametables", colorYellow}},
        {"view patterns", View::Patterns, {"View: patterns", colorYellow}},
        {"view palettes", View::Palettes, {"View: palettes", colorYellow}},
        {"view sprites", View::Sprites, {"View: sprites", colorYellow}},
        {"view bogus", View::Sprites, {"Invalid view (nametables, patterns, palettes, sprites, timeline or off)", colorRed}},
        {"view", View::Sprites, {"Usage: view <name>", colorYellow}},
        {"view plot", View::Sprites, {"Invalid view (nametables, patterns, palettes, sprites, timeline or off)", colorRed}},
        {"view timeline", View::Timeline, {"View: timeline", colorYellow}},
        {"view off", View::None, {"View closed", colorYellow}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), Log{c.said}) << c.line;
        EXPECT_EQ(session->openView, c.open) << c.line;
    }
}

// A ramp over more frames than the graph has columns: the columns share
// frames evenly, the line climbs, and only columns holding a written frame
// are marked.
TEST(PlotPicture, ColumnsShareTheFramesAndMarkTheWrittenOnes) {
    PlotData plot;
    plot.valid = true;
    plot.address = 0x0300;
    for (int i = 0; i < 1000; ++i) {
        plot.values.push_back(static_cast<uint8_t>(i / 4));
        plot.writes.push_back(i == 501 ? 1 : 0);
    }
    const int width = 517, height = 200;  // 500 columns after the labels
    ViewPicture picture;
    drawPlot(plot, width, height, picture);
    EXPECT_EQ(plotFrameAt(plot, width, 0), -1);  // the labels
    EXPECT_EQ(plotFrameAt(plot, width, 17), 1);  // two frames a column, the newest chosen
    EXPECT_EQ(plotFrameAt(plot, width, width - 1), 999);
    EXPECT_EQ(plotFrameAt(plot, width, width), -1);

    const uint32_t mark = picture.at(17 + 250, height - 5);  // the column of frames 500 and 501
    EXPECT_NE(mark, picture.at(17 + 249, height - 5));
    EXPECT_EQ(picture.at(17 + 249, height - 5), picture.at(17 + 251, height - 5));
    // The line (drawn in 0xFFFFD040) is higher at the right than at the left.
    auto lineAt = [&](int x) {
        for (int y = 0; y < height; ++y)
            if (picture.at(x, y) == 0xFFFFD040) return y;
        return -1;
    };
    EXPECT_GT(lineAt(17 + 100), 0);
    EXPECT_LT(lineAt(17 + 400), lineAt(17 + 100));
    EXPECT_EQ(describePlot(plot, width, 17 + 250), "0x0300 = $7D, 498 frames ago, written 1 time");
}

// An open plot goes on with the frames played after it was taken: brought
// up to date, it is what a plot taken now holds, also once the history has
// let the plot's oldest frames go, and after the past was rewritten.
TEST_F(Plot, FollowingThePlotIsTakingItAgain) {
    session->timeline.history.setCapacity(60);
    for (int i = 0; i < 70; ++i) session->stepFrame();  // a full history
    session->plot = session->collectPlot(0x0010);
    ASSERT_TRUE(session->plot.valid);
    for (int played : {1, 7, 59, 0}) {
        for (int i = 0; i < played; ++i) session->stepFrame();
        session->followPlot();
        const PlotData fresh = session->collectPlot(0x0010);
        EXPECT_EQ(fresh.values, session->plot.values) << played;
        EXPECT_EQ(fresh.writes, session->plot.writes) << played;
        EXPECT_EQ(fresh.newestSerial, session->plot.newestSerial) << played;
    }
    session->rewindFrames(5);
    session->stepFrame();
    session->followPlot();
    const PlotData fresh = session->collectPlot(0x0010);
    EXPECT_EQ(fresh.values, session->plot.values);
    EXPECT_EQ(fresh.writes, session->plot.writes);
}
