// The frame loop's shortcuts for idle time, all together: the wait-loop skip
// (CPU::idleSkip) with RAM writes of the value already there left out of the
// bus's changes (Bus::sameValueWritesQuiet), the IRQ storm's passes counted
// at once (CPU::irqStormSkip), the plan kept across writes that cannot move
// the next event (CPU::eventProofWrites), and the rendered lines left out of
// the events where nothing on them can be seen (PPU::quietLinesSkipped).
// Every one of them is held here to the plainest way, every instruction run
// one by one with each step's cycles handed to the bus at once, frame by
// frame: the same registers, cycle counter, RAM, picture and sound. Only the
// count of changes and the wait-loop record, which are the shortcuts' own
// bookkeeping, may differ.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BootedMachine.h"
#include "TestRoms.h"
#include "machine/Machine.h"

namespace {

void plainest(Machine& m) {
    m.cpu.idleSkip = false;
    m.cpu.irqStormSkip = false;
    m.cpu.eventProofWrites = false;
    m.ppu.quietLinesSkipped = false;
    m.bus.sameValueWritesQuiet = false;
}

std::string firstDifference(Machine& a, Machine& b) {
    const CPU& x = a.cpu;
    const CPU& y = b.cpu;
    if (x.A != y.A || x.X != y.X || x.Y != y.Y || x.P != y.P || x.SP != y.SP || x.PC != y.PC) return "registers";
    if (x.cycles != y.cycles) return "cycle counter";
    if (x.jammed != y.jammed || x.irqLine != y.irqLine || x.irqDelay != y.irqDelay) return "interrupt inputs or jam";
    if (std::memcmp(a.bus.ram, b.bus.ram, sizeof a.bus.ram) != 0) return "RAM";
    if (std::memcmp(a.composite.buffer, b.composite.buffer, sizeof a.composite.buffer) != 0) return "picture";
    if (std::memcmp(a.apu.frontBuffer, b.apu.frontBuffer, APU::samplesPerFrame) != 0) return "sound";
    return "";
}

class IdleShortcuts : public ::testing::TestWithParam<const char*> {};

TEST_P(IdleShortcuts, SameMachineFrameByFrameAsEveryInstructionRun) {
    REQUIRE_TEST_ROM(path, GetParam());
    auto fast = bootMachine(path);
    auto plain = bootMachine(path);
    ASSERT_NE(fast, nullptr);
    plainest(*plain);
    ASSERT_TRUE(fast->cpu.spansAllowed());
    for (int frame = 0; frame < 400; ++frame) {
        // Start, A and Right now and then, so that menus and games move.
        const uint8_t pad = static_cast<uint8_t>(frame % 60 < 4 ? 0x08 : frame % 60 < 8 ? 0x01 : frame % 60 < 20 ? 0x80 : 0);
        for (Machine* m : {fast.get(), plain.get()}) m->setPad(1, pad);
        fast->cpu.runFrame();
        while (!plain->bus.clock(plain->cpu.clock())) {
        }
        fast->apu.swapBuffers();
        plain->apu.swapBuffers();
        ASSERT_EQ(firstDifference(*fast, *plain), "") << "after frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cartridges, IdleShortcuts,
    ::testing::Values("full_palette/flowing_palette.nes",  // waits pushing and pulling A, palette writes, no sprites
                      "stars_se/StarsSE.NES",              // an IRQ storm
                      "other/nestest.nes",
                      "instr_test-v5/official_only.nes",
                      "spritecans-2011/spritecans.nes",
                      "other/SimpleParallaxDemo.nes",
                      "stomper/smwstomp.nes",
                      "mmc3_test_2/rom_singles/4-scanline_timing.nes",  // scanline IRQs
                      "sprite_hit_tests_2005.10.05/03.corners.nes",    // polling for the hit
                      "ppu_vbl_nmi/rom_singles/02-vbl_set_time.nes",
                      "other/oam3.nes"),  // AxROM
    [](const ::testing::TestParamInfo<const char*>& info) { return testNameOf(info.param); });

}  // namespace
