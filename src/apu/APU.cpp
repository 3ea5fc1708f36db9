#include "apu/APU.h"

#include <algorithm>

#include "bus/Bus.h"

APU::APU() = default;

void APU::connectBus(Bus* b) {
    bus = b;
    dmc.connectBus(b);
}

void APU::write(uint16_t address, uint8_t value) {
    int reg = address & 3;
    if (address <= 0x4003) {
        pulse1.write(reg, value);
    } else if (address <= 0x4007) {
        pulse2.write(reg, value);
    } else if (address <= 0x400B) {
        triangle.write(reg, value);
    } else if (address <= 0x400F) {
        noise.write(reg, value);
    } else if (address <= 0x4013) {
        // Clearing the IRQ enable acknowledges a pending DMC interrupt; the
        // line stays up only while the frame interrupt still holds it.
        bool pending = dmc.irqFlag;
        dmc.write(reg, value);
        if (pending && !dmc.irqFlag && !frameIRQ) setIrqLine(false);
    } else if (address == 0x4015) {
        pulse1.setEnabled(value & 0x01);
        pulse2.setEnabled(value & 0x02);
        triangle.setEnabled(value & 0x04);
        noise.setEnabled(value & 0x08);
        if (!(value & 0x10)) {
            dmc.irqFlag = false;
            dmc.bytesRemaining = 0;
            if (!frameIRQ) setIrqLine(false);
        } else if (dmc.bytesRemaining == 0) {
            dmc.restartSample();
            // The reader only refills after the output unit takes a byte, so
            // an idle channel needs its first byte now. A length never
            // written is 0: there is nothing to fetch then.
            if (dmc.bufferEmpty && dmc.bytesRemaining != 0) dmc.fetchSample();
        }
    } else if (address == 0x4017) {
        fiveStepMode = value & 0x80;
        irqInhibit = value & 0x40;
        frameIRQ = false;
        if (!dmc.irqFlag) setIrqLine(false);
        // The sequencer restarts on an APU clock edge, which is every other
        // CPU cycle: the wait depends on the cycle's parity.
        frameResetDelay = 3 + static_cast<int32_t>(cycleCount & 1);
        if (fiveStepMode) {
            clockQuarterFrame();
            clockHalfFrame();
        }
    }
}

uint8_t APU::read(uint16_t address) {
    if (address != 0x4015) return 0;
    uint8_t status = (pulse1.length.count != 0 ? 0x01 : 0) | (pulse2.length.count != 0 ? 0x02 : 0) |
                     (triangle.length.count != 0 ? 0x04 : 0) | (noise.length.count != 0 ? 0x08 : 0) |
                     (dmc.bytesRemaining != 0 ? 0x10 : 0) | (frameIRQ ? 0x40 : 0) | (dmc.irqFlag ? 0x80 : 0);
    frameIRQ = false;
    if (!dmc.irqFlag) setIrqLine(false);
    return status;
}

namespace {
// Frame-sequencer steps, by the value frameCycle reaches.
constexpr uint64_t firstQuarter = 7457;
constexpr uint64_t firstHalf = 14913;
constexpr uint64_t thirdQuarter = 22371;
constexpr uint64_t fourStepInterrupt = 29828;  // raised on this and the next two cycles
constexpr uint64_t fourStepHalf = 29829;
constexpr uint64_t fourStepEnd = 29830;
constexpr uint64_t fiveStepEnd = APU::longestSequence;
constexpr uint64_t sequencerSteps[] = {firstQuarter,  firstHalf,    thirdQuarter, fourStepInterrupt,
                                       fourStepHalf, fourStepEnd, fiveStepEnd};

// A channel's timer brought forward over cycles whose output was summed
// already; the noise channel has a shortcut for it.
template <class Channel>
void advance(Channel& channel, uint64_t after, uint32_t cycles) {
    channel.run(after, cycles);
}
void advance(Noise& noise, uint64_t after, uint32_t cycles) { noise.advance(after, cycles); }

// A channel as the span loop below runs it. While its output cannot change,
// the channel is not run span by span: its output is summed as it stands and
// its timer catches up in one go before the channel next matters.
template <class Channel>
class LazyChannel {
public:
    LazyChannel(Channel& c, uint64_t now) : channel(c), ranTo(now), steadyTo(c.lastSteadyCycle(now)) {}

