// The console's debugger on small programs: breakpoints, watchpoints, steps,
// registers, disassembly, memory dumps, and its error messages.
#include <zlib.h>

#include <string>
#include <vector>

#include "DebugRig.h"

namespace {

// Drives a Session the way a user would and compares what it shows, text and colour, with what is
// expected. The tests on this fixture boot a small program, then send console lines through run(),
// whole frames through frame() and hotkeys through actThenPass(); each call clears the log first,
// so it returns the messages of that call alone. After that they look at the machine itself:
// registers, RAM, whether it stands inside a frame, and how many frames the history holds. The
// last test builds its own sessions and compares picture and sound with and without breakpoints
// set.
class Debugging : public DebugRig {};

// Registers as `regs` shows them, for the loop program stopped at `pc` after
// `cycles` CPU cycles, early in the first frame (the PPU runs three dots a
// cycle from line 0, dot 0; the reset's own 7 cycles are not handed to it).
// The reset leaves SP at $FD - 3.
Log registers(const std::string& pc, int a, int x, unsigned cycles, const std::string& flags) {
    char first[64], second[64];
    std::snprintf(first, sizeof first, "PC=%s A=%02X X=%02X Y=00 P=%s SP=FA", pc.c_str(), a, x, flags.c_str());
    const unsigned dots = (cycles - 7) * 3;
    std::snprintf(second, sizeof second, "CYC=%u LINE=%u DOT=%u", cycles, dots / 341, dots % 341);
    return {yellow(first), yellow(second)};
}

// Takes its first log by value and appends to that copy, so calls can be nested to build one
// expected log from several pieces.
Log concat(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Debugging, ABreakpointInALoopStopsBeforeItEveryPassAndStepsCountInstructions) {
    boot("loop");
    const std::string loop = hexAt("loop");
    // The address goes in as a decimal number and comes back in hexadecimal, so this also covers
    // the plain decimal form.
    EXPECT_EQ(run("break " + std::to_string(at("loop"))), Log{yellow("Breakpoint at 0x" + loop)});

    // reset: SEI, LDX #0, LDA #$80, STA $2000 = 10 cycles after the reset's 7.
    EXPECT_EQ(frame(), concat(concat({red("Hit breakpoint at 0x" + loop)}, registers(loop, 0x80, 0, 17, "Nv-bdIzc")),
                              {yellow(loop + "  E8        INX")}));
    // A hit pauses the session and leaves the machine inside the frame. The steps and hotkeys
    // below carry on from that point.
    EXPECT_TRUE(session->settings.paused);
    EXPECT_TRUE(session->machine.midFrame);
    EXPECT_EQ(session->timeline.history.size(), 0u) << "a frame stopped halfway is not recorded";

    // One step: INX, 2 cycles. Then STX, LDA, STA, JMP: 4 + 4 + 4 + 3.
    const std::string store = hexAt("store");
    EXPECT_EQ(run("step"),
              concat(registers(store, 0x80, 1, 19, "nv-bdIzc"), {yellow(store + "  8E 00 03  STX $0300")}));
    EXPECT_EQ(run("step 4"), concat(registers(loop, 1, 1, 34, "nv-bdIzc"), {yellow(loop + "  E8        INX")}))
        << "a step ending on a breakpoint is a step";

    // F and Escape go on past the breakpoint they stand on, and the next pass stops there again.
    Log hit = actThenPass(Action::FrameAdvance);
    ASSERT_GE(hit.size(), 2u);
    EXPECT_EQ(hit[0], red("Hit breakpoint at 0x" + loop));
    EXPECT_EQ(hit[1], registers(loop, 2, 2, 51, "nv-bdIzc")[0]);
    EXPECT_EQ(hit[2], registers(loop, 2, 2, 51, "nv-bdIzc")[1]);
    EXPECT_EQ(session->machine.cpu.X, 2);
    // The stop left the session paused, so this toggle resumes it. The resume message comes first,
    // then the pass runs into the breakpoint one loop later, with X at 3, and the session is
    // paused again.
    hit = actThenPass(Action::TogglePause);
    ASSERT_GE(hit.size(), 2u);
    EXPECT_EQ(hit[0], green("Emulation resumed."));
    EXPECT_EQ(hit[1], red("Hit breakpoint at 0x" + loop));
    EXPECT_EQ(session->machine.cpu.X, 3);
    EXPECT_TRUE(session->settings.paused);

    // Removed, the frame runs to its end and is recorded.
    EXPECT_EQ(run("rmbreak 0x" + loop), Log{yellow("Breakpoint at 0x" + loop + " removed")});
    // This finishes the frame that the very first stop interrupted. The steps and stops since then
    // all lay inside it, which is why the history holds one frame and not several.
    actThenPass(Action::FrameAdvance);
    EXPECT_FALSE(session->machine.midFrame);
    EXPECT_EQ(session->timeline.history.size(), 1u);
    EXPECT_EQ(session->machine.bus.ram[0], 1) << "the NMI came once";
}

TEST_F(Debugging, FrameAdvanceFromAStopInsideAFrameRunsToThatFramesEnd) {
    boot("loop");
    run("break 0x" + hexAt("nmi"));
    // The breakpoint is on the handler's first instruction and stops before it, so ram[0], which
    // the handler raises, is still 0.
    Log hit = frame();
    ASSERT_FALSE(hit.empty());
    EXPECT_EQ(hit[0], red("Hit breakpoint at 0x" + hexAt("nmi")));
    EXPECT_EQ(session->machine.ppu.scanline, 241) << "the NMI comes as the vertical blank starts";
    EXPECT_EQ(session->machine.bus.ram[0], 0);

    EXPECT_EQ(actThenPass(Action::FrameAdvance), Log{}) << "the rest of the frame has no NMI to stop at";
    EXPECT_FALSE(session->machine.midFrame);
    EXPECT_EQ(session->timeline.history.size(), 1u);
    EXPECT_EQ(session->machine.bus.ram[0], 1);

    // This frame stops at its own NMI before it ends, so the history stays at 1, and the handler
    // has not run a second time, so ram[0] stays at 1 too.
    hit = actThenPass(Action::FrameAdvance);
    ASSERT_FALSE(hit.empty());
    EXPECT_EQ(hit[0], red("Hit breakpoint at 0x" + hexAt("nmi"))) << "the next frame's NMI";
    EXPECT_EQ(session->timeline.history.size(), 1u);
    EXPECT_EQ(session->machine.bus.ram[0], 1);
}

// `step N` against the machine clocked by hand, one instruction at a time.
// Stopped inside a frame, the first frame back is the one under way: back to
// its start, the newest snapshot; the next goes a whole frame further.
TEST_F(Debugging, RewindFromInsideAFrameGoesBackToItsStartFirst) {
    boot("loop");
    // Three finished frames give the history three snapshots. The breakpoint is set after them, so
    // the fourth frame is the one left halfway.
    for (int i = 0; i < 3; ++i) frame();
    run("break 0x" + hexAt("nmi"));
    frame();
    ASSERT_TRUE(session->machine.midFrame);
    std::vector<uint8_t> start, before;
    // Index 0 is the newest snapshot, the start of the frame under way, and index 1 is the one a
    // frame earlier. Both are copied out now because rewinding changes the history.
    session->timeline.history.get(0, start);
    session->timeline.history.get(1, before);
    EXPECT_EQ(run("rewind 1"), Log{green("Rewound 1 frame")});
    EXPECT_FALSE(session->machine.midFrame);
    // Going back to the start of the frame under way drops no snapshot: all three frames before it
    // are still finished.
    EXPECT_EQ(session->timeline.history.size(), 3u);
    EXPECT_EQ(session->machine.saveState(), start);
    // The breakpoint outlives the rewind, so the same frame stops at the NMI again. From there,
    // two frames back means the start of this frame and then one whole frame more, which takes the
    // newest snapshot off the history.
    frame();
    ASSERT_TRUE(session->machine.midFrame);
    EXPECT_EQ(run("rewind 2"), Log{green("Rewound 2 frames")});
    EXPECT_EQ(session->timeline.history.size(), 2u);
    EXPECT_EQ(session->machine.saveState(), before);
}

// `step N` against the machine clocked by hand, one instruction at a time.
TEST_F(Debugging, StepsCountInstructionsAcrossFrameEnds) {
    boot("loop");
    // The reference has no session around it and no debugger commands. It gets the same cartridge
    // and is powered on and reset by hand, so both machines count from the same first instruction.
    Machine reference;
    reference.connectCart(new Cart(std::string(QUILMOX_DEBUG_PROGRAMS) + "/loop.nes"));
    reference.cpu.powerOn();
    reference.cpu.reset();
    // The loop below counts each cpu.clock() call as one instruction, so the reference runs with
    // idleSkip off.
    reference.cpu.idleSkip = false;

    // A frame is about 29780 cycles, some 8000 of the loop's instructions.
    for (int count : {1, 4, 12345, 7650}) {
        SCOPED_TRACE(count);
        run("step " + std::to_string(count));
        // The cycles an instruction took are passed on to the bus, which keeps the PPU in step.
        // position() compares scanline, dot and RAM as well as the registers, so a step that lost
        // cycles would show.
        for (int i = 0; i < count; ++i) reference.bus.clock(reference.cpu.clock());
        EXPECT_EQ(position(session->machine), position(reference));
    }
    EXPECT_EQ(session->timeline.history.size(), 2u) << "the frame ends stepped through are recorded";
    EXPECT_TRUE(session->machine.midFrame);
    EXPECT_TRUE(session->settings.paused);
}

TEST_F(Debugging, WatchpointsStopAfterTheAccessAndNameThemselves) {
    struct Case {
        const char* line;
        const char* added;
        std::vector<std::string> stops;  // label where each stop leaves the machine, in order
        const char* hit;
        std::vector<std::string> accesses;  // what each stop says of the access
    };
    // Without a kind, watch means writes. A watch on one kind stops once per pass, so the value
    // goes from 0x01 to 0x02. With rw both stops fall in the same pass, first the STX and then the
    // LDA, and both see 0x01.
    const Case cases[] = {
        {"watch 0x300", "Watchpoint (w) at 0x0300", {"load", "load"}, "Hit watchpoint (w) at 0x0300",
         {"0x01 written by STX $0300 at 0xC009", "0x02 written by STX $0300 at 0xC009"}},
        {"watch 0x300 r", "Watchpoint (r) at 0x0300", {"copy", "copy"}, "Hit watchpoint (r) at 0x0300",
         {"0x01 read by LDA $0300 at 0xC00C", "0x02 read by LDA $0300 at 0xC00C"}},
        {"watch 0x300 rw", "Watchpoint (rw) at 0x0300", {"load", "copy"}, "Hit watchpoint (rw) at 0x0300",
         {"0x01 written by STX $0300 at 0xC009", "0x01 read by LDA $0300 at 0xC00C"}},
        {"watch 0x301 w", "Watchpoint (w) at 0x0301", {"jump", "jump"}, "Hit watchpoint (w) at 0x0301",
         {"0x01 written by STA $0301 at 0xC00F", "0x02 written by STA $0301 at 0xC00F"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new session for each case, so that no watchpoint is left from the case before and X
        // counts from 0 again.
        session = std::make_unique<Session>();
        boot("loop");
        // The program's labels are looked up by name, and this one is added for the address after
        // the STA at copy, an absolute store of 3 bytes. It has to follow boot(), which replaces
        // the label table.
        labels["jump"] = static_cast<uint16_t>(at("copy") + 3);
        EXPECT_EQ(run(c.line), Log{yellow(c.added)});
        for (size_t i = 0; i < c.stops.size(); ++i) {
            const Log hit = i == 0 ? frame() : actThenPass(Action::FrameAdvance);
            // The five lines are the hit, the access, two lines of registers and the next
            // instruction. The checks on hit[2] and hit[4] depend on this order.
            ASSERT_EQ(hit.size(), 5u);
            EXPECT_EQ(hit[0], red(c.hit));
            EXPECT_EQ(hit[1], yellow(c.accesses[i]));
            EXPECT_EQ(session->machine.cpu.PC, at(c.stops[i])) << "after the instruction, before the next";
            EXPECT_EQ(hit[2].first.substr(0, 7), "PC=" + hexAt(c.stops[i]));
            EXPECT_EQ(hit[4].first.substr(0, 4), hexAt(c.stops[i]));
            EXPECT_TRUE(session->machine.midFrame);
        }
        // A step moves on without stopping at the watchpoint's access again.
        const Log stepped = run("step");
        // Three lines instead of five: registers and the next instruction, with no hit and no
        // access in front.
        ASSERT_EQ(stepped.size(), 3u);
        EXPECT_EQ(stepped[0].second, colorYellow);
    }

    // Nothing reads $0301: a whole frame runs.
    session = std::make_unique<Session>();
    boot("loop");
    run("watch 0x301 r");
    EXPECT_EQ(frame(), Log{});
    EXPECT_FALSE(session->machine.midFrame);
    EXPECT_FALSE(session->settings.paused);
}

TEST_F(Debugging, TablesListRemoveAndFillUp) {
    boot("loop");
    EXPECT_EQ(run("breaks"), Log{yellow("No breakpoints")});
    run("break 0xC008");
    run("watch 0x0300 rw");
    run("break 0xC008");  // again: no second entry
    run("watch 0x300 r");  // again: takes the new kinds
    // Breakpoints are listed before watchpoints. The second watch on 0x0300 replaced rw with r
    // rather than adding to it.
    EXPECT_EQ(run("breaks"), (Log{yellow("Breakpoint at 0xC008"), yellow("Watchpoint (r) at 0x0300")}));
    EXPECT_EQ(run("rmwatch 0x300"), Log{yellow("Watchpoint at 0x0300 removed")});
    EXPECT_EQ(run("rmwatch 0x300"), Log{red("No watchpoint at 0x0300")});
    EXPECT_EQ(run("rmbreak 0xC008"), Log{yellow("Breakpoint at 0xC008 removed")});
    EXPECT_EQ(run("rmbreak 0xC008"), Log{red("No breakpoint at 0xC008")});
    EXPECT_EQ(run("breaks"), Log{yellow("No breakpoints")});
    EXPECT_FALSE(session->machine.debugger.armed());
    EXPECT_EQ(session->machine.bus.accessWatcher(), nullptr) << "nothing watched: writes pay one test only";
    EXPECT_FALSE(session->machine.bus.readsTakeLongWay()) << "nothing watched: reads take the short way";

    // No limit: the 65th and the 200th are set like the first.
    for (int i = 0; i < 200; ++i) {
        // The addresses are sent in decimal, 32768 to 32967 for the breakpoints, and echoed as
        // 0x8000 to 0x80C7.
        EXPECT_EQ(run("break " + std::to_string(0x8000 + i)), Log{yellow("Breakpoint at 0x" + hex4(0x8000 + i))});
        EXPECT_EQ(run("watch " + std::to_string(0x0400 + i)), Log{yellow("Watchpoint (w) at 0x" + hex4(0x0400 + i))});
    }
    EXPECT_EQ(run("break 0x8000"), Log{yellow("Breakpoint at 0x8000")}) << "one that is set is no new one";
    EXPECT_EQ(run("watch 0x0400 rw"), Log{yellow("Watchpoint (rw) at 0x0400")});
    const Log listed = run("breaks");
    ASSERT_EQ(listed.size(), 400u);
    EXPECT_EQ(listed[199], yellow("Breakpoint at 0x80C7"));
    EXPECT_EQ(listed[200], yellow("Watchpoint (rw) at 0x0400"));
}

// A disabled breakpoint stops nothing and counts nothing, and enabled again
// it goes on with the condition and the count it had.
TEST_F(Debugging, ADisabledBreakpointKeepsItsConditionAndCount) {
    boot("loop");
    const std::string loop = hexAt("loop");
    // X is 0 when the loop is first reached, so the condition would first hold on the third pass,
    // still early in the first frame. Three frames that run to their ends therefore show that
    // disabling works and not that the condition was never met.
    run("break 0x" + loop + " if X >= 2");
    EXPECT_EQ(run("disable 0x" + loop), Log{yellow("Breakpoint at 0x" + loop + " disabled")});
    EXPECT_EQ(run("breaks"), Log{yellow("Breakpoint at 0x" + loop + " if X >= 2 (disabled)")});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(), Log{}) << "disabled: the frames run to their ends";
    EXPECT_FALSE(session->machine.midFrame);
    // The pointer is kept and read again after the enable, so enabling has to change the entry in
    // place; an entry that was removed and added again would leave b dangling and lose the count.
    const Debugger::Breakpoint* b = session->machine.debugger.consoleBreakpoint(at("loop"), false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->hitCount, 0u);
    EXPECT_FALSE(session->machine.debugger.breakpointAt(at("loop")));

    EXPECT_EQ(run("enable 0x" + loop), Log{yellow("Breakpoint at 0x" + loop + " enabled")});
    EXPECT_EQ(run("breaks"), Log{yellow("Breakpoint at 0x" + loop + " if X >= 2")});
    const Log hit = frame();
    ASSERT_FALSE(hit.empty());
    EXPECT_EQ(hit[0], red("Hit breakpoint at 0x" + loop));
    // Three frames of counting leave X at some value, so the test checks the bound and not an
    // exact number.
    EXPECT_GE(session->machine.cpu.X, 2) << "the condition was kept";
    EXPECT_EQ(b->hitCount, 1u);
    EXPECT_EQ(run("enable 0x" + loop), Log{yellow("Breakpoint at 0x" + loop + " enabled")}) << "twice is once";
}

// Reads take the long way while there are cheats or read watchpoints: the
// one flag follows both.
TEST_F(Debugging, ReadWatchpointsAndCheatsShareTheLongWay) {
    boot("loop");
    run("cheat 0x0301 0x42");
    run("watch 0x0300 r");
    // Removing the last read watchpoint must not switch the flag off while a cheat is set. The
    // clearCheats() call below tests the same rule from the other side.
    run("rmwatch 0x0300");
    EXPECT_TRUE(session->machine.bus.readsTakeLongWay()) << "the cheat still needs it";
    EXPECT_EQ(session->machine.bus.read(0x0301), 0x42);
    run("watch 0x0300 rw");
    session->machine.bus.clearCheats();
    EXPECT_TRUE(session->machine.bus.readsTakeLongWay()) << "the watchpoint still needs it";
    const Log hit = frame();
    ASSERT_FALSE(hit.empty());
    EXPECT_EQ(hit[0], red("Hit watchpoint (rw) at 0x0300"));
    // Setting the address again with w takes the read kind away, so the flag drops, while
    // accessWatcher() stays set because writes are still watched.
    run("watch 0x0300 w");
    EXPECT_FALSE(session->machine.bus.readsTakeLongWay()) << "writes alone do not need it";
    EXPECT_NE(session->machine.bus.accessWatcher(), nullptr);
}

TEST_F(Debugging, MalformedLinesSayWhatIsWrong) {
    boot("loop");
    // Each line has an allowed number of words but one bad value. The forms 1e309, 1e3 and 1.5 are
    // refused like any other word that is no whole number, and 0xC0O8 has a letter O among its
    // digits.
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"break x", "Invalid address for break"},
        {"break 0x10000", "Invalid address for break"},
        {"break -1", "Invalid address for break"},
        {"break 1e309", "Invalid address for break"},
        {"break 0x", "Invalid address for break"},
        {"watch zz w", "Invalid address for watch"},
        {"watch 0x300 x", "Invalid access for watch (r, w or rw): x"},
        {"rmbreak 0x10000", "Invalid address for rmbreak"},
        {"rmbreak 0x10", "No breakpoint at 0x0010"},
        {"disable 0x10000", "Invalid address for disable"},
        {"disable 0xC0O8", "Invalid address for disable"},
        {"disable 0x10", "No breakpoint at 0x0010"},
        {"enable 1e3", "Invalid address for enable"},
        {"enable 0x10", "No breakpoint at 0x0010"},
        {"rmwatch q", "Invalid address for rmwatch"},
        {"rmwatch 0x10", "No watchpoint at 0x0010"},
        {"step 0", "Invalid count for step (1-1000000)"},
        {"step x", "Invalid count for step (1-1000000)"},
        {"step 1000001", "Invalid count for step (1-1000000)"},
        {"step 1.5", "Invalid count for step (1-1000000)"},
        {"disasm x", "Invalid address for disasm"},
        {"disasm 0 0", "Invalid count for disasm (1-24)"},
        {"disasm 0 25", "Invalid count for disasm (1-24)"},
        {"disasm 0 1x", "Invalid count for disasm (1-24)"},
        {"dump 0x70000", "Invalid address for dump"},
        {"dump 0 0", "Invalid length for dump (1-128)"},
        {"dump 0 129", "Invalid length for dump (1-128)"},
        {"whowrote 0x300z", "Invalid address for whowrote"},
        {"goto", "No write to go to: use whowrote first"},
    };
    // The whole machine is saved before the first line and compared after the last, so a refused
    // command that ran even one instruction would be caught.
    const std::vector<uint8_t> before = session->machine.saveState();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), Log{red(c.message)});
    }
    EXPECT_EQ(session->machine.saveState(), before);
    EXPECT_FALSE(session->machine.debugger.armed());

    // A wrong number of words gives the command's usage, from its help line.
    const std::pair<const char*, const char*> usages[] = {
        {"break", "Usage: break <addr> [if <cond>]"},
        {"break 1 2", "Usage: break <addr> [if <cond>]"},
        {"break 1 if", "Usage: break <addr> [if <cond>]"},
        {"watch", "Usage: watch <addr> [r|w|rw]"},
        {"watch 0x300 w 1", "Usage: watch <addr> [r|w|rw]"},
        {"rmbreak", "Usage: rmbreak <addr>"},
        {"disable", "Usage: disable <addr>"},
        {"enable 1 2", "Usage: enable <addr>"},
        {"step 1 2", "Usage: step [n]"},
        {"disasm 0 1 2", "Usage: disasm [addr] [n]"},
        {"dump", "Usage: dump <addr> [len]"},
        {"whowrote", "Usage: whowrote <addr>"},
        {"whowrote 0x300 1", "Usage: whowrote <addr>"},
        {"goto now", "Usage: goto"},
        {"regs all", "Usage: regs"},
    };
    for (const auto& [line, usage] : usages) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line), Log{yellow(usage)});
    }
    EXPECT_EQ(session->machine.saveState(), before);
    EXPECT_FALSE(session->machine.debugger.armed());

    // This comes last because it turns the history off for the rest of the session. The address is
    // valid here, so the refusal is about the missing history and not about the argument.
    session->timeline.setRewindSeconds(0);
    EXPECT_EQ(run("whowrote 0x300"), Log{red("Rewind is off: no history to search")});
}

