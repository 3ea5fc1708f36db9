// The APU is stepped in spans and its channels run reload by reload (see
// APU::step and apu/Timer.h). These tests hold both shortcuts to the plain
// cycle-by-cycle result on random register traffic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "RomImage.h"
#include "apu/APU.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "snapshot/State.h"

namespace {

// A small linear congruential generator: the runs repeat exactly.
class Random {
public:
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1u) {}
    uint32_t next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    uint8_t byte() { return static_cast<uint8_t>(next()); }

private:
    uint32_t state;
};

template <class T>
std::vector<uint8_t> stateOf(T& object) {
    StateWriter w;
    object.serialize(w);
    return w.bytes;
}

// 32 KB of random bytes for the DMC to play.
RomImage::Layout noiseCartridge() {
    RomImage::Layout layout;
    Random random(99);
    for (auto& b : layout.prg) b = random.byte();
    return layout;
}

// One APU with what it talks to: a cartridge for its sample fetches and the
// CPU's interrupt line. With a cheat set, every read goes the long way
// through the bus and counts in bus.changes; the cheat's address is one the
// DMC never reads.
struct Rig {
    explicit Rig(const std::string& path) : cart(path) {
        bus.connectCart(&cart);
        bus.connectIrqLine(&irqLine);
        bus.setCheat(0x7FFF, 0);
        apu.connectBus(&bus);
    }
    Cart cart;
    Bus bus;
    bool irqLine = false;
    APU apu;
};

// A register write biased towards sound: channels mostly enabled, frame
// interrupts mostly allowed, the sample in cartridge space.
void randomWrite(Random& random, APU& a, APU& b) {
    static const uint16_t registers[] = {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006,
                                         0x4007, 0x4008, 0x400A, 0x400B, 0x400C, 0x400E, 0x400F,
                                         0x4010, 0x4011, 0x4012, 0x4013, 0x4015, 0x4017};
    uint16_t address = registers[random.below(20)];
    uint8_t value = random.byte();
    if (address == 0x4015 && random.below(4) != 0) value |= 0x1F;
    if (address == 0x4013) value &= 0x0F;  // short samples end (and interrupt) often
    if (address == 0x4017 && random.below(4) != 0) value &= 0x80;
    a.write(address, value);
    b.write(address, value);
}

// What a run saw, to show it was not a quiet one.
struct Coverage {
    bool heard[5] = {};
    int frameInterrupts = 0, dmcInterrupts = 0;
    uint32_t fetches = 0;
    int tightPromises = 0;  // activity on the very cycle after the promised quiet ones
};

void noteOutputs(const APU& apu, Coverage& seen) {
    const int outputs[5] = {apu.pulse1.getOutput(), apu.pulse2.getOutput(), apu.triangle.getOutput(),
                            apu.noise.getOutput(), apu.dmc.getOutput()};
    for (int i = 0; i < 5; ++i) seen.heard[i] = seen.heard[i] || outputs[i] != 0;
}

// Steps the reference one cycle at a time through `cycles` cycles, checking
// that it keeps the promise of cyclesBeforeBusActivity: no fetch and no
// change of the interrupt line before the promised cycles have passed.
void stepByCycles(Rig& ref, uint32_t cycles, Coverage& seen) {
    while (cycles > 0) {
        uint32_t quiet = ref.apu.cyclesBeforeBusActivity();
        uint32_t changes = ref.bus.changes;
        bool line = ref.irqLine;
        for (uint32_t c = 0; c < quiet && cycles > 0; ++c, --cycles) {
            ref.apu.step(1);
            noteOutputs(ref.apu, seen);
            ASSERT_EQ(ref.bus.changes, changes) << "a fetch inside the quiet cycles, cycle " << ref.apu.cycleCount;
            ASSERT_EQ(ref.irqLine, line) << "the line moved inside the quiet cycles, cycle " << ref.apu.cycleCount;
        }
        if (cycles == 0) return;
        bool frameFlag = ref.apu.frameIRQ, dmcFlag = ref.apu.dmc.irqFlag;
        ref.apu.step(1);
        --cycles;
        noteOutputs(ref.apu, seen);
        seen.fetches += ref.bus.changes - changes;
        if (ref.bus.changes != changes || ref.irqLine != line) ++seen.tightPromises;
        seen.frameInterrupts += !frameFlag && ref.apu.frameIRQ;
        seen.dmcInterrupts += !dmcFlag && ref.apu.dmc.irqFlag;
    }
}

