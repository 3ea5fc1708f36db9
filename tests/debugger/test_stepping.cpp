// The debugger's own logic on a program of calls, returns and interrupts:
// steps over, out and back (by instruction and by source line), the call
// stack it follows, many breakpoints and several on one address, hit counts
// kept across an editor's re-sending, the cycle count past 32 bits, and the
// one grammar of numbers in the console's debugger commands.
#include <memory>
#include <string>
#include <vector>

#include "DebugRig.h"
#include "debug/Expression.h"

namespace {

class Stepping : public DebugRig {
protected:
    void SetUp() override {
        boot("calls");
        ASSERT_TRUE(session->program.loadDebugInfo(std::string(QUILMOX_DEBUG_PROGRAMS) + "/calls.debug", true));
    }

    Debugger& debugger() { return session->machine.debugger; }
    uint16_t pc() { return session->machine.cpu.PC; }

    // Runs until the machine stands before `label`, by a breakpoint of its
    // own that is removed again (one already there is left alone).
    void runTo(const std::string& label) {
        const bool own = debugger().consoleBreakpoint(at(label), false) == nullptr;
        if (own) debugger().addBreakpoint(at(label));
        for (int frame = 0; frame < 10 && !stoppedAt(label); ++frame) session->stepFrame();
        if (own) debugger().removeBreakpoint(at(label));
        ASSERT_TRUE(stoppedAt(label)) << "never reached " << label;
    }
    bool stoppedAt(const std::string& label) {
        return debugger().lastStop().reason == Debugger::Stop::Breakpoint && pc() == at(label);
    }
    // Goes on until the debugger stops the run.
    void runToStop() {
        for (int frame = 0; frame < 10; ++frame)
            if (!session->stepFrame().complete) return;
        FAIL() << "no stop in 10 frames";
    }
    // An editor's breakpoint on the instruction at `label`.
    Debugger::Breakpoint editorBreakpoint(const std::string& label, const std::string& condition = "",
                                          std::optional<Debugger::HitRule> hits = std::nullopt) {
        Debugger::Breakpoint b;
        b.first = b.last = at(label);
        std::string problem;
        b.condition = session->program.compileCondition(condition, problem);
        EXPECT_EQ(problem, "");
        b.hits = hits;
        return b;
    }
};

TEST_F(Stepping, StepOverRunsACallToItsReturnEvenWithAnInterruptInside) {
    runTo("main");
    const uint8_t frames = session->machine.bus.ram[0];
    run("stepover");  // jsr wait_frame: its loop runs until the NMI has come
    EXPECT_EQ(pc(), at("after_wait"));
    EXPECT_EQ(session->machine.bus.ram[0], static_cast<uint8_t>(frames + 1)) << "the NMI came during the call";
    EXPECT_EQ(debugger().lastStop().reason, Debugger::Stop::Step);
    run("stepover");  // jsr outer, which calls inner three times
    EXPECT_EQ(pc(), at("after_outer"));
    EXPECT_EQ(session->machine.cpu.Y, 0);
    run("stepover");  // no call: one instruction
    EXPECT_EQ(pc(), static_cast<uint16_t>(at("after_outer") + 2));
    EXPECT_TRUE(session->settings.paused);
}

TEST_F(Stepping, StepOutLeavesTheRoutineItStandsInNotANestedOne) {
    runTo("inner");
    run("stepout");
    EXPECT_EQ(pc(), at("after_inner")) << "out of inner, back in outer";
    EXPECT_EQ(session->machine.cpu.Y, 3);
    // From outer, before its call of inner: inner's three returns are nested.
    runTo("call_inner");
    run("stepout");
    EXPECT_EQ(pc(), at("after_outer"));
    EXPECT_EQ(session->machine.cpu.Y, 0);
    // Out of the NMI handler: back where it stopped the wait, stack as before.
    runTo("nmi");
    const uint8_t sp = session->machine.cpu.SP;
    run("stepout");
    EXPECT_EQ(session->machine.cpu.SP, static_cast<uint8_t>(sp + 3));
    EXPECT_GE(pc(), at("wait_frame"));
    EXPECT_LT(pc(), at("outer"));
}

TEST_F(Stepping, EditorStepsByLineGoOverCallsAndIntoThem) {
    runTo("after_wait");  // jsr outer
    session->debugging.requestStep(Debugger::StepKind::Into, true);
    runToStop();
    EXPECT_EQ(pc(), at("outer")) << "into the call: its first line";
    session->debugging.requestStep(Debugger::StepKind::Over, true);
    runToStop();
    EXPECT_EQ(pc(), at("outer") + 2) << "the next line";
    runTo("call_inner");
    session->debugging.requestStep(Debugger::StepKind::Over, true);
    runToStop();
    EXPECT_EQ(pc(), at("after_inner")) << "over the JSR: the next line, inner run whole";
    session->debugging.requestStep(Debugger::StepKind::Out, true);
    runToStop();
    EXPECT_EQ(pc(), at("after_outer"));
}

// The stack the NMI interrupted: the handler, the routine it stopped, and
// the routine that called that one; kept right after a step back.
TEST_F(Stepping, InsideTheNmiHandlerTheStackShowsTheInterruptedRoutineAndItsCaller) {
    session->parseCommand("rewindbuf 10");
    for (int i = 0; i < 3; ++i) session->stepFrame();
    runTo("nmi");
    session->parseCommand("step");
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::vector<uint16_t> chain = session->debugging.callers();
        ASSERT_EQ(chain.size(), 3u);
        EXPECT_EQ(chain[0], at("nmi_return"));
        EXPECT_GE(chain[1], at("wait_loop")) << "the wait the NMI stopped";
        EXPECT_LT(chain[1], at("outer"));
        EXPECT_EQ(chain[2], at("main")) << "main's jsr wait_frame";
        const auto& frames = debugger().callStack().frames;
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].kind, Debugger::CallFrame::Kind::Call);
        EXPECT_EQ(frames[0].entry, at("wait_frame"));
        EXPECT_EQ(frames[1].kind, Debugger::CallFrame::Kind::Nmi);
        EXPECT_EQ(frames[1].entry, at("nmi"));
    };
    check("stopped in the handler");
    run("save 1");
    run("whowrote $00");  // searches of the past put the stack back with the machine
    check("after whowrote");
    session->parseCommand("step");  // rti: the handler's frame ends
    EXPECT_EQ(session->debugging.callers().size(), 2u);
    ASSERT_TRUE(session->stepBack());
    check("after a step back into the handler");
    runTo("after_outer");
    run("load 1");
    check("after loading the state saved in the handler");
}

