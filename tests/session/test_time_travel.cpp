// Save-state slots and the rewind history, through the console, the keys
// and the frame loop.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CounterProgram.h"
#include "RomImage.h"
#include "TestRoms.h"
#include "session/Session.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

// Expected console lines as text and colour pairs, the shape the fixture's message handler stores,
// so a whole log can be compared in one step.
Shown green(const std::string& text) { return {text, colorGreen}; }
Shown red(const std::string& text) { return {text, colorRed}; }
Shown yellow(const std::string& text) { return {text, colorYellow}; }

// Fixture with one running session and a log of its messages. The tests read ram[0] as a clock:
// they expect the program to raise it by one a frame.
class TimeTravel : public ::testing::Test {
protected:
    void SetUp() override {
        boot(*session, rom.cart());
        // Attached after boot, so messages posted while connecting and starting do not reach
        // shown. The handler captures the fixture itself.
        session->messages.onMessage = [this](const Message& m) { shown.emplace_back(m.text, m.color); };
    }

    static void boot(Session& c, Cart* cart) {
        c.connectCart(cart);
        c.setController1(Standard);
        c.start();
        c.messages.list.clear();
    }

    // Clears the log first, so the result holds just what this line said. Tests compare the whole
    // log, which makes an extra message a failure too.
    Log run(const std::string& line) {
        shown.clear();
        session->parseCommand(line);
        return shown;
    }
    void frames(int n, uint8_t pad = 0) {
        for (int i = 0; i < n; ++i) {
            // Set again before every frame, so a call without a pad value also releases what an
            // earlier call held.
            session->machine.setPad(1, pad);
            session->stepFrame();
        }
    }

    RomImage rom{counterProgram(0)};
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
    // Slot 3 was saved 25 frames after slot 0. The sum is an int, so the cast wraps it as the byte
    // in RAM does: 250 + 25 would be 19.
    EXPECT_EQ(session->machine.bus.ram[0], static_cast<uint8_t>(savedAt + 25));

    // 0x0a is a well-formed number, but it is 10, one past the last slot.
    for (const char* bad : {"10", "-1", "x", "0x0a"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(std::string("save ") + bad), Log{red(std::string("Invalid slot: ") + bad)});
        EXPECT_EQ(run(std::string("slot ") + bad), Log{red(std::string("Invalid slot: ") + bad)});
    }
    // The refused slot commands left the earlier selection alone.
    EXPECT_EQ(session->timeline.currentSlot, 3);
}

TEST_F(TimeTravel, LoadingRestoresTheMachineOnlyAndShowsItsPictureAtOnce) {
    frames(5);
    // No frame runs between this mark and the save, or between the load and the check, so the mark
    // can come back only from the saved state.
    session->machine.composite.buffer[100][100] = 0xFF123456;  // the picture on screen when saving
    run("save 1");
    session->machine.composite.buffer[100][100] = 0xFF000000;
    session->settings.speed = 2.5;
    session->settings.volume = 0.25;
    session->settings.paused = true;
    // Entered after the save, so the state in slot 1 knows nothing of it: finding it after the
    // load shows that loading leaves cheats alone.
    run("cheat 0x10 0x42");
    run("load 1");
    EXPECT_EQ(session->machine.composite.buffer[100][100], 0xFF123456u) << "the saved picture, before any frame runs";
    EXPECT_EQ(session->settings.speed, 2.5);
    EXPECT_EQ(session->settings.volume, 0.25);
    EXPECT_TRUE(session->settings.paused);
    EXPECT_EQ(session->machine.bus.read(0x10), 0x42) << "cheats are the front end's";
}

// A state loaded is a jump in the timeline: no frame led to it, so a rewind
// lands on it on the way back and then on the frames before the load, and a
// step back does not replay across it.
TEST_F(TimeTravel, ALoadedStateIsAJumpInTheHistory) {
    frames(10);
    run("save");
    const uint8_t savedAt = session->machine.bus.ram[0];
    frames(10);
    const uint8_t beforeLoad = session->machine.bus.ram[0];
    const size_t held = session->timeline.history.size();
    run("load");
    // The load adds an entry to the history instead of cutting it back to the time of the save.
    // Entry 0 is the newest, here the loaded state.
    EXPECT_EQ(session->timeline.history.size(), held + 1);
    EXPECT_TRUE(session->timeline.history.jump(0));
    frames(5);
    EXPECT_EQ(run("rewind 5"), Log{green("Rewound 5 frames")});
    EXPECT_EQ(session->machine.bus.ram[0], savedAt) << "back at the loaded state";
    EXPECT_FALSE(session->stepBack()) << "no frame led to it";
    EXPECT_EQ(session->machine.bus.ram[0], savedAt) << "and nothing moved";
    // Unlike stepBack, rewind crosses the jump: one entry before the loaded state is the frame
    // that was current when load was typed, ten frames further on in the game.
    run("rewind 1");
    EXPECT_EQ(session->machine.bus.ram[0], beforeLoad) << "then where the load was typed";
}