// Steps the APU under test through `cycles` cycles in random spans, from
// single cycles to whole frames, sometimes exactly as far as the bus would
// let it fall behind; the reference follows cycle by cycle and the two must
// agree at the end of every span.
void stepBySpans(Random& random, Rig& spans, Rig& ref, uint32_t cycles, Coverage& seen) {
    while (cycles > 0) {
        uint32_t span;
        switch (random.below(4)) {
            case 0: span = 1; break;
            case 1: span = std::max<uint32_t>(1, spans.apu.cyclesBeforeBusActivity()); break;
            case 2: span = 1 + random.below(200); break;
            default: span = cycles; break;
        }
        span = std::min(span, cycles);
        spans.apu.step(static_cast<int32_t>(span));
        stepByCycles(ref, span, seen);
        if (::testing::Test::HasFatalFailure()) return;
        cycles -= span;
        ASSERT_EQ(spans.irqLine, ref.irqLine) << "cycle " << ref.apu.cycleCount;
        ASSERT_EQ(spans.bus.changes, ref.bus.changes) << "fetches, cycle " << ref.apu.cycleCount;
    }
}

TEST(ApuSpans, SpanSteppingMatchesCycleByCycleSteppingOnRandomRegisterTraffic) {
    RomImage rom{noiseCartridge()};
    constexpr uint32_t framePeriod = 29781;
    Coverage seen;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Rig spans(rom.path()), ref(rom.path());
        ASSERT_EQ(spans.cart.status, Ok);
        Random random(seed);
        uint64_t frameEnd = framePeriod;
        int frames = 0;
        while (frames < 50) {
            // A write or a status read, then a gap: mostly short, sometimes
            // long enough to cross several frame-sequencer steps.
            if (random.below(5) == 0) {
                uint8_t status = spans.apu.read(0x4015);
                ASSERT_EQ(status, ref.apu.read(0x4015)) << "$4015 at cycle " << ref.apu.cycleCount;
                ASSERT_EQ(spans.irqLine, ref.irqLine) << "after the read, cycle " << ref.apu.cycleCount;
            } else {
                randomWrite(random, spans.apu, ref.apu);
                ASSERT_EQ(spans.irqLine, ref.irqLine) << "after the write, cycle " << ref.apu.cycleCount;
            }
            uint64_t gap = random.below(8) == 0 ? random.below(12000) : random.below(400);
            uint64_t target = spans.apu.cycleCount + gap;
            // The frame's sound is taken at the frame's end, as the bus does.
            while (frameEnd <= target) {
                stepBySpans(random, spans, ref, static_cast<uint32_t>(frameEnd - spans.apu.cycleCount), seen);
                if (HasFatalFailure()) return;
                ASSERT_EQ(spans.apu.sampleCount, ref.apu.sampleCount);
                spans.apu.swapBuffers();
                ref.apu.swapBuffers();
                ASSERT_EQ(std::vector<uint8_t>(spans.apu.frontBuffer, spans.apu.frontBuffer + APU::samplesPerFrame),
                          std::vector<uint8_t>(ref.apu.frontBuffer, ref.apu.frontBuffer + APU::samplesPerFrame))
                    << "frame " << frames;
                frameEnd += framePeriod;
                ++frames;
            }
            stepBySpans(random, spans, ref, static_cast<uint32_t>(target - spans.apu.cycleCount), seen);
            if (HasFatalFailure()) return;
            ASSERT_EQ(spans.apu.sampleCount, ref.apu.sampleCount);
            ASSERT_TRUE(std::equal(spans.apu.backBuffer, spans.apu.backBuffer + spans.apu.sampleCount,
                                   ref.apu.backBuffer))
                << "the samples so far, cycle " << ref.apu.cycleCount;
            // Nothing else drifted apart either: timers, sequencers, the
            // partial sample's sums.
            ASSERT_EQ(stateOf(spans.apu), stateOf(ref.apu)) << "cycle " << ref.apu.cycleCount;
        }
    }
    for (int channel = 0; channel < 5; ++channel) EXPECT_TRUE(seen.heard[channel]) << "channel " << channel;
    EXPECT_GT(seen.frameInterrupts, 10);
    EXPECT_GT(seen.dmcInterrupts, 3);
    EXPECT_GT(seen.fetches, 1000u);
    EXPECT_GT(seen.tightPromises, 1000);
}

// ---- each channel's run() against its timer clocked cycle by cycle ----

// Drives the channel through random operations; between them, runs a span
// with run() and the same span on a copy the plain way: its timer clocked
// on each cycle (the pulse and noise timers on even cycles only) and the
// output summed after each clock. Compares the sums and the whole state
// afterwards, and holds lastSteadyCycle to its word.
template <class Channel, class Operate>
void checkRunMatchesCycles(Channel channel, bool evenOnly, uint32_t seed, Operate operate) {
    Random random(seed);
    uint64_t now = 0;
    int spansWithChanges = 0;
    for (int i = 0; i < 3000; ++i) {
        operate(random, channel);
        uint32_t cycles = random.below(4) == 0 ? random.below(20000) : random.below(300);
        Channel copy = channel;
        uint64_t steadyTo = copy.lastSteadyCycle(now);
        uint8_t before = copy.getOutput();
        uint32_t expected = 0;
        bool changed = false;
        for (uint64_t cycle = now + 1; cycle <= now + cycles; ++cycle) {
            if (!evenOnly || cycle % 2 == 0) copy.clockTimer();
            expected += copy.getOutput();
            if (cycle <= steadyTo) {
                ASSERT_EQ(copy.getOutput(), before) << "steady through " << steadyTo;
            }
            changed = changed || copy.getOutput() != before;
        }
        spansWithChanges += changed;
        ASSERT_EQ(channel.run(now, cycles), expected) << "operation " << i << ", " << cycles << " cycles";
        ASSERT_EQ(stateOf(channel), stateOf(copy)) << "operation " << i;
        ASSERT_EQ(channel.getOutput(), copy.getOutput());
        now += cycles;
    }
    EXPECT_GT(spansWithChanges, 300) << "the output should move in many spans";
}

