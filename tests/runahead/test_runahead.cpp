// Run-ahead: the console command and the key, the latency probe's figures,
// and a session running ahead held frame by frame to a plain one fed the
// same input and lines (the same machine, sound, history, slots and
// debugger), its pictures to those of a third machine that runs the frames
// ahead on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BootedMachine.h"
#include "TestRoms.h"
#include "session/Session.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;
using Picture = std::vector<uint32_t>;

std::string latencyProgram(int lag) {
    return std::string(QUILMOX_LATENCY_PROGRAMS) + "/latency" + std::to_string(lag) + ".nes";
}
std::string demoImage() { return std::string(QUILMOX_BINARY_DIR) + "/demo/quilmox-demo.nes"; }

bool present(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

void boot(Session& s, const std::string& path) {
    s.connectCart(new Cart(path));
    ASSERT_TRUE(s.machine.cart) << path << " did not load";
    s.setController1(Standard);
    s.start();
    s.messages.list.clear();
}

Picture picture(Machine& m) {
    const uint32_t* p = m.composite.getBuffer();
    return Picture(p, p + screenWidth * screenHeight);
}
Picture picture(Session& s) { return picture(s.machine); }

// ---- the machine's side

// Frames run unseen and undone with a checkpoint leave the machine as it
// was, both sound buffers included (a snapshot holds neither whole), and
// leave the last of them drawn; with the checkpoint put back as any
// snapshot is, and without a copy to fall back on.
TEST(Checkpoint, PutsBackAllButThePictureOfTheFramesRunUnseen) {
    if (!present(demoImage())) GTEST_FAIL() << "the demo cartridge was not built (cc65 missing: scripts/setup.sh installs it): " << demoImage();
    for (bool unguarded : {true, false}) {
        SCOPED_TRACE(unguarded ? "unguarded" : "guarded");
        std::unique_ptr<Machine> m = bootMachine(demoImage());
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->restoresUnguarded);
        m->restoresUnguarded = unguarded;
        for (int frame = 0; frame < 60; ++frame) {
            m->setPad(1, frame == 58 ? 0x01 : 0);  // a press: the demo plays a tone
            m->stepFrame();
        }
        m->ppu.skipRendering = false;
        const std::vector<uint8_t> state = m->saveState();
        std::vector<uint8_t> sound(&m->apu.buffers[0][0], &m->apu.buffers[0][0] + sizeof m->apu.buffers);
        auto soundNow = [&] { return std::vector<uint8_t>(&m->apu.buffers[0][0], &m->apu.buffers[0][0] + sizeof m->apu.buffers); };

        Machine::Checkpoint checkpoint;
        m->takeCheckpoint(checkpoint);
        m->unheardSound = false;  // sound made ahead, for the checkpoint to undo
        m->runUnseen(2);
        ASSERT_NE(soundNow(), sound) << "the frames run unseen made no sound to undo";
        const Picture drawn = picture(*m);
        m->restoreCheckpoint(checkpoint);
        EXPECT_EQ(m->saveState(), state);
        EXPECT_EQ(soundNow(), sound);
        EXPECT_FALSE(m->midFrame);
        EXPECT_FALSE(m->ppu.skipRendering);
        EXPECT_TRUE(picture(*m) == drawn) << "putting the machine back replaced the picture";
    }
}

// ---- the command and the key

TEST(RunAheadCommand, TakesZeroToFourInTheConsolesNumberFormsAndSaysWhatItDid) {
    Session s;
    Log shown;
    s.messages.onMessage = [&](const Message& m) { shown.emplace_back(m.text, m.color); };
    const Shown usage{"Usage: runahead <frames>", colorYellow};
    struct Case {
        const char* line;
        int runAhead;  // afterwards
        Shown said;
    };
    const Case cases[] = {
        {"runahead 2", 2, {"Run-ahead: 2 frames", colorGreen}},
        {"runahead 0x1", 1, {"Run-ahead: 1 frame", colorGreen}},
        {"runahead $4", 4, {"Run-ahead: 4 frames", colorGreen}},
        {"runahead 0", 0, {"Run-ahead off", colorGreen}},
        {"runahead 3", 3, {"Run-ahead: 3 frames", colorGreen}},
        {"runahead 5", 3, {"Invalid run-ahead: 5 (0-4)", colorRed}},
        {"runahead -1", 3, {"Invalid run-ahead: -1 (0-4)", colorRed}},
        {"runahead +1", 3, {"Invalid run-ahead: +1 (0-4)", colorRed}},
        {"runahead 1x", 3, {"Invalid run-ahead: 1x (0-4)", colorRed}},
        {"runahead 08", 3, {"Invalid run-ahead: 08 (0-4): 08 has a leading 0 (no octal number, decimal 8): write it without the 0, or in hexadecimal", colorRed}},
        {"runahead 04", 3, {"Invalid run-ahead: 04 (0-4): 04 has a leading 0 (octal 4, decimal 4): write it without the 0, or in hexadecimal", colorRed}},
        {"runahead 0x", 3, {"Invalid run-ahead: 0x (0-4)", colorRed}},
        {"runahead 4294967297", 3, {"Invalid run-ahead: 4294967297 (0-4)", colorRed}},
        {"runahead", 3, usage},
        {"runahead 1 2", 3, usage},
    };
    for (const Case& c : cases) {
        shown.clear();
        s.parseCommand(c.line);
        EXPECT_EQ(shown, Log{c.said}) << c.line;
        EXPECT_EQ(s.settings.runAhead, c.runAhead) << c.line;
    }
}

