// The mixer's table lookups against the formula they stand in for, on every
// pair of pulse sums and a wide spread of the other channels' sums, for both
// sample lengths and for lengths the tables do not cover; and the batching
// of samples against a machine stepped a cycle at a time.
#include <gtest/gtest.h>

#include <random>

#include "apu/APU.h"

namespace {

using Sums = APU::SampleSums;

TEST(ApuMix, TablesGiveTheFormulasSampleForEveryPulsePair) {
    for (int32_t n : {40, 41}) {
        for (int32_t p1 = 0; p1 <= 15 * n; p1++) {
            for (int32_t p2 = 0; p2 <= 15 * n; p2++) {
                const Sums sums{n, p1, p2, 0, 0, 0};
                ASSERT_EQ(APU::mix(sums), APU::mixDirect(sums)) << n << " " << p1 << " " << p2;
            }
        }
    }
}

TEST(ApuMix, TablesGiveTheFormulasSampleForAllChannels) {
    std::mt19937 random(7);
    for (int i = 0; i < 2000000; i++) {
        // Lengths 1-41: those but 40 and 41 come only from a snapshot taken
        // mid-sample and take the formula itself.
        const int32_t n = i % 4 == 3 ? 1 + static_cast<int32_t>(random() % 41) : 40 + (i & 1);
        auto sum = [&](int32_t most) { return random() % 4 == 0 ? 0 : static_cast<int32_t>(random() % (most * n + 1)); };
        const Sums sums{n, sum(15), sum(15), sum(15), sum(15), sum(127)};
        ASSERT_EQ(APU::mix(sums), APU::mixDirect(sums))
            << n << " " << sums.pulse1 << " " << sums.pulse2 << " " << sums.triangle << " " << sums.noise << " " << sums.dmc;
    }
}

// Samples are mixed in batches after the spans that summed them: one step
// over a whole frame fills the buffer exactly as steps of one cycle do.
TEST(ApuMix, OneLongStepMakesTheSamplesOfSingleCycles) {
    APU whole, single;
    for (APU* apu : {&whole, &single}) {
        apu->write(0x4015, 0x0F);
        apu->write(0x4000, 0xBF);  // pulse 1: duty 50 %, constant volume 15
        apu->write(0x4002, 0x53);
        apu->write(0x4003, 0x08);
        apu->write(0x4004, 0x7A);  // pulse 2: duty 25 %, volume 10
        apu->write(0x4006, 0x21);
        apu->write(0x4007, 0x09);
        apu->write(0x4008, 0xFF);  // triangle, linear counter held
        apu->write(0x400A, 0x37);
        apu->write(0x400B, 0x08);
        apu->write(0x400C, 0x3C);  // noise: constant volume 12
        apu->write(0x400E, 0x03);
        apu->write(0x400F, 0x08);
        apu->write(0x4011, 0x40);  // DMC output level
    }
    constexpr int cycles = 29781;
    whole.step(cycles);
    for (int c = 0; c < cycles; c++) single.step(1);
    ASSERT_EQ(whole.sampleCount, single.sampleCount);
    ASSERT_GT(whole.sampleCount, 700);
    for (int i = 0; i < whole.sampleCount; i++) ASSERT_EQ(whole.backBuffer[i], single.backBuffer[i]) << "sample " << i;
}

// The sample clock counts in 2^-47ths of a cycle as an integer; a clock kept
// as a double in cycles, stepped the same way, must end its samples on the
// same cycles, however the steps are cut.
TEST(ApuMix, SampleClockEndsSamplesWhereADoubleClockDoes) {
    APU apu;
    double clock = 0.0;
    std::mt19937 random(3);
    long samples = 0;
    for (long cycle = 0; cycle < 3000000;) {
        const int32_t steps = 1 + static_cast<int32_t>(random() % 300);
        apu.step(steps);
        for (int32_t i = 0; i < steps; ++i, ++cycle) {
            clock += 1.0;
            if (clock >= APU::cyclesPerSample) {
                clock -= APU::cyclesPerSample;
                ++samples;
            }
        }
        ASSERT_EQ(static_cast<double>(apu.sampleClock) / APU::sampleClockCycle, clock) << "cycle " << cycle;
        if (apu.sampleCount >= APU::samplesPerFrame - 300) apu.swapBuffers();
    }
    EXPECT_GT(samples, 70000);
}

}  // namespace
