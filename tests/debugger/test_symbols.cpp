// The console's debugger with the program's debug information: the demo
// cartridge, built with ld65's --dbgfile. Names stand for addresses, the
// disassembly and the answers name routines and source lines, and a
// breakpoint can wait for a condition.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session/Session.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

// SetUp uses this one path twice: to connect the cartridge and, through debugInfoBeside, to find
// the debug information next to it.
const std::string demo = std::string(QUILMOX_BINARY_DIR) + "/demo/quilmox-demo.nes";

// The line of the first `sta ship_x` in move_ship, read from the source
// itself rather than from the debug information under test.
int shipStoreLine() {
    std::ifstream in(std::string(QUILMOX_SOURCE_DIR) + "/demo/demo.s");
    std::string text;
    bool inMoveShip = false;
    // Counted from 1 to match the "(demo.s:N)" form of the answers. If the source can't be opened,
    // getline fails at once and the result is -1.
    for (int line = 1; std::getline(in, text); ++line) {
        // rfind with position 0 is a prefix test, so only a .proc line starting in the first
        // column counts.
        if (text.rfind(".proc move_ship", 0) == 0) inMoveShip = true;
        if (inMoveShip && text.find("sta ship_x") != std::string::npos) return line;
    }
    return -1;
}

class Symbols : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test dereferences
        // missing debug information.
        if (!std::ifstream(Program::debugInfoBeside(demo)).good()) GTEST_FAIL() << "the demo was not built (cc65 missing: scripts/setup.sh installs it)";
        session->connectCart(new Cart(demo));
        session->setController1(Standard);
        session->program.findDebugInfo();
        ASSERT_NE(session->program.debugInfo, nullptr) << "the demo's debug information loads quietly beside it";
        session->start();
        // Installed last, so what the session says while connecting and starting never reaches
        // shown.
        session->messages.onMessage = [this](const Message& m) { shown.emplace_back(m.text, m.color); };
    }
    Log run(const std::string& line) {
        shown.clear();
        session->parseCommand(line);
        return shown;
    }
    std::string text(const Log& log) {
        std::string all;
        for (const Shown& s : log) all += s.first + "\n";
        return all;
    }
    // Runs up to n frames. A breakpoint or watchpoint leaves the machine mid-frame, and the loop
    // then ends so that the stop can be examined.
    void frames(int n, uint8_t pad) {
        for (int i = 0; i < n && !session->machine.midFrame; ++i) {
            session->machine.setPad(1, pad);
            session->stepFrame();
        }
    }
    uint16_t address(const std::string& name) {
        std::string problem;
        const std::optional<uint16_t> found = session->program.symbolAddress(name, problem);
        // ASSERT can't be used in a function that returns a value, so a failed lookup is reported
        // here and 0 is returned.
        EXPECT_TRUE(found.has_value()) << problem;
        return found.value_or(0);
    }
    std::string hex(uint16_t v) {
        char s[8];
        std::snprintf(s, sizeof s, "0x%04X", v);
        return s;
    }

    std::unique_ptr<Session> session = std::make_unique<Session>();
    Log shown;
    static constexpr uint8_t right = 0x80;  // the pad byte's Right
};

TEST_F(Symbols, NamesStandForAddressesAndTheDisassemblyNamesThem) {
    EXPECT_EQ(run("break move_ship"), (Log{{"Breakpoint at " + hex(address("move_ship")), colorYellow}}));
    EXPECT_EQ(run("watch ship_x"), (Log{{"Watchpoint (w) at 0x0004", colorYellow}}));
    EXPECT_EQ(run("break no_such_name"), (Log{{"Invalid address for break", colorRed}}));
    const std::string listing = text(run("disasm move_ship 3"));
    EXPECT_NE(listing.find("LDA pad"), std::string::npos) << listing;
    EXPECT_NE(listing.find("BEQ move_ship@not_right"), std::string::npos) << listing;
    EXPECT_NE(text(run("disasm main 4")).find("JSR move_ship"), std::string::npos);
}