    // The output summed over the `span` cycles after cycle `now`.
    uint32_t sum(uint64_t now, uint32_t span) {
        if (now + span <= steadyTo) return channel.getOutput() * span;
        catchUp(now);
        uint32_t total = channel.run(now, span);
        ranTo = now + span;
        steadyTo = channel.lastSteadyCycle(ranTo);
        return total;
    }
    // Brings the timer up to cycle `now` (whose outputs were summed already).
    void catchUp(uint64_t now) {
        if (now > ranTo) advance(channel, ranTo, static_cast<uint32_t>(now - ranTo));
        ranTo = now;
    }
    // After the frame sequencer changed the channel at cycle `now`.
    void changed(uint64_t now) { steadyTo = channel.lastSteadyCycle(now); }
    // The cycle up to which sum() returns the output times the span.
    uint64_t steadyUntil() const { return steadyTo; }
    int output() const { return channel.getOutput(); }

private:
    Channel& channel;
    uint64_t ranTo;
    uint64_t steadyTo;
};
}  // namespace

// The APU is stepped in spans rather than cycle by cycle: a span ends at the
// next frame-sequencer step or sample boundary, and inside one a channel runs
// from one timer reload to the next, since its output only changes there.
// The samples come out exactly as cycle-by-cycle stepping would make them.
void APU::step(int32_t cycles) {
    LazyChannel<Pulse> lazyPulse1(pulse1, cycleCount), lazyPulse2(pulse2, cycleCount);
    LazyChannel<Triangle> lazyTriangle(triangle, cycleCount);
    LazyChannel<Noise> lazyNoise(noise, cycleCount);
    LazyChannel<DMC> lazyDmc(dmc, cycleCount);
    const auto catchUpAll = [&](uint64_t at) {
        lazyTriangle.catchUp(at);
        lazyDmc.catchUp(at);
        lazyPulse1.catchUp(at);
        lazyPulse2.catchUp(at);
        lazyNoise.catchUp(at);
    };

    if (soundUnheard) {
        // Nobody takes these samples: only what the CPU can see is kept
        // exact (the sequencer's steps with their length counters, sweeps
        // and frame IRQs, the channels' timers with the DMC's fetches and
        // IRQ). The channels run from one sequencer step to the next, as the
        // lazy ones do across a steady stretch, and no sample is summed.
        uint32_t quiet = sequencerQuietCycles();
        while (cycles > 0) {
            uint32_t span;
            if (quiet == 0) {
                catchUpAll(cycleCount);
                clockSequencer();
                quiet = sequencerQuietCycles();
                span = 1;
            } else {
                span = std::min(quiet, static_cast<uint32_t>(cycles));
                frameCycle += span;
                if (frameResetDelay > 0) frameResetDelay -= static_cast<int32_t>(span);
                quiet -= span;
            }
            cycleCount += span;
            cycles -= static_cast<int32_t>(span);
        }
        catchUpAll(cycleCount);
        return;
    }

    // The counters and the partial sample's sums are kept in locals while
    // the loop runs, and go back to the members where it ends or steps the
    // sequencer (which reads them): the channels' runs are calls the
    // compiler cannot see into, so members would be stored and loaded again
    // around each of them, span by span. `sequenced` holds the cycles the
    // sequencer counted that frameCycle and frameResetDelay do not show yet;
    // a quiet stretch never reaches a pending restart, so they can be
    // taken off together.
    uint64_t now = cycleCount;
    uint64_t clock = sampleClock;
    uint32_t sequenced = 0;
    SampleSums partial{accumulatedCycles, pulse1Sum, pulse2Sum, triangleSum, noiseSum, dmcSum};
    const auto toSample = [&clock] { return cyclesToSample(clock); };
    const auto settle = [&] {
        cycleCount = now;
        sampleClock = clock;
        frameCycle += sequenced;
        if (frameResetDelay > 0) frameResetDelay -= static_cast<int32_t>(sequenced);
        sequenced = 0;
        accumulatedCycles = partial.cycles;
        pulse1Sum = partial.pulse1;
        pulse2Sum = partial.pulse2;
        triangleSum = partial.triangle;
        noiseSum = partial.noise;
        dmcSum = partial.dmc;
    };
    // Whether no channel's output can change before the step's end.
    auto steadyToEnd = [&] {
        const uint64_t steadyTo = std::min({lazyTriangle.steadyUntil(), lazyDmc.steadyUntil(), lazyPulse1.steadyUntil(),
                                            lazyPulse2.steadyUntil(), lazyNoise.steadyUntil()});
        return bulkSteadySamples && steadyTo >= now + static_cast<uint64_t>(cycles);
    };
    bool allSteady = steadyToEnd();
    uint32_t sequencerQuiet = sequencerQuietCycles();
    while (cycles > 0) {
        // With every channel steady (silent, or holding a level, as most
        // games' channels do between notes) to the end of the step, a
        // sample that starts and ends inside it while the sequencer is quiet
        // is each output times its length: the same sums for all of them,
        // so one mix serves a run of samples of the same length, and the
        // lazy channels' timers catch up afterwards as they would. Asked once
        // a step and after each sequencer step, not at each sample, since
        // with busy sound the answer would keep changing.
        uint32_t n;
        if (allSteady && partial.cycles == 0 && (n = toSample()) <= sequencerQuiet &&
            static_cast<int32_t>(n) <= cycles) {
            int32_t length[2] = {-1, -1};  // the sample lengths mixed so far and their samples
            uint8_t sample[2] = {};
            mixQueued();
            for (; n <= sequencerQuiet && static_cast<int32_t>(n) <= cycles; n = toSample()) {
                const int k = n == static_cast<uint32_t>(longestSample) ? 1 : 0;
                if (length[k] != static_cast<int32_t>(n)) {
                    const int32_t c = static_cast<int32_t>(n);
                    length[k] = c;
                    sample[k] = mix({c, lazyPulse1.output() * c, lazyPulse2.output() * c, lazyTriangle.output() * c,
                                     lazyNoise.output() * c, lazyDmc.output() * c});
                }
                if (sampleCount < samplesPerFrame) backBuffer[sampleCount++] = sample[k];
                sequenced += n;
                sequencerQuiet -= n;
                now += n;
                cycles -= static_cast<int32_t>(n);
                clock += n * sampleClockCycle - sampleClockPerSample;
            }
            if (cycles == 0) break;
        }
        uint32_t span;
        if (sequencerQuiet == 0) {
            // The step acts on the channels as they stand on this cycle.
            catchUpAll(now);
            settle();
            clockSequencer();
            lazyTriangle.changed(now);
            lazyDmc.changed(now);
            lazyPulse1.changed(now);
            lazyPulse2.changed(now);
            lazyNoise.changed(now);
            allSteady = steadyToEnd();
            sequencerQuiet = sequencerQuietCycles();
            span = 1;
        } else {
            span = std::min({sequencerQuiet, static_cast<uint32_t>(cycles), toSample()});
            sequenced += span;
            sequencerQuiet -= span;
        }

        partial.triangle += static_cast<int32_t>(lazyTriangle.sum(now, span));
        partial.dmc += static_cast<int32_t>(lazyDmc.sum(now, span));
        partial.pulse1 += static_cast<int32_t>(lazyPulse1.sum(now, span));
        partial.pulse2 += static_cast<int32_t>(lazyPulse2.sum(now, span));
        partial.noise += static_cast<int32_t>(lazyNoise.sum(now, span));
        now += span;
        partial.cycles += static_cast<int32_t>(span);
        cycles -= static_cast<int32_t>(span);

        clock += span * sampleClockCycle;
        if (clock >= sampleClockPerSample) {
            clock -= sampleClockPerSample;
            // A frame's buffer takes samplesPerFrame samples; later ones are
            // dropped (the queued count as written already).
            if (sampleCount + mixing.count < samplesPerFrame) {
                if (mixing.count == MixQueue::length) mixQueued();
                mixing.sums[mixing.count++] = partial;
            }
            partial = {};
        }
    }
    catchUpAll(now);
    settle();
    mixQueued();
}

