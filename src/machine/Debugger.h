#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/AccessWatcher.h"
#include "cpu/CPU.h"

class Bus;
class PPU;

// The debugger: every breakpoint and watchpoint (the console's, the
// editor's, the headless runner's) as one list of records, the steps (into,
// over a call, out of a routine, by instruction or by source line), the call
// stack as the CPU builds it, and the record of why a run stopped. The
// machine asks it before and after each instruction while armed() (see
// Machine::runDebugged); the bus tells it of the accesses to memory while it
// watches any. None of it is emulated state.
//
// It also counts the writes to one address for the searches through the
// rewind history (the "probe"): those runs look at no breakpoint or
// watchpoint, and leave the record of the user's last stop alone.
class Debugger : public AccessWatcher, public CPU::StackWatcher {
public:
    // What a breakpoint watches for: bit 0 reads, bit 1 writes (a
    // watchpoint), bit 2 the start of an instruction.
    static constexpr uint8_t watchRead = 1;
    static constexpr uint8_t watchWrite = 2;
    static constexpr uint8_t watchReadWrite = watchRead | watchWrite;
    static constexpr uint8_t execute = 4;
    static const char* accessName(uint8_t access);  // "r", "w" or "rw"

    // A breakpoint's condition, compiled by whoever set it: the debugger
    // knows no expression language, it only asks.
    class Condition {
    public:
        virtual ~Condition() = default;
        virtual bool holds() const = 0;
        virtual const std::string& text() const = 0;
    };

    // A logpoint's message, compiled by whoever set it: said each time the
    // logpoint is hit (its condition and hit rule hold); it never stops.
    class Log {
    public:
        virtual ~Log() = default;
        virtual void say() const = 0;
        virtual const std::string& text() const = 0;
    };

    // When a breakpoint whose condition holds stops, by its count of such
    // hits (the first is 1): at least `count`, exactly, more than, or every
    // `count`-th (count, 2 count, ...).
    struct HitRule {
        enum Kind { AtLeast, Exactly, After, Every } kind = AtLeast;
        uint32_t count = 1;
        bool reached(uint32_t hit) const;
        bool operator==(const HitRule& o) const { return kind == o.kind && count == o.count; }
    };

    enum class Owner : uint8_t { Console, Editor };

    struct Breakpoint {
        uint16_t first = 0, last = 0;  // the addresses it watches, both included
        uint8_t kinds = execute;       // execute, or watchRead and/or watchWrite
        Owner owner = Owner::Console;
        std::string group;             // the editor's request that set it ("source demo.s", "function", ...)
        std::shared_ptr<const Condition> condition;  // none: always
        std::optional<HitRule> hits;                 // none: every hit stops
        std::shared_ptr<const Log> log;              // a logpoint: says this instead of stopping
        uint32_t hitCount = 0;                       // hits with the condition holding, so far
        bool enabled = true;

        bool covers(uint16_t address) const { return address >= first && address <= last; }
        // The same breakpoint sent again: it keeps its count.
        bool sameAs(const Breakpoint& other) const;
    };
    const std::vector<Breakpoint>& all() const { return list; }

    // ---- the console's: one breakpoint and one watchpoint per address ----
    // Setting one again replaces its condition (a watchpoint takes the new
    // kinds); there is no limit to how many.
    void addBreakpoint(uint16_t address, std::shared_ptr<const Condition> condition = nullptr);
    bool removeBreakpoint(uint16_t address);  // false: the console has none there
    // A disabled breakpoint keeps its condition and count, and stops
    // nothing: the run goes as if it were not there. Setting it again
    // (addBreakpoint) enables it.
    bool enableBreakpoint(uint16_t address, bool enabled);  // false: the console has none there
    void addWatchpoint(uint16_t address, uint8_t access);
    bool removeWatchpoint(uint16_t address);
    const Breakpoint* consoleBreakpoint(uint16_t address, bool watch) const;

    // ---- the editor's: each request replaces the breakpoints of its group
    // (VS Code sends a kind whole whenever one of it changes); one that is
    // the same as before keeps its hit count.
    void replaceGroup(const std::string& group, std::vector<Breakpoint> breakpoints);