TEST_F(Symbols, WhowroteAndTheRegistersNameTheRoutineAndTheSourceLine) {
    const int line = shipStoreLine();
    ASSERT_GT(line, 0);
    frames(30, right);
    const std::string answer = text(run("whowrote ship_x"));
    // The operand is expected as ship_x, not $04: symbols name the instruction's operand as well
    // as its place.
    EXPECT_NE(answer.find("written by STA ship_x at 0x"), std::string::npos) << answer;
    EXPECT_NE(answer.find(" in move_ship+"), std::string::npos) << answer;
    EXPECT_NE(answer.find("(demo.s:" + std::to_string(line) + ")"), std::string::npos) << answer;

    run("watch ship_x");
    frames(5, right);
    ASSERT_TRUE(session->machine.midFrame) << "the watchpoint stopped the run";
    const std::string registers = text(run("regs"));
    EXPECT_NE(registers.find("demo.s:"), std::string::npos) << registers;
    EXPECT_NE(registers.find(" in move_ship"), std::string::npos) << registers;
}

TEST_F(Symbols, AConditionalBreakpointStopsOnlyWhereItsConditionHolds) {
    // The store of the ship's new X, found by its line.
    const std::vector<DebugInfo::CodeAddress> at =
        session->program.debugInfo->addressesOf(session->program.debugInfo->findFile("demo.s"), static_cast<uint32_t>(shipStoreLine()));
    // One store assembled once gives one address; at[0] below relies on it.
    ASSERT_EQ(at.size(), 1u);
    const std::string where = hex(at[0].address);
    EXPECT_EQ(run("break " + where + " if A >= && 3").front().second, colorRed);
    EXPECT_EQ(run("breaks"), (Log{{"No breakpoints", colorYellow}})) << "a bad condition sets nothing";
    // The breakpoint stops before the store, so A holds the new X while [ship_x] still holds the
    // old one. From $20 in steps of 2, the eighth move has A = $30 and [ship_x] = $2E, and both
    // halves hold. One move later [ship_x] is $30 and the second half fails.
    EXPECT_EQ(run("break " + where + " if A >= 0x30 && [ship_x] < 0x30"),
              (Log{{"Breakpoint at " + where + " if A >= 0x30 && [ship_x] < 0x30", colorYellow}}));
    // 60 is only an upper limit: frames returns as soon as the condition stops the machine.
    frames(60, right);
    ASSERT_TRUE(session->machine.midFrame);
    EXPECT_EQ(session->machine.cpu.A, 0x30) << "the ship starts at $20 and moves 2 a frame";
}

TEST_F(Symbols, AMalformedOrForeignFileIsRefusedWithTheLineAtFault) {
    const std::string path = std::string(::testing::TempDir()) + "/quilmox-broken.dbg";
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"version\tmajor=2,minor=0\nspan\tid=0,seg=9,start=0,size=1\n", "line 2"},
        {"this is not a debug information file\n", "line 1"},
    };
    for (const Case& c : cases) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before loadDebugInfo reads it.
        std::ofstream(path) << c.text;
        shown.clear();
        EXPECT_FALSE(session->program.loadDebugInfo(path));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].second, colorRed);
        EXPECT_EQ(shown[0].first.rfind("Debug info refused: " + path + ": " + c.says, 0), 0u) << shown[0].first;
        // SetUp had loaded valid information, so null here means a refused file also drops the
        // symbols held before it.
        EXPECT_EQ(session->program.debugInfo, nullptr) << "the session goes on without symbols";
    }
    std::remove(path.c_str());
    // The same name resolves in the first test; without symbols it is just an invalid address.
    EXPECT_EQ(run("break ship_x"), (Log{{"Invalid address for break", colorRed}}));
}

}  // namespace
