#pragma once
// What the searches of the past (whowrote ppu:/oam:/board:, when, timeline)
// share: their way of seeing the CPU's writes during a replay, the trace
// kept out of their replays, and the one way their words read a number.
#include <cstdint>
#include <functional>
#include <string>

#include "bus/AccessWatcher.h"
#include "bus/Bus.h"
#include "cpu/CPU.h"

namespace past {

using Match = std::function<bool(uint16_t address, uint8_t value, uint8_t& shown)>;

// Told of every CPU write while it is set, in place of the debugger: counts
// those `match` takes, and keeps the last one's value and instruction (the
// replay's `before` says which instruction runs).
class WriteSpy final : public AccessWatcher {
public:
    WriteSpy(Bus& bus, const Match& match)
        : bus(bus), match(match), was(bus.accessWatcher()), reads(bus.watchesReads()) {
        bus.setWatcher(this, false);
    }
    ~WriteSpy() { bus.setWatcher(was, reads); }
    WriteSpy(const WriteSpy&) = delete;
    WriteSpy& operator=(const WriteSpy&) = delete;

    void busRead(uint16_t, uint8_t) override {}
    void busWrite(uint16_t address, uint8_t value) override {
        uint8_t shown = value;
        if (!match(address, value, shown)) return;
        ++count;
        last = shown;
        lastAddress = address;
        lastPc = pc;
        lastCycle = cycle;
    }

    uint32_t count = 0;
    uint8_t last = 0;
    uint16_t lastAddress = 0;
    uint16_t pc = 0, lastPc = 0;  // the instruction running, and the last match's
    uint32_t cycle = 0, lastCycle = 0;

private:
    Bus& bus;
    const Match& match;
    AccessWatcher* was;
    bool reads;
};

// The CPU trace records the run, not the replays of a search: off while
// one lasts.
class TraceOff {
public:
    explicit TraceOff(CPU& cpu) : cpu(cpu), was(cpu.loggingEnabled) { cpu.loggingEnabled = false; }
    ~TraceOff() { cpu.loggingEnabled = was; }
    TraceOff(const TraceOff&) = delete;
    TraceOff& operator=(const TraceOff&) = delete;

private:
    CPU& cpu;
    bool was;
};

// A number of the new words, read whole: decimal, or hexadecimal after 0x
// or $; a decimal leading zero (an octal in C) is refused. Kept behind this
// one function so that it can give way to the debugger's number grammar.
inline bool readWholeNumber(const std::string& text, uint32_t most, uint32_t& value) {
    size_t i = 0;
    int base = 10;
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
        base = 16;
        i = 2;
    } else if (text.rfind('$', 0) == 0) {
        base = 16;
        i = 1;
    }
    if (i >= text.size() || (base == 10 && text.size() > 1 && text[0] == '0')) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digit >= base) return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (v > most) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace past