// The samples are mixed in batches, after the spans that summed them: each
// sample's mix depends on its own sums alone, so the batch's divisions are
// independent of each other and overlap in the processor, where one at a time
// each would wait for the last.
void APU::mixQueued() {
    for (int i = 0; i < mixing.count; ++i) backBuffer[sampleCount++] = mix(mixing.sums[i]);
    mixing.count = 0;
}

// One cycle of the frame sequencer; a pending restart takes the place of the
// count on the cycle it completes.
void APU::clockSequencer() {
    if (frameResetDelay > 0 && --frameResetDelay == 0) {
        frameCycle = 1;
        return;
    }
    switch (++frameCycle) {
        case firstQuarter:
        case thirdQuarter:
            clockQuarterFrame();
            break;
        case firstHalf:
            clockQuarterFrame();
            clockHalfFrame();
            break;
        case fourStepInterrupt:
            if (!fiveStepMode) frameInterrupt();
            break;
        case fourStepHalf:
            if (!fiveStepMode) {
                frameInterrupt();
                clockQuarterFrame();
                clockHalfFrame();
            }
            break;
        case fourStepEnd:
            if (!fiveStepMode) {
                frameInterrupt();
                frameCycle = 0;
            }
            break;
        case fiveStepEnd:
            clockQuarterFrame();
            clockHalfFrame();
            frameCycle = 0;
            break;
    }
}