// Register writes, enables and frame-sequencer clocks shared by the pulse
// and noise channels.
template <class Channel>
void operateEnvelopeChannel(Random& random, Channel& channel) {
    uint8_t value = random.byte();
    switch (random.below(6)) {
        case 0: channel.write(0, value); break;
        case 1: channel.write(1, value); break;
        case 2: channel.write(2, value); break;
        case 3: channel.write(3, value & 0xF9); break;  // periods below $200: many steps per span
        case 4: channel.setEnabled(random.below(5) != 0); break;
        default:
            channel.clockEnvelope();
            channel.clockLength();
            break;
    }
}

TEST(ChannelRun, PulseAndNoiseMatchTheirTimersClockedOnEvenCycles) {
    checkRunMatchesCycles(Pulse{true}, true, 1, [](Random& random, Pulse& pulse) {
        operateEnvelopeChannel(random, pulse);
        if (random.below(8) == 0) pulse.clockSweep();
    });
    checkRunMatchesCycles(Pulse{false}, true, 2, operateEnvelopeChannel<Pulse>);
    checkRunMatchesCycles(Noise{}, true, 3, operateEnvelopeChannel<Noise>);
    Noise byReloads;
    byReloads.reloadsAtOnce = false;
    checkRunMatchesCycles(byReloads, true, 3, operateEnvelopeChannel<Noise>);
    Noise byShifts;
    byShifts.longSequenceLookedUp = false;
    checkRunMatchesCycles(byShifts, true, 3, operateEnvelopeChannel<Noise>);
}

// A lazy channel catching up wants the state alone: advance() must leave the
// noise channel as its timer clocked on even cycles does, heard or not.
TEST(ChannelRun, NoiseAdvanceLeavesTheStateOfItsTimerClockedOnEvenCycles) {
    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "reloads at once" : "reload by reload");
        Random random(5);
        Noise noise;
        noise.reloadsAtOnce = atOnce;
        uint64_t now = 0;
        for (int i = 0; i < 3000; ++i) {
            operateEnvelopeChannel(random, noise);
            const uint32_t cycles = random.below(4) == 0 ? random.below(20000) : random.below(300);
            Noise copy = noise;
            for (uint64_t cycle = now + 1; cycle <= now + cycles; ++cycle)
                if (cycle % 2 == 0) copy.clockTimer();
            noise.advance(now, cycles);
            ASSERT_EQ(stateOf(noise), stateOf(copy)) << "operation " << i << ", " << cycles << " cycles";
            now += cycles;
        }
    }
}

TEST(ChannelRun, TriangleMatchesItsTimerClockedOnEveryCycle) {
    checkRunMatchesCycles(Triangle{}, false, 4, [](Random& random, Triangle& triangle) {
        uint8_t value = random.byte();
        switch (random.below(6)) {
            case 0: triangle.write(0, value); break;
            case 1: triangle.write(2, value); break;
            case 2: triangle.write(3, value); break;
            case 3: triangle.setEnabled(random.below(5) != 0); break;
            case 4: triangle.clockLength(); break;
            default: triangle.clockLinear(); break;
        }
    });
}

TEST(ChannelRun, DmcMatchesItsTimerClockedOnEveryCycle) {
    RomImage rom{noiseCartridge()};
    Cart cart{rom.path()};
    ASSERT_EQ(cart.status, Ok);
    Bus bus;
    bool irqLine = false;
    bus.connectCart(&cart);
    bus.connectIrqLine(&irqLine);
    DMC dmc;
    dmc.connectBus(&bus);
    checkRunMatchesCycles(dmc, false, 5, [](Random& random, DMC& channel) {
        uint8_t value = random.byte();
        switch (random.below(6)) {
            case 0: channel.write(0, value); break;
            case 1: channel.write(1, value); break;
            case 2: channel.write(2, value); break;
            case 3: channel.write(3, value & 0x07); break;
            default:
                // As $4015 starts a sample: the first byte is fetched at once.
                if (channel.bytesRemaining == 0) {
                    channel.restartSample();
                    if (channel.bufferEmpty && channel.bytesRemaining != 0) channel.fetchSample();
                }
                break;
        }
    });
}

}  // namespace
