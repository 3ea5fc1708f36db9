// Running backwards through the rewind history: one instruction back lands
// exactly where the machine stood an instruction earlier, also across a
// frame's end, and reverse-continue lands on the last breakpoint hit.
#include <fstream>

#include "DebugRig.h"

namespace {

const std::string demo = std::string(QUILMOX_BINARY_DIR) + "/demo/quilmox-demo.nes";
constexpr uint8_t right = 0x80;  // the pad byte's Right

// The demo, with its debug information, stopped inside a frame.
class DemoStop : public DebugRig {
protected:
    void SetUp() override {
        if (!std::ifstream(Program::debugInfoBeside(demo)).good()) GTEST_SKIP() << "the demo was not built (cc65)";
        session->connectCart(new Cart(demo));
        session->setController1(Standard);
        session->program.findDebugInfo();
        ASSERT_NE(session->program.debugInfo, nullptr);
        session->start();
        session->messages.onMessage = [this](const Message& m) { shown.emplace_back(m.text, m.color); };
    }
    uint16_t symbol(const std::string& name) {
        std::string problem;
        const std::optional<uint16_t> found = session->program.symbolAddress(name, problem);
        EXPECT_TRUE(found) << problem;
        return found.value_or(0);
    }
    // Whether the machine stands before `STA ship_x` (zero page).
    bool beforeShipStore() {
        uint8_t opcode = 0, operand = 0;
        const uint16_t pc = session->machine.cpu.PC;
        return session->machine.bus.peek(pc, opcode) && session->machine.bus.peek(static_cast<uint16_t>(pc + 1), operand) &&
               opcode == 0x85 && operand == symbol("ship_x");
    }
};

// Right held, the ship moves: the breakpoint at move_ship stops the frame,
// steps go on to just after its store to ship_x, each position kept. Then
// the key is let go while stopped. The frame under way was read with Right
// held, and everything that goes back must replay it so.
TEST_F(DemoStop, TheFrameUnderWayIsReplayedWithThePadsItRead) {
    for (int f = 0; f < 90; ++f) {
        session->machine.setPad(1, f > 60 ? right : 0);
        session->stepFrame();
    }
    run("break move_ship");
    session->machine.setPad(1, right);
    session->stepFrame();
    ASSERT_TRUE(session->machine.midFrame) << "the breakpoint stops inside the frame";
    run("rmbreak move_ship");
    std::vector<std::vector<uint32_t>> positions = {position(session->machine)};
    for (int i = 0; i < 40 && !beforeShipStore(); ++i) {
        run("step");
        positions.push_back(position(session->machine));
    }
    ASSERT_TRUE(beforeShipStore()) << "Right held: move_ship goes on to its store";
    const uint16_t store = session->machine.cpu.PC;
    run("step");
    positions.push_back(position(session->machine));

    session->machine.setPad(1, 0);  // let go while stopped
    const Log said = run("whowrote ship_x");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].first.find("at 0x" + hex4(store)), std::string::npos) << said[0].first;
    EXPECT_NE(said[0].first.find(" in this frame "), std::string::npos) << said[0].first;

    for (int back = 1; back <= 3; ++back) {
        ASSERT_TRUE(session->stepBack()) << "back " << back;
        EXPECT_EQ(position(session->machine), positions[positions.size() - 1 - back])
            << "back " << back << ": registers, cycles and memory as the forward run had them";
    }
    // The frame then runs on as it did: Right is still what it read.
    run("step");
    run("step");
    run("step");
    EXPECT_EQ(position(session->machine), positions.back());
}

class Reverse : public DebugRig {};