// The key turns it off and back on at the number last set, 1 before any.
TEST(RunAheadCommand, TheKeyTogglesBetweenOffAndTheLastNumber) {
    Session s;
    Log shown;
    s.messages.onMessage = [&](const Message& m) { shown.emplace_back(m.text, m.color); };
    const int expected[] = {1, 0, 1};
    for (int after : expected) {
        EXPECT_TRUE(s.perform(Action::ToggleRunAhead));
        EXPECT_EQ(s.settings.runAhead, after);
    }
    s.parseCommand("runahead 3");
    s.parseCommand("runahead 0");  // off keeps the number to come back to
    shown.clear();
    s.perform(Action::ToggleRunAhead);
    EXPECT_EQ(s.settings.runAhead, 3);
    EXPECT_EQ(shown, (Log{{"Run-ahead: 3 frames", colorGreen}}));

    // With a breakpoint set it says that it waits.
    s.machine.debugger.addBreakpoint(0xC000);
    shown.clear();
    s.parseCommand("runahead 2");
    EXPECT_EQ(shown, (Log{{"Run-ahead: 2 frames (waits while breakpoints or watchpoints are set)", colorGreen}}));
}

// ---- the latency probe

// Frames from the press (pad 1's A, held from `press` on) to the first
// picture that differs from the one shown before it; every picture shown
// before the press must be the unpressed one.
int latency(int lag, int ahead) {
    Session s;
    boot(s, latencyProgram(lag));
    s.parseCommand("runahead " + std::to_string(ahead));
    constexpr int settled = 10, press = 20;
    Picture unpressed;
    for (int frame = 1; frame <= press + 10; ++frame) {
        s.machine.setPad(1, frame >= press ? 0x01 : 0);
        s.stepFrame();
        if (frame == settled) unpressed = picture(s);
        if (frame <= settled) continue;
        const bool changed = picture(s) != unpressed;
        EXPECT_FALSE(frame < press && changed) << "lag " << lag << ", run-ahead " << ahead
                                               << ": the picture changed before the press, at frame " << frame;
        if (frame >= press && changed) return frame - press;
    }
    return -1;
}

TEST(Latency, RunAheadShowsAPressUpToNFramesSoonerButNeverBeforeTheGameReadIt) {
    for (int lag : {1, 2})
        if (!present(latencyProgram(lag))) GTEST_FAIL() << "the probe was not built (cc65 missing: scripts/setup.sh installs it): " << latencyProgram(lag);
    // Rows: the probe showing a press one frame after reading it, and two
    // frames after. Columns: run-ahead 0 to 4.
    const int expected[2][Settings::maxRunAhead + 1] = {
        {1, 0, 0, 0, 0},
        {2, 1, 0, 0, 0},
    };
    for (int lag = 1; lag <= 2; ++lag)
        for (int ahead = 0; ahead <= Settings::maxRunAhead; ++ahead)
            EXPECT_EQ(latency(lag, ahead), expected[lag - 1][ahead]) << "lag " << lag << ", run-ahead " << ahead;
}

// ---- running ahead against running plainly

// Two sessions fed the same pads and console lines, one running `ahead`
// frames ahead; a third machine runs the frames ahead of the plain one on
// its own to tell what the one running ahead must show.
class Twins {
public:
    Twins(const std::string& image, int ahead, bool keepFrames = true) : ahead(ahead) {
        for (Session* s : {&plain, &runner, &oracle}) boot(*s, image);
        runner.parseCommand("runahead " + std::to_string(ahead));
        runner.framesAhead.keepFrames = keepFrames;
        plain.messages.onMessage = [this](const Message& m) { plainSaid.push_back(m.text); };
        runner.messages.onMessage = [this](const Message& m) { runnerSaid.push_back(m.text); };
    }

