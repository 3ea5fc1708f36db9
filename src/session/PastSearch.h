#pragma once
// What the searches of the past (whowrote ppu:/oam:/board:, when, timeline)
// share: their way of seeing the CPU's writes during a replay.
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

}  // namespace past
