// Save-state slots and the rewind history, through the console, the keys
// and the frame loop.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RomImage.h"
#include "TestRoms.h"
#include "session/Session.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

Shown green(const std::string& text) { return {text, colorGreen}; }
Shown red(const std::string& text) { return {text, colorRed}; }

// Counts frames in $00 from its NMI and copies the pad's first bit into $01
// from its main loop, so that both time and input leave traces in memory.
//   reset: LDA #$80 / STA $2000
//   loop:  LDA #1 / STA $4016 / LDA #0 / STA $4016 / LDA $4016 / STA $01 / JMP loop
//   nmi:   INC $00 / RTI
RomImage::Layout counter(uint8_t variant) {
    RomImage::Layout layout;
    const uint8_t code[] = {0xA9, 0x80, 0x8D, 0x00, 0x20, 0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00,
                            0x8D, 0x16, 0x40, 0xAD, 0x16, 0x40, 0x85, 0x01, 0x4C, 0x05, 0x80};
    std::copy(std::begin(code), std::end(code), layout.prg.begin());
    const uint8_t nmi[] = {0xE6, 0x00, 0x40};
    std::copy(std::begin(nmi), std::end(nmi), layout.prg.begin() + 0x100);
    layout.prg[0x7FFA] = 0x00;
    layout.prg[0x7FFB] = 0x81;
    layout.prg[0x7FFC] = 0x00;
    layout.prg[0x7FFD] = 0x80;
    layout.prg[0x7000] = variant;  // another image with the same program
    return layout;
}

class TimeTravel : public ::testing::Test {
protected:
    void SetUp() override {
        boot(*session, rom.path());
        session->onMessage = [this](const Message& m) { shown.emplace_back(m.text, m.color); };
    }

    static void boot(Session& c, const std::string& path) {
        c.connectCart(new Cart(path));
        c.setController1(Standard);
        c.start();
        c.messages.clear();
    }

    Log run(const std::string& line) {
        shown.clear();
        session->parseCommand(line);
        return shown;
    }
    void frames(int n, uint8_t pad = 0) {
        for (int i = 0; i < n; ++i) {
            session->machine.setPad(1, pad);
            session->stepFrame();
        }
    }

    RomImage rom{counter(0)};
    std::unique_ptr<Session> session = std::make_unique<Session>();
    Log shown;
};

TEST_F(TimeTravel, SlotsSaveLoadAndSayWhatTheyDid) {
    EXPECT_EQ(run("load"), Log{red("No state in slot 0")});
    frames(10);
    EXPECT_EQ(run("save"), Log{green("State saved to slot 0")});
    const uint8_t savedAt = session->machine.bus.ram[0];
    frames(25);
    EXPECT_EQ(run("save 3"), Log{green("State saved to slot 3")});
    EXPECT_EQ(run("load 0"), Log{green("State loaded from slot 0")});
    EXPECT_EQ(session->machine.bus.ram[0], savedAt);
    EXPECT_EQ(run("slot 3"), Log{green("Slot 3 selected")});
    EXPECT_EQ(run("load"), Log{green("State loaded from slot 3")});
    EXPECT_EQ(session->machine.bus.ram[0], static_cast<uint8_t>(savedAt + 25));

    for (const char* bad : {"10", "-1", "x", "0x0a"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(std::string("save ") + bad), Log{red(std::string("Invalid slot: ") + bad)});
        EXPECT_EQ(run(std::string("slot ") + bad), Log{red(std::string("Invalid slot: ") + bad)});
    }
    EXPECT_EQ(session->currentSlot, 3);
}

TEST_F(TimeTravel, LoadingRestoresTheMachineOnlyAndShowsItsPictureAtOnce) {
    frames(5);
    session->machine.composite.buffer[100][100] = 0xFF123456;  // the picture on screen when saving
    run("save 1");
    session->machine.composite.buffer[100][100] = 0xFF000000;
    session->speed = 2.5;
    session->volume = 0.25;
    session->paused = true;
    run("cheat 0x10 0x42");
    run("load 1");
    EXPECT_EQ(session->machine.composite.buffer[100][100], 0xFF123456u) << "the saved picture, before any frame runs";
    EXPECT_EQ(session->speed, 2.5);
    EXPECT_EQ(session->volume, 0.25);
    EXPECT_TRUE(session->paused);
    EXPECT_EQ(session->machine.bus.read(0x10), 0x42) << "cheats are the front end's";
}

