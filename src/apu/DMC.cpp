#include "apu/DMC.h"

#include "bus/Bus.h"

void DMC::write(int reg, uint8_t value) {
    switch (reg) {
        case 0:
            irqEnabled = value & 0x80;
            loop = value & 0x40;
            rateIndex = value & 0x0F;
            rate = rateTable[rateIndex];
            if (!irqEnabled) irqFlag = false;
            break;
        case 1:
            outputLevel = value & 0x7F;
            break;
        case 2:
            sampleAddress = static_cast<uint16_t>(0xC000 + value * 64);
            break;
        case 3:
            sampleLength = static_cast<uint16_t>(value * 16 + 1);
            break;
    }
}

void DMC::restartSample() {
    currentAddress = sampleAddress;
    bytesRemaining = sampleLength;
}

void DMC::fetchSample() {
    if (!bus) return;
    sampleBuffer = bus->read(currentAddress);
    bufferEmpty = false;
    // The address counter has no carry into bit 15: past $FFFF it is $8000.
    currentAddress = currentAddress == 0xFFFF ? 0x8000 : currentAddress + 1;
    --bytesRemaining;
    if (bytesRemaining == 0) {
        if (loop) {
            restartSample();
        } else if (irqEnabled) {
            irqFlag = true;
            bus->setIrqLine(true);
        }
    }
}

void DMC::clockOutputUnit() {
    if (!silence) {
        // The level saturates instead of wrapping.
        if (shiftRegister & 1) {
            if (outputLevel <= 125) outputLevel += 2;
        } else if (outputLevel >= 2) {
            outputLevel -= 2;
        }
    }
    shiftRegister >>= 1;
    if (--bitsRemaining != 0) return;
    bitsRemaining = 8;
    if (bufferEmpty) {
        silence = true;
        return;
    }
    silence = false;
    shiftRegister = sampleBuffer;
    bufferEmpty = true;
    if (bytesRemaining != 0) fetchSample();
}

uint32_t DMC::run(uint64_t /*after*/, uint32_t cycles) {
    if (idle()) {
        // Idle: each reload only shifts the register and counts a bit, and
        // finding the buffer still empty keeps the unit silent.
        uint32_t reloads = countDown(timer, rate, cycles);
        shiftRegister = reloads >= 8 ? 0 : static_cast<uint8_t>(shiftRegister >> reloads);
        bitsRemaining = static_cast<uint8_t>(1 + (bitsRemaining + 7 - reloads % 8) % 8);
        return outputLevel * cycles;
    }
    return runEveryCycleByReloads(timer, cycles, [this] { return outputLevel; }, [this] { clockTimer(); });
}

// A byte is fetched only when the output unit takes the buffered one, on the
// reload that finishes the current byte's bits.
uint32_t DMC::cyclesBeforeFetch() const {
    if (bytesRemaining == 0) return UINT32_MAX;
    return timer + (bitsRemaining - 1u) * (rate + 1u);
}