// outer pushes two bytes that read as a return address into main: a stack
// guessed from the stack page would show a call that never happened.
TEST_F(Stepping, TheCallersAreTheCallsThatRanNotDataOnTheStack) {
    runTo("inner");
    EXPECT_EQ(session->debugging.callers(), (std::vector<uint16_t>{at("inner"), at("call_inner"), at("after_wait")}));
    const std::vector<Debugger::CallFrame>& frames = debugger().callStack().frames;
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].entry, at("outer"));
    EXPECT_EQ(frames[1].entry, at("inner"));
}

TEST_F(Stepping, StepBackByLineFromAfterACallLandsOnTheCallsLine) {
    session->parseCommand("rewindbuf 10");
    for (int i = 0; i < 3; ++i) session->stepFrame();
    runTo("after_outer");
    ASSERT_TRUE(session->stepBackLine());
    EXPECT_EQ(pc(), at("after_wait")) << "the line of jsr outer, not the RTS that ran last";
    runTo("after_outer");
    ASSERT_TRUE(session->stepBack());
    EXPECT_EQ(pc(), at("outer_return")) << "by instruction: the RTS";
    const Log said = run("stepback");
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0].first.rfind("PC=" + hex4(at("outer_return") - 1), 0), 0u) << "the console's stepback shows where";
}

// No limit: 200 breakpoints, on 200 instructions that run once, each stops.
TEST_F(Stepping, TwoHundredBreakpointsAllStop) {
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(run("break " + std::to_string(at("sled") + i)), Log{yellow("Breakpoint at 0x" + hex4(at("sled") + i))});
    for (int i = 0; i < 200; ++i) {
        session->stepFrame();
        ASSERT_EQ(pc(), at("sled") + i) << "breakpoint " << i;
        ASSERT_EQ(debugger().lastStop().reason, Debugger::Stop::Breakpoint);
    }
}

// after_inner runs three times a frame, with Y at 3, 2 and 1.
TEST_F(Stepping, BreakpointsOnOneAddressEachKeepTheirConditionAndCount) {
    debugger().replaceGroup("source calls.s", {editorBreakpoint("after_inner", "Y == 2")});
    debugger().replaceGroup("function", {editorBreakpoint("after_inner", "", Debugger::HitRule{Debugger::HitRule::Every, 3})});
    std::vector<int> ys;
    for (int i = 0; i < 4; ++i) {
        runToStop();
        ASSERT_EQ(pc(), at("after_inner"));
        ys.push_back(session->machine.cpu.Y);
    }
    EXPECT_EQ(ys, (std::vector<int>{2, 1, 2, 1})) << "the condition at every second pass, % 3 at the third, sixth";
    EXPECT_EQ(debugger().all().size(), 2u);
}

