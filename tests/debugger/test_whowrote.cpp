// whowrote and goto: the rewind history searched for the last write to an
// address by replaying its frames, without changing the run.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "DebugRig.h"

namespace {

std::vector<Inputs> allInputs(const Session& c) {
    std::vector<Inputs> all;
    for (size_t back = c.timeline.history.size(); back-- > 0;) all.push_back(c.timeline.history.inputs(back));
    all.push_back(c.timeline.frameInputs);
    return all;
}

// Everything of the run a search could disturb.
struct Everything {
    std::vector<uint8_t> state;
    std::vector<uint32_t> picture;
    std::vector<uint8_t> sound;
    std::vector<uint8_t> newest;  // the history's newest snapshot
    size_t historySize;
    std::vector<Inputs> inputs;  // every record's, then the frame under way's
    bool midFrame, paused;

    explicit Everything(Session& c)
        : state(c.machine.saveState()),
          picture(c.machine.composite.getBuffer(), c.machine.composite.getBuffer() + screenWidth * screenHeight),
          sound(&c.machine.apu.buffers[0][0], &c.machine.apu.buffers[0][0] + sizeof c.machine.apu.buffers),
          historySize(c.timeline.history.size()),
          inputs(allInputs(c)),
          midFrame(c.machine.midFrame),
          paused(c.settings.paused) {
        c.timeline.history.get(0, newest);
    }
    bool operator==(const Everything& o) const {
        return state == o.state && picture == o.picture && sound == o.sound && newest == o.newest &&
               historySize == o.historySize && inputs == o.inputs && midFrame == o.midFrame && paused == o.paused;
    }
};

class WhoWrote : public DebugRig {
protected:
    // Runs `frames` frames with changing pads (recorded with each frame);
    // returns the first frame after which $0300 was no longer 0.
    int play(int frames) {
        int wroteIn = 0;
        for (int f = 1; f <= frames; ++f) {
            session->machine.setPad(1, static_cast<uint8_t>(f * 37));
            frame();
            if (!wroteIn && session->machine.bus.ram[0x300] != 0) wroteIn = f;
        }
        return wroteIn;
    }
};

TEST_F(WhoWrote, FindsTheLastWriteFramesBackAndChangesNothing) {
    boot("history");
    const int wroteIn = play(40);
    ASSERT_GT(wroteIn, 1) << "the write must lie in a frame the history can replay";
    const Everything before(*session);

    EXPECT_EQ(run("whowrote 0x300"), Log{yellow("0x0300 written by STA $0300 at 0x" + hexAt("once") + ", " +
                                                std::to_string(40 - wroteIn) + " frames ago (value 0x0A)")});
    EXPECT_TRUE(Everything(*session) == before) << "the search replays frames and puts everything back";
    char value[8];
    std::snprintf(value, sizeof value, "0x%02X", session->machine.bus.ram[0] & 1);
    EXPECT_EQ(run("whowrote 0x0301"), Log{yellow("0x0301 written by STA $0301 at 0x" + hexAt("each") +
                                                 " in this frame (value " + value + ")")});
    EXPECT_EQ(run("whowrote 0x302"), Log{yellow("No write to 0x0302 in the last 39 frames")}) << "never written";
    EXPECT_TRUE(Everything(*session) == before);
}

TEST_F(WhoWrote, GotoLandsJustAfterTheWriteAndThePlayGoesOnFromThere) {
    boot("history");
    const int wroteIn = play(40);
    ASSERT_GT(wroteIn, 1);
    // The moment after the write, reached by a watchpoint in a second run.
    Session live;
    live.connectCart(new Cart(std::string(QUILMOX_DEBUG_PROGRAMS) + "/history.nes"));
    live.setController1(Standard);
    live.start();
    live.parseCommand("watch 0x300");
    for (int f = 1; !live.settings.paused && f <= 40; ++f) {
        live.machine.setPad(1, static_cast<uint8_t>(f * 37));
        live.stepFrame();
    }
    ASSERT_TRUE(live.machine.midFrame);

    run("whowrote 0x300");
    const Log went = run("goto");
    ASSERT_EQ(went.size(), 4u);
    EXPECT_EQ(went[0], green("Back after the write to 0x0300 by STA $0300 at 0x" + hexAt("once")));
    EXPECT_EQ(went[1].first.substr(0, 7), "PC=" + hexAt("every"));
    EXPECT_EQ(went[3], yellow(hexAt("every") + "  29 01     AND #$01"));
    EXPECT_EQ(position(session->machine), position(live.machine));
    EXPECT_TRUE(session->settings.paused);
    EXPECT_TRUE(session->machine.midFrame);
    EXPECT_EQ(session->timeline.history.size(), static_cast<size_t>(wroteIn - 1)) << "the frames after it did not happen";
    // The write's frame is the frame under way again, with what it took
    // before the write: its pads, set before it began.
    ASSERT_EQ(session->timeline.frameInputs.size(), 1u);
    EXPECT_EQ(session->timeline.frameInputs[0].kind, Input::Kind::Pads);
    EXPECT_EQ(session->timeline.frameInputs[0].value, static_cast<uint8_t>(wroteIn * 37));
    EXPECT_EQ(run("goto"), Log{red("No write to go to: use whowrote first")}) << "one goto per search";
    // F12 is the same goto, one key away.
    run("whowrote 0x300");
    EXPECT_TRUE(session->perform(Action::GotoFound));
    EXPECT_EQ(position(session->machine), position(live.machine));

    // Going on ends the frame as it ended the first time, and records it.
    live.parseCommand("rmwatch 0x300");
    live.stepFrame();
    actThenPass(Action::FrameAdvance);
    EXPECT_FALSE(session->machine.midFrame);
    EXPECT_EQ(session->timeline.history.size(), static_cast<size_t>(wroteIn));
    EXPECT_EQ(position(session->machine), position(live.machine));
}

TEST_F(WhoWrote, SearchesTheFrameUnderWayWhenStoppedInsideIt) {
    boot("history");
    run("break 0x" + hexAt("once"));
    int frames = 0;
    while (!session->settings.paused && frames < 40) {
        frame();
        ++frames;
    }
    ASSERT_TRUE(session->machine.midFrame);
    ASSERT_EQ(session->machine.cpu.PC, at("once"));
    const size_t complete = session->timeline.history.size();
    ASSERT_GT(complete, 1u);

    // Before the store: nothing in this frame or before.
    Everything before(*session);
    EXPECT_EQ(run("whowrote 0x300"),
              Log{yellow("No write to 0x0300 in the last " + std::to_string(complete) + " frames")});
    EXPECT_TRUE(Everything(*session) == before);
    EXPECT_EQ(run("whowrote 0x301"), Log{yellow("0x0301 written by STA $0301 at 0x" + hexAt("each") +
                                                ", 1 frame ago (value 0x01)")})
        << "the frame before is the ninth";

    // The stop is kept: a step passes the breakpoint and makes the store.
    run("step");
    EXPECT_EQ(session->machine.cpu.PC, at("every"));
    before = Everything(*session);
    const std::vector<uint32_t> after = position(session->machine);
    EXPECT_EQ(run("whowrote 0x300"),
              Log{yellow("0x0300 written by STA $0300 at 0x" + hexAt("once") + " in this frame (value 0x0A)")});
    EXPECT_TRUE(Everything(*session) == before);

    // Going to a write in the frame under way replays it from its start
    // (a poke since is gone) and keeps the history as it is.
    session->machine.bus.ram[0x300] = 0x77;
    run("goto");
    EXPECT_EQ(position(session->machine), after);
    EXPECT_EQ(session->timeline.history.size(), complete);
}

// The loop program stores its count to $0300 thousands of times a frame:
// the search names the frame's last store, and goto lands after that one.
// After 4 frames that store lies inside the frame; after 5 the frame ends
// on it, and goto leaves the machine at the frame's end, the frame kept.
TEST_F(WhoWrote, TheLastOfManyWritesInAFrame) {
    const struct {
        int frames;
        bool midFrame;
        size_t historyAfter;
    } cases[] = {{4, true, 3}, {5, false, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        session = std::make_unique<Session>();
        boot("loop");
        play(c.frames);
        const uint8_t last = session->machine.bus.ram[0x300];
        char value[8];
        std::snprintf(value, sizeof value, "0x%02X", last);
        EXPECT_EQ(run("whowrote 0x300"), Log{yellow("0x0300 written by STX $0300 at 0x" + hexAt("store") +
                                                    " in this frame (value " + value + ")")});
        run("goto");
        EXPECT_EQ(session->machine.cpu.PC, at("load"));
        EXPECT_EQ(session->machine.cpu.X, last);
        EXPECT_EQ(session->machine.bus.ram[0x300], last);
        EXPECT_EQ(session->machine.midFrame, c.midFrame);
        EXPECT_EQ(session->timeline.history.size(), c.historyAfter);
    }
}

// Frames played after the search only move the write further back: goto
// still lands where it would have at once. Going back, or the write's frame
// falling out of the history, is what loses it.
TEST_F(WhoWrote, GotoReachesTheWriteWhileItsFrameIsInTheHistory) {
    boot("history");
    play(20);
    run("whowrote 0x300");
    const Log atOnce = run("goto");
    const std::vector<uint32_t> landedAtOnce = position(session->machine);
    ASSERT_FALSE(atOnce.empty());
    ASSERT_EQ(atOnce[0].second, colorGreen) << atOnce[0].first;

    session = std::make_unique<Session>();
    boot("history");
    play(20);
    run("whowrote 0x300");
    play(3);
    EXPECT_EQ(run("goto"), atOnce);
    EXPECT_EQ(position(session->machine), landedAtOnce);
    EXPECT_EQ(run("goto"), Log{red("No write to go to: use whowrote first")});

    session = std::make_unique<Session>();
    boot("history");
    play(20);
    run("whowrote 0x300");
    run("rewind 1");
    EXPECT_EQ(run("goto"), Log{red("The history changed since whowrote: use it again")});

    run("rewindbuf 1");
    play(5);
    run("whowrote 0x300");
    play(60);  // a second of frames: the write's frame is no longer stored
    EXPECT_EQ(run("goto"), Log{red("The history changed since whowrote: use it again")});

    EXPECT_EQ(run("whowrote 0x302"), Log{yellow("No write to 0x0302 in the last 59 frames")});
    EXPECT_EQ(run("goto"), Log{red("No write to go to: use whowrote first")});

    run("rewindbuf 0");
    EXPECT_EQ(run("whowrote 0x300"), Log{red("Rewind is off: no history to search")});
}

}  // namespace