// A frame is replayed with what the console did in it: a write and a cheat
// of that moment are part of its record (ship_x, at $0004, which the ship's
// moves read and write). Standing at a frame's end after a setmem or with a
// cheat since removed, a step back and a step forward come back to exactly
// that end. Cheats are the user's settings: after going back they are as
// before it.
TEST_F(DemoStop, GoingBackReplaysTheConsolesWritesAndCheatsOfTheirMoment) {
    const struct {
        const char* before;  // typed before the frame
        const char* after;   // and after it
    } cases[] = {
        {"setmem 0x0004 0x80", "setmem 0x0004 0x10"},
        {"cheat 0x0004 0x30", "rmcheat 0x0004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        for (int f = 1; f <= 60; ++f) {
            session->machine.setPad(1, right);
            session->stepFrame();
        }
        run(c.before);
        session->stepFrame();
        const std::vector<uint32_t> end = position(session->machine);
        run(c.after);
        ASSERT_TRUE(session->stepBack());
        run("step");
        EXPECT_EQ(position(session->machine), end) << "the frame replayed as it ran";
        EXPECT_TRUE(session->machine.bus.cheatTable().empty()) << "a cheat removed stays removed";
    }
    run("cheat 0x0004 0x40");
    run("rewind 2");
    ASSERT_EQ(session->machine.bus.cheatTable().size(), 1u) << "a cheat stays set across a rewind";
    EXPECT_EQ(session->machine.bus.cheatTable().begin()->second, 0x40);
}

// The record of a frame holds everything it took from outside: each frame
// replayed from the snapshot before it ends in exactly its own snapshot,
// byte for byte, with the pads changed every few frames and once while
// stopped inside a frame, console writes, cheats set and removed, the kill
// switch and the reset button on the way.
TEST_F(DemoStop, EveryFrameReplaysToItsOwnSnapshot) {
    for (int f = 1; f <= 40; ++f) {
        if (f == 10) run("setmem 0x0004 0x50");
        if (f == 12) run("cheat 0x0004 0x30");
        if (f == 15) run("rmcheat 0x0004");
        if (f == 18) session->perform(Action::Reset);
        if (f == 20 || f == 21) session->perform(Action::ToggleKill);
        if (f == 25) run("break move_ship");
        session->machine.setPad(1, static_cast<uint8_t>(f % 7 < 3 ? right : f % 7 == 5 ? 0x41 : 0));
        session->stepFrame();
        if (f == 25) {
            ASSERT_TRUE(session->machine.midFrame);
            session->machine.setPad(1, 0x10);  // while stopped
            run("rmbreak move_ship");
            session->stepFrame();
        }
    }
    int checked = 0;
    const int replayed = session->timeline.replayLastFrames(35, [&](int back) {
        std::vector<uint8_t> stored;
        ASSERT_TRUE(session->timeline.history.get(static_cast<size_t>(back), stored));
        EXPECT_EQ(session->machine.saveState(), stored) << "the frame " << back << " before the newest";
        ++checked;
    });
    EXPECT_EQ(replayed, 35);
    EXPECT_EQ(checked, 35);
}

// The plot reads each frame's end as a CPU read saw it then: with the
// cheats of that moment, not of now.
TEST_F(DemoStop, ThePlotReadsEachFrameWithTheCheatsOfItsMoment) {
    for (int f = 1; f <= 30; ++f) {
        if (f == 10) run("cheat 0x0004 0x30");
        if (f == 20) run("rmcheat 0x0004");
        session->machine.setPad(1, f % 2 ? right : 0);
        session->stepFrame();
    }
    const PlotData plot = session->collectPlot(0x0004);
    ASSERT_TRUE(plot.valid);
    ASSERT_EQ(plot.values.size(), 30u);
    for (int f = 1; f <= 30; ++f) {
        const bool cheated = f >= 10 && f < 20;
        EXPECT_EQ(plot.values[static_cast<size_t>(f - 1)] == 0x30, cheated) << "the end of frame " << f;
    }
    EXPECT_TRUE(session->machine.bus.cheatTable().empty()) << "and the cheats are as they were";
}