TEST_F(Debugging, DisassemblyShowsEveryAddressingMode) {
    boot("modes");
    // The expected text contains absolute addresses, so it holds only while the program sits at
    // $C000.
    ASSERT_EQ(at("modes"), 0xC000);
    // Branches show their target, counted from the next instruction: D0 F4 at $C00A is $C00C - 12
    // = $C000, and F0 0E at $C00C is $C00E + 14 = $C01C, where the label forward stands. LAX, DCP,
    // NOP #$56 and JAM are undocumented 6502 opcodes and are listed like the others.
    const std::vector<std::string> expected = {
        "C000  EA        NOP",         "C001  0A        ASL A",       "C002  A9 12     LDA #$12",
        "C004  A5 34     LDA $34",     "C006  B5 34     LDA $34,X",   "C008  B6 34     LDX $34,Y",
        "C00A  D0 F4     BNE $C000",   "C00C  F0 0E     BEQ $C01C",   "C00E  AD 34 12  LDA $1234",
        "C011  BD 34 12  LDA $1234,X", "C014  B9 34 12  LDA $1234,Y", "C017  6C 34 12  JMP ($1234)",
        "C01A  A1 34     LDA ($34,X)", "C01C  B1 34     LDA ($34),Y", "C01E  A7 34     LAX $34",
        "C020  DB 34 12  DCP $1234,Y", "C023  80 56     NOP #$56",    "C025  02        JAM",
    };
    EXPECT_EQ(at("forward"), 0xC01C);
    Log want;
    for (const std::string& line : expected) want.push_back(yellow(line));
    EXPECT_EQ(run("disasm 0xC000 18"), want);

    // From PC by default, eight lines.
    const Log fromPc = run("disasm");
    ASSERT_EQ(fromPc.size(), 8u);
    // The reset code sits right after the one-byte JAM at $C025 and jumps to itself.
    EXPECT_EQ(fromPc[0], yellow(hexAt("reset") + "  4C 26 C0  JMP $C026"));

    // Registers read back as ??, without being read.
    session->machine.bus.ram[0x7FF] = 0xAD;  // $1FFF: LDA absolute, its operand in the PPU's registers
    // Bit 7 of the PPU status is the vertical blank flag, which a read of $2002 clears. With it
    // set, such a read would make the saved states differ.
    session->machine.ppu.status = 0x80;
    const std::vector<uint8_t> before = session->machine.saveState();
    // The three bytes at $1FFF span $2000 and $2001, so the opcode is known and both operand bytes
    // are not. The next line starts at $1FFF + 3 = $2002, where even the opcode is unknown.
    EXPECT_EQ(run("disasm 0x1FFF 2"), (Log{yellow("1FFF  AD ?? ??  LDA $????"), yellow("2002  ??        ???")}));
    EXPECT_EQ(session->machine.saveState(), before) << "no register was read";
}