// A step that ends before a breakpoint's instruction is an arrival there:
// going on passes it once, and it was counted.
TEST_F(Stepping, EveryThirdHitCountsTheArrivalOfAStep) {
    runTo("call_inner");  // Y = 3
    debugger().replaceGroup("source calls.s",
                            {editorBreakpoint("after_inner", "", Debugger::HitRule{Debugger::HitRule::Every, 3})});
    run("stepover");
    ASSERT_EQ(pc(), at("after_inner"));
    EXPECT_EQ(debugger().all().back().hitCount, 1u);
    runToStop();
    EXPECT_EQ(pc(), at("after_inner"));
    EXPECT_EQ(session->machine.cpu.Y, 1) << "the third pass of this frame, not the first of the next";
    EXPECT_EQ(debugger().all().back().hitCount, 3u);
}

TEST_F(Stepping, AHitCountSurvivesTheSameBreakpointsSentAgain) {
    const Debugger::HitRule fourth{Debugger::HitRule::Exactly, 4};
    debugger().replaceGroup("source calls.s", {editorBreakpoint("after_inner", "", fourth)});
    debugger().addBreakpoint(at("after_wait"));  // the console's, once a frame
    runToStop();
    ASSERT_EQ(pc(), at("after_wait"));
    for (int sent = 0; sent < 2; ++sent) {
        // As VS Code does when any breakpoint of the file changes.
        debugger().replaceGroup("source calls.s", {editorBreakpoint("after_inner", "", fourth)});
        runToStop();
        if (pc() == at("after_inner")) break;
        ASSERT_EQ(pc(), at("after_wait"));
    }
    EXPECT_EQ(pc(), at("after_inner")) << "the fourth hit: the first pass of the second frame";
    EXPECT_EQ(session->machine.cpu.Y, 3);
    for (const Debugger::Breakpoint& b : debugger().all())
        EXPECT_EQ(b.hitCount, b.first == at("after_inner") ? 4u : 2u) << hex4(b.first);
    // A changed one starts counting again.
    debugger().replaceGroup("source calls.s", {editorBreakpoint("after_inner", "Y != 0", fourth)});
    EXPECT_EQ(debugger().all().back().hitCount, 0u);
}

TEST_F(Stepping, TheCycleCountGoesOnPast32Bits) {
    runTo("main");
    session->machine.cpu.cycles = static_cast<int32_t>(0xFFFFF000u);
    session->parseCommand("step");
    const uint64_t before = session->machine.cycleCount();
    EXPECT_EQ(before, 0xFFFFF000u + 6) << "jsr wait_frame";
    session->stepFrame();  // to the next stop: the frame's end
    session->stepFrame();
    const uint64_t after = session->machine.cycleCount();
    EXPECT_GT(after, uint64_t{1} << 32);
    EXPECT_EQ(static_cast<uint32_t>(after), static_cast<uint32_t>(session->machine.cpu.cycles));
    const Log regs = run("regs");
    ASSERT_GE(regs.size(), 2u);
    EXPECT_EQ(regs[1].first.rfind("CYC=" + std::to_string(after) + " ", 0), 0u) << regs[1].first;
}

TEST_F(Stepping, TheDebuggersNumbersMeanTheSameAddressesEverywhere) {
    EXPECT_EQ(run("watch $10"), Log{yellow("Watchpoint (w) at 0x0010")});
    EXPECT_EQ(run("watch 16"), Log{yellow("Watchpoint (w) at 0x0010")});
    EXPECT_EQ(run("break $C4A1"), Log{yellow("Breakpoint at 0xC4A1")});
    EXPECT_EQ(run("break 0xC4A1 if A == $10"), Log{yellow("Breakpoint at 0xC4A1 if A == $10")});
    const std::string both = "010 has a leading 0 (octal 8, decimal 10): write it without the 0, or in hexadecimal";
    EXPECT_EQ(run("watch 010"), Log{red("Invalid address for watch: " + both)});
    EXPECT_EQ(run("break 010"), Log{red("Invalid address for break: " + both)});
    EXPECT_EQ(run("break 0x10 if A == 010"),
              Log{red("Invalid condition: Invalid condition at 6: " + both)});
    std::string problem;
    EXPECT_FALSE(Program::parseHitRule("== 010", problem));
    EXPECT_EQ(Program::parseHitRule("% $10", problem)->count, 16u);
}

}  // namespace