// Cycles on which the sequencer only counts, before the one that reaches its
// next step or completes a restart.
uint32_t APU::sequencerQuietCycles() const {
    uint64_t quiet = UINT32_MAX;
    for (uint64_t s : sequencerSteps) {
        if (s > frameCycle) {
            quiet = s - frameCycle - 1;
            break;
        }
    }
    if (frameResetDelay > 0) quiet = std::min(quiet, static_cast<uint64_t>(frameResetDelay - 1));
    return static_cast<uint32_t>(quiet);
}

// Cycles up to and including the one that completes the sample under way at
// sample clock `clock`.
uint32_t APU::cyclesToSample(uint64_t clock) {
    return static_cast<uint32_t>((sampleClockPerSample - clock + sampleClockCycle - 1) >> sampleClockFractionBits);
}

uint32_t APU::cyclesBeforeBusActivity() const {
    return std::min(sequencerQuietCycles(), dmc.cyclesBeforeFetch());
}

void APU::clockQuarterFrame() {
    pulse1.clockEnvelope();
    pulse2.clockEnvelope();
    triangle.clockLinear();
    noise.clockEnvelope();
}

void APU::clockHalfFrame() {
    pulse1.clockLength();
    pulse2.clockLength();
    triangle.clockLength();
    noise.clockLength();
    pulse1.clockSweep();
    pulse2.clockSweep();
}

void APU::swapBuffers() {
    uint8_t last = sampleCount > 0 ? backBuffer[sampleCount - 1] : 0;
    std::fill(backBuffer + sampleCount, backBuffer + samplesPerFrame, last);
    sampleCount = 0;
    std::swap(frontBuffer, backBuffer);
}

int APU::frameAudio(uint8_t* out, double speed, double volume) const {
    double samples = samplesPerFrame / speed;
    if (!(samples >= 1.0)) return 0;
    int count = static_cast<int>(std::min(samples, static_cast<double>(frameAudioCapacity)));
    // Consecutive samples keep the pitch at every speed: a fast frame plays
    // the start of its sound, a slow frame plays its sound again. (Spreading
    // the frame over the count instead would scale every note with the speed.)
    if (volume == 1.0) {
        // Full volume scales nothing and no sample can clip: a plain copy.
        for (int done = 0; done < count; done += samplesPerFrame)
            std::copy_n(frontBuffer, std::min(samplesPerFrame, count - done), out + done);
        return count;
    }
    for (int i = 0; i < count; ++i) {
        double level = frontBuffer[i % samplesPerFrame] * volume;
        // Loud volumes clip instead of wrapping to the low byte.
        out[i] = level >= 255.0 ? 255 : level > 0.0 ? static_cast<uint8_t>(level) : 0;
    }
    return count;
}