TEST_F(Debugging, DumpShowsMemoryAndNoRegisters) {
    boot("modes");
    // The 2 KB of RAM repeat up to $1FFF, so ram[0x7FC] to ram[0x7FF] appear at $1FFC to $1FFF,
    // just below the PPU's registers.
    for (int i = 0; i < 4; ++i) session->machine.bus.ram[0x7FC + i] = static_cast<uint8_t>(i + 1);
    session->machine.ppu.status = 0x80;  // in vertical blank: a read of $2002 would clear it
    const std::vector<uint8_t> before = session->machine.saveState();
    // A row holds 8 bytes, so 12 bytes make one full row and a short one at $2004.
    EXPECT_EQ(run("dump 0x1FFC 12"), (Log{yellow("1FFC  01 02 03 04 ?? ?? ?? ??"), yellow("2004  ?? ?? ?? ??")}));
    const Log apu = run("dump 0x4010 24");
    ASSERT_EQ(apu.size(), 3u);
    EXPECT_EQ(apu[0], yellow("4010  ?? ?? ?? ?? ?? ?? ?? ??"));
    EXPECT_EQ(apu[1], yellow("4018  ?? ?? ?? ?? ?? ?? ?? ??"));
    EXPECT_EQ(apu[2].first.find("??"), std::string::npos) << "$4020 on is the cartridge's";
    EXPECT_EQ(session->machine.saveState(), before) << "no register was read";
    EXPECT_EQ(session->machine.ppu.status, 0x80);

    // The vectors, then round to RAM; 64 bytes by default.
    EXPECT_EQ(run("dump 0xFFFA 8"), Log{yellow("FFFA  26 C0 26 C0 26 C0 00 00")});
    EXPECT_EQ(run("dump 0").size(), 8u);
    EXPECT_EQ(run("dump 0 128").size(), 16u);
}

