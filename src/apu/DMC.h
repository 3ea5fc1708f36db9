#pragma once
#include <cstdint>

#include "apu/Timer.h"

class Bus;

// The delta-modulation channel: a 7-bit level moved by 2 for each bit of a
// 1-bit delta sample fetched byte by byte from CPU address space.
class DMC {
public:
    // NTSC output-unit periods (428, 380, ... 54 CPU cycles) minus one: the
    // timer reloads with the value and expires on the cycle after it hits 0.
    static constexpr uint16_t rateTable[16] = {
        427, 379, 339, 319, 285, 253, 225, 213, 189, 159, 141, 127, 105, 83, 71, 53,
    };
    static constexpr uint16_t longestSample = 0xFF * 16 + 1;  // bytes

    Bus* bus = nullptr;
    bool irqEnabled = false;
    bool irqFlag = false;
    bool loop = false;
    uint8_t rateIndex = 0;  // $4010 bits 0-3, which pick rate
    uint16_t rate = 0;
    uint16_t timer = 0;
    uint8_t outputLevel = 0;
    uint16_t sampleAddress = 0;
    uint16_t sampleLength = 0;
    uint16_t currentAddress = 0;
    uint16_t bytesRemaining = 0;
    bool bufferEmpty = true;
    uint8_t sampleBuffer = 0;
    uint8_t shiftRegister = 0;
    uint8_t bitsRemaining = 8;
    bool silence = true;

    void connectBus(Bus* b) { bus = b; }
    void write(int reg, uint8_t value);
    void restartSample();
    void fetchSample();

    // Every CPU cycle.
    void clockTimer() {
        if (clockDown(timer, rate)) clockOutputUnit();
    }

    uint8_t getOutput() const { return outputLevel; }

    // Runs the timer through the `cycles` CPU cycles after cycle `after` and
    // returns the output summed over them: the same as clockTimer() and
    // getOutput() on every cycle, but reload by reload.
    uint32_t run(uint64_t after, uint32_t cycles);
    // The last cycle from cycle `now` on through which the output stays as it
    // is, unless a register write changes it.
    uint64_t lastSteadyCycle(uint64_t now) const { return idle() ? UINT64_MAX : now + timer; }

    // CPU cycles that can pass before the channel next reads memory.
    uint32_t cyclesBeforeFetch() const;

    // Sample address and length are 0 until $4012 and $4013 are first
    // written.
    template <class Archive>
    void serialize(Archive& ar) {
        ar(irqEnabled);
        ar(irqFlag);
        ar(loop);
        ar.range(rateIndex, uint8_t{0}, uint8_t{15});
        ar.range(timer, uint16_t{0}, rateTable[0]);
        ar.range(outputLevel, uint8_t{0}, uint8_t{0x7F});
        ar.range(sampleAddress, uint16_t{0}, uint16_t{0xFFC0});
        ar.range(sampleLength, uint16_t{0}, longestSample);
        ar(currentAddress);
        ar.range(bytesRemaining, uint16_t{0}, longestSample);
        ar(bufferEmpty);
        ar(sampleBuffer);
        ar(shiftRegister);
        ar.range(bitsRemaining, uint8_t{1}, uint8_t{8});
        ar(silence);
        // Kept as it is: before the first write it is 0, not the rate that
        // index 0 picks.
        ar.range(rate, uint16_t{0}, rateTable[0]);
    }

private:
    void clockOutputUnit();
    // Silent with nothing buffered: the output unit only counts its bits.
    bool idle() const { return silence && bufferEmpty; }
};
