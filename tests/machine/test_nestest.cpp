#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "TestRoms.h"
#include "machine/Machine.h"

namespace {

// The CPU state a reference log line records before its instruction runs.
struct State {
    unsigned pc, a, x, y, p, sp;
    long cyc;
};

bool parseLogLine(const std::string& line, State& s) {
    const size_t regs = line.find("A:");
    const size_t cyc = line.find("CYC:");
    if (regs == std::string::npos || cyc == std::string::npos) return false;
    return std::sscanf(line.c_str(), "%4x", &s.pc) == 1 &&
           std::sscanf(line.c_str() + regs, "A:%2x X:%2x Y:%2x P:%2x SP:%2x", &s.a, &s.x, &s.y, &s.p, &s.sp) == 5 &&
           std::sscanf(line.c_str() + cyc, "CYC:%ld", &s.cyc) == 1;
}

std::string describe(const CPU& cpu) {
    char text[80];
    std::snprintf(text, sizeof text, "%04X A:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%ld", cpu.PC, cpu.A, cpu.X, cpu.Y,
                  cpu.P, cpu.SP, static_cast<long>(cpu.cycles));
    return text;
}

// nestest's automatic mode starts at $C000 and runs every official and
// unofficial instruction it checks; the reference log is the state before each.
TEST(Nestest, EveryInstructionMatchesTheReferenceLog) {
    REQUIRE_TEST_ROM(rom, "other/nestest.nes");
    REQUIRE_TEST_ROM(logPath, "other/nestest.log");
    Machine machine;
    ASSERT_TRUE(machine.connectCart(new Cart(rom)));
    CPU& cpu = machine.cpu;
    Bus& bus = machine.bus;
    cpu.powerOn();
    cpu.PC = 0xC000;

    std::ifstream log(logPath);
    std::string line;
    int lineNumber = 0;
    while (std::getline(log, line)) {
        ++lineNumber;
        State want;
        ASSERT_TRUE(parseLogLine(line, want)) << "unreadable log line " << lineNumber << ": " << line;
        const bool same = cpu.PC == want.pc && cpu.A == want.a && cpu.X == want.x && cpu.Y == want.y &&
                          cpu.P == want.p && cpu.SP == want.sp && cpu.cycles == want.cyc;
        ASSERT_TRUE(same) << "first difference at log line " << lineNumber << "\n  log: " << line
                          << "\n  cpu: " << describe(cpu);
        bus.clock(cpu.clock());
        ASSERT_FALSE(cpu.isJammed()) << "jammed after log line " << lineNumber;
    }
    EXPECT_EQ(lineNumber, 8991);
    // The ROM keeps the number of the first failed check in $02 and $03.
    EXPECT_EQ(bus.ram[2], 0);
    EXPECT_EQ(bus.ram[3], 0);
}

}  // namespace