TEST_F(TimeTravel, AStateOfAnotherImageIsRefused) {
    frames(3);
    run("save 2");
    RomImage other{counterProgram(1)};
    std::string problem;
    ASSERT_TRUE(session->open(std::unique_ptr<Cart>(other.cart()), "", problem)) << problem;
    const uint8_t before = session->machine.bus.ram[0];
    // The slot outlives the change of cartridge: the answer is about the wrong ROM, not about an
    // empty slot, and the check below shows that the running game was not touched.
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
    // 30 frames less the 10 already rewound leave 20 entries, and going back stops at the second:
    // 20 - 2 = 18.
    EXPECT_EQ(run("rewind 1000"), Log{green("Rewound 18 frames")})
        << "back to the second frame recorded: the first has no frame before it to show its picture";
    EXPECT_EQ(run("rewind 1"), Log{red("Nothing to rewind")});

    // A full buffer wraps: one second keeps 60 frames.
    EXPECT_EQ(run("rewindbuf 1"), Log{green("Rewind buffer: 1 seconds")});
    frames(150);
    // Of the 150 frames the newest 60 are held, and the oldest of them cannot be landed on: 60 - 2
    // = 58.
    EXPECT_EQ(run("rewind 100"), Log{green("Rewound 58 frames")});

    EXPECT_EQ(run("rewindbuf 0"), Log{green("Rewind buffer: 0 seconds")});
    frames(10);
    EXPECT_EQ(run("rewind 1"), Log{red("Rewind is off: rewindbuf sets the seconds it keeps")});
    for (const char* bad : {"601", "-1", "x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(std::string("rewindbuf ") + bad), Log{red(std::string("Invalid rewind buffer: ") + bad)});
    }
    // The buffer is still off here, since the bad lengths changed nothing. The answer names the
    // number, so the number is checked before whether rewind is on.
    EXPECT_EQ(run("rewind 0"), Log{red("Invalid number of frames: 0")});
}

// The commands added since the first release read a number only when the
// whole word is one (decimal, 0x hexadecimal, 0 octal): a slip is refused
// and changes nothing, instead of writing another slot or cutting the history.
TEST_F(TimeTravel, AddedCommandsTakeWholeNumbersOnly) {
    frames(30);
    struct Case {
        const char* line;
        Log expected;
    };
    // A bad word gets a red line quoting it, a wrong count of words the yellow usage line. A
    // leading 0 is refused because it can be read two ways, 010 as 8 or 10, and the message gives
    // both; 09 has no octal reading.
    const Case cases[] = {
        {"save 0b1", {red("Invalid slot: 0b1")}},
        {"save 09", {red("Invalid slot: 09 has a leading 0 (no octal number, decimal 9): write it without the 0, or in hexadecimal")}},
        {"save 010", {red("Invalid slot: 010 has a leading 0 (octal 8, decimal 10): write it without the 0, or in hexadecimal")}},
        {"rewindbuf 060", {red("Invalid rewind buffer: 060 has a leading 0 (octal 48, decimal 60): write it without the 0, or in hexadecimal")}},
        {"save 1.5", {red("Invalid slot: 1.5")}},
        {"save +1", {red("Invalid slot: +1")}},
        {"save 0x", {red("Invalid slot: 0x")}},
        {"load 1x", {red("Invalid slot: 1x")}},
        {"slot 0x", {red("Invalid slot: 0x")}},
        {"save 1 2", {yellow("Usage: save [slot]")}},
        {"slot", {yellow("Usage: slot <slot>")}},
        {"rewindbuf 0x3Cx", {red("Invalid rewind buffer: 0x3Cx")}},
        {"rewindbuf 1e2", {red("Invalid rewind buffer: 1e2")}},
        {"rewindbuf", {yellow("Usage: rewindbuf <seconds>")}},
        {"rewind 5x", {red("Invalid number of frames: 5x")}},
        {"rewind 99999999999", {red("Invalid number of frames: 99999999999")}},
        {"rewind 1 2", {yellow("Usage: rewind <frames>")}},
    };
    const std::vector<uint8_t> before = session->machine.saveState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.expected);
    }
    EXPECT_EQ(session->machine.saveState(), before);
    EXPECT_EQ(session->timeline.history.size(), 30u);
    // Reading just the leading digits would have filled a slot: 0b1 as slot 0, or 1.5 as slot 1.
    for (const Timeline::SavedState& slot : session->timeline.slots) EXPECT_TRUE(slot.machine.empty());

    EXPECT_EQ(run("save $9"), Log{green("State saved to slot 9")});
    EXPECT_EQ(run("slot 0x3"), Log{green("Slot 3 selected")});
    // The longer forms that are whole numbers do work: 0x3C is 60. No frame runs before the rewind
    // below, so the frames already held must survive the new length.
    EXPECT_EQ(run("rewindbuf 0x3C"), Log{green("Rewind buffer: 60 seconds")});
    const uint8_t now = session->machine.bus.ram[0];
    EXPECT_EQ(run("rewind 8"), Log{green("Rewound 8 frames")});
    EXPECT_EQ(session->machine.bus.ram[0], static_cast<uint8_t>(now - 8));
}