    enum class Stop { None, Breakpoint, Watchpoint, Step, Exception };
    // Why the last run stopped. A breakpoint stops before the instruction at
    // its address, a watchpoint after the instruction that made the access,
    // a step after its last instruction, an exception after the instruction
    // an observer of the run found at fault (stopAfterInstruction).
    struct Hit {
        Stop reason = Stop::None;
        uint16_t address = 0;  // the breakpoint's or watchpoint's
        uint8_t access = 0;    // the watchpoint's kinds
        bool wrote = false;    // the access was a write (else a read)
        uint8_t value = 0;     // the byte read or written
        uint16_t pc = 0;       // where the instruction that made the access starts
    };

    void connectBus(Bus* b);

    // ---- steps ----
    // The next run stops after `count` instructions (an IRQ's entry counts as
    // one) unless a breakpoint or watchpoint stops it first.
    void requestSteps(uint32_t count) { stepsLeft = count; }
    uint32_t stepsPending() const { return stepsLeft; }

    // Into: to the next instruction (or line). Over: the same, but a call or
    // an interrupt taken on the way runs to its return. Out: to just after
    // the return from the routine (or handler) the machine stands in.
    enum class StepKind { Into, Over, Out };
    // The source line an address belongs to (any value that tells lines
    // apart), or none: stepping by line goes to an address whose line
    // differs from the one stepped from.
    using LineOf = std::function<std::optional<uint64_t>(uint16_t address)>;
    void requestStep(StepKind kind, uint16_t pc, LineOf lineOf = nullptr);
    bool stepping() const { return step.active || stepsLeft != 0; }

    // True when the machine must run instruction by instruction.
    bool armed() const { return !list.empty() || stepping(); }
    // An enabled breakpoint on the instruction at pc, whatever its condition.
    bool breakpointAt(uint16_t pc) const { return executeAt[pc]; }
    // Every address an enabled breakpoint watches for an instruction, one bit each.
    const std::bitset<0x10000>& breakpointTable() const { return executeAt; }
    // Whether a watchpoint needs the accesses: then every instruction is
    // looked at, not only those at a breakpoint.
    bool watchesAccesses() const { return watching; }
    // Whether a breakpoint at pc would stop there now (its condition holds),
    // asked by the searches of the past: no count changes.
    bool wouldStopAt(uint16_t pc) const;

    // ---- the call stack, as the CPU's calls, returns and interrupts build it ----
    struct CallFrame {
        enum class Kind : uint8_t { Call, Nmi, Irq, Brk } kind = Kind::Call;
        uint16_t entry = 0;  // the routine's or the handler's first instruction
        uint16_t from = 0;   // where the caller stands: the JSR, or the instruction the interrupt stopped
        uint8_t sp = 0;      // the stack pointer before the entry pushed: a return to it or above ends the frame
        bool operator==(const CallFrame& o) const {
            return kind == o.kind && entry == o.entry && from == o.from && sp == o.sp;
        }
    };
    // The frames, oldest first, and whether they were followed since a
    // reset (or a value put back): a run that was not followed (nothing was
    // armed) leaves them unknown, and the next followed run starts from the
    // return addresses the stack page holds. A value, so that the history
    // can keep one per frame and put it back with the frame.
    struct CallStack {
        std::vector<CallFrame> frames;
        bool known = true;
        bool operator==(const CallStack& o) const { return frames == o.frames && known == o.known; }
    };
    static constexpr size_t maxCallDepth = 128;  // each frame pushes 2 bytes or more on a 256-byte page
    const CallStack& callStack() const { return calls; }
    void restoreCallStack(CallStack stack) { calls = std::move(stack); }
    void forgetCallStack() { calls.known = false; }
    void resetCallStack() { calls = CallStack{}; }
    // Unknown frames are taken from the return addresses of JSRs on the
    // stack page, once: a guess, used only until calls are followed again.
    void recoverCallStack(const CPU& cpu, const Bus& bus);
    // Where the machine stands and each caller: pc, then the innermost
    // frame's `from`, ... the outermost's.
    std::vector<uint16_t> callers(uint16_t pc) const;

