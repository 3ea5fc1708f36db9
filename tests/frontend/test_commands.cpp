/*
 * Checks the commands of a Core one call at a time, with no frame loop running: the three resets,
 * memory randomizing, the CPU kill switch, frame advance, and the speed and volume steps. Each
 * test gets a fresh Core holding a two-bank cartridge whose contents reveal the selected bank.
 * Messages the Core reports are collected in a log, so a test compares both the state a command
 * leaves and the exact text and colour it shows. Tests that run several commands empty the log
 * between them, because it otherwise keeps growing.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DummyVideo.h"
#include "RomImage.h"
#include "core/Core.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

// AxROM, two 32 KB banks of NOPs. Bank 0 resets to $8000, bank 1 to $8100,
// so the reset vector shows which bank the CPU saw. Bank 0 is what the
// board shows after its own reset.
RomImage::Layout twoBankAxrom() {
    RomImage::Layout layout;
    layout.mapper = 7;
    layout.prg.assign(0x10000, 0xEA);
    for (int bank = 0; bank < 2; ++bank) {
        const size_t base = static_cast<size_t>(bank) * 0x8000;
        layout.prg[base + 0x10] = static_cast<uint8_t>(bank);  // the byte at $8010 names the bank
        // The vector is stored low byte first at the end of each 32 KB bank. For bank 1 the bytes
        // 0x00 and 0x81 lie at offsets 0xFFFC and 0xFFFD and read as $8100.
        layout.prg[base + 0x7FFC] = 0x00;
        layout.prg[base + 0x7FFD] = static_cast<uint8_t>(0x80 + bank);
    }
    return layout;
}

class Commands : public DummyVideoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdlReady) << SDL_GetError();
        core->connectCart(new Cart(rom.path()));
        ASSERT_NE(core->cart, nullptr);
        core->cpu.powerOn();
        core->messages.clear();
        // Hooked up last, so whatever connecting the cartridge reports stays out of the log and a
        // test starts with it empty.
        core->onMessage = [this](const Message& m) { shown.emplace_back(m.text, m.color); };
    }

    // Declared before the core, so it is built first and destroyed after it.
    RomImage rom{twoBankAxrom()};
    std::unique_ptr<Core> core = std::make_unique<Core>();
    Log shown;
};

TEST_F(Commands, ResetsReachTheirPartsInOrder) {
    struct Case {
        const char* name;
        void (Core::*run)();
        uint16_t pc;  // $8100: the CPU read the vector before the board was reset
        uint8_t sp;
        bool powerCycle;  // RAM, registers and PPU cleared
    };
    // A reset lowers SP by three: 0x40 set below becomes 0x3D. fullReset ends at 0xFA, three below
    // the 0xFD of powerOn, and at $8000, so its last vector read came after the board had returned
    // to bank 0.
    const Case cases[] = {
        {"reset", &Core::reset, 0x8100, 0x3D, false},
        {"powerOn", &Core::powerOn, 0x8100, 0xFD, true},
        {"fullReset", &Core::fullReset, 0x8000, 0xFA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every value set from here on differs from its cleared state, so a part that was skipped
        // can be told from one that was reset.
        core->bus.write(0x8000, 1);
        ASSERT_EQ(core->bus.read(0x8010), 1) << "bank 1 selected";
        core->bus.ram[0x123] = 0x5A;
        core->cpu.PC = 0x1234;
        core->cpu.SP = 0x40;
        core->cpu.A = 7;
        core->cpu.jammed = true;
        core->ppu.ctrl = 0x90;
        shown.clear();

        (core.get()->*c.run)();

        EXPECT_EQ(core->cpu.PC, c.pc);
        EXPECT_EQ(core->cpu.SP, c.sp);
        EXPECT_FALSE(core->cpu.jammed);
        EXPECT_EQ(core->bus.read(0x8010), 0) << "the board was reset";
        EXPECT_EQ(core->bus.ram[0x123], c.powerCycle ? 0 : 0x5A);
        EXPECT_EQ(core->cpu.A, c.powerCycle ? 0 : 7);
        EXPECT_EQ(core->ppu.ctrl, c.powerCycle ? 0 : 0x90);
        EXPECT_EQ(shown, Log{});
    }
}

TEST_F(Commands, RandomizeWritesOnlyForAPositiveCount) {
    for (int count : {0, -5}) {
        SCOPED_TRACE(count);
        shown.clear();
        core->randomizeMemory(count);
        // The message appears even when nothing is written.
        EXPECT_EQ(shown, (Log{{"Randomized!", colorYellow}}));
        for (uint8_t byte : core->bus.ram) ASSERT_EQ(byte, 0);
        EXPECT_EQ(core->bus.read(0x8010), 0) << "no write reached the board";
    }

    // 4000 writes spread over 64 KB put about 500 into the RAM mirrors; every
    // call draws a fresh seed, so two calls from the same state differ.
    // Either check failing by chance is far less likely than 1 in 2^100.
    core->randomizeMemory(4000);
    // RAM and its mirrors fill 8 KB of the 64 KB, one eighth, hence 4000 / 8 = 500.
    uint8_t first[2048];
    std::memcpy(first, core->bus.ram, sizeof first);
    EXPECT_NE(std::count(first, first + 2048, 0), 2048) << "RAM received writes";

    core->bus.clearMem();
    core->randomizeMemory(4000);
    EXPECT_NE(std::memcmp(first, core->bus.ram, sizeof first), 0) << "each call seeds anew";
}

TEST_F(Commands, KillToggleFreezesTheCpuWhereItStands) {
    core->cpu.reset();
    core->cpu.clock();
    core->cpu.clock();
    const uint16_t pc = core->cpu.PC;

    core->commandToggleKill();
    EXPECT_EQ(shown, (Log{{"CPU killed", colorRed}}));
    // A killed CPU still returns 1 from each clock() while PC stays put.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(core->cpu.clock(), 1);
    EXPECT_EQ(core->cpu.PC, pc);

    shown.clear();
    core->commandToggleKill();
    EXPECT_EQ(shown, (Log{{"CPU revived??", colorGreen}}));
    core->cpu.clock();
    // A NOP is one byte long, so a single clock() moves PC by exactly one if the toggles neither
    // skipped nor repeated anything.
    EXPECT_EQ(core->cpu.PC, pc + 1) << "the NOP where it stopped";
}

TEST_F(Commands, FrameAdvancePausesAfterItsFrame) {
    core->commandFrameAdvance();
    EXPECT_TRUE(core->frameAdvance);
    EXPECT_TRUE(core->paused);
    // Cleared by hand, as no loop runs here to use it up. The second call then starts paused,
    // which shows that the command sets the pause and does not toggle it.
    core->frameAdvance = false;
    core->commandFrameAdvance();
    EXPECT_TRUE(core->frameAdvance);
    EXPECT_TRUE(core->paused);
    EXPECT_EQ(shown, Log{});
}

TEST_F(Commands, SpeedAndVolumeSteps) {
    struct Case {
        const char* name;
        double Core::*field;
        std::function<void(Core&)> apply;
        double start;
        double result;
        const char* text;
    };
    // Steps are limited, direct settings of the speed are not: 46 * 1.1 = 50.6 stops at 50 and
    // 0.105 / 1.1 = 0.095 at 0.1, yet 100 and -2 are kept. Volume has to leave zero by a jump to
    // 0.02, since multiplying cannot, and 0.021 / 1.1 = 0.019 falls below that and becomes
    // silence.
    const Case cases[] = {
        {"speed up", &Core::speed, [](Core& c) { c.commandSpeedUp(1.1); }, 1.0, 1.0 * 1.1, "Emulation speed: 1.100000x"},
        {"speed up to cap", &Core::speed, [](Core& c) { c.commandSpeedUp(1.1); }, 46.0, 50.0, "Emulation speed: 50.000000x"},
        {"slow down", &Core::speed, [](Core& c) { c.commandSlowDown(1.1); }, 1.1, 1.1 / 1.1, "Emulation speed: 1.000000x"},
        {"slow down to floor", &Core::speed, [](Core& c) { c.commandSlowDown(1.1); }, 0.105, 0.1, "Emulation speed: 0.100000x"},
        {"set below floor", &Core::speed, [](Core& c) { c.commandSetSpeed(0.05); }, 1.0, 0.05, "Emulation speed: 0.050000x"},
        {"set above cap", &Core::speed, [](Core& c) { c.commandSetSpeed(100); }, 1.0, 100.0, "Emulation speed: 100.000000x"},
        {"set negative", &Core::speed, [](Core& c) { c.commandSetSpeed(-2); }, 1.0, -2.0, "Emulation speed: -2.000000x"},
        {"volume up from silence", &Core::volume, [](Core& c) { c.commandVolumeUp(1.1); }, 0.0, 0.02, "Volume: 0.020000"},
        {"volume up past one", &Core::volume, [](Core& c) { c.commandVolumeUp(1.1); }, 2.0, 2.0 * 1.1, "Volume: 2.200000"},
        {"volume down", &Core::volume, [](Core& c) { c.commandVolumeDown(1.1); }, 0.5, 0.5 / 1.1, "Volume: 0.454545"},
        {"volume down to silence", &Core::volume, [](Core& c) { c.commandVolumeDown(1.1); }, 0.021, 0.0, "Volume: 0.000000"},
        {"set volume negative", &Core::volume, [](Core& c) { c.commandSetVolume(-0.5); }, 0.5, 0.0, "Volume: 0.000000"},
        {"set volume loud", &Core::volume, [](Core& c) { c.commandSetVolume(3); }, 0.5, 3.0, "Volume: 3.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.get()->*c.field = c.start;
        shown.clear();
        c.apply(*core);
        // Exact comparison works because the expected results are written as the same double
        // expressions, such as 0.5 / 1.1, not as rounded decimals.
        EXPECT_EQ(core.get()->*c.field, c.result);
        EXPECT_EQ(shown, (Log{{c.text, colorYellow}}));
    }
}

TEST_F(Commands, ExtremeSettingsStayFiniteAndPrintInFull) {
    // Multiplying DBL_MAX by 1.1 would overflow to infinity.
    core->volume = DBL_MAX;
    core->commandVolumeUp(1.1);
    EXPECT_TRUE(std::isfinite(core->volume));

    shown.clear();
    core->commandSetSpeed(1e300);
    ASSERT_EQ(shown.size(), 1u);
    const std::string& text = shown[0].first;
    EXPECT_EQ(text.substr(0, 18), "Emulation speed: 1");
    // 1e300 has 301 digits before the point, then come ".000000" (7) and "x" (1): with the 17
    // characters of the prefix that makes 326, so a short fixed buffer would cut the text.
    EXPECT_EQ(text.size(), std::string("Emulation speed: ").size() + 301 + 7 + 1);
    EXPECT_EQ(text.substr(text.size() - 8), ".000000x");
}

}  // namespace
