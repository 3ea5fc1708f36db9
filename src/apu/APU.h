#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "apu/DMC.h"
#include "apu/Noise.h"
#include "apu/Pulse.h"
#include "apu/Triangle.h"

class Bus;

// The 2A03's audio unit: five channels, the frame sequencer, the mixer and
// one frame of 44.1 kHz samples at a time.
class APU {
public:
    static constexpr int samplesPerFrame = 735;
    static constexpr double cyclesPerSample = 40.5844217687;
    // The most cycles one sample averages over.
    static constexpr int32_t longestSample = 41;
    static_assert(longestSample - 1 < cyclesPerSample && cyclesPerSample <= longestSample);
    // Samples frameAudio can write: a frame stretched for the slowest speed
    // that still plays sound, just above 0.1. The caller's buffer holds this many.
    static constexpr int frameAudioCapacity = samplesPerFrame * 10;
    // The five-step sequence is the longer one: frameCycle never passes its end.
    static constexpr uint64_t longestSequence = 37281;

    APU();

    uint8_t buffers[2][samplesPerFrame] = {};
    uint8_t* frontBuffer = buffers[0];
    uint8_t* backBuffer = buffers[1];
    Bus* bus = nullptr;
    Pulse pulse1{true};
    Pulse pulse2{false};
    Triangle triangle;
    Noise noise;
    DMC dmc;
    uint64_t cycleCount = 0;
    uint64_t frameCycle = 0;
    bool fiveStepMode = false;
    bool irqInhibit = false;
    bool frameIRQ = false;
    int32_t sampleCount = 0;
    // Cycles into the current sample, counted in 2^-47ths of a cycle: the
    // sample length, a double below 64, is a whole number of those, so the
    // clock moves by exact integer steps (see cyclesToSample).
    static constexpr int sampleClockFractionBits = 47;
    static constexpr uint64_t sampleClockCycle = uint64_t{1} << sampleClockFractionBits;
    static constexpr uint64_t sampleClockPerSample = static_cast<uint64_t>(cyclesPerSample * sampleClockCycle);
    static_assert(sampleClockPerSample / static_cast<double>(sampleClockCycle) == cyclesPerSample,
                  "the sample length is a whole number of clock units");
    uint64_t sampleClock = 0;
    int32_t accumulatedCycles = 0;
    int32_t pulse1Sum = 0, pulse2Sum = 0, triangleSum = 0, noiseSum = 0, dmcSum = 0;
    int32_t frameResetDelay = 0;

    // Whether samples during which no channel's output can change are made
    // in bulk (see APU::step). A setting: the samples are the same either way.
    bool bulkSteadySamples = true;
    // Set while frames run that nobody hears and a snapshot will undo (the
    // frames run ahead): step() then makes no samples and leaves the sample
    // clock, the sums and the buffers as they were, but runs everything the
    // CPU can see ($4015, the IRQ line, the DMC's fetches) exactly.
    bool soundUnheard = false;

    void connectBus(Bus* b);
    void write(uint16_t address, uint8_t value);
    uint8_t read(uint16_t address);
    void step(int32_t cycles);
    void clockQuarterFrame();
    void clockHalfFrame();
    void swapBuffers();

    // The frame audio block: resamples the front buffer for `speed`, scales
    // by `volume` into `out` (frameAudioCapacity samples long) and returns
    // the sample count written.
    int frameAudio(uint8_t* out, double speed, double volume) const;

    // CPU cycles that can pass before the APU next raises the interrupt line
    // or reads memory: until then nothing outside it can tell whether it has
    // been stepped.
    uint32_t cyclesBeforeBusActivity() const;

    // The bus is wiring and not saved. Which buffer is in front is saved as
    // an index and the two pointers are rebuilt from it.
    template <class Archive>
    void serialize(Archive& ar) {
        pulse1.serialize(ar);
        pulse2.serialize(ar);
        triangle.serialize(ar);
        noise.serialize(ar);
        dmc.serialize(ar);
        ar(cycleCount);
        ar.range(frameCycle, uint64_t{0}, longestSequence);
        ar(fiveStepMode);
        ar(irqInhibit);
        ar(frameIRQ);
        // A $4017 write waits 3 or 4 cycles.
        ar.range(frameResetDelay, int32_t{0}, int32_t{4});

        // The sample clock exactly as it is, in cycles: a rounded value would
        // place the following samples a hair differently from the machine it
        // came from. Every value the clock takes is exact as a double.
        double clockCycles = static_cast<double>(sampleClock) / sampleClockCycle;
        ar.range(clockCycles, 0.0, std::nextafter(cyclesPerSample, 0.0));  // a sample is due at cyclesPerSample
        if constexpr (Archive::loading) {
            const double units = clockCycles * sampleClockCycle;
            if (units >= 0.0 && units < static_cast<double>(sampleClockPerSample) && units == std::floor(units)) {
                sampleClock = static_cast<uint64_t>(units);
            } else {
                ar.ok = false;  // not a value the clock can hold
            }
        }
        ar.range(accumulatedCycles, int32_t{0}, longestSample);
        ar.range(pulse1Sum, int32_t{0}, 15 * longestSample);
        ar.range(pulse2Sum, int32_t{0}, 15 * longestSample);
        ar.range(triangleSum, int32_t{0}, 15 * longestSample);
        ar.range(noiseSum, int32_t{0}, 15 * longestSample);
        ar.range(dmcSum, int32_t{0}, 127 * longestSample);
        // No channel puts out more than its loudest level on any cycle. (Only
        // once the cycle count is known to be in range.)
        if constexpr (Archive::loading) {
            const int32_t n = accumulatedCycles;
            if (ar.ok && (pulse1Sum > 15 * n || pulse2Sum > 15 * n || triangleSum > 15 * n || noiseSum > 15 * n || dmcSum > 127 * n))
                ar.ok = false;
        }

        ar.range(sampleCount, int32_t{0}, int32_t{samplesPerFrame});
        uint8_t front = frontBuffer == buffers[1] ? 1 : 0;
        ar.range(front, uint8_t{0}, uint8_t{1});
        if constexpr (Archive::loading) {
            frontBuffer = buffers[front == 1 ? 1 : 0];
            backBuffer = buffers[front == 1 ? 0 : 1];
        }
        // Only the samples of the frame under way: the front buffer holds a
        // finished frame's sound, which is output the APU never reads back.
        // (Bounded here too: a refused count must not steer the copy.)
        ar.raw(backBuffer, static_cast<std::size_t>(sampleCount < 0 ? 0 : std::min(sampleCount, samplesPerFrame)));
    }

    // A sample's channel outputs summed over its cycles, and the sample the
    // mixer makes of them: by table lookups, and by the formula itself.
    struct SampleSums {
        int32_t cycles, pulse1, pulse2, triangle, noise, dmc;
    };
    static uint8_t mix(const SampleSums& sums);
    static uint8_t mixDirect(const SampleSums& sums);

private:
    void clockSequencer();
    uint32_t sequencerQuietCycles() const;
    static uint32_t cyclesToSample(uint64_t clock);
    void frameInterrupt();
    void setIrqLine(bool level);

    // Samples summed but not yet mixed into the back buffer; always empty
    // between steps, so never part of a snapshot.
    struct MixQueue {
        static constexpr int length = 64;
        SampleSums sums[length];
        int count = 0;
    };
    MixQueue mixing;
    void mixQueued();
};