    void frames(int n, uint8_t (*pad)(int)) {
        for (int i = 0; i < n && !::testing::Test::HasFailure(); ++i) {
            ++frame;
            for (Session* s : {&plain, &runner}) s->machine.setPad(1, pad(frame));
            const Session::FrameEnd shown = plain.stepFrame();
            EXPECT_EQ(runner.stepFrame().rendered, shown.rendered);
            check("frame " + std::to_string(frame), shown.rendered);
        }
    }
    // A line that goes to another moment (load, rewind, step) shows that
    // moment's picture; any other leaves the picture as it was.
    enum Picturing { KeepsPicture, ShowsPicture };
    void line(const std::string& text, Picturing picturing = KeepsPicture) {
        const Picture before = picture(runner);
        plain.parseCommand(text);
        runner.parseCommand(text);
        check("after \"" + text + "\"", picturing == ShowsPicture);
        if (picturing == KeepsPicture) {
            EXPECT_TRUE(picture(runner) == before) << "\"" << text << "\" changed the picture";
        }
    }

    Session plain, runner, oracle;
    const int ahead;
    int frame = 0;

private:
    // What the one running ahead must show now: the picture `ahead` frames
    // on from the plain machine, with the pads it holds (a snapshot keeps
    // them) and its cheats (which no snapshot holds); its own picture while
    // the debugger is armed.
    Picture expectedPicture() {
        if (plain.machine.debugger.armed()) return picture(plain);
        oracle.machine.loadState(plain.machine.saveState());
        oracle.machine.bus.clearCheats();
        for (const auto& c : plain.machine.bus.cheatTable()) oracle.machine.bus.setCheat(c.first, c.second);
        for (int i = 0; i < ahead; ++i) oracle.machine.stepFrame();
        return picture(oracle);
    }

    void check(const std::string& when, bool pictureShown) {
        SCOPED_TRACE(when);
        EXPECT_EQ(runnerSaid, plainSaid);
        runnerSaid.clear();
        plainSaid.clear();
        EXPECT_EQ(runner.machine.midFrame, plain.machine.midFrame);
        EXPECT_EQ(runner.machine.saveState(), plain.machine.saveState()) << "the machine itself differs";
        EXPECT_EQ(runner.timeline.history.size(), plain.timeline.history.size());
        for (size_t back = 0; back < plain.timeline.history.size() && back < runner.timeline.history.size(); ++back)
            EXPECT_EQ(runner.timeline.history.inputs(back), plain.timeline.history.inputs(back)) << back << " frames back";
        EXPECT_EQ(runner.timeline.frameInputs, plain.timeline.frameInputs);
        ASSERT_EQ(runner.audioCount, plain.audioCount);
        EXPECT_EQ(std::memcmp(runner.audioOut, plain.audioOut, static_cast<size_t>(plain.audioCount)), 0)
            << "the sound differs";
        if (pictureShown && !plain.machine.midFrame) {
            EXPECT_TRUE(picture(runner) == expectedPicture()) << "the picture";
        }
    }

    std::vector<std::string> plainSaid, runnerSaid;
};

// Buttons that come and go, making the demo move and play its tones.
uint8_t changingPads(int frame) { return static_cast<uint8_t>(frame % 50 < 20 ? 0x81 : frame % 50 < 30 ? 0x4A : 0); }

// However the run stops (a breakpoint, a watchpoint set while running
// ahead, a step, a pause, a frame advanced), the picture at the stop is the
// machine's own, with the history on and off: the same as a session that
// never ran ahead shows there.
TEST(RunAheadStop, ThePictureAtAStopIsTheMachinesOwn) {
    if (!present(demoImage())) GTEST_SKIP() << "the demo cartridge was not built: " << demoImage();
    struct Stop {
        const char* name;
        void (*make)(Session&);
    };
    static const Stop stops[] = {
        {"breakpoint",
         [](Session& s) {
             char line[16];
             std::snprintf(line, sizeof line, "break 0x%04X", s.machine.bus.read(0xFFFA) | s.machine.bus.read(0xFFFB) << 8);
             s.parseCommand(line);
             for (int i = 0; i < 3 && !s.machine.midFrame; ++i) s.stepFrame();
         }},
        {"watchpoint",
         [](Session& s) {
             s.parseCommand("watch 0x4016");
             for (int i = 0; i < 3 && !s.settings.paused; ++i) s.stepFrame();
         }},
        {"step", [](Session& s) { s.parseCommand("step 5"); }},
        {"pause",
         [](Session& s) {
             s.perform(Action::TogglePause);
             s.runPass();
         }},
        {"frame advance",
         [](Session& s) {
             s.perform(Action::FrameAdvance);
             s.runPass();
         }},
    };
    for (const char* rewind : {"rewindbuf 60", "rewindbuf 0"}) {
        for (const Stop& stop : stops) {
            SCOPED_TRACE(std::string(stop.name) + ", " + rewind);
            Session plain, runner;
            for (Session* s : {&plain, &runner}) {
                boot(*s, demoImage());
                s->parseCommand(rewind);
            }
            runner.parseCommand("runahead 2");
            for (int frame = 1; frame <= 100; ++frame) {
                for (Session* s : {&plain, &runner}) {
                    s->machine.setPad(1, changingPads(frame));
                    s->stepFrame();
                }
            }
            ASSERT_FALSE(picture(runner) == picture(plain)) << "running ahead shows another picture";
            stop.make(plain);
            stop.make(runner);
            EXPECT_TRUE(plain.settings.paused);
            EXPECT_EQ(runner.machine.saveState(), plain.machine.saveState());
            EXPECT_TRUE(picture(runner) == picture(plain)) << "the picture at the stop";
        }
    }
}