    // ---- the run loop's side (Machine) ----
    // A run starts: the last stop is forgotten, and a breakpoint at `pc`, if
    // the last stop left the machine there, is passed once, so that going on
    // from a breakpoint does not stop at it again before moving.
    void beginRun(uint16_t pc);
    // Before an instruction: true when a breakpoint at pc stops it.
    bool stopsBefore(uint16_t pc) {
        const bool passing = passOnce;
        passOnce = false;
        if (!executeAt[pc] || (passing && pc == passAddress)) return false;
        if (!hitAt(pc, execute)) return false;
        stopAt(Stop::Breakpoint, pc);
        hit.address = pc;
        return true;
    }
    // The instruction about to run: the accesses that follow are its own.
    void beginInstruction(uint16_t pc) { instructionPc = pc; }
    // Before and after a step, so that the call stack follows the calls,
    // returns and interrupts it made: what the CPU is about to do, then
    // where it stands. The stack page and the vectors are read from `bus`.
    void beforeStep(const CPU& cpu, const Bus& bus);
    void followCalls(const CPU& cpu, const Bus& bus);
    // The same for the frame loop, told only of the steps that can change
    // the call stack (see CPU::StackWatcher). True while the next step
    // could leave a call frame without being one of those (the stack
    // pointer already stands at or above the innermost frame's start, after
    // a TAS or a register set from outside): that step must be followed
    // one at a time, as must any while the stack is unknown.
    bool stepped(const CPU::StepBefore& was, uint16_t pc, uint8_t sp) override;
    bool mustFollowNext(uint8_t sp) const {
        return !calls.known || (!calls.frames.empty() && calls.frames.back().sp <= sp);
    }
    // After the instruction: true when a watchpoint or a step stops the run
    // there. `pc` is where the machine stands now.
    bool stopsAfter(uint16_t pc);
    // An observer of the run (a detector the editor stops on) found the
    // instruction under way at fault: the run stops after it, as after a
    // watchpoint, with the reason Exception.
    void stopAfterInstruction() { exceptionSeen = true; }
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
    // `cycles` is the machine's whole count (Machine::cycleCount).
    static std::vector<std::string> registerLines(const CPU& cpu, const PPU& ppu, uint64_t cycles);
    // Both on one line, for logs.
    static std::string registersLine(const CPU& cpu, const PPU& ppu, uint64_t cycles);

private:
    void stopAt(Stop reason, uint16_t pc);
    void rebuildLookups();
    void updateBus();
    // Counts a hit on every enabled breakpoint of `kind` at `address` whose
    // condition holds; true when any of them stops.
    bool hitAt(uint16_t address, uint8_t kind);
    void access(uint16_t address, uint8_t value, bool write);
    bool stepDone(uint16_t to);
    void seedCallStack(uint8_t sp, const Bus& bus);
    struct Before;
    void follow(const Before& before, uint16_t pc, uint8_t sp, const Bus& bus);

    Bus* bus = nullptr;
    std::vector<Breakpoint> list;  // in the order set (a group sent again goes to the end)
    // The same as lookups by address, so that the checks per instruction and
    // per access cost the same however many are set.
    std::bitset<0x10000> executeAt, readWatched, writeWatched;
    bool watching = false;  // any of readWatched or writeWatched

    uint32_t stepsLeft = 0;
    struct Step {
        bool active = false;
        StepKind kind = StepKind::Into;
        LineOf lineOf;
        std::optional<uint64_t> line;  // the line stepped from (by line only)
        int depth = 0;                 // frames entered minus frames left since the step began
    } step;
    uint16_t instructionPc = 0;
    bool passOnce = false;
    uint16_t passAddress = 0;
    Hit hit;
    uint16_t stopPc = 0;  // where the last stop left the machine
    // A watchpoint hit of the instruction under way, reported by stopsAfter.
    bool accessSeen = false;
    Hit accessHit;
    bool exceptionSeen = false;

    CallStack calls;
    // What the step under way was about to do (beforeStep).
    // What the CPU's frame loop reports of a step, and a JSR's target.
    struct Before : CPU::StepBefore {
        uint16_t operand = 0;
    } was;

    bool probing = false;
    Probe probeState;
};
