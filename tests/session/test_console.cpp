/*
 * Types lines into a session's command console and checks the messages, their colors and the state
 * each line leaves. The fixture loads a tiny program and resets the CPU. Its run() clears the log,
 * passes one line to parseCommand and returns what was shown, so each call can be compared on its
 * own. Number parsing, memory access, help, reset and power, quitting, loading a cartridge and
 * cheats are covered, Game Genie codes included. Session state carries over from one line to the
 * next within a test, and several tests build on that.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "RomImage.h"
#include "session/Session.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

// A 32 KB NROM program: LDA #$01; STA $10; then JMP to itself. Reset at
// `start`, the other vectors at the loop; every other byte is NOP ($EA).
RomImage::Layout program(uint16_t start) {
    // The start must be $8000 or above and leave room for seven bytes below the vectors at $FFFA.
    // The JMP operand depends on the start, so it is patched in after the copy: for $8000 the loop
    // is at $8004, and bytes 5 and 6 become 04 80, low byte first.
    RomImage::Layout layout;
    layout.prg.assign(0x8000, 0xEA);
    const size_t at = start - 0x8000u;
    const uint8_t code[] = {0xA9, 0x01, 0x85, 0x10, 0x4C, 0, 0};
    std::memcpy(&layout.prg[at], code, sizeof code);
    const uint16_t loop = static_cast<uint16_t>(start + 4);
    layout.prg[at + 5] = static_cast<uint8_t>(loop);
    layout.prg[at + 6] = static_cast<uint8_t>(loop >> 8);
    // Steps through NMI at $FFFA, reset at $FFFC and IRQ at $FFFE, of which reset alone points to
    // the start.
    for (size_t vector = 0x7FFA; vector < 0x8000; vector += 2) {
        const uint16_t target = vector == 0x7FFC ? start : loop;
        layout.prg[vector] = static_cast<uint8_t>(target);
        layout.prg[vector + 1] = static_cast<uint8_t>(target >> 8);
    }
    return layout;
}

class Console : public ::testing::Test {
protected:
    // The CPU is reset after the cartridge is in, so that it takes its start address from this
    // program's vector. The hook comes last to keep setup messages out of the log.
    void SetUp() override {
        session->connectCart(rom.cart());
        ASSERT_NE(session->machine.cart, nullptr);
        session->machine.cpu.powerOn();
        session->machine.cpu.reset();
        session->messages.list.clear();
        session->messages.onMessage = [this](const Message& m) { shown.emplace_back(m.text, m.color); };
    }

    // Runs one line and returns the messages it produced.
    Log run(const std::string& line) {
        // Emptying the log first keeps the messages of earlier lines out of the result. The caller
        // gets a copy, which later runs do not change.
        shown.clear();
        session->parseCommand(line);
        return shown;
    }

    RomImage rom{program(0x8000)};
    std::unique_ptr<Session> session = std::make_unique<Session>();
    Log shown;
};

// In the lines tested here yellow marks results and usage, red marks refused input, and green
// marks a cartridge loaded.
Shown yellow(const std::string& text) { return {text, colorYellow}; }
Shown red(const std::string& text) { return {text, colorRed}; }
Shown green(const std::string& text) { return {text, colorGreen}; }

// The defaults equal the speed and volume the test sets before each line, so a row that names
// neither states that the line changed neither. They have to be changed together with those
// assignments.
struct LineCase {
    const char* line;
    Log expected;
    double speed = 1.0;   // speed and volume after the line
    double volume = 0.5;
};

// Numbers are read up to the first character that does not fit: "08" is octal 0 followed by a
// stray 8, and "0x10zz" is 0x10. Addresses then lose their high bits, so 0x10800 becomes 0x0800, a
// mirror of address 0. Beyond 32 bits a number is refused and not cut. For speed, 1e-400
// underflows to zero and is refused, whereas 0e-400 is a true zero and 1e-310 is still
// representable, so both are taken. Most commands given the wrong number of words stay silent, but
// randomize shows its usage.
TEST_F(Console, LinesGiveTheirMessagesAndLeaveSettingsAsStated) {
    const LineCase cases[] = {
        // Addresses: decimal, hex, octal, cut to 16 bits, signs modulo 2^32.
        {"getmem 2000", {yellow("Memory at 0x07D0 = 0x3F")}},
        {"getmem 0x7d0", {yellow("Memory at 0x07D0 = 0x3F")}},
        {"getmem 0X7D0", {yellow("Memory at 0x07D0 = 0x3F")}},
        {"getmem 010", {yellow("Memory at 0x0008 = 0x11")}},
        {"getmem 08", {yellow("Memory at 0x0000 = 0x22")}},
        {"getmem 0x10800", {yellow("Memory at 0x0800 = 0x22")}},
        {"getmem 0x12345", {yellow("Memory at 0x2345 = 0x00")}},
        {"getmem 0x10zz", {yellow("Memory at 0x0010 = 0x33")}},
        {"getmem +16", {yellow("Memory at 0x0010 = 0x33")}},
        {"getmem -1", {yellow("Memory at 0xFFFF = 0x80")}},
        {"getmem -0x10", {yellow("Memory at 0xFFF0 = 0xEA")}},
        {"getmem 4294967295", {yellow("Memory at 0xFFFF = 0x80")}},
        {"getmem -4294967295", {yellow("Memory at 0x0001 = 0x00")}},
        {"getmem 4294967296", {red("Invalid address for getmem")}},
        {"getmem -4294967296", {red("Invalid address for getmem")}},
        {"getmem 0x100000010", {red("Invalid address for getmem")}},
        {"getmem 99999999999999999999999", {red("Invalid address for getmem")}},
        {"getmem zz", {red("Invalid address for getmem")}},
        {"getmem -", {red("Invalid address for getmem")}},
        {"getmem", {}},
        {"getmem 1 2", {}},
        {"setmem 0x10", {}},
        {"setmem 0x10 zz", {red("Invalid address or value for setmem")}},
        {"setmem zz 1", {red("Invalid address or value for setmem")}},
        // Speed and volume: floating point, only finite numbers.
        {"speed 0.05", {yellow("Emulation speed: 0.050000x")}, 0.05},
        {"speed 100", {yellow("Emulation speed: 100.000000x")}, 100.0},
        {"speed 0x1.8p1", {yellow("Emulation speed: 3.000000x")}, 3.0},
        {"speed 2.5x", {yellow("Emulation speed: 2.500000x")}, 2.5},
        {"speed 1e-400", {red("Invalid speed: 1e-400")}},
        {"speed -1e-400", {red("Invalid speed: -1e-400")}},
        {"speed 0e-400", {yellow("Emulation speed: 0.000000x")}, 0.0},
        {"speed 1e-310", {yellow("Emulation speed: 0.000000x")}, 1e-310},
        {"speed abc", {red("Invalid speed: abc")}},
        {"speed 1e999", {red("Invalid speed: 1e999")}},
        {"speed -1e999", {red("Invalid speed: -1e999")}},
        {"speed nan", {red("Invalid speed: nan")}},
        {"speed -1", {red("Invalid speed: -1")}},
        {"speed -0", {red("Invalid speed: -0")}},
        {"speed inf", {red("Invalid speed: inf")}},
        {"speed", {}},
        {"speed 1 2", {}},
        {"volume 0.25", {yellow("Volume: 0.250000")}, 1.0, 0.25},
        {"volume -3", {yellow("Volume: 0.000000")}, 1.0, 0.0},
        {"volume x", {red("Invalid volume: x")}},
        {"volume nan", {red("Invalid volume: nan")}},
        {"volume 1e-400", {red("Invalid volume: 1e-400")}},
        {"volume", {}},
        // Randomize: usage for wrong counts, signed 32-bit counts.
        {"randomize", {yellow("Usage: randomize <bytes>")}},
        {"randomize 1 2", {yellow("Usage: randomize <bytes>")}},
        {"randomize abc", {red("Invalid number for randomize")}},
        {"randomize 2147483648", {red("Invalid number for randomize")}},
        {"randomize -2147483649", {red("Invalid number for randomize")}},
        {"randomize -5", {yellow("Randomized!"), yellow("Randomized memory: -5 bytes")}},
        {"randomize 0", {yellow("Randomized!"), yellow("Randomized memory: 0 bytes")}},
        // Words are matched exactly; the help's "poweron" runs the power command.
        {"RESET", {red("Unknown command: RESET")}},
        {"poweron", {}},
        {"bogus 1 2", {red("Unknown command: bogus")}},
        {"", {}},
        {" \t  ", {}},
        {"  pause   now ", {yellow("Emulation paused.")}},
        // Cheat syntax errors and wrong counts.
        {"cheat 1 zz", {red("Invalid address or value for cheat")}},
        {"cheat zz 1", {red("Invalid address or value for cheat")}},
        {"cheat 1", {}},
        {"rmcheat zz", {red("Invalid address for rmcheat")}},
        {"rmcheat", {}},
        {"cheats extra", {}},
        {"ggcheat", {}},
        {"ggcheat SXIOPO SXIOPO", {}},
        {"ggcheat SXIOP", {red("Invalid Game Genie code: SXIOP")}},
        {"ggcheat SXIOPOA", {red("Invalid Game Genie code: SXIOPOA")}},
        {"ggcheat SXIOPOAAA", {red("Invalid Game Genie code: SXIOPOAAA")}},
        {"ggcheat SXIOPB", {red("Invalid Game Genie code: SXIOPB")}},
    };
    // The state is set anew for each row, so rows can be added or moved freely. Paused must be
    // false because the pause command toggles, and its row expects the text for pausing.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        session->settings.speed = 1.0;
        session->settings.volume = 0.5;
        session->settings.paused = false;
        std::memset(session->machine.bus.ram, 0, sizeof session->machine.bus.ram);
        // Four different bytes let the value in a getmem message show which address was read:
        // "010" must find the 0x11 at address 8, and "08" the 0x22 at address 0.
        session->machine.bus.ram[0x000] = 0x22;
        session->machine.bus.ram[0x008] = 0x11;
        session->machine.bus.ram[0x010] = 0x33;
        session->machine.bus.ram[0x7D0] = 0x3F;
        // No row may change RAM. The setmem rows are all malformed, and the randomize rows that
        // parse have counts of 0 and -5, which write nothing.
        uint8_t before[2048];
        std::memcpy(before, session->machine.bus.ram, sizeof before);

        EXPECT_EQ(run(c.line), c.expected);
        // Compared exactly, which says more than the message does: 1e-310 prints as 0.000000, yet
        // the stored speed must not be zero.
        EXPECT_EQ(session->settings.speed, c.speed);
        EXPECT_EQ(session->settings.volume, c.volume);
        EXPECT_EQ(std::memcmp(before, session->machine.bus.ram, sizeof before), 0) << "RAM changed";
        // Rows with a malformed cheat or code must leave no entry behind, since the table is not
        // cleared between rows.
        EXPECT_TRUE(session->machine.bus.cheatTable().empty());
    }
}

// Values are cut to 8 bits: 300 is 0x12C, which stores 0x2C, and -1 stores 0xFF. The addresses go
// through the same mirroring as the CPU's, so $1811 reaches RAM at 0x011.
TEST_F(Console, SetmemWritesTheLowBitsOnlyWhenBothNumbersParse) {
    EXPECT_EQ(run("setmem 0x10 300"), Log{yellow("Memory at 0x0010 set to 0x2C")});
    EXPECT_EQ(session->machine.bus.ram[0x10], 0x2C);

    // A mirror of RAM, written through the bus.
    EXPECT_EQ(run("setmem 0x1811 -1"), Log{yellow("Memory at 0x1811 set to 0xFF")});
    EXPECT_EQ(session->machine.bus.ram[0x11], 0xFF);

    EXPECT_EQ(run("setmem 0x10 0x1zz"), Log{yellow("Memory at 0x0010 set to 0x01")});
    // One past the 32-bit range is refused. Had it been cut to its low bits it would have stored
    // 0, so the 0x01 left from the line before shows that nothing was written.
    run("setmem 0x10 4294967296");
    EXPECT_EQ(session->machine.bus.ram[0x10], 0x01);
}

// getmem reads through the bus as the CPU would, so looking at a PPU register can change the
// machine. Reading $2002 returns the vertical blank flag in bit 7 and clears it.
TEST_F(Console, GetmemHasTheSideEffectsOfTheRead) {
    session->machine.ppu.status = 0x80;  // in vertical blank
    const Log log = run("getmem 0x2002");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first.substr(0, 18), "Memory at 0x2002 =");
    // Just the high digit of the value is compared, which holds the flag; the low digit is left
    // open.
    EXPECT_EQ(log[0].first.substr(19, 3), "0x8") << "the read saw the flag";
    EXPECT_EQ(session->machine.ppu.status & 0x80, 0) << "the read cleared the flag";
}

// The fourteen lines of the help as they always were, then the lines of the
// commands added since, in the same style.
TEST_F(Console, HelpListsItsFourteenLinesThenTheNewerCommands) {
    // Both the wording and the order are fixed here, so a command added to the help needs its line
    // at the same place in this list.
    const std::vector<std::string> expected = {
        "available commands:",
        "reset - reset the rom",
        "poweron - power cycle the emulator",
        "pause - toggle pause/unpause",
        "quit/exit - quit the emulator",
        "speed <speed> - set emulation speed",
        "volume <volume> - set emulator volume",
        "setmem <addr> <value> - set memory",
        "getmem <addr> - get memory at address",
        "loadrom <filename> - load ROM from file",
        "cheat <addr> <value> - set a cheat",
        "ggcheat <code> - set a game genie cheat",
        "cheats - list all cheats",
        "rmcheat <addr> - removes a cheat by addr",
        "save [slot] - save the state to a slot (0-9)",
        "load [slot] - load the state from a slot",
        "slot <slot> - select the save slot",
        "rewind <frames> - go back in time",
        "rewindbuf <seconds> - keep this much to rewind (0-600)",
        "runahead <frames> - show frames ahead to hide input lag (0-4)",
        "break <addr> [if <cond>] - pause before the instruction at addr",
        "watch <addr> [r|w|rw] - pause after a read or write",
        "rmbreak <addr> - remove a breakpoint",
        "disable <addr> - keep a breakpoint but pause nothing there",
        "enable <addr> - let a disabled breakpoint pause again",
        "rmwatch <addr> - remove a watchpoint",
        "breaks - list breakpoints and watchpoints",
        "step [n] - run n instructions and pause",
        "stepover - step over a JSR",
        "stepout - run to the return from this routine",
        "stepback - go back one instruction",
        "regs - show the CPU registers",
        "disasm [addr] [n] - disassemble n lines",
        "dump <addr> [len] - show memory in hex",
        "whowrote <addr> - find the last write to addr",
        "goto - go back to just after that write",
        "view <name> - show nametables, patterns, palettes, sprites or off",
        "plot <addr> - graph a byte over the rewind history",
        "detect [names on|off] - hardware-misuse detectors",
        "findings - list what the detectors found",
        "profile [frames] - CPU cycles by routine over the history",
        "when [first] <cond> - find when cond last (first) became true",
        "timeline [n] - the register writes and budget of a frame",
        "pixel <x> <y> - what drew a pixel of the picture, and who wrote it",
    };
    const Log log = run("help");
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].first, expected[i]);
        EXPECT_EQ(log[i].second, colorYellow) << log[i].first;
    }
    // Words after "help" are ignored. The earlier log is a copy and is not emptied by this second
    // run.
    EXPECT_EQ(run("help me"), log);
}

// The console's reset and power commands act on the CPU alone, unlike the machine's own power
// cycle: RAM and the PPU control register keep their values through both. A reset takes 3 off the
// stack pointer, 0x80 to 0x7D, and keeps A, while power sets the pointer to 0xFD and clears A.
TEST_F(Console, ResetAndPowerTouchOnlyTheCpu) {
    session->machine.bus.ram[0x123] = 0x5A;
    session->machine.cpu.PC = 0x1234;
    session->machine.cpu.SP = 0x80;
    session->machine.cpu.A = 7;
    session->machine.cpu.jammed = true;
    session->machine.ppu.ctrl = 0x90;

    EXPECT_EQ(run("reset"), Log{});
    EXPECT_EQ(session->machine.cpu.PC, 0x8000);
    EXPECT_EQ(session->machine.cpu.SP, 0x7D);
    EXPECT_EQ(session->machine.cpu.A, 7);
    EXPECT_FALSE(session->machine.cpu.jammed);

    // The reset above has already freed the CPU, so it is jammed again to show that power frees it
    // too.
    session->machine.cpu.jammed = true;
    EXPECT_EQ(run("power on"), Log{});
    EXPECT_EQ(session->machine.cpu.PC, 0x8000);
    EXPECT_EQ(session->machine.cpu.SP, 0xFD);
    EXPECT_EQ(session->machine.cpu.A, 0);
    EXPECT_FALSE(session->machine.cpu.jammed);

    // Checked once at the end, which covers both commands, as nothing in between writes these
    // values back.
    EXPECT_EQ(session->machine.bus.ram[0x123], 0x5A);
    EXPECT_EQ(session->machine.ppu.ctrl, 0x90);
}

// The commands just raise a flag and return, leaving it to the caller to end the run. The flag is
// lowered before each line, or the second would pass on the first one's result. A further word is
// ignored.
TEST_F(Console, QuitAndExitAskToEndTheRun) {
    for (const char* line : {"quit", "exit now"}) {
        SCOPED_TRACE(line);
        session->quitRequested = false;
        EXPECT_EQ(run(line), Log{});
        EXPECT_TRUE(session->quitRequested);
    }
}

// A failed load must change nothing: the cartridge object, the bus's pointer to it, the program
// counter and the mapped bytes all stay. The path is rebuilt from the typed words with single
// spaces, which is why the expected message shows fewer spaces than the line.
TEST_F(Console, LoadromOfABadPathKeepsTheRunningCartridge) {
    Cart* running = session->machine.cart.get();
    const uint16_t pc = session->machine.cpu.PC;
    const std::string path = "/nonexistent/quilmox no such.nes";
    EXPECT_EQ(run("loadrom /nonexistent/quilmox   no  such.nes"),
              Log{red(Session::statusMessage(FileNotFound, path))});
    EXPECT_EQ(session->machine.cart.get(), running);
    EXPECT_EQ(session->machine.bus.cart, running);
    EXPECT_EQ(session->machine.cpu.PC, pc);
    EXPECT_EQ(session->machine.bus.read(0xFFFD), 0x80);

    // This file exists and can be opened, but its four bytes are no cartridge image, so the load
    // fails at a later point than for the missing path.
    RomImage garbage(std::vector<uint8_t>{'N', 'O', 'P', 'E'});
    const Log log = run("loadrom " + garbage.path());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].second, colorRed);
    EXPECT_EQ(session->machine.cart.get(), running);

    // Without a path the command does nothing and says nothing.
    EXPECT_EQ(run("loadrom"), Log{});
    EXPECT_EQ(session->machine.cart.get(), running);
}

// The second program starts at $9000, so the high byte of its reset vector, 0x90 against 0x80,
// tells which image is mapped.
TEST_F(Console, LoadromOfAGoodImageReplacesTheCartridgeWithoutReset) {
    RomImage other(program(0x9000));
    // Runs of spaces in the typed path become single spaces.
    const std::string spaced = "/tmp/quilmox console " + std::to_string(getpid()) + ".nes";
    // A hard link gives the image a second name with a space in it without copying the file. The
    // process number in the name keeps test processes running at the same time apart.
    ASSERT_EQ(link(other.path().c_str(), spaced.c_str()), 0);
    // A tab separates words just as spaces do, so this line must lead to the name with single
    // spaces.
    const std::string typed = "/tmp/quilmox   console\t" + std::to_string(getpid()) + ".nes";

    // The loop address is the reset target of neither program, so a reset hidden in the load would
    // show as $8000 or $9000.
    session->machine.cpu.PC = 0x8004;
    const int32_t cycles = session->machine.cpu.cycles;
    const Log log = run("loadrom " + typed);
    // The name is needed only during the load; the checks below work on the cartridge in memory.
    unlink(spaced.c_str());

    EXPECT_EQ(log, Log{green("ROM loaded: " + spaced)});
    EXPECT_EQ(session->machine.cart->path, spaced);
    // The bus has a pointer of its own to the cartridge, which must follow the replacement or
    // reads would go to the old one.
    EXPECT_EQ(session->machine.bus.cart, session->machine.cart.get());
    EXPECT_EQ(session->machine.bus.read(0xFFFD), 0x90) << "the new image is mapped in";
    EXPECT_EQ(session->machine.cpu.PC, 0x8004) << "no reset after loading";
    EXPECT_EQ(session->machine.cpu.cycles, cycles);

    // Only an explicit reset sends the CPU through the new image's vector.
    run("reset");
    EXPECT_EQ(session->machine.cpu.PC, 0x9000);
}

// Cheats are kept by address, so a second one for 0x10 replaces the first, and its value 0x107 is
// cut to 0x07. Reads take the long way as long as the table holds an entry, and go back to the
// short one when the last is removed.
TEST_F(Console, CheatsAreAddedListedAndRemoved) {
    EXPECT_EQ(run("cheat 0x10 5"), Log{yellow("Cheat at 0x0010 set to 0x05")});
    EXPECT_TRUE(session->machine.bus.readsTakeLongWay());
    EXPECT_EQ(run("cheat 0x10 0x107"), Log{yellow("Cheat at 0x0010 set to 0x07")});
    EXPECT_EQ(run("cheats"), Log{yellow("0x0010 = 0x07")});

    // Writes pass the cheat and reach RAM; reads see the cheat.
    run("setmem 0x10 0x33");
    EXPECT_EQ(session->machine.bus.ram[0x10], 0x33);
    EXPECT_EQ(run("getmem 0x10"), Log{yellow("Memory at 0x0010 = 0x07")});

    EXPECT_EQ(run("cheat 0x12345 1"), Log{yellow("Cheat at 0x2345 set to 0x01")});
    EXPECT_EQ(run("rmcheat 0x2345"), Log{yellow("removed cheat at 0x2345")});
    EXPECT_TRUE(session->machine.bus.readsTakeLongWay()) << "one cheat is left";

    EXPECT_EQ(run("rmcheat 16"), Log{yellow("removed cheat at 0x0010")});
    EXPECT_FALSE(session->machine.bus.readsTakeLongWay());
    EXPECT_TRUE(session->machine.bus.cheatTable().empty());
    // The 0x33 written while the cheat was active appears now, as the cheat covered the reads and
    // never touched the byte in RAM.
    EXPECT_EQ(run("getmem 0x10"), Log{yellow("Memory at 0x0010 = 0x33")});
    EXPECT_EQ(run("cheats"), Log{});

    // Removing from an empty table is still reported and changes nothing.
    EXPECT_EQ(run("rmcheat 0x10"), Log{yellow("removed cheat at 0x0010")});
    EXPECT_FALSE(session->machine.bus.readsTakeLongWay());
}

// A cheated address is answered from the table without the read reaching the PPU, so the
// register's flag is not cleared. Once the cheat is removed, the same read clears it again.
TEST_F(Console, CheatOnStatusRegisterSuppressesTheReadSideEffect) {
    session->machine.ppu.status = 0x80;
    run("cheat 0x2002 0x12");
    EXPECT_EQ(run("getmem 0x2002"), Log{yellow("Memory at 0x2002 = 0x12")});
    EXPECT_EQ(session->machine.ppu.status & 0x80, 0x80) << "vertical blank must survive a cheated read";

    run("rmcheat 0x2002");
    run("getmem 0x2002");
    EXPECT_EQ(session->machine.ppu.status & 0x80, 0) << "without the cheat the read clears it";
}

TEST_F(Console, CheatOnAnOperandChangesWhatTheProgramStores) {
    // The program at $8000 is LDA #$01; STA $10: the cheat replaces the
    // immediate operand the CPU fetches.
    run("cheat 0x8001 0x42");
    // LDA and STA are done within these clocks; whatever is left runs the JMP, which stores
    // nothing. The program alone would store 0x01, so 0x42 shows that instruction fetches see
    // cheats as well as data reads do.
    for (int i = 0; i < 3; ++i) session->machine.cpu.clock();
    EXPECT_EQ(session->machine.bus.ram[0x10], 0x42);
}

// The confirmation is compared whole, so for eight-letter codes it also pins down the compare
// byte, which has no field because the cheat table does not keep it.
struct GameGenieCase {
    const char* code;
    const char* confirmation;
    uint16_t address;
    uint8_t value;
};

// SXIOPO traced through the formulas below: the letters are D A 5 9 1 9. The address is
// $8000|1000|100|0|50|80|1|8 = $91D9, and the value is 20|80|5|8 = $AD.
TEST_F(Console, GameGenieCodesDecodeToAddressAndValue) {
    // Letters: A0 P1 Z2 L3 G4 I5 T6 Y7 E8 O9 XA UB KC SD VE NF, n0..n7 in code
    // order.
    // address = $8000 | (n3&7)<<12 | (n5&7)<<8 | (n4&8)<<8 | (n2&7)<<4
    //                 | (n1&8)<<4 | (n4&7) | (n3&8)
    // value   = (n1&7)<<4 | (n0&8)<<4 | (n0&7) | (n5&8, or n7&8 in long codes)
    // compare = (n7&7)<<4 | (n6&8)<<4 | (n6&7) | (n5&8)
    const GameGenieCase cases[] = {
        // Published: Super Mario Bros. infinite lives.
        {"SXIOPO", "Cheat at 0x91D9 set to 0xAD", 0x91D9, 0xAD},
        // G4 O9 SD SD I5 P1: address $8000|5000|100|0|50|80|5|8 = $D1DD,
        // value 10|0|4|0 = $14.
        {"GOSSIP", "Cheat at 0xD1DD set to 0x14", 0xD1DD, 0x14},
        // All nibbles $F set every bit; letters in either case.
        {"nnnnnn", "Cheat at 0xFFFF set to 0xFF", 0xFFFF, 0xFF},
        {"AAAAAA", "Cheat at 0x8000 set to 0x00", 0x8000, 0x00},
        // SXIOPO plus A0 A0: the sixth letter's high bit moves from the value
        // to the compare byte: value $A5, compare $08.
        {"SXIOPOAA", "Cheat at 0x91D9 set to 0xA5 (compare value 0x08 ignored)", 0x91D9, 0xA5},
        // A A A A A A VE NF: value (NF&8) = $08; compare (7)<<4|(8)<<4|6|0 = $F6.
        {"AAAAAAVN", "Cheat at 0x8000 set to 0x08 (compare value 0xF6 ignored)", 0x8000, 0x08},
        // Z2 E8 L3 U B  T6 G4 K C P1: n0=2 n1=8 n2=3 n3=B n4=6 n5=4 n6=C n7=1
        // address $8000|3000|400|0|30|80|6|8 = $B4BE
        // value   0|0|2|0 = $02; compare 10|80|4|0 = $94.
        {"zeLuTgkp", "Cheat at 0xB4BE set to 0x02 (compare value 0x94 ignored)", 0xB4BE, 0x02},
    };
    for (const GameGenieCase& c : cases) {
        SCOPED_TRACE(c.code);
        // Leaves each code alone in the table, so that the size check holds and begin() is the
        // entry just made.
        session->machine.clearCheats();
        EXPECT_EQ(run(std::string("ggcheat ") + c.code), Log{yellow(c.confirmation)});
        ASSERT_EQ(session->machine.bus.cheatTable().size(), 1u);
        EXPECT_EQ(session->machine.bus.cheatTable().begin()->first, c.address);
        EXPECT_EQ(session->machine.bus.cheatTable().begin()->second, c.value);
        EXPECT_TRUE(session->machine.bus.readsTakeLongWay());
        // The read goes through the bus and gives the cheat's value whatever the cartridge holds.
        // For AAAAAAVN the byte at $8000 is 0xA9, not the compare value 0xF6, and the cheat
        // applies all the same.
        EXPECT_EQ(session->machine.bus.read(c.address), c.value);
    }

    // Listed and removed like any other cheat.
    session->machine.clearCheats();
    run("ggcheat SXIOPO");
    EXPECT_EQ(run("cheats"), Log{yellow("0x91D9 = 0xAD")});
    run("rmcheat 0x91D9");
    EXPECT_FALSE(session->machine.bus.readsTakeLongWay());
}

// The position of a letter in the string is its nibble, so A is 0 and N is 15. Lower case is
// reached by adding the fixed distance between the two cases in ASCII.
TEST_F(Console, GameGenieLettersMapToNibbles) {
    const char letters[] = "APZLGITYEOXUKSVN";
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Session::gGCharToHex(letters[i]), i) << letters[i];
        EXPECT_EQ(Session::gGCharToHex(static_cast<char>(letters[i] + ('a' - 'A'))), i) << letters[i];
    }
    // Letters outside the alphabet, a digit, a space and the terminating zero must all give -1.
    // The zero matters because a search that counts the string's terminator would find it at
    // position 16. They are printed as numbers since not every one is visible.
    for (char c : {'B', 'C', 'D', 'F', 'H', 'J', 'M', 'Q', 'R', 'W', '0', ' ', '\0'}) {
        EXPECT_EQ(Session::gGCharToHex(c), -1) << static_cast<int>(c);
    }
}

}  // namespace