// Frames, frame skipping, save and load, rewind, whowrote, a breakpoint and
// steps, the history turned off (run-ahead then takes its own snapshot),
// and a cheat.
void playThrough(Twins& t) {
    t.frames(100, changingPads);
    t.line("save 3");
    t.frames(40, changingPads);
    t.line("speed 3");
    t.frames(9, changingPads);
    t.line("speed 1");
    t.line("rewind 25", Twins::ShowsPicture);
    t.frames(30, changingPads);
    t.line("load 3", Twins::ShowsPicture);
    t.frames(20, changingPads);
    t.line("rewind 1", Twins::ShowsPicture);
    t.line("whowrote 0x0000");
    const uint16_t nmi = static_cast<uint16_t>(t.plain.machine.bus.read(0xFFFA) | t.plain.machine.bus.read(0xFFFB) << 8);
    char address[8];
    std::snprintf(address, sizeof address, "0x%04X", nmi);
    t.line(std::string("break ") + address);
    t.frames(3, changingPads);
    EXPECT_TRUE(t.plain.machine.midFrame) << "the breakpoint stopped nothing";
    t.line("step 20", Twins::ShowsPicture);
    t.line(std::string("rmbreak ") + address);
    t.frames(10, changingPads);
    // A cheat is no part of a snapshot: loading the moment the frames ahead
    // started from brings back the state they ran from, but not the cheats.
    t.line("save 4");
    t.line("cheat 0x0005 0x40");  // the demo's ship stays on one line
    t.line("load 4");  // the picture saved with it, the one shown still
    t.frames(10, changingPads);
    t.line("rmcheat 0x0005");
    t.line("rewindbuf 0");
    t.frames(40, changingPads);
}

// The demo (built with the project) at run-ahead 1 and 2, and two of the
// shared cartridges when they are there.
struct Game {
    const char* name;  // the demo, or a shared cartridge's path
    int ahead;
    bool keepFrames = true;  // real frames taken from the frames run ahead (FramesAhead)
};
void PrintTo(const Game& game, std::ostream* out) {
    *out << game.name << ", run-ahead " << game.ahead << (game.keepFrames ? "" : ", every frame run anew");
}
class RunAhead : public ::testing::TestWithParam<Game> {};

TEST_P(RunAhead, SoundsRecordsAndStopsAsWithoutItAndShowsTheFramesAhead) {
    std::string image = GetParam().name;
    if (image == "demo") {
        image = demoImage();
        if (!present(image)) GTEST_FAIL() << "the demo cartridge was not built (cc65 missing: scripts/setup.sh installs it): " << image;
    } else {
        image = testRom(GetParam().name);
        if (image.empty()) GTEST_SKIP() << "test cartridge " << GetParam().name << " not found in " << testRomsDir();
    }
    Twins t(image, GetParam().ahead, GetParam().keepFrames);
    playThrough(t);
    // Most real frames come from frames kept: the pads hold still for
    // many frames at a time. Off, none does.
    if (GetParam().keepFrames) EXPECT_GT(t.runner.framesAhead.framesTaken, 100u);
    else EXPECT_EQ(t.runner.framesAhead.framesTaken, 0u);
}

INSTANTIATE_TEST_SUITE_P(Games, RunAhead,
                         ::testing::Values(Game{"demo", 1}, Game{"demo", 2}, Game{"demo", 4}, Game{"demo", 2, false},
                                           Game{"spritecans-2011/spritecans.nes", 2}, Game{"stomper/smwstomp.nes", 1},
                                           Game{"stomper/smwstomp.nes", 3}),
                         [](const ::testing::TestParamInfo<Game>& info) {
                             std::string name = info.param.name;
                             name = name.substr(name.rfind('/') + 1);
                             name = name.substr(0, name.find('.'));
                             return name + "_ahead" + std::to_string(info.param.ahead) +
                                    (info.param.keepFrames ? "" : "_anew");
                         });

}  // namespace
