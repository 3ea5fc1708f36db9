// Snapshots of the audio unit: each part saved in a non-trivial state and
// loaded into a fresh one must carry on exactly as the original does, and a
// short or out-of-range stream must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "RomImage.h"
#include "apu/APU.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "snapshot/State.h"

namespace {

// Takes the object by non-const reference because the one serialize method both writes and reads,
// depending on whether it is handed a StateWriter or a StateReader.
template <class T>
std::vector<uint8_t> save(T& object) {
    StateWriter w;
    object.serialize(w);
    return w.bytes;
}

// The size is passed apart from the vector so that a caller can offer just a prefix of a snapshot
// without copying it; it must not exceed bytes.size(). The verdict is the reader's ok flag once
// serialize has run.
template <class T>
bool load(T& object, const std::vector<uint8_t>& bytes, size_t size) {
    StateReader r(bytes.data(), size);
    object.serialize(r);
    return r.ok;
}

// Every prefix of a snapshot is refused: each field is missed by some cut.
template <class T>
void expectShortStreamsRefused(T& saved, const std::function<void(T&)>& fresh) {
    std::vector<uint8_t> bytes = save(saved);
    // An empty snapshot would make the loop below run zero times and pass without testing
    // anything.
    ASSERT_FALSE(bytes.empty());
    // Stops one byte short of the full size, since the whole snapshot is valid and would load.
    for (size_t size = 0; size < bytes.size(); ++size) {
        // Copying and then resetting through `fresh` avoids the need for a default constructor:
        // Pulse is rebuilt with its constructor argument.
        T object = saved;
        fresh(object);
        ASSERT_FALSE(load(object, bytes, size)) << size << " of " << bytes.size() << " bytes";
    }
}

// A field out of its range, set on a copy of a good object.
template <class T>
struct Spoil {
    // Printed when the spoilt stream is wrongly accepted, to tell which entry of the table failed.
    const char* field;
    std::function<void(T&)> apply;
};

// Each spoil goes on its own copy, so a refusal can be put down to that one field. Saving has to
// let the bad value through unchanged, as the check under test is the one made on loading.
template <class T>
void expectOutOfRangeRefused(const T& good, const std::vector<Spoil<T>>& spoils) {
    // `good` is const while save() needs a mutable object, hence the copy.
    T copy = good;
    std::vector<uint8_t> bytes = save(copy);
    T loaded = good;
    // If the good object were refused too, every refusal below would prove nothing.
    ASSERT_TRUE(load(loaded, bytes, bytes.size())) << "the unspoilt object";
    for (const auto& spoil : spoils) {
        T bad = good;
        spoil.apply(bad);
        std::vector<uint8_t> spoilt = save(bad);
        // The target starts out good, so the bad value can come only from the stream.
        T target = good;
        EXPECT_FALSE(load(target, spoilt, spoilt.size())) << spoil.field;
    }
}

// ---- the parts the channels share ----

TEST(EnvelopeState, LoadedCopyCarriesOnAlikeAndBadStreamsAreRefused) {
    // Period 2 means a step every three clocks: 15 on clock 1, 14 on clock 4, 13 on clock 7. Clock
    // 8 leaves the divider partway through its count, so a snapshot that lost the divider would
    // step at the wrong time later.
    Envelope original;
    original.write(0x22);  // loop, divider period 2
    original.restart();
    for (int i = 0; i < 8; ++i) original.clock();  // 15 on the first clock, then down every third
    ASSERT_EQ(original.output(), 13);
    Envelope fresh;
    std::vector<uint8_t> bytes = save(original);
    ASSERT_TRUE(load(fresh, bytes, bytes.size()));
    // From 13 the level reaches 0 after 38 more clocks and wraps to 15 three clocks later, so 60
    // clocks cover both the bottom and the loop flag's effect.
    for (int i = 0; i < 60; ++i) {  // through 0 and round the loop
        original.clock();
        fresh.clock();
        ASSERT_EQ(fresh.output(), original.output()) << "clock " << i;
    }
    expectShortStreamsRefused<Envelope>(original, [](Envelope& e) { e = Envelope{}; });
    // 16 is the first value that does not fit the four bits each of these fields may use.
    expectOutOfRangeRefused<Envelope>(original, {
        {"volume", [](Envelope& e) { e.volume = 16; }},
        {"divider", [](Envelope& e) { e.divider = 16; }},
        {"decay", [](Envelope& e) { e.decay = 16; }},
    });
}

TEST(LengthCounterState, LoadedCopyCarriesOnAlikeAndBadStreamsAreRefused) {
    LengthCounter original;
    original.setEnabled(true);
    original.load(0x08);  // 254
    // Takes the count from 254 to 249, a value that no fresh or newly loaded counter would show by
    // chance.
    for (int i = 0; i < 5; ++i) original.clock();
    original.halted = true;
    LengthCounter fresh;
    std::vector<uint8_t> bytes = save(original);
    ASSERT_TRUE(load(fresh, bytes, bytes.size()));
    // Changes the counter it is given, so it can run just once on each copy. It exercises all
    // three fields: halted by the first clock, count by the next three, enabled by the final load.
    auto future = [](LengthCounter& counter) {
        std::vector<int> counts;
        counter.clock();  // halted
        counts.push_back(counter.count);
        counter.halted = false;
        for (int i = 0; i < 3; ++i) {
            counter.clock();
            counts.push_back(counter.count);
        }
        counter.load(0x00);  // loads 10 only while enabled
        counts.push_back(counter.count);
        return counts;
    };
    // The halted clock leaves 249, three free clocks give 248, 247 and 246, and the load gives 10.
    // A copy that lost `halted` would start with 248 instead.
    const std::vector<int> expected = {249, 248, 247, 246, 10};
    EXPECT_EQ(future(original), expected);
    EXPECT_EQ(future(fresh), expected);
    expectShortStreamsRefused<LengthCounter>(original, [](LengthCounter& l) { l = LengthCounter{}; });
    expectOutOfRangeRefused<LengthCounter>(original, {{"count", [](LengthCounter& l) { l.count = 255; }}});
}

// ---- channels ----

// The same random operations on two copies of a channel: the outputs after
// each step, the sums of run() and the saved states must all agree.
template <class Channel, class Operate>
void expectSameFuture(Channel& a, Channel& b, uint32_t seed, Operate operate) {
    // Each copy has its own generator with the same seed, so both receive identical operations
    // even though operate draws a varying number of values per step.
    std::mt19937 ra(seed), rb(seed);
    uint64_t now = 1000;
    for (int i = 0; i < 2000; ++i) {
        operate(ra, a);
        operate(rb, b);
        uint32_t cycles = ra() % 500;
        // Discards the draw that `ra` used for the cycle count; without it the two generators
        // would fall out of step and the channels would get different operations.
        rb();
        ASSERT_EQ(a.run(now, cycles), b.run(now, cycles)) << "step " << i;
        ASSERT_EQ(a.getOutput(), b.getOutput()) << "step " << i;
        now += cycles;
    }
    // Catches differences that have not reached the output, such as a divider that is off while
    // the channel is silent.
    EXPECT_EQ(save(a), save(b));
}

// Serves both Pulse and Noise, which share the register numbers and the clock methods used here.
// The envelope and length clocks come from this random choice, standing in for the APU's frame
// sequencer.
template <class Channel>
void operateEnvelopeChannel(std::mt19937& random, Channel& channel) {
    uint8_t value = static_cast<uint8_t>(random());
    switch (random() % 6) {
        case 0: channel.write(0, value); break;
        case 1: channel.write(1, value); break;
        case 2: channel.write(2, value); break;
        // Of the low three bits only bit 0 survives. For a pulse these are the top bits of the
        // timer period, which therefore stays at or below 0x1FF, short enough for the sequence to
        // move often within spans of under 500 cycles.
        case 3: channel.write(3, value & 0xF9); break;
        // Enables four times out of five, because disabling silences the channel and too much of
        // it would leave little to compare.
        case 4: channel.setEnabled(random() % 5 != 0); break;
        default:
            channel.clockEnvelope();
            channel.clockLength();
            break;
    }
}

// Drives a channel until `wanted` holds: its output up, so that a load that
// forgot to recompute the output would show at once, and flags set that a
// fresh channel has clear, so that a field left out of the snapshot shows.
template <class Channel, class Operate, class Wanted>
void driveUntil(Channel& channel, uint32_t seed, Operate operate, Wanted wanted) {
    std::mt19937 random(seed);
    uint64_t now = 0;
    // Runs at least 300 steps even if `wanted` holds sooner, then goes on until it does. The fixed
    // seed makes the state reached the same on every run.
    for (int i = 0; i < 300 || !wanted(channel); ++i) {
        // Turns a condition that can't be met into a failure instead of an endless loop.
        ASSERT_LT(i, 1000000) << "never got there";
        operate(random, channel);
        uint32_t cycles = random() % 500;
        channel.run(now, cycles);
        now += cycles;
    }
}

// Every field, to compare a loaded copy with its original.
auto fields(const Envelope& e) {
    // The casts to int make a mismatch print as plain numbers rather than characters.
    return std::make_tuple(e.start, e.loop, e.constantVolume, int(e.volume), int(e.divider), int(e.decay));
}
auto fields(const LengthCounter& l) { return std::make_tuple(l.enabled, l.halted, int(l.count)); }
// The overloads for Envelope and LengthCounter have to stand above this one: their return type is
// deduced, so they can't be called before their bodies have been seen. The output is included
// although it is no register, to check that loading brings it up to date.
auto fields(const Pulse& p) {
    return std::tuple_cat(std::make_tuple(int(p.duty), p.timerPeriod, p.timer, int(p.sequencePos), p.sweepEnabled,
                                          p.sweepReload, p.sweepNegate, int(p.sweepPeriod), int(p.sweepDivider),
                                          int(p.sweepShift), int(p.getOutput())),
                          fields(p.envelope), fields(p.length));
}
auto fields(const Triangle& t) {
    return std::tuple_cat(std::make_tuple(t.timerPeriod, t.timer, int(t.sequencePos), t.control, t.linearReload,
                                          int(t.linearReloadValue), int(t.linearCounter)),
                          fields(t.length));
}
auto fields(const Noise& n) {
    return std::tuple_cat(std::make_tuple(n.shiftRegister, n.mode, n.timer, int(n.periodIndex), n.timerPeriod,
                                          int(n.getOutput())),
                          fields(n.envelope), fields(n.length));
}
// The bus pointer is left out on purpose, as each DMC keeps its own; the test compares it
// separately.
auto fields(const DMC& d) {
    return std::make_tuple(d.irqEnabled, d.irqFlag, d.loop, int(d.rateIndex), d.rate, d.timer, int(d.outputLevel),
                           d.sampleAddress, d.sampleLength, d.currentAddress, d.bytesRemaining, d.bufferEmpty,
                           int(d.sampleBuffer), int(d.shiftRegister), int(d.bitsRemaining), d.silence);
}

// Clocks the sweep on about one step in eight, on top of the ordinary operation, so a pending
// sweepReload can survive long enough for driveUntil to find it set.
void operatePulse(std::mt19937& random, Pulse& pulse) {
    operateEnvelopeChannel(random, pulse);
    if (random() % 8 == 0) pulse.clockSweep();
}

TEST(PulseState, LoadedCopyCarriesOnAlikeAndBadStreamsAreRefused) {
    // The two pulses differ in how a negated sweep subtracts: from period 100 with shift 1, pulse
    // 1 goes to 49 and pulse 2 to 50. Both copies must be built with the same flag, or their
    // futures would part.
    for (bool onesComplement : {true, false}) {
        SCOPED_TRACE(onesComplement ? "pulse 1" : "pulse 2");
        Pulse original{onesComplement};
        driveUntil(original, 11, operatePulse, [](const Pulse& p) {
            return p.getOutput() != 0 && p.sweepEnabled && p.sweepReload && p.sweepNegate && p.envelope.start &&
                   p.envelope.loop && p.envelope.constantVolume && p.length.halted;
        });
        Pulse fresh{onesComplement};
        std::vector<uint8_t> bytes = save(original);
        ASSERT_TRUE(load(fresh, bytes, bytes.size()));
        EXPECT_EQ(fields(fresh), fields(original));
        expectSameFuture(original, fresh, 12, operatePulse);

        expectShortStreamsRefused<Pulse>(original, [&](Pulse& p) { p = Pulse{onesComplement}; });
        // Each value is the first one past its field's range: 4 for two bits, 8 for three, 16 for
        // four and 0x800 for eleven.
        expectOutOfRangeRefused<Pulse>(original, {
            {"duty", [](Pulse& p) { p.duty = 4; }},
            {"timerPeriod", [](Pulse& p) { p.timerPeriod = 0x800; }},
            {"timer", [](Pulse& p) { p.timer = 0x800; }},
            {"sequencePos", [](Pulse& p) { p.sequencePos = 8; }},
            {"sweepPeriod", [](Pulse& p) { p.sweepPeriod = 8; }},
            {"sweepDivider", [](Pulse& p) { p.sweepDivider = 8; }},
            {"sweepShift", [](Pulse& p) { p.sweepShift = 8; }},
            {"envelope.volume", [](Pulse& p) { p.envelope.volume = 16; }},
            {"envelope.divider", [](Pulse& p) { p.envelope.divider = 16; }},
            {"envelope.decay", [](Pulse& p) { p.envelope.decay = 16; }},
            {"length.count", [](Pulse& p) { p.length.count = 255; }},
        });
    }
}

TEST(NoiseState, LoadedCopyCarriesOnAlikeAndBadStreamsAreRefused) {
    Noise original;
    // Several flags must be set at once, because a false one would match the fresh channel even if
    // the snapshot had dropped it.
    driveUntil(original, 21, operateEnvelopeChannel<Noise>, [](const Noise& n) {
        return n.getOutput() != 0 && n.mode && n.envelope.start && n.envelope.loop && n.length.halted;
    });
    Noise fresh;
    std::vector<uint8_t> bytes = save(original);
    ASSERT_TRUE(load(fresh, bytes, bytes.size()));
    EXPECT_EQ(fields(fresh), fields(original)) << "the period follows from its index";
    expectSameFuture(original, fresh, 22, operateEnvelopeChannel<Noise>);

    expectShortStreamsRefused<Noise>(original, [](Noise& n) { n = Noise{}; });
    // The shift register has two bad cases. All zeros feeds back only zeros, so the noise would
    // never start again, and 0x8001 is non-zero but uses a sixteenth bit in a fifteen-bit
    // register.
    expectOutOfRangeRefused<Noise>(original, {
        {"shiftRegister 0", [](Noise& n) { n.shiftRegister = 0; }},
        {"shiftRegister bit 15", [](Noise& n) { n.shiftRegister = 0x8001; }},
        {"periodIndex", [](Noise& n) { n.periodIndex = 16; }},
        {"timer", [](Noise& n) { n.timer = 4069; }},
        {"envelope.decay", [](Noise& n) { n.envelope.decay = 16; }},
    });
}

// The triangle has no envelope and no register 1. Its two counters are clocked by separate cases,
// so either can run out while the other still holds.
void operateTriangle(std::mt19937& random, Triangle& triangle) {
    uint8_t value = static_cast<uint8_t>(random());
    switch (random() % 6) {
        case 0: triangle.write(0, value); break;
        case 1: triangle.write(2, value); break;
        case 2: triangle.write(3, value & 0xF9); break;
        case 3: triangle.setEnabled(random() % 5 != 0); break;
        case 4: triangle.clockLength(); break;
        default: triangle.clockLinear(); break;
    }
}

TEST(TriangleState, LoadedCopyCarriesOnAlikeAndBadStreamsAreRefused) {
    Triangle original;
    // Both counters must be above zero for the sequence to advance, so the loaded copy has
    // something to play straight away.
    driveUntil(original, 31, operateTriangle, [](const Triangle& t) {
        return t.getOutput() != 0 && t.linearCounter != 0 && t.length.count != 0 && t.linearReload;
    });
    Triangle fresh;
    std::vector<uint8_t> bytes = save(original);
    ASSERT_TRUE(load(fresh, bytes, bytes.size()));
    EXPECT_EQ(fields(fresh), fields(original));
    expectSameFuture(original, fresh, 32, operateTriangle);

    expectShortStreamsRefused<Triangle>(original, [](Triangle& t) { t = Triangle{}; });
    // 32 is one past the last step of the 32-step sequence, and 0x80 one past the seven bits of
    // the linear counter and its reload value.
    expectOutOfRangeRefused<Triangle>(original, {
        {"sequencePos", [](Triangle& t) { t.sequencePos = 32; }},
        {"timerPeriod", [](Triangle& t) { t.timerPeriod = 0x800; }},
        {"timer", [](Triangle& t) { t.timer = 0x800; }},
        {"linearCounter", [](Triangle& t) { t.linearCounter = 0x80; }},
        {"linearReloadValue", [](Triangle& t) { t.linearReloadValue = 0x80; }},
        {"length.count", [](Triangle& t) { t.length.count = 255; }},
    });
}

// ---- a cartridge for the DMC and the APU ----

// 32 KB of varied bytes for the DMC to play.
RomImage::Layout sampleCartridge() {
    RomImage::Layout layout;
    // The fixed seed gives every image the same bytes, so runs are repeatable.
    std::mt19937 random(7);
    for (auto& b : layout.prg) b = static_cast<uint8_t>(random());
    return layout;
}

// The bus the DMC fetches through, with a cartridge and the interrupt line.
struct Wiring {
    // Hands the bus the addresses of members of this same object, so a Wiring must stay where it
    // was built and not be copied while in use.
    explicit Wiring(const std::string& path) : cart(path) {
        bus.connectCart(&cart);
        bus.connectIrqLine(&irqLine);
    }
    Cart cart;
    Bus bus;
    bool irqLine = false;
};

void operateDmc(std::mt19937& random, DMC& dmc) {
    uint8_t value = static_cast<uint8_t>(random());
    switch (random() % 6) {
        case 0: dmc.write(0, value); break;
        case 1: dmc.write(1, value); break;
        case 2: dmc.write(2, value); break;
        // Limits the sample length to 7 * 16 + 1 = 113 bytes, so samples end, loop or raise their
        // interrupt often within the run.
        case 3: dmc.write(3, value & 0x07); break;
        default:
            // As $4015 starts a sample: the first byte is fetched at once.
            if (dmc.bytesRemaining == 0) {
                dmc.restartSample();
                // Fetches only into an empty buffer, since a byte still waiting to be played would
                // be overwritten.
                if (dmc.bufferEmpty && dmc.bytesRemaining != 0) dmc.fetchSample();
            }
            break;
    }
}

TEST(DmcState, LoadedCopyCarriesOnAlikeAndBadStreamsAreRefused) {
    RomImage rom{sampleCartridge()};
    // Same cartridge contents but separate buses, so that each DMC raises its own interrupt line
    // and the two can be compared.
    Wiring a(rom.path()), b(rom.path());
    ASSERT_EQ(a.cart.status, Ok);
    DMC original;
    original.connectBus(&a.bus);
    // Mid-sample, so that the reader's address, count and buffer matter.
    driveUntil(original, 41, operateDmc, [](const DMC& d) {
        return d.outputLevel != 0 && d.bytesRemaining != 0 && !d.silence && !d.bufferEmpty && d.irqEnabled &&
               d.loop && d.rate != 0;
    });

    DMC fresh;
    fresh.connectBus(&b.bus);
    std::vector<uint8_t> bytes = save(original);
    ASSERT_TRUE(load(fresh, bytes, bytes.size()));
    EXPECT_EQ(fields(fresh), fields(original)) << "the rate follows from its index";
    EXPECT_EQ(fresh.bus, &b.bus) << "wiring stays as it is";
    expectSameFuture(original, fresh, 42, operateDmc);
    // Line `a` also went through driveUntil, so the lines are compared only after both DMCs have
    // played the 2000 shared steps.
    EXPECT_EQ(a.irqLine, b.irqLine);

    // DMC{} replaces the bus pointer as well, so these refusals happen on a DMC that is not wired
    // to `b`.
    expectShortStreamsRefused<DMC>(original, [](DMC& d) { d = DMC{}; });
    // Sample addresses are 0xC000 plus a multiple of 64, at most 0xFFC0, which makes 0xFFC1 the
    // first value too high. bitsRemaining runs from 1 to 8, so it is tried on both sides.
    expectOutOfRangeRefused<DMC>(original, {
        {"rateIndex", [](DMC& d) { d.rateIndex = 16; }},
        {"timer", [](DMC& d) { d.timer = 428; }},
        {"outputLevel", [](DMC& d) { d.outputLevel = 0x80; }},
        {"sampleAddress", [](DMC& d) { d.sampleAddress = 0xFFC1; }},
        {"sampleLength", [](DMC& d) { d.sampleLength = DMC::longestSample + 1; }},
        {"bytesRemaining", [](DMC& d) { d.bytesRemaining = DMC::longestSample + 1; }},
        {"bitsRemaining 0", [](DMC& d) { d.bitsRemaining = 0; }},
        {"bitsRemaining 9", [](DMC& d) { d.bitsRemaining = 9; }},
    });
}

// ---- the whole unit ----

// An APU with its bus; the APU's buffer pointers point into itself, so rigs
// are never copied.
struct Rig {
    explicit Rig(const std::string& path) : wiring(path) {
        apu.connectBus(&wiring.bus);
    }
    // Declared before the APU, so the bus is built first and outlives the unit that points to it.
    Wiring wiring;
    APU apu;
};

// Random register traffic biased towards sound, stepped in random spans,
// with a frame's samples taken every 29781 cycles; returns everything it
// saw: $4015 reads, the interrupt line and the finished frames.
std::vector<int> play(Rig& rig, std::mt19937& random, int events) {
    static const uint16_t registers[] = {0x4000, 0x4002, 0x4003, 0x4004, 0x4006, 0x4007, 0x4008,
                                         0x400A, 0x400B, 0x400C, 0x400E, 0x400F, 0x4010, 0x4011,
                                         0x4012, 0x4013, 0x4015, 0x4017, 0x4001, 0x4005};
    std::vector<int> seen;
    APU& apu = rig.apu;
    for (int i = 0; i < events; ++i) {
        uint16_t address = registers[random() % 20];
        uint8_t value = static_cast<uint8_t>(random());
        // Keeps all five channels enabled, the DMC among them, whatever the random byte was.
        if (address == 0x4015) value |= 0x1F;
        // Caps samples at 15 * 16 + 1 = 241 bytes, so they finish and restart during a run.
        if (address == 0x4013) value &= 0x0F;
        // Bit 7 selects the sequencer mode and bit 6 inhibits the frame interrupt. Bit 6 can
        // survive in only a quarter of these writes, so that frame interrupts still occur.
        if (address == 0x4017) value &= random() % 4 == 0 ? 0xC0 : 0x80;
        // The read is part of the traffic and not mere observation: reading $4015 clears the frame
        // interrupt flag.
        if (random() % 4 == 0)
            seen.push_back(apu.read(0x4015));
        else
            apu.write(address, value);
        uint32_t cycles = random() % 3000;
        while (cycles > 0) {
            // Lies between 1 and 29781, so each pass makes progress. With cycleCount at 29000 and
            // 2000 cycles to go, the spans are 781, ending exactly on the frame boundary, and then
            // 1219.
            uint32_t toFrame = static_cast<uint32_t>(29781 - apu.cycleCount % 29781);
            uint32_t span = std::min(cycles, toFrame);
            apu.step(static_cast<int32_t>(span));
            cycles -= span;
            seen.push_back(rig.wiring.irqLine);
            if (apu.cycleCount % 29781 == 0) {
                // Must come before the samples are copied: it is the swap that brings the finished
                // frame to the front.
                apu.swapBuffers();
                seen.insert(seen.end(), apu.frontBuffer, apu.frontBuffer + APU::samplesPerFrame);
            }
        }
    }
    return seen;
}

class ApuStateTest : public ::testing::Test {
protected:
    RomImage rom{sampleCartridge()};
};

// Saved mid-frame with the second buffer in front, a sample being played and
// the cached channel outputs up (a load that forgot to recompute them would
// show), at two moments that set different sequencer flags.
TEST_F(ApuStateTest, LoadedCopyCarriesOnAlikeFromTheMiddleOfAFrame) {
    const struct {
        const char* name;
        bool (*wanted)(const APU&);
    } moments[] = {
        {"frame interrupt pending", [](const APU& a) { return a.frameIRQ; }},
        {"five-step mode, interrupts inhibited, DMC interrupt pending",
         [](const APU& a) { return a.fiveStepMode && a.irqInhibit && a.dmc.irqFlag; }},
    };
    auto ready = [](const APU& a) {
        return a.frontBuffer == a.buffers[1] && a.sampleCount >= 100 && a.dmc.bytesRemaining != 0 &&
               a.pulse1.getOutput() + a.pulse2.getOutput() + a.noise.getOutput() != 0;
    };
    // Compares only the first sampleCount bytes of the back buffer; what lies beyond them has not
    // been produced yet in this frame.
    auto unitFields = [](const APU& a) {
        return std::make_tuple(a.cycleCount, a.frameCycle, a.fiveStepMode, a.irqInhibit, a.frameIRQ,
                               a.frameResetDelay, a.sampleCount, a.sampleClock, a.accumulatedCycles, a.pulse1Sum,
                               a.pulse2Sum, a.triangleSum, a.noiseSum, a.dmcSum,
                               // The front buffer is a finished frame's sound, not state.
                               std::vector<uint8_t>(a.backBuffer, a.backBuffer + a.sampleCount));
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        Rig original(rom.path()), fresh(rom.path());
        ASSERT_EQ(original.wiring.cart.status, Ok);
        std::mt19937 random(1);
        // Plays one event at a time so that the conditions are tested between events. The minimum
        // of 330 events, averaging about 1500 cycles, puts some sixteen frames behind the
        // snapshot.
        for (int tries = 0; tries < 330 || !ready(original.apu) || !moment.wanted(original.apu); ++tries) {
            ASSERT_LT(tries, 100000);
            play(original, random, 1);
        }

        std::vector<uint8_t> bytes = save(original.apu);
        ASSERT_TRUE(load(fresh.apu, bytes, bytes.size()));
        // Compared with the loaded APU's own arrays: a pointer copied from the original would play
        // the same sound yet refer to another object.
        EXPECT_EQ(fresh.apu.frontBuffer, fresh.apu.buffers[1]) << "the pointers point into the loaded APU";
        EXPECT_EQ(fresh.apu.backBuffer, fresh.apu.buffers[0]);
        EXPECT_EQ(unitFields(fresh.apu), unitFields(original.apu));
        EXPECT_EQ(fields(fresh.apu.pulse1), fields(original.apu.pulse1));
        EXPECT_EQ(fields(fresh.apu.pulse2), fields(original.apu.pulse2));
        EXPECT_EQ(fields(fresh.apu.triangle), fields(original.apu.triangle));
        EXPECT_EQ(fields(fresh.apu.noise), fields(original.apu.noise));
        EXPECT_EQ(fields(fresh.apu.dmc), fields(original.apu.dmc));
        // The interrupt line is the CPU's: the machine's snapshot restores it.
        fresh.wiring.irqLine = original.wiring.irqLine;

        // Two generators with one seed, so each rig gets the same traffic and the order in which
        // the two play() calls are evaluated does not matter.
        std::mt19937 same(77), again(77);
        EXPECT_EQ(play(fresh, same, 300), play(original, again, 300));
        EXPECT_EQ(save(fresh.apu), save(original.apu));
    }
}

TEST_F(ApuStateTest, ShortAndOutOfRangeStreamsAreRefused) {
    Rig good(rom.path());
    std::mt19937 random(2);
    play(good, random, 100);
    std::vector<uint8_t> bytes = save(good.apu);
    // Takes a few cuts instead of every prefix, each on a new rig.
    for (size_t size : {size_t{0}, size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
        Rig target(rom.path());
        EXPECT_FALSE(load(target.apu, bytes, size)) << size << " of " << bytes.size() << " bytes";
    }

    // A table of its own, because expectOutOfRangeRefused copies its object and an APU points into
    // itself.
    const Spoil<APU> spoils[] = {
        {"frameCycle", [](APU& a) { a.frameCycle = APU::longestSequence + 1; }},
        {"frameResetDelay", [](APU& a) { a.frameResetDelay = 5; }},
        {"sampleCount", [](APU& a) { a.sampleCount = APU::samplesPerFrame + 1; }},
        {"sampleCount negative", [](APU& a) { a.sampleCount = -1; }},
        {"sampleClock", [](APU& a) { a.sampleClock = APU::sampleClockPerSample; }},
        {"accumulatedCycles", [](APU& a) { a.accumulatedCycles = APU::longestSample + 1; }},
        {"pulse1Sum", [](APU& a) { a.pulse1Sum = -1; }},
        {"dmcSum", [](APU& a) { a.dmcSum = 127 * APU::longestSample + 1; }},
        {"a sum louder than its cycles", [](APU& a) {
             // A sum is also checked against the cycles it was gathered over. At a pulse's top
             // output of 15, a sum of 600 needs at least 40 cycles, so with none accumulated it
             // can't be real.
             a.accumulatedCycles = 0;
             a.pulse1Sum = 600;
         }},
        {"a channel's field", [](APU& a) { a.triangle.sequencePos = 32; }},
        {"the DMC's field", [](APU& a) { a.dmc.rateIndex = 16; }},
    };
    for (const auto& spoil : spoils) {
        Rig bad(rom.path());
        // Replays the seed and event count used for `good`, which rebuilds the same state in a new
        // rig without copying; the spoil is then the only difference.
        std::mt19937 same(2);
        play(bad, same, 100);
        spoil.apply(bad.apu);
        std::vector<uint8_t> spoilt = save(bad.apu);
        Rig target(rom.path());
        EXPECT_FALSE(load(target.apu, spoilt, spoilt.size())) << spoil.field;
    }

    // The front buffer's index sits just before the samples of the frame
    // under way, which end the stream.
    std::vector<uint8_t> badIndex = bytes;
    // With 5000 bytes and 300 samples, the samples fill 4700 to 4999 and the index is byte 4699.
    // There are two buffers, so 2 is the first index out of range.
    badIndex[badIndex.size() - static_cast<size_t>(good.apu.sampleCount) - 1] = 2;
    // Beyond the refusal itself, the front pointer must still name one of this APU's buffers,
    // since whoever plays the sound would read through it.
    Rig target(rom.path());
    EXPECT_FALSE(load(target.apu, badIndex, badIndex.size()));
    EXPECT_TRUE(target.apu.frontBuffer == target.apu.buffers[0] || target.apu.frontBuffer == target.apu.buffers[1]);
}

}  // namespace
