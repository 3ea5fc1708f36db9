// The misuse detectors and the profiler observe a run and change nothing in
// it: the machine's whole state after a run with them on is the state after
// the same run without. The detectors' findings on the bench program, and
// the profile's accounting, are checked through the headless runner
// (bench.sh); here the machine level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "TestRoms.h"
#include "debug/Detectors.h"
#include "debug/Profiler.h"
#include "machine/Machine.h"
#include "session/Session.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The machine's state after `frames` frames with the pad held as given.
std::vector<uint8_t> stateAfter(const std::string& image, int frames, bool observed, uint8_t pad,
                                std::vector<Detectors::Finding>* findings = nullptr,
                                uint64_t* profiled = nullptr) {
    Machine machine;
    auto cart = std::make_unique<Cart>(image);
    EXPECT_EQ(cart->status, Ok) << image;
    machine.connectCart(cart.release());
    machine.controller1.plug(Standard);
    machine.fullReset();
    Detectors detectors(machine);
    Profiler profiler(machine);
    if (observed) {
        for (int k = 0; k < Detectors::kindCount; ++k)
            detectors.enable(static_cast<Detectors::Kind>(k), true, true);
        profiler.start();
    }
    std::vector<uint8_t> sound;
    for (int frame = 1; frame <= frames; ++frame) {
        machine.setPad(1, pad);
        const Machine::Frame f = machine.stepFrame();
        EXPECT_TRUE(f.complete);
        sound.insert(sound.end(), f.sound, f.sound + APU::samplesPerFrame);
    }
    if (findings) *findings = detectors.findings();
    if (profiled) *profiled = profiler.totalCycles();
    std::vector<uint8_t> state = machine.saveState();
    // Run instruction by instruction, the CPU skips no waiting loop and so
    // keeps no record of one (CPU::LoopPass, after the tag, version, image
    // CRC and the registers): bookkeeping that changes no result.
    constexpr size_t loopRecord = 4 + 2 + 4 + 14, loopRecordSize = 16;
    std::fill(state.begin() + loopRecord, state.begin() + loopRecord + loopRecordSize, 0);
    // So does the bus's count of changes (Bus::changes, after RAM): the slow
    // way counts the reads of RAM too, and only loop skipping compares it.
    const auto ram = std::search(state.begin(), state.end(), machine.bus.ram, machine.bus.ram + sizeof machine.bus.ram);
    EXPECT_NE(ram, state.end());
    if (ram != state.end()) std::fill(ram + sizeof machine.bus.ram, ram + sizeof machine.bus.ram + 4, 0);
    state.insert(state.end(), sound.begin(), sound.end());
    const uint32_t* picture = machine.composite.getBuffer();
    for (size_t i = 0; i < screenWidth * screenHeight; ++i) state.push_back(static_cast<uint8_t>(picture[i]));
    return state;
}

}  // namespace

TEST(Observers, LeaveTheDemosRunAsItWas) {
    const std::string demo = QUILMOX_DEMO_IMAGE;
    if (!exists(demo)) GTEST_SKIP() << "the demo cartridge was not built (cc65 missing): " << demo;
    uint64_t cycles = 0;
    EXPECT_EQ(stateAfter(demo, 200, false, 0x80), stateAfter(demo, 200, true, 0x80, nullptr, &cycles));
    EXPECT_GT(cycles, 200u * 29780u);
}

// The bench program trips every detector: the run that reports them is
// still the same run, BRK, the wrapped stack and the jam included.
TEST(Observers, LeaveARunWithFindingsAsItWas) {
    const std::string bench = QUILMOX_BENCH_PROGRAM;
    ASSERT_TRUE(exists(bench)) << bench;
    std::vector<Detectors::Finding> findings;
    EXPECT_EQ(stateAfter(bench, 20, false, 0x02), stateAfter(bench, 20, true, 0x02, &findings));
    EXPECT_EQ(findings.size(), static_cast<size_t>(Detectors::kindCount));
}