// Stops in routines and in the NMI handler over some frames, each followed
// by a few steps; then back through them with reverse-continue (into
// earlier frames) and a step back: every landing has the call stack the
// forward run showed there, and steps from it go on as they went.
TEST_F(DemoStop, GoingBackLandsWithTheCallStackTheRunHadThere) {
    for (int f = 0; f < 30; ++f) session->stepFrame();
    using Seen = std::pair<std::vector<uint32_t>, Debugger::CallStack>;
    auto now = [&] { return Seen{position(session->machine), session->machine.debugger.callStack()}; };
    run("break place_ship");
    run("break nmi");
    std::vector<std::vector<Seen>> hits;  // each hit, then the positions of three steps from it
    for (int i = 0; i < 6; ++i) {
        if (i == 0) session->stepFrame();
        else actThenPass(Action::TogglePause);
        for (int pass = 0; pass < 3 && !session->machine.midFrame; ++pass) session->runPass();
        ASSERT_TRUE(session->machine.midFrame) << "stop " << i;
        const uint16_t pc = session->machine.cpu.PC;
        ASSERT_TRUE(pc == symbol("place_ship") || pc == symbol("nmi")) << "stop " << i;
        hits.push_back({now()});
        for (int s = 0; s < 3; ++s) {
            run("step");
            hits.back().push_back(now());
        }
    }
    ASSERT_EQ(session->machine.cpu.PC, hits.back().back().first[0]);
    ASSERT_FALSE(hits.back()[0].second.frames.empty());
    bool inHandler = false;
    for (const auto& hit : hits)
        inHandler = inHandler || (!hit[0].second.frames.empty() &&
                                  hit[0].second.frames.back().kind == Debugger::CallFrame::Kind::Nmi);
    ASSERT_TRUE(inHandler) << "some stops are inside the NMI handler";

    // One step back from the last step: where the step before it stood.
    ASSERT_TRUE(session->stepBack());
    EXPECT_EQ(now(), hits.back()[2]);
    for (size_t hit = hits.size(); hit-- > 0;) {
        SCOPED_TRACE(hit);
        ASSERT_TRUE(session->reverseContinue());
        ASSERT_EQ(now(), hits[hit][0]);
        for (int s = 1; s <= 3; ++s) {
            run("step");
            EXPECT_EQ(now(), hits[hit][static_cast<size_t>(s)]) << "step " << s;
        }
        for (int s = 0; s < 3; ++s) ASSERT_TRUE(session->stepBack());
        ASSERT_EQ(now(), hits[hit][0]);
    }
}

TEST_F(Reverse, StepBackRetracesStepsExactlyAcrossAFrameEnd) {
    boot("loop");
    session->parseCommand("rewindbuf 10");
    for (int i = 0; i < 3; ++i) frame();
    // Single steps, some of them over the frame's end (about 8000 a frame),
    // each position kept.
    std::vector<std::vector<uint32_t>> positions = {position(session->machine)};
    for (int i = 0; i < 12; ++i) {
        run(i == 5 ? "step 12000" : "step");
        positions.push_back(position(session->machine));
    }
    ASSERT_GT(session->timeline.history.size(), 3u) << "the big step crossed a frame's end";
    // Back one instruction at a time over the last six single steps.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(session->stepBack()) << "step " << i;
        positions.pop_back();
        EXPECT_EQ(position(session->machine), positions.back()) << "back " << i + 1;
        EXPECT_TRUE(session->settings.paused);
    }
    // Standing where the big step ended: one more back is its last instruction.
    ASSERT_TRUE(session->stepBack());
    run("step");
    EXPECT_EQ(position(session->machine), positions.back()) << "and forward again to where it was";
}

TEST_F(Reverse, FromAFrameEndBackIsThePreviousFramesLastInstruction) {
    boot("loop");
    for (int i = 0; i < 4; ++i) frame();
    const std::vector<uint32_t> end = position(session->machine);
    ASSERT_FALSE(session->machine.midFrame);
    ASSERT_TRUE(session->stepBack());
    EXPECT_TRUE(session->machine.midFrame);
    run("step");
    EXPECT_EQ(position(session->machine), end);
}

