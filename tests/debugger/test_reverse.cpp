// Running backwards through the rewind history: one instruction back lands
// exactly where the machine stood an instruction earlier, also across a
// frame's end, and reverse-continue lands on the last breakpoint hit.
#include "DebugRig.h"

namespace {

class Reverse : public DebugRig {};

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
    ASSERT_GT(session->history.size(), 3u) << "the big step crossed a frame's end";
    // Back one instruction at a time over the last six single steps.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(session->stepBack()) << "step " << i;
        positions.pop_back();
        EXPECT_EQ(position(session->machine), positions.back()) << "back " << i + 1;
        EXPECT_TRUE(session->paused);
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
