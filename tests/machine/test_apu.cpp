/*
 * Drives the emulated NES audio unit mostly through its CPU-visible registers, steps it by CPU
 * cycles, and checks channel state, interrupt line, sample buffers and resampled output against
 * worked numbers. Register, length, clock and mixer tests use a bare APU. DMC and interrupt tests
 * use a fixture that wires cartridge, bus and APU together, because sample fetches and the
 * interrupt line go through the bus. Expected times are absolute values of cycleCount, so the
 * order of writes and steps within a test matters. Reading $4015 acknowledges the frame interrupt,
 * so even a status check changes state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RomImage.h"
#include "apu/APU.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"

namespace {

// PRG bytes of the test cartridge (NROM, 32 KB at $8000-$FFFF).
constexpr uint8_t wrapMarker = 0x81;    // at $8000
constexpr uint8_t offsetMarker = 0x40;  // at $C040
constexpr uint8_t highPageByte = 0xEE;  // $FFC0-$FFFF

// $C000: a 17-byte sample: four bytes that raise the level by 16 each, then
// bytes that go up 8 and back down 8.
RomImage::Layout sampleCartridge() {
    // Offsets into prg are CPU addresses minus $8000, so 0x4000 is $C000 and 0x7FC0 is $FFC0.
    RomImage::Layout layout;
    layout.prg[0x0000] = wrapMarker;
    // Bits play lowest first, two levels per bit: 0xFF adds 16, while 0x0F adds 8 with its four
    // ones and then takes 8 away with its four zeros. Seventeen bytes is what $4013 = 1 selects (1
    // * 16 + 1).
    for (int i = 0; i < 17; ++i) layout.prg[0x4000 + i] = i < 4 ? 0xFF : 0x0F;
    layout.prg[0x4040] = offsetMarker;
    // Fills the last 64 bytes, so a read that runs past $FFFF shows up as a change from this byte
    // to wrapMarker.
    for (int i = 0x7FC0; i < 0x8000; ++i) layout.prg[i] = highPageByte;
    return layout;
}

class ApuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cartridge has already been loaded by the member initialisers. A fatal failure here
        // makes googletest skip the test body, so no test runs on a cartridge that failed to load.
        ASSERT_EQ(cart.status, Ok);
        bus.connectCart(&cart);
        bus.connectAPU(&apu);
        // The bus gets the address of the fixture's flag, so tests can both watch the line and set
        // it as another device would.
        bus.connectIrqLine(&irqLine);
        apu.connectBus(&bus);
    }

    // Has a side effect: the read clears the frame interrupt flag (bit 6). The DMC flag (bit 7)
    // survives it.
    uint8_t status() { return apu.read(0x4015); }

    // Starts a DMC sample with the given $4010, $4012 and $4013 values.
    void startSample(uint8_t control, uint8_t address, uint8_t length) {
        apu.write(0x4010, control);
        apu.write(0x4012, address);
        apu.write(0x4013, length);
        // Must come last: setting bit 4 starts playback from the address and length written above
        // and fetches the first byte during this write. The zero low bits also disable the other
        // four channels.
        apu.write(0x4015, 0x10);
    }

    // Takes an absolute cycle, not a distance, and does nothing if that cycle has already passed.
    void stepTo(uint64_t cycle) {
        while (apu.cycleCount < cycle) apu.step(1);
    }

    // Declared before cart, because members are initialised in declaration order and cart needs
    // the path of a finished ROM image.
    RomImage rom{sampleCartridge()};
    Cart cart{rom.path()};
    Bus bus;
    APU apu;
    bool irqLine = false;
};

// ---- register decoding ----

TEST(ApuRegisters, EachRegisterBlockReachesItsOwnChannel) {
    // Each row is one write followed by one field read. Rows that repeat a write check its other
    // bit fields, or that the neighbouring channel stays at 0. Worked values: $4003 = 5 supplies
    // the high timer bits, 5 << 8 = 0x500; $4012 = 0xFF gives 0xC000 + 255 * 64 = 0xFFC0; $4013 =
    // 0xFF gives 255 * 16 + 1 = 4081. DMC rates are stored as the period minus one, so 53 means 54
    // cycles.
    const struct {
        uint16_t address;
        uint8_t value;
        int (*field)(const APU&);
        int expected;
    } cases[] = {
        {0x4000, 0x80, [](const APU& a) { return int(a.pulse1.duty); }, 2},
        {0x4003, 0x05, [](const APU& a) { return int(a.pulse1.timerPeriod); }, 0x500},
        {0x4003, 0x05, [](const APU& a) { return int(a.pulse2.timerPeriod); }, 0},
        {0x4004, 0x40, [](const APU& a) { return int(a.pulse2.duty); }, 1},
        {0x4005, 0x87, [](const APU& a) { return int(a.pulse2.sweepShift); }, 7},
        {0x4006, 0x34, [](const APU& a) { return int(a.pulse2.timerPeriod); }, 0x34},
        {0x4007, 0x05, [](const APU& a) { return int(a.pulse2.timerPeriod); }, 0x500},
        {0x4007, 0x05, [](const APU& a) { return int(a.pulse1.timerPeriod); }, 0},
        {0x4008, 0x85, [](const APU& a) { return int(a.triangle.linearReloadValue); }, 5},
        {0x400B, 0x05, [](const APU& a) { return int(a.triangle.timerPeriod); }, 0x500},
        {0x400C, 0x1A, [](const APU& a) { return int(a.noise.envelope.volume); }, 10},
        {0x400E, 0x85, [](const APU& a) { return int(a.noise.timerPeriod); }, 96},
        {0x400E, 0x85, [](const APU& a) { return int(a.noise.mode); }, 1},
        {0x4010, 0x8F, [](const APU& a) { return int(a.dmc.irqEnabled); }, 1},
        {0x4010, 0x8F, [](const APU& a) { return int(a.dmc.loop); }, 0},
        {0x4010, 0x8F, [](const APU& a) { return int(a.dmc.rate); }, 53},
        {0x4010, 0x40, [](const APU& a) { return int(a.dmc.loop); }, 1},
        {0x4010, 0x40, [](const APU& a) { return int(a.dmc.irqEnabled); }, 0},
        {0x4010, 0x40, [](const APU& a) { return int(a.dmc.rate); }, 427},
        {0x4011, 0xFF, [](const APU& a) { return int(a.dmc.outputLevel); }, 127},
        {0x4011, 0x40, [](const APU& a) { return int(a.dmc.outputLevel); }, 64},
        {0x4012, 0x00, [](const APU& a) { return int(a.dmc.sampleAddress); }, 0xC000},
        {0x4012, 0x01, [](const APU& a) { return int(a.dmc.sampleAddress); }, 0xC040},
        {0x4012, 0xFF, [](const APU& a) { return int(a.dmc.sampleAddress); }, 0xFFC0},
        {0x4013, 0x00, [](const APU& a) { return int(a.dmc.sampleLength); }, 1},
        {0x4013, 0x01, [](const APU& a) { return int(a.dmc.sampleLength); }, 17},
        {0x4013, 0xFF, [](const APU& a) { return int(a.dmc.sampleLength); }, 4081},
    };
    for (const auto& c : cases) {
        // A new APU per row, so a value left by an earlier write can't satisfy a later
        // expectation.
        APU apu;
        apu.write(c.address, c.value);
        EXPECT_EQ(c.field(apu), c.expected) << std::hex << "$" << c.address << " = " << int(c.value);
    }
}

// ---- length counters and $4015 ----

TEST(ApuLength, LoadsOnlyWhileEnabledCountsHalfFramesHaltsAndClearsOnDisable) {
    // bit is the channel's position in $4015, for both enabling and status. halt is the bit in
    // reg0 that freezes the length counter; the triangle keeps it in bit 7, the others in bit 5.
    const struct {
        const char* name;
        uint16_t reg0, reg3;
        uint8_t bit, halt;
    } channels[] = {
        {"pulse1", 0x4000, 0x4003, 0x01, 0x20},
        {"pulse2", 0x4004, 0x4007, 0x02, 0x20},
        {"triangle", 0x4008, 0x400B, 0x04, 0x80},
        {"noise", 0x400C, 0x400F, 0x08, 0x20},
    };
    for (const auto& c : channels) {
        SCOPED_TRACE(c.name);
        APU apu;
        apu.write(c.reg3, 0x00);  // index 0: 10 half frames
        // Enabling comes after the load on purpose: a load made while disabled is dropped, not
        // kept until the channel is enabled.
        apu.write(0x4015, c.bit);
        EXPECT_EQ(apu.read(0x4015), 0) << "loaded while disabled";

        apu.write(c.reg3, 0x00);
        EXPECT_EQ(apu.read(0x4015), c.bit);
        // Nine of the ten half frames leave the count at 1, so the status bit must still be set;
        // the next one clears it.
        for (int i = 0; i < 9; ++i) apu.clockHalfFrame();
        EXPECT_EQ(apu.read(0x4015), c.bit);
        apu.clockHalfFrame();
        EXPECT_EQ(apu.read(0x4015), 0);

        apu.write(c.reg0, c.halt);
        apu.write(c.reg3, 0xF8);  // index 31: 30
        // More half frames than the loaded 30, so a counter that ignored the halt bit would have
        // run out.
        for (int i = 0; i < 40; ++i) apu.clockHalfFrame();
        EXPECT_EQ(apu.read(0x4015), c.bit) << "halted";
        // Clearing halt resumes from the untouched 30: 29 half frames leave 1, and one more ends
        // it.
        apu.write(c.reg0, 0x00);
        for (int i = 0; i < 29; ++i) apu.clockHalfFrame();
        EXPECT_EQ(apu.read(0x4015), c.bit);
        apu.clockHalfFrame();
        EXPECT_EQ(apu.read(0x4015), 0);

        apu.write(c.reg3, 0x08);  // index 1: 254
        apu.write(0x4015, 0x00);
        EXPECT_EQ(apu.read(0x4015), 0) << "disable clears the counter";
        // Enabling again must not bring back the 254 that the disable threw away.
        apu.write(0x4015, c.bit);
        EXPECT_EQ(apu.read(0x4015), 0);
    }
}

// ---- channel clocks ----

// The pulse and noise timers run on the APU clock, every second CPU cycle
// (the even ones); the triangle's runs on every CPU cycle.
TEST(ApuClocks, PulseAndNoiseTimersTickOnEvenCyclesAndTheTriangleOnEveryCycle) {
    APU apu;
    // Has to precede the $4003 and $400B writes, since length loads are ignored for disabled
    // channels and the triangle would then stand still.
    apu.write(0x4015, 0x0F);
    apu.write(0x4002, 9);
    apu.write(0x4003, 0x08);  // pulse 1: a step every 10 APU clocks
    apu.write(0x4008, 0xFF);
    apu.write(0x400A, 9);
    apu.write(0x400B, 0x08);  // triangle: a step every 10 CPU cycles
    apu.clockQuarterFrame();  // loads the linear counter
    apu.write(0x400E, 0x00);  // noise: a shift every 5 APU clocks

    std::vector<uint64_t> pulseSteps, triangleSteps, noiseShifts;
    // 200 cycles end well before the first frame sequencer event at 7457, so only the channel
    // timers act here.
    for (int i = 0; i < 200; ++i) {
        uint8_t pulsePos = apu.pulse1.sequencePos, trianglePos = apu.triangle.sequencePos;
        uint16_t shift = apu.noise.shiftRegister;
        apu.step(1);
        if (apu.pulse1.sequencePos != pulsePos) pulseSteps.push_back(apu.cycleCount);
        if (apu.triangle.sequencePos != trianglePos) triangleSteps.push_back(apu.cycleCount);
        if (apu.noise.shiftRegister != shift) noiseShifts.push_back(apu.cycleCount);
    }
    // Builds the expected cycle list up to and including 200. The timers start at 0, so the first
    // tick already steps: every(2, 20) is 2, 22, ... 182, because 10 APU clocks are 20 CPU cycles.
    auto every = [](uint64_t first, uint64_t stride) {
        std::vector<uint64_t> cycles;
        for (uint64_t c = first; c <= 200; c += stride) cycles.push_back(c);
        return cycles;
    };
    EXPECT_EQ(pulseSteps, every(2, 20));
    EXPECT_EQ(triangleSteps, every(1, 10));
    EXPECT_EQ(noiseShifts, every(2, 10));
}

// ---- frame sequencer ----

struct FrameEvents {
    std::vector<uint64_t> quarters, halves, irqs;
};

// One scenario: run writeCycle cycles, optionally write $4017, then run on to cycle until. For a
// write at cycle 7455 (odd) the restart comes on 7459, so the old quarter frame at 7457 still
// fires and the new first one lands on 7455 + 3 + 7457 = 14915. Values with bit 7 set also clock a
// quarter and a half frame on the write's own cycle, which is why those rows list writeCycle
// itself.
struct SequencerCase {
    const char* name;
    uint64_t writeCycle;
    // Wider than a byte so that -1 stays distinct from 0x00, which is a real write in one of the
    // rows.
    int value;  // $4017 value written after writeCycle cycles, -1 for none
    uint64_t until;
    FrameEvents expected;
};

// A $4017 write after c cycles restarts the sequence at frameCycle 1 on
// cycle c + 3 (c even) or c + 4 (c odd); the table's value v then lands on
// cycle c + 2 + v or c + 3 + v.
const SequencerCase sequencerCases[] = {
    {"4-step from power-on", 0, -1, 60000,
     {{7457, 14913, 22371, 29829, 37287, 44743, 52201, 59659},
      {14913, 29829, 44743, 59659},
      {29828, 29829, 29830, 59658, 59659, 59660}}},
    {"5-step written on an even cycle", 0, 0x80, 75000,
     {{0, 7459, 14915, 22373, 37283, 44740, 52196, 59654, 74564}, {0, 14915, 37283, 52196, 74564}, {}}},
    {"5-step written on an odd cycle", 1, 0x80, 40000,
     {{1, 7461, 14917, 22375, 37285}, {1, 14917, 37285}, {}}},
    {"4-step with interrupts inhibited", 1, 0x40, 62000,
     {{7461, 14917, 22375, 29833, 37291, 44747, 52205, 59663}, {14917, 29833, 44747, 59663}, {}}},
    {"the old sequence fires during the delay", 7455, 0x00, 38000,
     {{7457, 14915, 22371, 29829, 37287}, {22371, 37287}, {37286, 37287, 37288}}},
    {"5-step mode applies during the delay", 29826, 0x80, 40000,
     {{7457, 14913, 22371, 29826, 37285}, {14913, 29826}, {}}},
};

TEST(ApuFrameSequencer, EventCyclesInBothModesAfterPowerOnAndAfterWrites) {
    for (const auto& c : sequencerCases) {
        SCOPED_TRACE(c.name);
        Bus bus;
        bool irqLine = false;
        bus.connectIrqLine(&irqLine);
        APU apu;
        apu.connectBus(&bus);
        // Quarter frames show on the triangle's linear counter, half frames
        // on pulse 1's length counter; $4015 is read (and so acknowledged)
        // after every cycle.
        apu.write(0x4015, 0x05);
        // Bit 7 stays clear so the linear counter loads 127 on the first quarter frame and then
        // counts down. With it set, the counter would reload 127 each time and later quarter
        // frames would be invisible.
        apu.write(0x4008, 0x7F);
        apu.write(0x400B, 0x08);
        // Halt is off, so the 254 loaded by the $4003 write below drops by one per half frame.
        apu.write(0x4000, 0x00);
        apu.write(0x4003, 0x08);

        FrameEvents seen;
        // Baselines are taken after the setup writes, so the loads themselves are not recorded as
        // events.
        int linear = apu.triangle.linearCounter;
        int length = apu.pulse1.length.count;
        auto observe = [&] {
            uint64_t cycle = apu.cycleCount;
            if (apu.triangle.linearCounter != linear) seen.quarters.push_back(cycle);
            if (apu.pulse1.length.count != length) seen.halves.push_back(cycle);
            linear = apu.triangle.linearCounter;
            length = apu.pulse1.length.count;
            // Sampled before the $4015 read, which clears the flag and lowers the line. As each
            // cycle is acknowledged, an interrupt listed on 29828, 29829 and 29830 means the flag
            // was raised anew on all three.
            bool line = irqLine;
            bool flag = apu.read(0x4015) & 0x40;
            if (flag) seen.irqs.push_back(cycle);
            EXPECT_EQ(line, flag) << "cycle " << cycle;
        };
        while (apu.cycleCount < c.writeCycle) {
            apu.step(1);
            observe();
        }
        if (c.value >= 0) {
            apu.write(0x4017, static_cast<uint8_t>(c.value));
            // Observed without stepping, so clocks caused by the write itself are recorded at the
            // write's cycle.
            observe();
        }
        while (apu.cycleCount < c.until) {
            apu.step(1);
            observe();
        }
        EXPECT_EQ(seen.quarters, c.expected.quarters);
        EXPECT_EQ(seen.halves, c.expected.halves);
        EXPECT_EQ(seen.irqs, c.expected.irqs);
    }
}

TEST_F(ApuTest, FrameInterruptHoldsUntilAcknowledgedAndComesBackEachSequence) {
    stepTo(29827);
    EXPECT_FALSE(irqLine);
    stepTo(29828);
    EXPECT_TRUE(irqLine);
    // Still short of the next interrupt at 59658, so the line can be up only because it was held
    // since 29828.
    stepTo(40000);
    EXPECT_TRUE(irqLine) << "level stays up until acknowledged";
    EXPECT_EQ(status() & 0x40, 0x40);
    EXPECT_FALSE(irqLine);
    EXPECT_EQ(status() & 0x40, 0) << "the read cleared the flag";
    // A 4-step sequence takes 29830 cycles, so the next interrupt is due at 29830 + 29828 = 59658;
    // this stops one cycle short.
    stepTo(29830 + 29827);
    EXPECT_FALSE(irqLine);
    stepTo(29830 + 29828);
    EXPECT_TRUE(irqLine);
}

TEST_F(ApuTest, FrameCounterWriteClearsTheFrameFlagWhateverBitSixSays) {
    for (uint8_t value : {0x00, 0x40, 0x80, 0xC0}) {
        SCOPED_TRACE(int(value));
        // Returns to 4-step mode with interrupts on, since the previous value may have inhibited
        // them or chosen 5-step mode.
        apu.write(0x4017, 0x00);
        // Long enough for either write parity: the flag first rises 29830 cycles after an even
        // write and 29831 after an odd one.
        stepTo(apu.cycleCount + 29832);
        ASSERT_TRUE(apu.frameIRQ);
        ASSERT_TRUE(irqLine);
        apu.write(0x4017, value);
        EXPECT_FALSE(apu.frameIRQ);
        EXPECT_FALSE(irqLine);
    }
}

// ---- DMC ----

TEST_F(ApuTest, DmcRateIndexGivesThePublishedPeriodInCpuCycles) {
    const struct {
        uint8_t index;
        int cycles;
    } cases[] = {{0x0, 428}, {0x1, 380}, {0x8, 190}, {0xD, 84}, {0xF, 54}};
    for (const auto& c : cases) {
        apu.write(0x4010, c.index);
        // Forces the next clock to be an output clock, which puts the count at the start of a full
        // period.
        apu.dmc.timer = 0;
        apu.dmc.clockTimer();  // an output clock: the timer reloads
        int bits = apu.dmc.bitsRemaining;
        int cycles = 0;
        // bitsRemaining changes on an output clock, so the loop counts the clocks between two of
        // them. The limit of 1000 turns a stuck timer into a failed expectation instead of a hang.
        while (apu.dmc.bitsRemaining == bits && cycles < 1000) {
            apu.dmc.clockTimer();
            ++cycles;
        }
        EXPECT_EQ(cycles, c.cycles) << "rate index " << int(c.index);
    }
}

TEST_F(ApuTest, DmcStartFetchesTheFirstByteFromTheSampleAddressAtOnce) {
    startSample(0x0F, 0x01, 0x01);
    EXPECT_FALSE(apu.dmc.bufferEmpty);
    EXPECT_EQ(apu.dmc.sampleBuffer, offsetMarker);
    EXPECT_EQ(apu.dmc.currentAddress, 0xC041);
    // $4013 = 1 asks for 17 bytes, and the first was taken during the $4015 write.
    EXPECT_EQ(apu.dmc.bytesRemaining, 16);
    EXPECT_EQ(status(), 0x10);

    apu.write(0x4015, 0x10);  // while bytes remain: no restart, no fetch
    EXPECT_EQ(apu.dmc.currentAddress, 0xC041);
    EXPECT_EQ(apu.dmc.bytesRemaining, 16);
}

TEST_F(ApuTest, DmcPlaysTheWholeSampleThenRaisesItsInterrupt) {
    startSample(0x8F, 0x00, 0x01);  // IRQ on, rate 54, 17 bytes at $C000
    // One silent output cycle of 8 clocks, then 8 clocks per byte; the
    // first output clock is on the first cycle.
    stepTo(1 + 39 * 54);
    EXPECT_EQ(apu.dmc.outputLevel, 64) << "four bytes of ones";
    EXPECT_FALSE(irqLine);
    stepTo(1 + 100 * 54);
    EXPECT_FALSE(irqLine);
    // The mask keeps bit 7 (DMC interrupt) and bit 4 (bytes remaining); at the 101st output clock
    // the sample is still being fetched.
    EXPECT_EQ(status() & 0x90, 0x10);
    // The 144th output clock, 8 silent plus 17 * 8, ends the last byte.
    stepTo(1 + 143 * 54);
    EXPECT_EQ(apu.dmc.outputLevel, 64) << "up 8, down 8 per remaining byte";
    EXPECT_TRUE(irqLine);
    EXPECT_EQ(status() & 0x90, 0x80);
}

TEST_F(ApuTest, DmcLengthOneRaisesTheInterruptOnItsOnlyFetchAndTheFlagSurvivesReads) {
    // $4013 = 0 means one byte, so the fetch made by the $4015 write empties the count and raises
    // the interrupt before any cycle has run.
    startSample(0x80, 0x00, 0x00);
    EXPECT_TRUE(irqLine);
    EXPECT_EQ(status(), 0x80);
    EXPECT_EQ(status(), 0x80);
    EXPECT_TRUE(irqLine);
    // Unlike a read, a write to $4015 clears the DMC flag and so releases the line.
    apu.write(0x4015, 0x00);
    EXPECT_EQ(status(), 0x00);
    EXPECT_FALSE(irqLine);
}

TEST_F(ApuTest, DmcLoopRestartsTheSampleWithoutInterrupt) {
    startSample(0xCF, 0x00, 0x00);  // IRQ on, loop, length 1
    // The one byte has already been fetched; a count of 1 and the start address show that the loop
    // reloaded both in the same fetch.
    EXPECT_EQ(apu.dmc.bytesRemaining, 1);
    EXPECT_EQ(apu.dmc.currentAddress, 0xC000);
    // Many passes through the one-byte sample, yet before 29828, so the frame interrupt can't be
    // what raises the line.
    stepTo(20000);
    EXPECT_FALSE(irqLine);
    EXPECT_EQ(status(), 0x10);
    EXPECT_EQ(apu.dmc.currentAddress, 0xC000);
}

TEST_F(ApuTest, DmcAcknowledgeReleasesTheLineOnlyWithoutAPendingFrameInterrupt) {
    const struct {
        const char* name;
        uint16_t address;
        uint8_t value;
        bool framePending;
        bool lineAfter;
    } cases[] = {
        {"$4015 bit 4 clear", 0x4015, 0x00, false, false},
        {"$4015 bit 4 clear, frame IRQ pending", 0x4015, 0x00, true, true},
        {"$4010 IRQ disable", 0x4010, 0x0F, false, false},
        {"$4010 IRQ disable, frame IRQ pending", 0x4010, 0x0F, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops a frame interrupt left by the previous case and restarts the sequence; the ten
        // cycles let the delayed restart take effect.
        apu.write(0x4017, 0x00);
        stepTo(apu.cycleCount + 10);
        startSample(0x80, 0x00, 0x00);
        // Runs past the frame interrupt so that both sources hold the line when the DMC flag is
        // cleared.
        if (c.framePending) stepTo(apu.cycleCount + 29830);
        ASSERT_TRUE(apu.dmc.irqFlag);
        ASSERT_EQ(apu.frameIRQ, c.framePending);
        apu.write(c.address, c.value);
        EXPECT_FALSE(apu.dmc.irqFlag);
        EXPECT_EQ(irqLine, c.lineAfter);
    }
}

TEST_F(ApuTest, DmcRegisterWritesLeaveAnotherDevicesInterruptAlone) {
    // The line is one shared bool. With no DMC flag set, a $4010 write that lowered it regardless
    // would lose the other device's interrupt.
    irqLine = true;  // e.g. the cartridge's scanline counter
    apu.write(0x4010, 0x0F);
    apu.write(0x4010, 0x8F);
    EXPECT_TRUE(irqLine);
}

TEST_F(ApuTest, FrameAcknowledgeKeepsTheLineUpWhileTheDmcFlagIsSet) {
    startSample(0x80, 0x00, 0x00);
    stepTo(29828);
    // Both flags are reported, but the read clears only the frame one, so the line must stay up
    // for the DMC.
    EXPECT_EQ(status(), 0xC0);
    EXPECT_TRUE(irqLine);
    apu.write(0x4017, 0x00);
    EXPECT_TRUE(irqLine);
    EXPECT_EQ(status(), 0x80);
}

TEST_F(ApuTest, DmcAddressWrapsFromFFFFToEightThousand) {
    startSample(0x0F, 0xFF, 0x04);  // 65 bytes from $FFC0
    EXPECT_EQ(apu.dmc.sampleBuffer, highPageByte);
    // The start took the byte at $FFC0, so 63 more reach $FFFF. The address has then wrapped, and
    // the 65th byte comes from $8000.
    for (int i = 0; i < 63; ++i) apu.dmc.fetchSample();
    EXPECT_EQ(apu.dmc.sampleBuffer, highPageByte);
    EXPECT_EQ(apu.dmc.currentAddress, 0x8000);
    apu.dmc.fetchSample();
    EXPECT_EQ(apu.dmc.sampleBuffer, wrapMarker);
    EXPECT_EQ(apu.dmc.bytesRemaining, 0);
}

TEST_F(ApuTest, DmcFetchesThroughTheBusSoCheatsApply) {
    bus.setCheat(0xC040, 0x5A);
    startSample(0x0F, 0x01, 0x00);
    EXPECT_EQ(apu.dmc.sampleBuffer, 0x5A);
}

TEST_F(ApuTest, DmcLevelMovesByTwoPerBitAndSaturates) {
    // A bit is applied only if the result stays within 0 to 127; otherwise the level holds instead
    // of clamping. So 124 goes to 126 and stays, as 128 is out of range. From 126, 0x0F can't rise
    // but falls four times to 118; from 2, 0xF0 falls to 0, holds, then rises to 8.
    const struct {
        uint8_t level, byte, after;
    } cases[] = {
        {64, 0xFF, 80}, {64, 0x00, 48}, {64, 0x0F, 64},  {124, 0xFF, 126}, {125, 0xFF, 127},
        {126, 0xFF, 126}, {127, 0xFF, 127}, {126, 0x0F, 118}, {3, 0x00, 1},   {1, 0x00, 1},
        {0, 0x00, 0},   {2, 0xF0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int(c.level) << " byte " << int(c.byte));
        // Resets timer, rate, level and buffer between cases. The fresh DMC has no bus, so it must
        // be connected again before the start fetches.
        apu.dmc = DMC{};
        apu.dmc.connectBus(&bus);
        bus.setCheat(0xC000, c.byte);
        apu.write(0x4011, c.level);
        apu.write(0x4012, 0x00);
        apu.write(0x4013, 0x00);
        apu.write(0x4015, 0x10);  // rate still 0: an output clock every cycle
        apu.step(8);
        EXPECT_EQ(apu.dmc.outputLevel, c.level) << "the first output cycle is silent";
        apu.step(8);
        EXPECT_EQ(apu.dmc.outputLevel, c.after);
        apu.step(50);
        EXPECT_EQ(apu.dmc.outputLevel, c.after) << "silent again with the buffer empty";
    }
}

TEST_F(ApuTest, DmcStopLetsTheBufferedBytePlayOut) {
    apu.write(0x4012, 0x00);
    apu.write(0x4013, 0x01);
    apu.write(0x4015, 0x10);  // rate 0: an output clock every cycle
    // Stopping zeroes the remaining count but keeps the byte already buffered. Its eight ones give
    // 16; without the stop, 100 clocks would have played all four 0xFF bytes and reached 64.
    apu.write(0x4015, 0x00);
    EXPECT_EQ(status(), 0x00);
    apu.step(100);
    EXPECT_EQ(apu.dmc.outputLevel, 16) << "the one byte fetched at the start";
}

TEST_F(ApuTest, DmcStartWithNoLengthWrittenFetchesNothing) {
    // The length is 0 until $4013 is written, which differs from writing 0 there: that selects one
    // byte.
    apu.write(0x4015, 0x10);
    EXPECT_TRUE(apu.dmc.bufferEmpty);
    EXPECT_EQ(apu.dmc.bytesRemaining, 0);
    EXPECT_EQ(status(), 0x00);
}

// ---- mixer and sample buffers ----

struct Levels {
    int pulse1, pulse2, triangle, noise, dmc;
};

// Holds every channel at a fixed output for a few thousand cycles: the
// pulses at period 0x3FF on the high steps of duty 3, the noise at its
// slowest period after the first shift (the register starts with bit 0 set,
// so the first cycle is silent). The triangle can only be parked on a step:
// 15 at step 0, 0 at step 15.
void holdLevels(APU& apu, const Levels& l) {
    apu.write(0x4015, 0x0F);
    // 0xD0 is duty 3 plus the constant volume bit, so the low four bits are the output level with
    // no envelope decay.
    apu.write(0x4000, static_cast<uint8_t>(0xD0 | l.pulse1));
    apu.write(0x4002, 0xFF);
    // Low three bits 3 complete the period 0x3FF; the upper five are length index 1, which loads
    // 254.
    apu.write(0x4003, 0x0B);
    apu.write(0x4004, static_cast<uint8_t>(0xD0 | l.pulse2));
    apu.write(0x4006, 0xFF);
    apu.write(0x4007, 0x0B);
    // Set directly, and no $400B write follows, so the length counter stays 0 and the sequencer
    // keeps this position. Levels other than 15 end up as 0.
    apu.triangle.sequencePos = l.triangle == 15 ? 0 : 15;
    apu.write(0x400C, static_cast<uint8_t>(0x10 | l.noise));
    apu.write(0x400E, 0x0F);
    apu.write(0x400F, 0x08);
    apu.write(0x4011, static_cast<uint8_t>(l.dmc));
}

TEST(ApuMixer, ChannelLevelsThroughTheNonLinearCurves) {
    // The curves flatten as levels add up: one pulse at 15 gives 38, two give 65 rather than 76.
    // All channels at full give 254, where adding the separate results would pass 255.
    const struct {
        Levels levels;
        int sample;
    } cases[] = {
        {{0, 0, 0, 0, 0}, 0},     {{15, 0, 0, 0, 0}, 38},  {{0, 15, 0, 0, 0}, 38},
        {{15, 15, 0, 0, 0}, 65},  {{1, 0, 0, 0, 0}, 2},    {{0, 0, 15, 0, 0}, 62},
        {{0, 0, 0, 15, 0}, 44},   {{0, 0, 0, 0, 127}, 146}, {{0, 0, 0, 0, 1}, 1},
        {{15, 15, 15, 15, 127}, 254},
    };
    for (const auto& c : cases) {
        const Levels& l = c.levels;
        SCOPED_TRACE(testing::Message() << l.pulse1 << " " << l.pulse2 << " " << l.triangle << " " << l.noise
                                        << " " << l.dmc);
        APU apu;
        holdLevels(apu, l);
        // A sample lasts 1789773 / 44100, about 40.58 cycles, so 205 cycles complete five. Sample
        // 0 is left out of the check because it contains the noise channel's silent first cycle.
        apu.step(41 * 5);
        ASSERT_EQ(apu.sampleCount, 5);
        for (int i = 1; i < 5; ++i) EXPECT_EQ(apu.backBuffer[i], c.sample) << "sample " << i;
    }
}

TEST(ApuMixer, ASampleAveragesEveryCycleOfItsPeriod) {
    APU apu;
    holdLevels(apu, {0, 0, 0, 0, 0});
    apu.step(20);
    apu.write(0x4011, 127);
    apu.step(21);
    ASSERT_EQ(apu.sampleCount, 1);
    // Levels are averaged before the curve: 127 * 21 / 41 is about 65, which maps to 90. Averaging
    // the mixed output instead would give about 146 * 21 / 41 = 75.
    EXPECT_EQ(apu.backBuffer[0], 90) << "DMC 127 for 21 of 41 cycles";
}

TEST(ApuBuffers, NtscFramesGive733Or734SamplesAt44100Hz) {
    APU apu;
    int total = 0;
    // One frame is about 733.8 samples. The fraction has to carry across swapBuffers, or three
    // frames would give 3 * 733 = 2199 instead of 2201.
    for (int cycles : {29781, 29781, 29780}) {
        apu.step(cycles);
        EXPECT_TRUE(apu.sampleCount == 733 || apu.sampleCount == 734) << apu.sampleCount;
        total += apu.sampleCount;
        apu.swapBuffers();
    }
    EXPECT_EQ(total, 2201) << "89342 cycles of a 1789773 Hz clock at 44100 Hz";
}

TEST(ApuBuffers, SwapFillsTheRestWithTheLastSampleAndExchangesTheBuffers) {
    APU apu;
    holdLevels(apu, {0, 0, 0, 0, 127});
    apu.step(41 * 50);
    apu.write(0x4011, 1);
    apu.step(41 * 10);
    ASSERT_EQ(apu.sampleCount, 60);
    // Kept from before the swap to show that the two buffers change places rather than being
    // copied.
    uint8_t* written = apu.backBuffer;
    uint8_t* idle = apu.frontBuffer;
    apu.swapBuffers();
    EXPECT_EQ(apu.frontBuffer, written);
    EXPECT_EQ(apu.backBuffer, idle);
    EXPECT_EQ(apu.sampleCount, 0);
    EXPECT_EQ(apu.frontBuffer[0], 146);
    EXPECT_EQ(apu.frontBuffer[59], 1);
    // The unfilled tail holds the last level, so a short frame doesn't drop to 0 partway.
    for (int i = 60; i < APU::samplesPerFrame; ++i) ASSERT_EQ(apu.frontBuffer[i], 1) << i;
}

TEST(ApuBuffers, SwapWithNoNewSamplesDeliversSilenceNotAStaleFrame) {
    APU apu;
    holdLevels(apu, {15, 15, 15, 15, 127});
    apu.step(30000);
    apu.swapBuffers();
    apu.step(30000);
    apu.swapBuffers();  // both buffers now hold loud frames
    // No step since the last swap, so sampleCount is 0 and the buffer coming forward still holds
    // the first loud frame; it must be silenced.
    apu.swapBuffers();
    for (int i = 0; i < APU::samplesPerFrame; ++i) ASSERT_EQ(apu.frontBuffer[i], 0) << i;
}

TEST(ApuBuffers, SurplusSamplesAreDroppedWhileTheAveragingRestartsAtEachBoundary) {
    APU apu;
    holdLevels(apu, {0, 0, 0, 0, 10});
    // About 739 sample periods, more than a frame holds, so the buffer is full and everything at
    // level 100 below is dropped.
    apu.step(30000);
    apu.write(0x4011, 100);
    apu.step(30000);
    EXPECT_EQ(apu.sampleCount, APU::samplesPerFrame);
    apu.write(0x4011, 0);
    while (apu.accumulatedCycles != 0) apu.step(1);  // a dropped sample just ended
    apu.swapBuffers();
    // Equal samples show that nothing from the level 100 stretch overwrote the stored frame.
    for (int i = 0; i < APU::samplesPerFrame; ++i) ASSERT_EQ(apu.frontBuffer[i], apu.frontBuffer[0]) << i;
    EXPECT_NE(apu.frontBuffer[0], 0);
    apu.step(41);
    // Had dropped samples left their sums in the accumulator, the earlier level 100 would raise
    // this first sample above 0.
    EXPECT_EQ(apu.backBuffer[0], 0) << "only cycles at level 0 in the first sample";
}

// ---- frame audio block ----

class FrameAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cast wraps at 256, so sample 734 holds 222; expectations are cast the same way.
        for (int j = 0; j < APU::samplesPerFrame; ++j) apu.frontBuffer[j] = static_cast<uint8_t>(j);
        // The 0xCD fill reaches 16 bytes past the capacity, so writes beyond the returned count or
        // the buffer limit can be seen.
        out.assign(APU::frameAudioCapacity + 16, 0xCD);
    }
    APU apu;
    std::vector<uint8_t> out;
};

TEST_F(FrameAudioTest, CountFollowsTheSpeedAndSamplesStayConsecutive) {
    // The count is 735 / speed rounded down, so speed 2 gives 367. Output i reads front sample i
    // modulo 735: at half speed, output 735 is sample 0 again and 1469 is sample 734.
    const struct {
        double speed;
        int count;
        int i, j;  // output i comes from front sample j
    } cases[] = {
        {1.0, 735, 0, 0},    {1.0, 735, 734, 734},  {0.5, 1470, 1, 1},  {0.5, 1470, 735, 0},
        {0.5, 1470, 1469, 734}, {2.0, 367, 1, 1},   {2.0, 367, 366, 366},
        {5.0, 147, 1, 1},    {5.0, 147, 146, 146},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " i " << c.i);
        EXPECT_EQ(apu.frameAudio(out.data(), c.speed, 1.0), c.count);
        EXPECT_EQ(out[c.i], static_cast<uint8_t>(c.j));
        EXPECT_EQ(out[c.count], 0xCD) << "nothing past the count";
        out.assign(out.size(), 0xCD);
    }
}

TEST_F(FrameAudioTest, HalfSpeedPlaysTheFrameTwiceAndFiveTimesItsFirstFifth) {
    // Neighbouring output samples stay neighbours in the frame, so a tone
    // keeps its frequency whatever the speed.
    ASSERT_EQ(apu.frameAudio(out.data(), 0.5, 1.0), 1470);
    for (int k = 0; k < 735; ++k) {
        ASSERT_EQ(out[k], static_cast<uint8_t>(k));
        ASSERT_EQ(out[735 + k], static_cast<uint8_t>(k));
    }
    ASSERT_EQ(apu.frameAudio(out.data(), 5.0, 1.0), 147);
    for (int i = 0; i < 147; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(i));
}

TEST_F(FrameAudioTest, VolumeScalesTruncatesAndClipsAt255) {
    // Products are truncated, so 201 * 0.5 gives 100, and limited to 0 to 255 before becoming a
    // byte; otherwise 128 * 2 = 256 would wrap to 0.
    const struct {
        uint8_t sample;
        double volume;
        uint8_t expected;
    } cases[] = {
        {200, 1.0, 200}, {200, 0.5, 100}, {201, 0.5, 100}, {127, 2.0, 254}, {128, 2.0, 255},
        {200, 2.0, 255}, {255, 10.0, 255}, {0, 3.0, 0},     {200, 0.0, 0},   {200, -1.0, 0},
    };
    for (const auto& c : cases) {
        apu.frontBuffer[0] = c.sample;
        ASSERT_EQ(apu.frameAudio(out.data(), 1.0, c.volume), 735);
        EXPECT_EQ(out[0], c.expected) << int(c.sample) << " x " << c.volume;
    }
}

TEST_F(FrameAudioTest, CountStaysWithinTheCallersBuffer) {
    // 735 / 0.05 would be 14700 samples, so the count has to stop at the capacity.
    EXPECT_EQ(apu.frameAudio(out.data(), 0.05, 1.0), APU::frameAudioCapacity);
    for (size_t i = APU::frameAudioCapacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xCD) << i;
    // The slowest speed the front end plays sound at, just above 0.1, still
    // gets its whole stretched frame.
    EXPECT_EQ(apu.frameAudio(out.data(), 0.1000001, 1.0), 7349);
    EXPECT_EQ(apu.frameAudio(out.data(), 735.0, 1.0), 1);
    // 735 / 800 is below one sample, so the count rounds down to 0; callers must accept an empty
    // result.
    EXPECT_EQ(apu.frameAudio(out.data(), 800.0, 1.0), 0);
}

}  // namespace
