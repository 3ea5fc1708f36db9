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
    uint8_t status = (pulse1.lengthCounter != 0 ? 0x01 : 0) | (pulse2.lengthCounter != 0 ? 0x02 : 0) |
                     (triangle.lengthCounter != 0 ? 0x04 : 0) | (noise.lengthCounter != 0 ? 0x08 : 0) |
                     (dmc.bytesRemaining != 0 ? 0x10 : 0) | (frameIRQ ? 0x40 : 0) | (dmc.irqFlag ? 0x80 : 0);
    frameIRQ = false;
    if (!dmc.irqFlag) setIrqLine(false);
    return status;
}

void APU::step(int32_t cycles) {
    for (int32_t i = 0; i < cycles; ++i) {
        if (frameResetDelay > 0 && --frameResetDelay == 0) {
            frameCycle = 1;
        } else {
            switch (++frameCycle) {
                case 7457:
                case 22371:
                    clockQuarterFrame();
                    break;
                case 14913:
                    clockQuarterFrame();
                    clockHalfFrame();
                    break;
                case 29828:
                    if (!fiveStepMode) frameInterrupt();
                    break;
                case 29829:
                    if (!fiveStepMode) {
                        frameInterrupt();
                        clockQuarterFrame();
                        clockHalfFrame();
                    }
                    break;
                case 29830:
                    if (!fiveStepMode) {
                        frameInterrupt();
                        frameCycle = 0;
                    }
                    break;
                case 37281:
                    clockQuarterFrame();
                    clockHalfFrame();
                    frameCycle = 0;
                    break;
            }
        }

        ++cycleCount;
        triangle.clockTimer();
        dmc.clockTimer();
        if ((cycleCount & 1) == 0) {
            pulse1.clockTimer();
            pulse2.clockTimer();
            noise.clockTimer();
        }

        pulse1Sum += pulse1.getOutput();
        pulse2Sum += pulse2.getOutput();
        triangleSum += triangle.getOutput();
        noiseSum += noise.getOutput();
        dmcSum += dmc.getOutput();
        ++accumulatedCycles;

        sampleClock += 1.0;
        if (sampleClock >= cyclesPerSample) {
            sampleClock -= cyclesPerSample;
            if (sampleCount < samplesPerFrame) backBuffer[sampleCount++] = mixSample();
            accumulatedCycles = 0;
            pulse1Sum = pulse2Sum = triangleSum = noiseSum = dmcSum = 0;
        }
    }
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
    constexpr int maxCount = samplesPerFrame * 10;  // the size of the caller's buffer
    double samples = samplesPerFrame / speed;
    if (!(samples >= 1.0)) return 0;
    int count = static_cast<int>(std::min(samples, static_cast<double>(maxCount)));
    for (int i = 0; i < count; ++i) {
        double level = frontBuffer[(i * samplesPerFrame) / count] * volume;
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
uint8_t APU::mixSample() const {
    double n = accumulatedCycles;
    double p1 = pulse1Sum / n, p2 = pulse2Sum / n;
    double t = triangleSum / n, z = noiseSum / n, d = dmcSum / n;
    double s = p2 + p1;
    double pulseOut = s > 0 ? 95.88 / (8128.0 / s + 100.0) : 0.0;
    double groupOut = t + z + d > 0 ? 159.79 / (1.0 / (t / 8227.0 + z / 12241.0 + d / 22638.0) + 100.0) : 0.0;
    return static_cast<uint8_t>(static_cast<int>((pulseOut + groupOut) * 255.0));
}
