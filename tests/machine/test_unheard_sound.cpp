// The frames run ahead make no samples (Machine::unheardSound,
// APU::soundUnheard): a shortcut only. These runs hold it to running those
// frames with their sound made, frame by frame, on cartridges with frame
// IRQs, DMC fetches and IRQs, music and silence: after the frames ahead
// everything but the sound's own record (the sample clock, the sums, the
// buffers) is the same, and after the checkpoint is put back, everything.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "BootedMachine.h"
#include "TestRoms.h"
#include "machine/Machine.h"

namespace {

// What only the samples are made of, copied from `from`: nothing the CPU or
// the picture can see.
void takeSampleRecord(APU& to, const APU& from) {
    to.sampleClock = from.sampleClock;
    to.accumulatedCycles = from.accumulatedCycles;
    to.pulse1Sum = from.pulse1Sum;
    to.pulse2Sum = from.pulse2Sum;
    to.triangleSum = from.triangleSum;
    to.noiseSum = from.noiseSum;
    to.dmcSum = from.dmcSum;
    to.sampleCount = from.sampleCount;
    std::memcpy(to.buffers, from.buffers, sizeof to.buffers);
}

struct Case {
    const char* path;
    int ahead;  // frames run ahead after each real one
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.path << ", " << c.ahead << " ahead"; }

class UnheardSound : public ::testing::TestWithParam<Case> {};

TEST_P(UnheardSound, SameMachineAheadAndAfterAsWithTheSoundMade) {
    REQUIRE_TEST_ROM(path, GetParam().path);
    auto unheard = bootMachine(path);
    auto heard = bootMachine(path);
    ASSERT_NE(unheard, nullptr);
    ASSERT_TRUE(unheard->unheardSound);
    heard->unheardSound = false;
    Machine::Checkpoint a, b;
    for (int frame = 0; frame < 300; ++frame) {
        // Start and A now and then, so that the games make some sound.
        const uint8_t pad = static_cast<uint8_t>(frame % 50 < 5 ? 0x08 : frame % 50 < 10 ? 0x01 : 0);
        for (Machine* m : {unheard.get(), heard.get()}) m->setPad(1, pad);
        const Machine::Frame x = unheard->stepFrame(true, true);
        const Machine::Frame y = heard->stepFrame(true, true);
        ASSERT_EQ(std::memcmp(x.sound, y.sound, APU::samplesPerFrame), 0) << "frame " << frame;

        unheard->takeCheckpoint(a);
        heard->takeCheckpoint(b);
        unheard->runUnseen(GetParam().ahead);
        heard->runUnseen(GetParam().ahead);
        ASSERT_EQ(std::memcmp(unheard->composite.buffer, heard->composite.buffer, sizeof heard->composite.buffer), 0)
            << "picture ahead of frame " << frame;
        ASSERT_EQ(unheard->cpu.irqLine, heard->cpu.irqLine) << "frame " << frame;
        takeSampleRecord(unheard->apu, heard->apu);
        ASSERT_EQ(unheard->saveState(), heard->saveState()) << "ahead of frame " << frame;

        unheard->restoreCheckpoint(a);
        heard->restoreCheckpoint(b);
        ASSERT_EQ(std::memcmp(unheard->apu.buffers, heard->apu.buffers, sizeof heard->apu.buffers), 0);
        ASSERT_EQ(unheard->saveState(), heard->saveState()) << "after frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cartridges, UnheardSound,
    ::testing::Values(Case{"spritecans-2011/spritecans.nes", 1},          // music
                      Case{"stomper/smwstomp.nes", 2},                    // MMC3 game
                      Case{"apu_test/rom_singles/7-dmc_basics.nes", 1},  // DMC fetches
                      Case{"dmc_tests/status_irq.nes", 2},                // DMC IRQ read through $4015
                      Case{"apu_test/rom_singles/4-jitter.nes", 1},      // frame IRQs
                      Case{"blargg_apu_2005.07.30/08.irq_timing.nes", 2},
                      Case{"instr_test-v5/official_only.nes", 1}),  // silent
    [](const ::testing::TestParamInfo<Case>& info) {
        return testNameOf(std::string(info.param.path) + "_ahead_" + std::to_string(info.param.ahead));
    });

}  // namespace
