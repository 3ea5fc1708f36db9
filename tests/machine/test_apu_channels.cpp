/*
 * Drives single pulse, triangle and noise channels by hand: registers are written, units are
 * clocked call by call, and the output or public fields are compared with worked numbers. Channels
 * meant to sound are enabled before register 3 is written, because that write loads no length into
 * a disabled channel. Helpers that change a channel take it by value, so one case never inherits
 * state from another. Near the end, random operations are checked against rules that recompute the
 * expected output from the channel's fields.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "apu/Noise.h"
#include "apu/Pulse.h"
#include "apu/Triangle.h"

namespace {

// ---- envelope: one unit shared by the pulse and noise channels ----

// Writes register 0 and restarts the envelope through register 3, then
// returns the level after each of `clocks` quarter frames.
template <class Channel>
std::vector<int> envelopeLevels(Channel channel, uint8_t reg0, int clocks) {
    channel.setEnabled(true);
    // Neither 15 nor 0, so a first level of 15 can only come from the restart.
    channel.envelope.decay = 3;  // whatever was left from an earlier note
    channel.write(0, reg0);
    channel.write(3, 0x08);
    std::vector<int> levels;
    for (int i = 0; i < clocks; ++i) {
        // The level is taken after the clock. Callers read the last one with back(), so `clocks`
        // must be at least 1.
        channel.clockEnvelope();
        levels.push_back(channel.envelope.decay);
    }
    return levels;
}

struct EnvelopeCase {
    uint8_t reg0;  // bit 5 loop, bits 0-3 divider period
    int clock;     // 1-based quarter frame after the restart
    // Equals 15 - (clock - 1) / (P + 1) in whole numbers: for reg0 0x02, clock 45 gives 15 - 44 /
    // 3 = 1 and clock 46 gives 15 - 45 / 3 = 0. Past that it stays 0, or starts again at 15 with
    // the loop bit set.
    int level;
};

// With divider period P the level starts at 15 on the first clock and drops
// by one every P + 1 clocks after it.
const EnvelopeCase envelopeCases[] = {
    {0x02, 1, 15},           {0x02, 3, 15}, {0x02, 4, 14}, {0x02, 45, 1}, {0x02, 46, 0},
    {0x02, 60, 0},            // no loop: stays silent
    {0x22, 46, 0},  {0x22, 49, 15}, {0x22, 52, 14},  // loop: wraps from 0 back to 15
    {0x00, 1, 15},  {0x00, 2, 14}, {0x00, 16, 0},  {0x00, 17, 0},
    {0x20, 16, 0},  {0x20, 17, 15},
};

TEST(Envelope, StartsAtFifteenThenDecaysAtTheDividerRateAndLoopsOnlyWithLoopSet) {
    for (const auto& c : envelopeCases) {
        SCOPED_TRACE(testing::Message() << "reg0 " << int(c.reg0) << " clock " << c.clock);
        EXPECT_EQ(envelopeLevels(Pulse{true}, c.reg0, c.clock).back(), c.level);
        EXPECT_EQ(envelopeLevels(Noise{}, c.reg0, c.clock).back(), c.level);
    }
}

TEST(Envelope, ConstantVolumeOutputsTheRegisterValueWhateverTheEnvelopeDoes) {
    Pulse pulse{false};
    pulse.setEnabled(true);
    pulse.write(0, 0xC0 | 0x10 | 0x09);  // duty 3 (high at step 0), constant volume 9
    pulse.write(2, 0x00);
    pulse.write(3, 0x09);  // period 0x100
    // Each drop takes 10 clocks, so the level reaches 0 at clock 1 + 15 * 10 = 151.
    for (int i = 0; i < 200; ++i) pulse.clockEnvelope();  // period 9: silent after 151
    EXPECT_EQ(pulse.envelope.decay, 0);
    EXPECT_EQ(pulse.getOutput(), 9);

    pulse.write(0, 0xC0 | 0x09);  // envelope mode: the decayed level is heard
    EXPECT_EQ(pulse.getOutput(), 0);
    // The write only requests the restart; the level becomes 15 at the next envelope clock, so
    // both calls are needed.
    pulse.write(3, 0x09);
    pulse.clockEnvelope();
    EXPECT_EQ(pulse.getOutput(), 15);
}

// ---- pulse ----

// An enabled pulse at full constant volume on a duty step that is high.
Pulse audiblePulse(bool onesComplement, uint16_t period, uint8_t reg1) {
    Pulse pulse{onesComplement};
    pulse.setEnabled(true);
    pulse.write(0, 0xDF);
    pulse.write(1, reg1);
    pulse.write(2, period & 0xFF);
    // The period's top three bits share this register with the length bits, so `period` must not
    // exceed 0x7FF.
    pulse.write(3, 0x08 | (period >> 8));
    return pulse;
}

struct SweepTargetCase {
    bool onesComplement;
    uint16_t period;
    uint8_t reg1;
    // Signed and wider than 11 bits, since targets of -1 and 0x80E are both expected.
    int target;
};

// Bit 3 of reg1 selects subtraction and bits 0-2 the shift. For period 0x155 and reg1 0x0A the
// shifted period is 0x155 >> 2 = 0x55, so pulse two gets 0x100 and pulse one 0x0FF. Shift 0
// subtracts the whole period, hence 0 and -1.
TEST(Pulse, SweepTargetAddsOrSubtractsTheShiftedPeriodWithPulseOneOneLower) {
    const SweepTargetCase cases[] = {
        {true, 0x100, 0x01, 0x180},  {false, 0x100, 0x01, 0x180},
        {true, 0x100, 0x09, 0x07F},  {false, 0x100, 0x09, 0x080},
        {true, 0x155, 0x0A, 0x0FF},  {false, 0x155, 0x0A, 0x100},
        {true, 0x100, 0x08, -1},     {false, 0x100, 0x08, 0},
        {true, 0x7FF, 0x07, 0x80E},  {false, 0x3FF, 0x00, 0x7FE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pulse" << (c.onesComplement ? 1 : 2) << " period " << c.period
                                        << " reg1 " << int(c.reg1));
        EXPECT_EQ(audiblePulse(c.onesComplement, c.period, c.reg1).calculateSweepTarget(), c.target);
    }
}

// Volume is full and the duty step high, so a zero output can only mean muting. No sweep clock is
// needed for it: period 0x400 with shift 0 aims at 0x800, one past the limit.
TEST(Pulse, MutesBelowPeriodEightAndWhenTheSweepTargetPassesTheElevenBitRange) {
    const struct {
        uint16_t period;
        uint8_t reg1;
        bool audible;
    } cases[] = {
        {7, 0x00, false},     {8, 0x00, true},
        {0x3FF, 0x00, true},  {0x400, 0x00, false},  // disabled sweep, shift 0: target is twice the period
        {0x400, 0x01, true},  {0x600, 0x01, false},  // shift 1: 0x600 + 0x300 overflows
        {0x600, 0x81, false},                         // enabled or not
        {0x7FF, 0x08, true},                          // negated targets never overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "period " << c.period << " reg1 " << int(c.reg1));
        // The two pulses differ only in negated targets, here 0 and -1, and neither mutes, so each
        // row holds for both.
        for (bool onesComplement : {true, false})
            EXPECT_EQ(audiblePulse(onesComplement, c.period, c.reg1).getOutput() != 0, c.audible);
    }
}

// Period after each of `clocks` half frames.
std::vector<int> sweepPeriods(Pulse pulse, int clocks) {
    std::vector<int> periods;
    for (int i = 0; i < clocks; ++i) {
        pulse.clockSweep();
        periods.push_back(pulse.timerPeriod);
    }
    return periods;
}

// Each update builds on the last: 0x100 + 0x80 = 0x180, 0x180 + 0xC0 = 0x240, 0x240 + 0x120 =
// 0x360.
TEST(Pulse, SweepUpdatesThePeriodWhenItsDividerExpires) {
    // Divider period 0: every half frame.
    EXPECT_EQ(sweepPeriods(audiblePulse(false, 0x100, 0x81), 3), (std::vector<int>{0x180, 0x240, 0x360}));
    // Pulse one subtracts one more each time: 0x100 - 0x80 - 1 = 0x7F, then 0x7F - 0x3F - 1 =
    // 0x3F.
    EXPECT_EQ(sweepPeriods(audiblePulse(true, 0x100, 0x89), 2), (std::vector<int>{0x07F, 0x03F}));
    EXPECT_EQ(sweepPeriods(audiblePulse(false, 0x100, 0x89), 2), (std::vector<int>{0x080, 0x040}));
    // Divider period 2: the reload clock updates, then every third one.
    EXPECT_EQ(sweepPeriods(audiblePulse(false, 0x100, 0xA1), 7),
              (std::vector<int>{0x180, 0x180, 0x180, 0x240, 0x240, 0x240, 0x360}));
}

// The rows follow the order of the name, with two for shift 0. The divider period is 0 throughout,
// so every half frame would be due an update if nothing held it back.
TEST(Pulse, SweepLeavesThePeriodAloneWhenDisabledUnshiftedOverflowingOrBelowEight) {
    const struct {
        uint16_t period;
        uint8_t reg1;
    } cases[] = {{0x100, 0x01}, {0x100, 0x80}, {0x100, 0x88}, {0x600, 0x81}, {0x007, 0x81}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "period " << c.period << " reg1 " << int(c.reg1));
        EXPECT_EQ(sweepPeriods(audiblePulse(false, c.period, c.reg1), 4), std::vector<int>(4, c.period));
    }
}

TEST(Pulse, ShiftZeroStillRunsAndReloadsTheSweepDivider) {
    Pulse pulse = audiblePulse(false, 0x100, 0xB0);  // enabled, divider period 3, shift 0
    pulse.clockSweep();
    EXPECT_EQ(pulse.sweepDivider, 3);
    EXPECT_FALSE(pulse.sweepReload);
    pulse.clockSweep();
    pulse.clockSweep();
    EXPECT_EQ(pulse.sweepDivider, 1);
    // Without this write the next clock would take the divider from 1 to 0.
    pulse.write(1, 0xB0);  // a register-1 write reloads at the next half frame
    pulse.clockSweep();
    EXPECT_EQ(pulse.sweepDivider, 3);
    EXPECT_EQ(pulse.timerPeriod, 0x100);
}

TEST(Pulse, DutyRowsAreHighForOneTwoFourAndSixOfEightSteps) {
    const int highSteps[4] = {1, 2, 4, 6};
    for (int duty = 0; duty < 4; ++duty) {
        Pulse pulse = audiblePulse(true, 8, 0x00);
        pulse.write(0, static_cast<uint8_t>(duty << 6 | 0x1F));
        int high = 0;
        for (int step = 0; step < 8; ++step) {
            high += pulse.getOutput() != 0;
            // Period + 1 clocks, nine here, move the sequence by exactly one step, so the eight
            // rounds visit each position once.
            for (int i = 0; i <= pulse.timerPeriod; ++i) pulse.clockTimer();
        }
        EXPECT_EQ(high, highSteps[duty]) << "duty " << duty;
    }
}

TEST(Pulse, RegisterThreeRestartsTheSequenceButNotTheTimer) {
    Pulse pulse = audiblePulse(false, 20, 0x00);
    // The first clock finds the timer at 0, loads 20 and moves the sequence down from 0, which
    // wraps to 7.
    for (int i = 0; i < 6; ++i) pulse.clockTimer();  // reload at the first clock, then 5 down
    ASSERT_EQ(pulse.timer, 15);
    ASSERT_EQ(pulse.sequencePos, 7);
    pulse.write(3, 0x08);
    EXPECT_EQ(pulse.sequencePos, 0);
    EXPECT_EQ(pulse.timer, 15);
    // Uses up the 15 left on the timer without a step. Had the write touched the timer, the step
    // would fall on another clock.
    for (int i = 0; i < 15; ++i) pulse.clockTimer();
    EXPECT_EQ(pulse.sequencePos, 0);
    pulse.clockTimer();
    EXPECT_EQ(pulse.sequencePos, 7);
}

// ---- triangle ----

// A triangle with both counters running (length 254, linear 127).
Triangle runningTriangle(uint16_t period) {
    Triangle triangle;
    triangle.setEnabled(true);
    triangle.write(0, 0xFF);
    triangle.write(2, period & 0xFF);
    triangle.write(3, 0x08 | (period >> 8));
    // Register 3 only requests the linear reload; without this clock the counter stays 0 and the
    // sequence stands still.
    triangle.clockLinear();
    return triangle;
}

TEST(Triangle, UltrasonicPeriodsHoldTheOutputWhileLongerOnesStepEveryPeriodPlusOneCycles) {
    for (uint16_t period : {0, 1}) {
        Triangle triangle = runningTriangle(period);
        for (int i = 0; i < 100; ++i) {
            triangle.clockTimer();
            ASSERT_EQ(triangle.getOutput(), 15) << "period " << period;
        }
    }
    for (uint16_t period : {2, 5}) {
        Triangle triangle = runningTriangle(period);
        triangle.clockTimer();  // the idle timer expires at once
        ASSERT_EQ(triangle.getOutput(), 14);
        // Period 2 steps on clocks 1, 4, 7 and so on, so the level must hold for `period` clocks
        // and change on the next.
        for (int i = 0; i < period; ++i) triangle.clockTimer();
        EXPECT_EQ(triangle.getOutput(), 14) << "period " << period;
        triangle.clockTimer();
        EXPECT_EQ(triangle.getOutput(), 13) << "period " << period;
    }
}

TEST(Triangle, SequenceFallsToZeroThenRisesBackToFifteen) {
    Triangle triangle = runningTriangle(2);
    std::vector<int> levels;
    for (int step = 0; step < 33; ++step) {
        levels.push_back(triangle.getOutput());
        for (int i = 0; i < 3; ++i) triangle.clockTimer();
    }
    // Level 0 comes twice in a row, at indices 15 and 16, and so does 15 where the 32 steps wrap.
    for (int step = 0; step < 16; ++step) {
        EXPECT_EQ(levels[step], 15 - step);
        EXPECT_EQ(levels[16 + step], step);
    }
    EXPECT_EQ(levels[32], 15);
}

TEST(Triangle, LinearCounterReloadsOnceWithoutControlAndEveryQuarterWithIt) {
    Triangle free;
    free.write(0, 0x05);
    free.write(3, 0x00);
    free.clockLinear();
    EXPECT_EQ(free.linearCounter, 5);
    EXPECT_FALSE(free.linearReload);
    for (int i = 0; i < 4; ++i) free.clockLinear();
    EXPECT_EQ(free.linearCounter, 1);
    // The first clock goes from 1 to 0, and the second must leave it there.
    free.clockLinear();
    free.clockLinear();
    EXPECT_EQ(free.linearCounter, 0);

    Triangle held;
    // While bit 7 is set the reload request is not cleared, so each clock loads 5 again instead of
    // counting.
    held.write(0, 0x85);
    held.write(3, 0x00);
    for (int i = 0; i < 10; ++i) {
        held.clockLinear();
        EXPECT_EQ(held.linearCounter, 5);
        EXPECT_TRUE(held.linearReload);
    }
}

TEST(Triangle, ExpiredCountersStopTheSequenceOnItsLastStep) {
    Triangle triangle = runningTriangle(2);
    // Of these 16 clocks, 1, 4, 7, 10, 13 and 16 step, which leaves 15 - 6 = 9.
    for (int i = 0; i < 3 * 5 + 1; ++i) triangle.clockTimer();
    ASSERT_EQ(triangle.getOutput(), 9);

    Triangle noLength = triangle;
    noLength.length.count = 0;
    Triangle noLinear = triangle;
    noLinear.linearCounter = 0;
    // Either counter at zero is enough to stop the sequence, and the level holds instead of
    // dropping to 0.
    for (Triangle* stopped : {&noLength, &noLinear}) {
        for (int i = 0; i < 100; ++i) stopped->clockTimer();
        EXPECT_EQ(stopped->getOutput(), 9);
    }
    for (int i = 0; i < 3; ++i) triangle.clockTimer();
    EXPECT_EQ(triangle.getOutput(), 8);
}

TEST(Triangle, ControlBitHaltsTheLengthCounter) {
    Triangle triangle = runningTriangle(100);
    triangle.clockLength();
    EXPECT_EQ(triangle.length.count, 254);
    triangle.write(0, 0x7F);
    triangle.clockLength();
    EXPECT_EQ(triangle.length.count, 253);
}

// ---- noise ----

TEST(Noise, ShiftRegisterRepeatsAfter32767StepsOrAfter93InShortMode) {
    const struct {
        uint8_t reg2;
        int period;
    } cases[] = {{0x00, 32767}, {0x80, 93}};
    for (const auto& c : cases) {
        Noise noise;
        noise.write(2, c.reg2);
        // Must follow the register 2 write, which sets the period itself.
        noise.timerPeriod = 0;  // a shift on every clock
        int steps = 0;
        // The register starts at 1, so it is shifted before the comparison. The cap ends the loop
        // if 1 never returns, and the step count then fails.
        do {
            noise.clockTimer();
            ++steps;
        } while (noise.shiftRegister != 1 && steps <= 40000);
        EXPECT_EQ(steps, c.period) << "reg2 " << int(c.reg2);
    }
}

TEST(Noise, ShiftsOncePerTableEntryPlusOneTimerClocks) {
    for (int index : {0, 8, 15}) {
        Noise noise;
        noise.write(2, static_cast<uint8_t>(index));
        noise.clockTimer();  // the idle timer expires at once
        // Taken just after a shift, so the count below spans one whole timer period.
        uint16_t before = noise.shiftRegister;
        int clocks = 0;
        while (noise.shiftRegister == before && clocks < 5000) {
            noise.clockTimer();
            ++clocks;
        }
        EXPECT_EQ(clocks, Noise::periodTable[index] + 1) << "index " << index;
    }
}

TEST(Noise, SilentWheneverBitZeroIsSetEvenAtFullVolume) {
    Noise noise;
    noise.setEnabled(true);
    noise.write(0, 0x1F);
    noise.write(3, 0x08);
    EXPECT_EQ(noise.getOutput(), 0) << "the register starts at 1";
    int heard = 0;
    for (int i = 0; i < 200; ++i) {
        noise.clockTimer();  // period 0: a shift on every clock
        ASSERT_EQ(noise.getOutput(), (noise.shiftRegister & 1) ? 0 : 15) << "shift " << i;
        heard += noise.getOutput() != 0;
    }
    EXPECT_GT(heard, 50);
    EXPECT_LT(heard, 150);
}

// ---- outputs stay in step with every change ----

// The output rules, read off the fields.
int pulseRule(const Pulse& p) {
    // The sweep target mutes whether or not the sweep is enabled, and a negative target does not
    // mute.
    if (!p.length.enabled || p.length.count == 0 || p.timerPeriod < 8 || p.calculateSweepTarget() > 0x7FF ||
        Pulse::dutyTable[p.duty][p.sequencePos] == 0)
        return 0;
    return p.envelope.constantVolume ? p.envelope.volume : p.envelope.decay;
}

int noiseRule(const Noise& n) {
    if (!n.length.enabled || n.length.count == 0 || (n.shiftRegister & 1)) return 0;
    return n.envelope.constantVolume ? n.envelope.volume : n.envelope.decay;
}

// Any mix of register writes, enables and clocks: the output the mixer reads
// always matches the rules.
template <class Channel, class Rule>
void checkOutputTracksEveryOperation(Channel channel, Rule rule, unsigned seed) {
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so they are dropped. Bits 0-2 of r pick
        // the operation, bits 3-4 the register, and bits 8-15 become the value.
        unsigned r = seed >> 8;
        uint8_t value = static_cast<uint8_t>(r >> 8);
        switch (r % 8) {
            case 0: channel.write((r >> 3) & 3, value); break;
            case 1: channel.setEnabled(value & 0x07); break;
            case 2: channel.clockEnvelope(); break;
            case 3: channel.clockLength(); break;
            // Operations 4 to 7 land here, each running the timer for 0 to 15 clocks.
            default:
                if constexpr (std::is_same_v<Channel, Pulse>) {
                    if (r % 8 == 4) channel.clockSweep();
                }
                for (int k = 0; k < int(value & 15); ++k) channel.clockTimer();
                break;
        }
        // Checking after each operation ties a stale output to the change that caused it.
        ASSERT_EQ(channel.getOutput(), rule(channel)) << "operation " << i;
    }
}

TEST(ChannelOutput, TracksEveryRegisterWriteEnableAndClock) {
    checkOutputTracksEveryOperation(Pulse{true}, pulseRule, 1);
    checkOutputTracksEveryOperation(Pulse{false}, pulseRule, 2);
    checkOutputTracksEveryOperation(Noise{}, noiseRule, 3);
}

// ---- register 3 while the channel is disabled ----

TEST(Channels, RegisterThreeWhileDisabledLoadsNoLengthButStillRestarts) {
    Pulse pulse{true};
    pulse.write(3, 0x08);
    EXPECT_EQ(pulse.length.count, 0);
    EXPECT_TRUE(pulse.envelope.start);

    Triangle triangle;
    triangle.write(3, 0x08);
    EXPECT_EQ(triangle.length.count, 0);
    EXPECT_TRUE(triangle.linearReload);

    Noise noise;
    noise.write(3, 0x08);
    EXPECT_EQ(noise.length.count, 0);
    EXPECT_TRUE(noise.envelope.start);

    // Enabling does not make up for the skipped length load; the counts stay 0 until register 3 is
    // written again.
    pulse.setEnabled(true);
    triangle.setEnabled(true);
    noise.setEnabled(true);
    EXPECT_EQ(pulse.length.count + triangle.length.count + noise.length.count, 0);
    pulse.write(3, 0x08);
    triangle.write(3, 0x08);
    noise.write(3, 0x08);
    EXPECT_EQ(pulse.length.count, 254);
    EXPECT_EQ(triangle.length.count, 254);
    EXPECT_EQ(noise.length.count, 254);
}

}  // namespace