TEST_F(TimeTravel, WithRewindOffBackspaceSaysSoAndTheGamePlaysOn) {
    run("rewindbuf 0");
    frames(3);
    // The key action does not go through run, so the reply to rewindbuf has to be cleared by hand.
    shown.clear();
    session->perform(Action::StepBack);
    EXPECT_EQ(shown, Log{red("Rewind is off: rewindbuf sets the seconds it keeps")});
    const uint8_t now = session->machine.bus.ram[0];
    // With the rewind key held and no history to go through, the pass must still run a frame, or
    // the game would stand still.
    session->settings.rewindHeld = true;
    EXPECT_EQ(session->runPass().kind, Session::PassKind::Frame);
    EXPECT_EQ(session->machine.bus.ram[0], static_cast<uint8_t>(now + 1)) << "the game went on";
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
    // Picture in the high half, sound in the low, so a shift right by 32 leaves the picture alone.
    // It is widened before the shift because a 32-bit value cannot be shifted by 32.
    return uint64_t{picture} << 32 | sound;
}

// Going back as far as the history reaches shows the picture of the frame it
// lands on, not the one that was on screen.
TEST(Rewind, TheFurthestFrameBackShowsItsOwnPicture) {
    const std::string path = testRom("spritecans-2011/spritecans.nes");
    if (path.empty()) GTEST_SKIP() << "spritecans.nes not found in " << testRomsDir();
    Session c;
    c.connectCart(new Cart(path));
    c.setController1(Standard);
    c.start();
    c.timeline.setRewindSeconds(1);
    std::vector<uint64_t> shown;
    for (int f = 0; f < 150; ++f) {
        c.stepFrame();
        shown.push_back(outputOf(c) >> 32);
    }
    const int went = c.rewindFrames(1000);
    EXPECT_EQ(went, 58);
    // shown[149] is the last frame played, so 58 back is shown[91]. Only the picture halves are
    // compared.
    EXPECT_EQ(outputOf(c) >> 32, shown[shown.size() - 1 - static_cast<size_t>(went)]);
    EXPECT_EQ(c.rewindFrames(1), 0);
}

TEST(Rewind, ReplayAfterGoingBackIsIdentical) {
    for (const char* name : {"spritecans-2011/spritecans.nes", "stomper/smwstomp.nes", "other/nestest.nes",
                             "instr_test-v5/official_only.nes"}) {
        const std::string path = testRom(name);
        if (path.empty()) {
            // Printed instead of GTEST_SKIP, which would leave the whole test and drop the
            // cartridges after this one.
            std::printf("[  SKIPPED ] %s not found in %s\n", name, testRomsDir().c_str());
            continue;
        }
        SCOPED_TRACE(name);
        Session c;
        c.connectCart(new Cart(path));
        c.setController1(Standard);
        c.start();
        // Depends on the frame number alone, so the replay gets exactly the input of the first
        // run. Frames 0 to 29 of every 90 hold 0x81; of the others, multiples of 7 press 0x08,
        // such as frame 35.
        auto pad = [](int frame) { return static_cast<uint8_t>(frame % 90 < 30 ? 0x81 : frame % 7 == 0 ? 0x08 : 0); };
        constexpr int total = 400, back = 250;
        std::vector<uint64_t> first;
        for (int f = 0; f < total; ++f) {
            c.machine.setPad(1, pad(f));
            c.stepFrame();
            if (f >= total - back) first.push_back(outputOf(c));
        }
        // Must go the full 250 back, from frame 399 to the end of frame 149, so that the next
        // frame run is 150, the one whose output is first[0].
        ASSERT_EQ(c.rewindFrames(back), back);
        for (int f = total - back; f < total; ++f) {
            c.machine.setPad(1, pad(f));
            c.stepFrame();
            ASSERT_EQ(outputOf(c), first[static_cast<size_t>(f - (total - back))]) << "frame " << f;
        }
    }
}

}  // namespace