TEST_F(TimeTravel, AStateOfAnotherImageIsRefused) {
    frames(3);
    run("save 2");
    RomImage other{counter(1)};
    run("loadrom " + other.path());
    const uint8_t before = session->machine.bus.ram[0];
    EXPECT_EQ(run("load 2"), Log{red("State in slot 2 belongs to another ROM")});
    EXPECT_EQ(session->machine.bus.ram[0], before);
    EXPECT_EQ(run("rewind 1"), Log{red("Nothing to rewind")}) << "loadrom clears the history";
}

TEST_F(TimeTravel, RewindGoesBackWithinWhatTheBufferHolds) {
    EXPECT_EQ(run("rewind 5"), Log{red("Nothing to rewind")});
    frames(30);
    const uint8_t now = session->machine.bus.ram[0];
    EXPECT_EQ(run("rewind 10"), Log{green("Rewound 10 frames")});
    EXPECT_EQ(session->machine.bus.ram[0], static_cast<uint8_t>(now - 10));
    EXPECT_EQ(run("rewind 1000"), Log{green("Rewound 19 frames")}) << "back to the first frame recorded";
    EXPECT_EQ(run("rewind 1"), Log{red("Nothing to rewind")});

    // A full buffer wraps: one second keeps 60 frames.
    EXPECT_EQ(run("rewindbuf 1"), Log{green("Rewind buffer: 1 seconds")});
    frames(150);
    EXPECT_EQ(run("rewind 100"), Log{green("Rewound 59 frames")});

    EXPECT_EQ(run("rewindbuf 0"), Log{green("Rewind buffer: 0 seconds")});
    frames(10);
    EXPECT_EQ(run("rewind 1"), Log{red("Nothing to rewind")});
    for (const char* bad : {"601", "-1", "x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(std::string("rewindbuf ") + bad), Log{red(std::string("Invalid rewind buffer: ") + bad)});
    }
    EXPECT_EQ(run("rewind 0"), Log{red("Invalid number of frames: 0")});
}

TEST_F(TimeTravel, ConsoleWritesAndResetsArePartOfHistory) {
    frames(5);
    run("setmem 0x0300 0x11");
    frames(5);
    run("setmem 0x0300 0x22");
    run("reset");
    frames(5);
    // Each frame is kept as it ended: a write between two frames is in the
    // history from the next frame on.
    run("rewind 4");
    EXPECT_EQ(session->machine.bus.ram[0x300], 0x22);
    run("rewind 1");
    EXPECT_EQ(session->machine.bus.ram[0x300], 0x11);
    run("rewind 5");
    EXPECT_EQ(session->machine.bus.ram[0x300], 0x00);
}

// Going back N frames and running them again with the same input shows and
// plays the same frames, on real games.
uint64_t outputOf(Session& c) {
    const uint32_t picture = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(c.machine.composite.getBuffer()), sizeof c.machine.composite.buffer));
    const uint32_t sound = static_cast<uint32_t>(crc32(0L, c.audioOut, static_cast<uInt>(c.audioCount)));
    return uint64_t{picture} << 32 | sound;
}

TEST(Rewind, ReplayAfterGoingBackIsIdentical) {
    for (const char* name : {"spritecans-2011/spritecans.nes", "stomper/smwstomp.nes", "other/nestest.nes",
                             "instr_test-v5/official_only.nes"}) {
        const std::string path = testRom(name);
        if (path.empty()) {
            std::printf("[  SKIPPED ] %s not found in %s\n", name, testRomsDir().c_str());
            continue;
        }
        SCOPED_TRACE(name);
        Session c;
        c.connectCart(new Cart(path));
        c.setController1(Standard);
        c.start();
        auto pad = [](int frame) { return static_cast<uint8_t>(frame % 90 < 30 ? 0x81 : frame % 7 == 0 ? 0x08 : 0); };
        constexpr int total = 400, back = 250;
        std::vector<uint64_t> first;
        for (int f = 0; f < total; ++f) {
            c.machine.setPad(1, pad(f));
            c.stepFrame();
            if (f >= total - back) first.push_back(outputOf(c));
        }
        ASSERT_EQ(c.rewindFrames(back), back);
        for (int f = total - back; f < total; ++f) {
            c.machine.setPad(1, pad(f));
            c.stepFrame();
            ASSERT_EQ(outputOf(c), first[static_cast<size_t>(f - (total - back))]) << "frame " << f;
        }
    }
}

}  // namespace
