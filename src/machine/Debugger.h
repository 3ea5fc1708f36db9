#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus/AccessWatcher.h"

class Bus;
class CPU;
class PPU;

// Breakpoints, watchpoints and single steps: the tables the user fills and
// the record of why a run stopped. The machine asks it before and after each
// instruction while armed() (see Machine::stepFrame); the bus tells it of the
// accesses to memory while it watches any. None of it is emulated state.
//
// It also counts the writes to one address for the searches through the
// rewind history (the "probe"): those runs look at no breakpoint or
// watchpoint, and leave the record of the user's last stop alone.
class Debugger : public AccessWatcher {
public:
    static constexpr size_t maxBreakpoints = 64;
    static constexpr size_t maxWatchpoints = 64;

    // What a watchpoint watches: bit 0 reads, bit 1 writes.
    static constexpr uint8_t watchRead = 1;
    static constexpr uint8_t watchWrite = 2;
    static constexpr uint8_t watchReadWrite = watchRead | watchWrite;
    static const char* accessName(uint8_t access);  // "r", "w" or "rw"

    struct Watchpoint {
        uint16_t address;
        uint8_t access;
    };

    enum class Stop { None, Breakpoint, Watchpoint, Step };
    // Why the last run stopped. A breakpoint stops before the instruction at
    // its address, a watchpoint after the instruction that made the access,
    // a step after its last instruction.
    struct Hit {
        Stop reason = Stop::None;
        uint16_t address = 0;  // the breakpoint's or watchpoint's
        uint8_t access = 0;    // the watchpoint's kinds
        bool wrote = false;    // the access was a write (else a read)
        uint8_t value = 0;     // the byte read or written
        uint16_t pc = 0;       // where the instruction that made the access starts
    };

    void connectBus(Bus* b);

    enum class Added { Added, Full };
    // Setting one that is there already changes nothing (a watchpoint takes
    // the new access kinds) and counts as added.
    Added addBreakpoint(uint16_t address);
    bool removeBreakpoint(uint16_t address);  // false: there was none
    Added addWatchpoint(uint16_t address, uint8_t access);
    bool removeWatchpoint(uint16_t address);
    const std::vector<uint16_t>& breakpoints() const { return breakpointList; }
    const std::vector<Watchpoint>& watchpoints() const { return watchpointList; }

    // The next run stops after `count` instructions (an IRQ's entry counts as
    // one) unless a breakpoint or watchpoint stops it first.
    void requestSteps(uint32_t count) { stepsLeft = count; }
    uint32_t stepsPending() const { return stepsLeft; }

    // The next run stops after the first instruction after which `goal`
    // holds, asked with where that instruction started and where the
    // machine then stands (unless a breakpoint or watchpoint stops it
    // first). Stepping over a call, out of a routine or to another source
    // line are goals.
    using StepGoal = std::function<bool(uint16_t from, uint16_t to)>;
    void requestStepUntil(StepGoal goal) { stepGoal = std::move(goal); }

    // Asked before a breakpoint stops the run, with its address: false lets
    // the instruction run (a condition that does not hold, a hit count not
    // yet reached). Unset, every breakpoint stops.
    std::function<bool(uint16_t pc)> breakCondition;

    // True when the machine must run instruction by instruction.
    bool armed() const {
        return !breakpointList.empty() || !watchpointList.empty() || stepsLeft != 0 || stepGoal != nullptr;
    }
    bool breakpointAt(uint16_t pc) const { return breakAt[pc]; }

    // ---- the run loop's side (Machine) ----
    // A run starts: the last stop is forgotten, and a breakpoint at `pc`, if
    // the last stop left the machine there, is passed once, so that going on
    // from a breakpoint does not stop at it again before moving.
    void beginRun(uint16_t pc);
    // Before an instruction: true when the breakpoint at pc stops it.
    bool stopsBefore(uint16_t pc) {
        const bool passing = passOnce;
        passOnce = false;
        if (!breakAt[pc] || (passing && pc == passAddress)) return false;
        if (breakCondition && !breakCondition(pc)) return false;
        stopAt(Stop::Breakpoint, pc);
        hit.address = pc;
        return true;
    }
    // The instruction about to run: the accesses that follow are its own.
    void beginInstruction(uint16_t pc) { instructionPc = pc; }
    // After the instruction: true when a watchpoint or the step count stops
    // the run there. `pc` is where the machine stands now.
    bool stopsAfter(uint16_t pc);
    const Hit& lastStop() const { return hit; }
    // The machine was moved to a stop by other means (going back in time):
    // it stands there as if the run had stopped at `pc` for `reason`, so that
    // going on passes a breakpoint there once.
    void standAt(Stop reason, uint16_t pc) {
        stopAt(reason, pc);
        if (reason == Stop::Breakpoint) hit.address = pc;
    }
    bool stopped() const { return hit.reason != Stop::None; }

    // ---- the bus's side ----
    void busRead(uint16_t address, uint8_t value) override;
    void busWrite(uint16_t address, uint8_t value) override;

    // ---- counting the writes to one address (whowrote, goto) ----
    struct Probe {
        uint16_t address = 0;
        uint32_t writes = 0;  // seen so far
        uint8_t value = 0;    // the last one's
        uint16_t pc = 0;      // where the instruction that made the last one starts
    };
    // While probing, the bus reports writes only and only to the probe.
    void startProbe(uint16_t address);
    Probe endProbe();
    const Probe& probe() const { return probeState; }

    // The registers as two lines of at most 42 characters (the overlay's
    // width at 256 pixels):
    //   PC=C123 A=00 X=01 Y=FF P=nv-bdIzc SP=FD
    //   CYC=123456 LINE=241 DOT=5
    // P's letters are capitals for the flags that are set; bit 5 shows as '-'.
    static std::vector<std::string> registerLines(const CPU& cpu, const PPU& ppu);
    // Both on one line, for logs.
    static std::string registersLine(const CPU& cpu, const PPU& ppu);

private:
    void stopAt(Stop reason, uint16_t pc);
    void updateBus();

    Bus* bus = nullptr;
    std::vector<uint16_t> breakpointList;  // in the order they were set
    std::vector<Watchpoint> watchpointList;
    // The same as lookups by address, so that the checks per instruction and
    // per access cost the same however many are set.
    std::bitset<0x10000> breakAt, readWatched, writeWatched;

    uint32_t stepsLeft = 0;
    StepGoal stepGoal;
    uint16_t instructionPc = 0;
    bool passOnce = false;
    uint16_t passAddress = 0;
    Hit hit;
    uint16_t stopPc = 0;  // where the last stop left the machine
    // A watchpoint hit of the instruction under way, reported by stopsAfter.
    bool accessSeen = false;
    Hit access;

    bool probing = false;
    Probe probeState;
};