void APU::frameInterrupt() {
    if (irqInhibit) return;
    frameIRQ = true;
    setIrqLine(true);
}

void APU::setIrqLine(bool level) {
    if (bus) bus->setIrqLine(level);
}

// The 2A03's non-linear DAC, on the average of each channel's output over the
// sample period; the averaging is the only low-pass filter.
uint8_t APU::mixDirect(const SampleSums& sums) {
    // The sums are never negative, so a group is silent exactly when its sums
    // are all 0; it then skips its divisions.
    double n = sums.cycles;
    double pulseOut = 0.0;
    if (sums.pulse1 != 0 || sums.pulse2 != 0) {
        double s = sums.pulse2 / n + sums.pulse1 / n;
        pulseOut = 95.88 / (8128.0 / s + 100.0);
    }
    double groupOut = 0.0;
    if (sums.triangle != 0 || sums.noise != 0 || sums.dmc != 0) {
        double t = sums.triangle / n, z = sums.noise / n, d = sums.dmc / n;
        groupOut = 159.79 / (1.0 / (t / 8227.0 + z / 12241.0 + d / 22638.0) + 100.0);
    }
    return static_cast<uint8_t>(static_cast<int>((pulseOut + groupOut) * 255.0));
}

namespace {
// The per-channel terms of the mix, for the two sample lengths there are (a
// sample spans 40 or 41 cycles): each entry is the very double that mixDirect
// computes from that sum, so a lookup in place of the divisions changes no
// result, and leaves four divisions a sample instead of nine.
struct MixTerms {
    static constexpr int shortest = APU::longestSample - 1;
    static constexpr int channelSums = 15 * APU::longestSample + 1;
    static constexpr int dmcSums = 127 * APU::longestSample + 1;
    double pulse[2][channelSums];     // sum / n
    double triangle[2][channelSums];  // sum / n / 8227
    double noise[2][channelSums];     // sum / n / 12241
    double dmc[2][dmcSums];           // sum / n / 22638

    MixTerms() {
        for (int k = 0; k < 2; k++) {
            const double n = shortest + k;
            for (int sum = 0; sum < channelSums; sum++) {
                pulse[k][sum] = sum / n;
                triangle[k][sum] = sum / n / 8227.0;
                noise[k][sum] = sum / n / 12241.0;
            }
            for (int sum = 0; sum < dmcSums; sum++) dmc[k][sum] = sum / n / 22638.0;
        }
    }
};
const MixTerms mixTerms;
}  // namespace

uint8_t APU::mix(const SampleSums& sums) {
    const unsigned k = static_cast<unsigned>(sums.cycles - MixTerms::shortest);
    // Other lengths only come from a snapshot made mid-sample. Sums past the
    // tables cannot come from any machine (a snapshot holding one is
    // refused); they take the formula too rather than read past a table.
    const auto within = [](int32_t sum, int most) { return static_cast<unsigned>(sum) < static_cast<unsigned>(most); };
    if (k > 1 || !within(sums.pulse1, MixTerms::channelSums) || !within(sums.pulse2, MixTerms::channelSums) ||
        !within(sums.triangle, MixTerms::channelSums) || !within(sums.noise, MixTerms::channelSums) ||
        !within(sums.dmc, MixTerms::dmcSums))
        return mixDirect(sums);
    double pulseOut = 0.0;
    if (sums.pulse1 != 0 || sums.pulse2 != 0) {
        double s = mixTerms.pulse[k][sums.pulse2] + mixTerms.pulse[k][sums.pulse1];
        pulseOut = 95.88 / (8128.0 / s + 100.0);
    }
    double groupOut = 0.0;
    if (sums.triangle != 0 || sums.noise != 0 || sums.dmc != 0) {
        double sum = mixTerms.triangle[k][sums.triangle] + mixTerms.noise[k][sums.noise] + mixTerms.dmc[k][sums.dmc];
        groupOut = 159.79 / (1.0 / sum + 100.0);
    }
    return static_cast<uint8_t>(static_cast<int>((pulseOut + groupOut) * 255.0));
}
