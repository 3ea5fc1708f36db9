// Wait-loop skipping (CPU::idleSkip) is a shortcut only: cartridges run with
// it and without it must produce the same pictures, sound, memory and
// registers, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "TestRoms.h"
#include "machine/Machine.h"

namespace {

constexpr int framesToRun = 600;

// Start is held for a few frames, so that cartridges with a menu (nestest)
// run their tests instead of only waiting in it.
constexpr int startHeldFrom = 20;
constexpr int startHeldTo = 25;
constexpr uint8_t startButton = 0x08;

// A machine that counts its CPU steps: the frame is stepped here rather than
// by Machine::stepFrame so that every step can be measured.
struct CountingMachine : Machine {
    long steps = 0;        // CPU steps taken: fewer when loops are skipped
    int longestStep = 0;  // in cycles

    CountingMachine(const std::string& path, bool skip) {
        auto cart = std::make_unique<Cart>(path);
        if (connectCart(cart.get())) cart.release();
        cpu.idleSkip = skip;
        controller1.plug(Standard);
        controller2.plug(Standard);
        cpu.powerOn();
        cpu.reset();
    }

    void runFrame(int frame) {
        const bool start = frame >= startHeldFrom && frame <= startHeldTo;
        runFrameWith(start ? startButton : 0);
    }
    void runFrameWith(uint8_t buttons) {
        setPad(1, buttons);
        bool frameDone = false;
        while (!frameDone) {
            const int cycles = cpu.clock();
            longestStep = std::max(longestStep, cycles);
            ++steps;
            frameDone = bus.clock(cycles);
        }
        apu.swapBuffers();
    }
};

// Where two machines first differ after a frame, or "" when they agree.
std::string firstDifference(const CountingMachine& a, const CountingMachine& b) {
    if (std::memcmp(a.composite.buffer, b.composite.buffer, sizeof a.composite.buffer) != 0) return "picture";
    if (std::memcmp(a.apu.frontBuffer, b.apu.frontBuffer, APU::samplesPerFrame) != 0) return "sound";
    if (std::memcmp(a.bus.ram, b.bus.ram, sizeof a.bus.ram) != 0) return "RAM";
    const CPU& x = a.cpu;
    const CPU& y = b.cpu;
    if (x.A != y.A || x.X != y.X || x.Y != y.Y || x.P != y.P || x.SP != y.SP || x.PC != y.PC) return "registers";
    if (x.cycles != y.cycles) return "cycle counter";
    if (x.jammed != y.jammed) return "jam";
    return "";
}

// Each of these spends part of its frames in a loop that skipping shortens.
struct Cartridge {
    const char* path;  // under the shared test cartridges
};

void PrintTo(const Cartridge& cartridge, std::ostream* out) { *out << cartridge.path; }

class IdleSkip : public ::testing::TestWithParam<Cartridge> {};

TEST_P(IdleSkip, SameFramesSoundMemoryAndRegistersWithAndWithout) {
    REQUIRE_TEST_ROM(path, GetParam().path);
    CountingMachine skipping(path, true);
    CountingMachine plain(path, false);
    ASSERT_NE(skipping.cart, nullptr);
    for (int frame = 0; frame < framesToRun; ++frame) {
        skipping.runFrame(frame);
        plain.runFrame(frame);
        const std::string difference = firstDifference(skipping, plain);
        ASSERT_EQ(difference, "") << "frame " << frame;
    }
    // Without anything skipped the comparison would prove nothing.
    EXPECT_LT(skipping.steps, plain.steps);
    // Switched off, nothing is skipped: no step is longer than the longest
    // instruction (8 cycles, the read-modify-writes through a pointer).
    EXPECT_LE(plain.longestStep, 8);
    EXPECT_GT(skipping.longestStep, 8);
    std::printf("[          ] %s: %ld steps with skipping, %ld without\n", GetParam().path, skipping.steps,
                plain.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Cartridges, IdleSkip,
    ::testing::Values(Cartridge{"other/nestest.nes"},  // a menu waiting for NMIs, then the tests
                      Cartridge{"instr_test-v5/rom_singles/01-basics.nes"},
                      Cartridge{"spritecans-2011/spritecans.nes"},  // a sprite demo with music
                      Cartridge{"sprite_hit_tests_2005.10.05/01.basics.nes"},
                      Cartridge{"ppu_vbl_nmi/rom_singles/01-vbl_basics.nes"},
                      Cartridge{"mmc3_test_2/rom_singles/4-scanline_timing.nes"},  // scanline IRQs
                      Cartridge{"dmc_tests/status_irq.nes"},  // DMC fetches and IRQs
                      Cartridge{"cpu_interrupts_v2/rom_singles/4-irq_and_dma.nes"},
                      Cartridge{"apu_test/rom_singles/4-jitter.nes"}),  // frame IRQs
    [](const ::testing::TestParamInfo<Cartridge>& info) {
        return testNameOf(info.param.path);
    });

// The demo cartridge waits in loops that poll PPUSTATUS, for the sprite 0
// hit and for its flag to clear: those wait as idly as loops on RAM, while
// the sounds its buttons start play and the ship moves.
TEST(IdleSkipPollingStatus, DemoRunsTheSameWithAndWithout) {
    REQUIRE_DEMO(demo);
    CountingMachine skipping(demo, true);
    CountingMachine plain(demo, false);
    ASSERT_NE(skipping.cart, nullptr);
    for (int frame = 0; frame < framesToRun; ++frame) {
        // A, B, Select and Start pressed anew every eight frames, Right held between.
        const uint8_t buttons = frame % 8 < 4 ? 0x0F : 0x80;
        skipping.runFrameWith(buttons);
        plain.runFrameWith(buttons);
        const std::string difference = firstDifference(skipping, plain);
        ASSERT_EQ(difference, "") << "frame " << frame;
    }
    EXPECT_LT(skipping.steps * 2, plain.steps) << "the polling loops are run pass by pass";
}

}  // namespace
