#include "apu/Noise.h"

namespace {
// The long mode's feedback (bits 0 and 1) makes the register step through
// all 32767 values but 0 before it comes back: each value's place in that
// sequence and the value at each place. A muted channel with a short period
// still shifts hundreds of times between two looks at it, and must, since
// its register is heard again once the channel is.
struct LongSequence {
    static constexpr uint32_t length = 32767;
    uint16_t at[length];
    uint16_t place[length + 1];
    LongSequence() {
        uint16_t value = 1;
        for (uint32_t i = 0; i < length; ++i) {
            at[i] = value;
            place[value] = static_cast<uint16_t>(i);
            value = static_cast<uint16_t>((value >> 1) | (((value ^ (value >> 1)) & 1) << 14));
        }
    }
};
}  // namespace

uint16_t Noise::alongLongSequence(uint16_t value, uint32_t count) {
    static const LongSequence sequence;
    return sequence.at[(sequence.place[value] + count % LongSequence::length) % LongSequence::length];
}

void Noise::write(int reg, uint8_t value) {
    switch (reg) {
        case 0:
            envelope.write(value);
            length.halted = envelope.loop;
            break;
        case 2:
            mode = value & 0x80;
            periodIndex = value & 0x0F;
            timerPeriod = periodTable[periodIndex];
            break;
        case 3:
            length.load(value);
            envelope.restart();
            break;
    }
    updateOutput();
}

void Noise::setEnabled(bool on) {
    length.setEnabled(on);
    updateOutput();
}

void Noise::clockEnvelope() {
    envelope.clock();
    updateOutput();
}

void Noise::clockLength() {
    length.clock();
    updateOutput();
}

uint64_t Noise::lastSteadyCycle(uint64_t now) const {
    // The reload cycle already shows the newly shifted output, so the steady stretch ends one
    // cycle earlier.
    return muted() ? UINT64_MAX : evenReloadCycle(now, timer) - 1;
}

uint32_t Noise::run(uint64_t after, uint32_t cycles) {
    if (muted()) {
        const uint32_t sum = output * cycles;
        shiftThrough(after, cycles);
        return sum;
    }
    if (reloadsAtOnce) return runReloadsAtOnce(after, cycles);
    return runByReloads(timer, output, after, cycles, [this] { clockTimer(); });
}

void Noise::advance(uint64_t after, uint32_t cycles) {
    if (reloadsAtOnce) {
        shiftThrough(after, cycles);
    } else {
        run(after, cycles);
    }
}

// Each reload shifts once, and the output follows the register only at a
// reload: the reloads in the cycles are counted, and shifted in one go.
void Noise::shiftThrough(uint64_t after, uint32_t cycles) {
    const uint32_t shifts = countDown(timer, timerPeriod, evenCycles(after, cycles));
    shift(shifts);
    if (shifts != 0) updateOutput();
}

// The shortest periods reload every 10 CPU cycles, four times a sample: a
// game's hiss or drums would otherwise be run reload by reload. Inside a
// run nothing but the shift register changes (the envelope and the length
// counter move at the frame sequencer's steps, between runs), so after each
// reload the output is the volume when bit 0 is clear. The bits are shifted
// in at the top, so bit 0 after j shifts is bit j of the register now, for
// j up to 14: that many reloads are read off the register at once, each
// output lasting until the next reload, and the register is shifted as far
// in one go.
uint32_t Noise::runReloadsAtOnce(uint64_t after, uint32_t cycles) {
    const uint64_t end = after + cycles;
    const uint64_t first = evenReloadCycle(after, timer);
    if (first > end) {
        timer = static_cast<uint16_t>(timer - evenCycles(after, cycles));
        return output * cycles;
    }
    const uint32_t between = 2u * (timerPeriod + 1u);  // from a reload to the next, in CPU cycles
    const uint64_t reloads = 1 + (end - first) / between;
    const uint64_t last = first + (reloads - 1) * between;
    uint32_t sum = output * static_cast<uint32_t>(first - after - 1);
    uint32_t sounding = 0;  // reloads after which the output is the volume
    for (uint64_t left = reloads; left != 0;) {
        const uint32_t n = left < 14 ? static_cast<uint32_t>(left) : 14u;
        sounding += n - static_cast<uint32_t>(__builtin_popcount((shiftRegister >> 1) & ((1u << n) - 1)));
        shift(n);
        left -= n;
    }
    updateOutput();
    const uint32_t volume = envelope.output();
    sum += volume * sounding * between;
    // The last reload's output lasts only to the end of the run.
    if (output != 0) sum -= volume * (between - static_cast<uint32_t>(end - last + 1));
    timer = static_cast<uint16_t>(timerPeriod - evenCycles(last, static_cast<uint32_t>(end - last)));
    return sum;
}