TEST_F(Reverse, ReverseContinueLandsOnTheLastHitBeforeNow) {
    boot("loop");
    for (int i = 0; i < 2; ++i) frame();
    run("break 0x" + hexAt("copy"));
    std::vector<std::vector<uint32_t>> hits;
    for (int i = 0; i < 3; ++i) {
        // Running, a pass stops at the next hit; stopped, resume first.
        if (i == 0) session->runPass();
        else actThenPass(Action::TogglePause);
        hits.push_back(position(session->machine));
        EXPECT_EQ(session->machine.cpu.PC, at("copy"));
    }
    ASSERT_TRUE(session->reverseContinue());
    EXPECT_EQ(position(session->machine), hits[1]);
    ASSERT_TRUE(session->reverseContinue());
    EXPECT_EQ(position(session->machine), hits[0]);
    // Going on from a hit reached backwards passes it once, as from any stop.
    actThenPass(Action::TogglePause);
    EXPECT_EQ(position(session->machine), hits[1]);

    run("rmbreak 0x" + hexAt("copy"));
    EXPECT_FALSE(session->reverseContinue()) << "no breakpoint, no hit";
    EXPECT_EQ(position(session->machine), hits[1]) << "and nothing moved";
}

}  // namespace

namespace {

// Going back lands with the call stack the run had there, also where the
// stack page cannot tell it (a frame that starts inside an NMI handler):
// each record of the history keeps the stack of its snapshot.
class LongNmi : public DebugRig {
protected:
    void SetUp() override {
        boot("longnmi");
        run("rewindbuf 10");
        // A breakpoint that is never reached: the calls are followed.
        run("break 0x" + hexAt("main") + " if A == 0x5A");
    }
    const Debugger::CallStack& calls() { return session->machine.debugger.callStack(); }
};

TEST_F(LongNmi, ARewindLandsWithTheStackOfThatFramesEnd) {
    std::vector<std::pair<std::vector<uint32_t>, Debugger::CallStack>> ends;
    for (int i = 0; i < 8; ++i) {
        frame();
        ASSERT_FALSE(session->machine.midFrame);
        ends.push_back({position(session->machine), calls()});
    }
    ASSERT_TRUE(ends.back().second.known);
    ASSERT_EQ(ends.back().second.frames.size(), 3u) << "wait_frame, the NMI, delay";
    EXPECT_EQ(ends.back().second.frames[1].kind, Debugger::CallFrame::Kind::Nmi);
    for (int back : {1, 3}) {
        SCOPED_TRACE(back);
        ASSERT_EQ(run("rewind " + std::to_string(back)), Log{green("Rewound " + std::to_string(back) + (back == 1 ? " frame" : " frames"))});
        const auto& expected = ends[ends.size() - 1 - static_cast<size_t>(back)];
        ASSERT_EQ(position(session->machine), expected.first);
        EXPECT_EQ(calls(), expected.second);
        ends.resize(ends.size() - static_cast<size_t>(back));
    }
}

TEST_F(LongNmi, StepBackAndReverseContinueLandWithTheStackTheRunHadThere) {
    for (int i = 0; i < 4; ++i) frame();
    // Stop inside the handler after the frame's end, then step on a little.
    run("break 0x" + hexAt("outer"));
    std::vector<std::pair<std::vector<uint32_t>, Debugger::CallStack>> seen;
    frame();
    ASSERT_TRUE(session->machine.midFrame);
    seen.push_back({position(session->machine), calls()});
    for (int i = 0; i < 3; ++i) {
        actThenPass(Action::TogglePause);
        ASSERT_EQ(session->machine.cpu.PC, at("outer"));
        seen.push_back({position(session->machine), calls()});
    }
    ASSERT_EQ(seen.back().second.frames.size(), 3u) << "wait_frame, the NMI, delay";
    run("rmbreak 0x" + hexAt("outer"));
    std::vector<std::pair<std::vector<uint32_t>, Debugger::CallStack>> steps = {seen.back()};
    for (int i = 0; i < 5; ++i) {
        run("step");
        steps.push_back({position(session->machine), calls()});
    }
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(session->stepBack()) << "step " << i;
        steps.pop_back();
        ASSERT_EQ(position(session->machine), steps.back().first) << "back " << i + 1;
        EXPECT_EQ(calls(), steps.back().second) << "back " << i + 1;
    }
    run("break 0x" + hexAt("outer"));
    for (size_t hit = seen.size() - 1; hit-- > 0;) {
        ASSERT_TRUE(session->reverseContinue());
        ASSERT_EQ(position(session->machine), seen[hit].first);
        EXPECT_EQ(calls(), seen[hit].second) << "hit " << hit;
    }
}

}  // namespace