TEST(Observers, LeaveAMapperCartridgesRunAsItWas) {
    REQUIRE_TEST_ROM(rom, "mmc3_test_2/rom_singles/4-scanline_timing.nes");
    EXPECT_EQ(stateAfter(rom, 120, false, 0), stateAfter(rom, 120, true, 0));
}

// Detaching puts the fast path back: a machine whose detectors were all
// turned off again observes nothing.
TEST(Observers, TurnedOffTheyDetach) {
    Machine machine;
    Detectors detectors(machine);
    detectors.enable(Detectors::Stack, true);
    detectors.enable(Detectors::Brk, true);
    EXPECT_TRUE(machine.observed());
    detectors.enable(Detectors::Stack, false);
    EXPECT_TRUE(machine.observed());
    detectors.enable(Detectors::Brk, false);
    EXPECT_FALSE(machine.observed());
}

TEST(Observers, DetectorNamesAreReadWholeOrRefused) {
    struct Case {
        const char* list;
        size_t kinds;  // 0: refused
    };
    const Case cases[] = {{"all", Detectors::kindCount}, {"uninit", 1}, {"uninit,stack,rom-write", 3},
                          {"", 0}, {"uninit,", 0}, {"Uninit", 0}, {"stack,all", 1 + Detectors::kindCount},
                          {"vram", 0}};
    for (const Case& c : cases) {
        std::vector<Detectors::Kind> kinds;
        std::string unknown;
        const bool ok = Detectors::parseList(c.list, kinds, unknown);
        EXPECT_EQ(ok, c.kinds != 0) << c.list;
        if (ok) {
            EXPECT_EQ(kinds.size(), c.kinds) << c.list;
        }
    }
}

// The console's profile replays the history: it names the demo's routines,
// counts a frame's worth of cycles per frame replayed, and leaves the
// machine where it stood.
TEST(Observers, TheConsolesProfileReplaysTheHistoryAndLeavesTheMachine) {
    const std::string demo = QUILMOX_DEMO_IMAGE;
    if (!exists(demo)) GTEST_SKIP() << "the demo cartridge was not built (cc65 missing): " << demo;
    Session session;
    session.connectCart(new Cart(demo));
    session.setController1(Standard);
    session.program.findDebugInfo();
    session.start();
    for (int frame = 1; frame <= 120; ++frame) {
        session.machine.setPad(1, frame > 20 ? 0x80 : 0);
        session.stepFrame();
    }
    std::vector<std::string> said;
    session.messages.onMessage = [&](const Message& m) { said.push_back(m.text); };
    const std::vector<uint8_t> before = session.machine.saveState();
    session.parseCommand("profile 60");
    EXPECT_EQ(session.machine.saveState(), before);
    // The title, then a line a routine: eight of the demo's run in its main loop.
    ASSERT_EQ(said.size(), 9u);
    unsigned long long cycles = 0;
    ASSERT_EQ(std::sscanf(said[0].c_str(), "Profile of 60 frames, %llu CPU cycles:", &cycles), 1) << said[0];
    // 341 x 262 dots a frame at 3 a CPU cycle, and the NMI's entry, whose
    // 7 cycles the CPU counts without handing them to the PPU (CPU::runFrame).
    EXPECT_NEAR(static_cast<double>(cycles) / 60, 341.0 * 262 / 3 + 7, 0.5);
    EXPECT_EQ(said[1].rfind("split_band ", 0), 0u) << said[1];
    EXPECT_EQ(said[2].rfind("wait_frame ", 0), 0u) << said[2];
    const auto named = [&](const std::string& routine) {
        return std::any_of(said.begin(), said.end(), [&](const std::string& s) { return s.rfind(routine + " ", 0) == 0; });
    };
    EXPECT_TRUE(named("nmi"));
    EXPECT_TRUE(named("main"));
    EXPECT_TRUE(named("move_ship"));
}