// What a breakpoint that is never reached and a watchpoint on an address
// nobody touches cost: nothing the player sees or hears changes.
TEST_F(Debugging, UnreachedBreakpointsChangeNoFrame) {
    const std::string demo = std::string(QUILMOX_BINARY_DIR) + "/demo/quilmox-demo.nes";
    // Plays 240 frames in a session of its own and returns one 64-bit number per frame, with the
    // picture's checksum in the high half and the sound's in the low half. Nothing carries over
    // between the two calls, so the debugger settings are the one difference between them.
    auto output = [&](bool debugging) {
        Session c;
        c.connectCart(new Cart(demo));
        c.setController1(Standard);
        c.start();
        if (debugging) {
            c.parseCommand("break 0x8000");
            c.parseCommand("watch 0x6000 rw");
        }
        std::vector<uint64_t> frames;
        for (int f = 0; f < 240; ++f) {
            // The pad follows a fixed pattern of 50 frames: 0x81 for 20, 0x4A for 10, then nothing
            // for 20. It depends on the frame number alone, so both runs get the same input.
            c.machine.setPad(1, static_cast<uint8_t>(f % 50 < 20 ? 0x81 : f % 50 < 30 ? 0x4A : 0));
            c.stepFrame();
            const uint32_t picture = static_cast<uint32_t>(
                crc32(0L, reinterpret_cast<const Bytef*>(c.machine.composite.getBuffer()), sizeof c.machine.composite.buffer));
            const uint32_t sound = static_cast<uint32_t>(crc32(0L, c.audioOut, static_cast<uInt>(c.audioCount)));
            frames.push_back(uint64_t{picture} << 32 | sound);
        }
        // A hit would have paused the session, so this confirms that the breakpoint and the
        // watchpoint really went unreached.
        EXPECT_FALSE(c.settings.paused);
        return frames;
    };
    // Checked before output() is first called, so a missing demo ends the test with an explanation
    // instead of a comparison of two sessions without a cartridge.
    std::FILE* present = std::fopen(demo.c_str(), "rb");
    if (!present) GTEST_FAIL() << "the demo cartridge was not built (cc65 missing: scripts/setup.sh installs it): " << demo;
    std::fclose(present);
    const std::vector<uint64_t> plain = output(false);
    const std::vector<uint64_t> debugged = output(true);
    ASSERT_EQ(plain.size(), debugged.size());
    // Stops at the first frame that differs, since one difference is likely to carry on into the
    // frames after it.
    for (size_t f = 0; f < plain.size(); ++f) ASSERT_EQ(plain[f], debugged[f]) << "frame " << f;
}

}  // namespace
