#pragma once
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
    double sampleClock = 0.0;
    int32_t accumulatedCycles = 0;
    int32_t pulse1Sum = 0, pulse2Sum = 0, triangleSum = 0, noiseSum = 0, dmcSum = 0;
    int32_t frameResetDelay = 0;

    void connectBus(Bus* b);
    void write(uint16_t address, uint8_t value);
    uint8_t read(uint16_t address);
    void step(int32_t cycles);
    void clockQuarterFrame();
    void clockHalfFrame();
    void swapBuffers();

    // The frame audio block: resamples the front buffer for `speed`, scales
    // by `volume` into `out` and returns the sample count written.
    int frameAudio(uint8_t* out, double speed, double volume) const;

    // CPU cycles that can pass before the APU next raises the interrupt line
    // or reads memory: until then nothing outside it can tell whether it has
    // been stepped.
    uint32_t cyclesBeforeBusActivity() const;

private:
    void clockSequencer();
    uint32_t sequencerQuietCycles() const;
    uint32_t cyclesToSample() const;
    void frameInterrupt();
    void setIrqLine(bool level);
    uint8_t mixSample() const;
};
