#pragma once
#include <bitset>
#include <cstdint>

#include "bus/Bus.h"

enum AddressingMode : int32_t {
    IMPLIED = 0,
    ACCUMULATOR = 1,
    IMMEDIATE = 2,
    ZERO_PAGE = 3,
    ZERO_PAGE_X = 4,
    ZERO_PAGE_Y = 5,
    RELATIVE = 6,
    ABSOLUTE = 7,
    ABSOLUTE_X = 8,
    ABSOLUTE_Y = 9,
    INDIRECT = 10,
    INDEXED_INDIRECT = 11,
    INDIRECT_INDEXED = 12,
};

// Bytes of an instruction in each addressing mode: the opcode and its operand.
constexpr int instructionLength(AddressingMode mode) {
    constexpr int lengths[13] = {1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2};
    return lengths[mode];
}

enum InterruptVector { NMI, BRK, IRQ };

// Each way of running instructions has the whole instruction set inlined
// into it: fast, and minutes to compile with sanitizers, whose builds are for
// finding faults, not for speed; there the compiler chooses.
#ifdef QUILMOX_PLAIN_INLINING
#define QUILMOX_RUN_LOOP [[gnu::noinline]]
#else
#define QUILMOX_RUN_LOOP [[gnu::flatten, gnu::noinline]]
#endif

// The 2A03's 6502 core, stepped one whole instruction at a time.
class CPU {
public:
    // The status register P: NV-BDIZC. B and the unused bit 5 exist only in
    // the copy pushed to the stack; the register itself keeps bit 5 set.
    static constexpr uint8_t FLAG_C = 0x01;  // carry
    static constexpr uint8_t FLAG_Z = 0x02;  // zero
    static constexpr uint8_t FLAG_I = 0x04;  // IRQ disable
    static constexpr uint8_t FLAG_D = 0x08;  // decimal (no effect: the 2A03 has no decimal adder)
    static constexpr uint8_t FLAG_B = 0x10;  // set in the pushed copy by BRK and PHP
    static constexpr uint8_t FLAG_U = 0x20;  // unused, reads as 1
    static constexpr uint8_t FLAG_V = 0x40;  // overflow
    static constexpr uint8_t FLAG_N = 0x80;  // negative

    uint8_t A = 0;
    uint8_t X = 0;
    uint8_t Y = 0;
    uint16_t PC = 0;
    uint8_t SP = 0;
    uint8_t P = 0;
    Bus* bus = nullptr;
    int32_t cycles = 0;
    bool loggingEnabled = false;
    // Skips the passes of a waiting loop (see skipWaitLoop); with it off
    // every instruction is run. A setting: the results are the same either way.
    bool idleSkip = true;
    // Lets the frame loop keep its plan across a device write that cannot
    // move the devices' next event (see SpanAccess::cannotMoveEvent); with
    // it off every device write plans anew. A setting: the results are the
    // same either way.
    bool eventProofWrites = true;
    // Lets such a write skip the catch-up when the PPU would only count the
    // dots behind it (see writePpuAhead); with it off every such write
    // catches the devices up first. A setting: the results are the same
    // either way.
    bool writesBeforeCatchUp = true;
    // Counts the passes of an IRQ storm into a lone RTI at once (see
    // stormPasses); with it off each is run. A setting: the results are the
    // same either way.
    bool irqStormSkip = true;
    // Lets the frame loop fetch code in RAM through its code window, as it
    // does code in ROM (see SpanAccess::fetch); with it off each such fetch
    // is a read. A setting: the results are the same either way.
    bool ramCodeWindow = true;
    bool irqDelay = false;
    bool irqLine = false;
    bool jammed = false;

    static const char* const OPCODE_MNEMONIC_MAP[256];
    static const AddressingMode OPCODE_ADDRESSING_MAP[256];
    static const uint8_t OPCODE_CYCLES_MAP[256];

    void connectBus(Bus* b) { bus = b; }

    void powerOn();
    void reset();
    // One instruction (or interrupt entry, or skipped wait-loop passes),
    // every access handed to the bus as it happens; returns its cycles,
    // which the caller hands to the bus (Bus::clock). The plain way, which
    // the debugger steps with.
    QUILMOX_RUN_LOOP int clock();
    // Runs to the end of the instruction during which the PPU completes a
    // frame, with the same results as calling clock() and handing each
    // step's cycles to the bus (Bus::clock) in turn.
    void runFrame();
    // Runs up to `steps` steps (what a call of clock() does) the way
    // runFrame does, counting `steps` down, and stops after the one during
    // which a frame ends: true then. The devices are up to date afterwards,
    // as after each clock() with its cycles handed to the bus.
    bool run(uint32_t& steps);
    // Whom runWatched tells of the steps that can change the call stack: the
    // debugger, which follows the calls and returns.
    struct StepBefore {
        uint16_t pc = 0;
        uint8_t sp = 0, x = 0, opcode = 0;
        bool irqEntry = false;  // the step is an IRQ's entry, not the instruction at pc
    };
    class StackWatcher {
    public:
        virtual ~StackWatcher() = default;
        // A step that can change the call stack (a call, a return, BRK, an
        // IRQ's entry, an NMI entered after it, or a move of the stack
        // pointer up to popFloor): `was` is what the CPU stood at before it,
        // pc and sp where it stands now. True asks the run to hand over
        // before the next instruction.
        virtual bool stepped(const StepBefore& was, uint16_t pc, uint8_t sp) = 0;
        // Besides calls, returns, BRK and interrupts, only a step that leaves
        // the stack pointer at or above this (the innermost frame's start;
        // 0x100 with none) changes the stack: the watcher keeps it up. At 0
        // every move of the stack pointer is told.
        uint16_t popFloor = 0;
    };
    enum class RunEnd : uint8_t { Steps, FrameEnd, Stopped };
    // As run() with spans (only where spansAllowed), but stops before any
    // step (an instruction or an IRQ's entry) at an address in `stopBefore`,
    // or after one the watcher asks it to: Stopped, with the devices up to
    // date. A storm of IRQs is counted at once unless its handler is a stop
    // (the watcher told of one pass: the stack is the same after each); a
    // waiting loop's passes are still counted at once, so whoever stops
    // here must forget the pass (forgetWaitPass) before going on, or a pass
    // through a stop could be counted without being run.
    QUILMOX_RUN_LOOP RunEnd runWatched(uint32_t& steps, const std::bitset<0x10000>& stopBefore,
                                       StackWatcher* watcher);
    void forgetWaitPass() { waitLoop.seen = false; }
    // Whether runFrame runs spans (see there) rather than clock() after
    // clock(): not while cheats, watchpoints or the trace log need every
    // access, nor on a board that leaves part of its ROM space unmapped.
    bool spansAllowed() const;
    void triggerNMI() { _interrupt(NMI); }
    bool isJammed() const { return jammed; }
    int32_t getCycles() const { return cycles; }
    void enableLogging(bool on) { loggingEnabled = on; }

    uint8_t readMem(uint16_t addr) { return bus ? bus->read(addr) : 0; }
    void writeMem(uint16_t addr, uint8_t value) {
        if (bus) bus->write(addr, value);
    }
    uint16_t readMem16(uint16_t addr);
    void push(uint8_t v);
    uint8_t pull();
    void push16(uint16_t v);
    uint16_t pull16();

    void _interrupt(InterruptVector kind);
    void logInstruction(uint16_t pc, uint8_t opcode, const uint8_t* bytes, uint64_t cycles);

    // Snapshot: the registers, the counter, the interrupt inputs and the
    // wait-loop record. Nothing here bounds an index, so no field needs a
    // range check.
    template <class Archive>
    void serialize(Archive& ar) {
        ar(A);
        ar(X);
        ar(Y);
        ar(PC);
        ar(SP);
        ar(P);
        ar(cycles);
        ar(irqDelay);
        ar(irqLine);
        ar(jammed);
        waitLoop.serialize(ar);
    }

private:
    // Wait-loop skipping (see skipWaitLoop): the target of the last backward
    // jump or branch and the state in which a pass through it began.
    struct LoopPass {
        uint16_t start = 0;
        bool seen = false;
        uint8_t A = 0, X = 0, Y = 0, P = 0, SP = 0;
        uint32_t cycles = 0;
        uint32_t busChanges = 0;

        // True when a pass begins in the state the last one began in, with
        // nothing changed on the bus meanwhile.
        bool repeats(uint8_t a, uint8_t x, uint8_t y, uint8_t p, uint8_t sp, uint32_t changes) const {
            return seen && a == A && x == X && y == Y && p == P && sp == SP && changes == busChanges;
        }
        void begin(uint8_t a, uint8_t x, uint8_t y, uint8_t p, uint8_t sp, uint32_t now, uint32_t changes) {
            seen = true;
            A = a;
            X = x;
            Y = y;
            P = p;
            SP = sp;
            cycles = now;
            busChanges = changes;
        }

        template <class Archive>
        void serialize(Archive& ar) {
            ar(start);
            ar(seen);
            ar(A);
            ar(X);
            ar(Y);
            ar(P);
            ar(SP);
            ar(cycles);
            ar(busChanges);
        }
    };
    LoopPass waitLoop;
    template <class Quiet>
    uint32_t skipWaitLoop(uint8_t a, uint8_t x, uint8_t y, uint8_t p, uint8_t sp, uint32_t now, Quiet quiet);
    void _noteBackwardJump(uint16_t target) {
        if (target == waitLoop.start) return;
        waitLoop.start = target;
        waitLoop.seen = false;
    }

    // The counter wraps modulo 2^32; unsigned arithmetic keeps that defined.
    void _addCycles(uint32_t n) { cycles = static_cast<int32_t>(static_cast<uint32_t>(cycles) + n); }
    uint8_t _getStatus(bool brk) const { return static_cast<uint8_t>((P & ~FLAG_B) | FLAG_U | (brk ? FLAG_B : 0)); }

    // How the instructions (cpu/InstructionSet.h) reach memory: through the bus for
    // clock(), in place for runFrame().
    struct BusAccess;
    struct SpanAccess;

    // run() with spans allowed, and without. The instruction set is
    // expanded into each of these and into clock(), and nowhere else.
    QUILMOX_RUN_LOOP bool runSpans(uint32_t& steps);
    QUILMOX_RUN_LOOP bool runFrameSpans(uint32_t& steps);  // runSpans with steps to spare, not counted
    template <bool Watched, bool Counted = true>
    RunEnd spans(uint32_t& steps, const std::bitset<0x10000>* stopBefore, StackWatcher* watcher);
    QUILMOX_RUN_LOOP bool runPlain(uint32_t& steps);
    int step();

    // The frame loop's access to a device (anything but RAM, cartridge ROM
    // and a quiet PPUSTATUS): the devices are first handed the cycles of
    // the instructions before the current one (from `handed` to its
    // `start`); returns what was
    // read and how many cycles may pass from the start of the current
    // instruction before the devices' next event (Bus::cyclesBeforeEvent).
    struct DeviceRead {
        uint32_t budget;
        uint8_t value;
    };
    DeviceRead readDevice(uint16_t address, uint32_t start, uint32_t handed);
    uint32_t writeDevice(uint16_t address, uint8_t value, uint32_t start, uint32_t handed);
    // One pass of an IRQ storm: the interrupt's entry and the RTI.
    static constexpr uint32_t stormPass = 7 + 6;
    template <class Core, class Access>
    uint32_t stormPasses(Core& core, Access& mem, uint32_t steps, const std::bitset<0x10000>* stopBefore);
    // The same for a write after which the next event is as far as before.
    void writeDeviceKeepingEvent(uint16_t address, uint8_t value, uint32_t start, uint32_t handed);
    // An instruction of the frame loop's that starts before this counter
    // value may write $2002-$2007 ahead of the catch-up (see
    // planWritesAhead). Held here, not in the loop's locals, which the
    // machine's registers only just hold.
    uint32_t aheadEnd = 0;
    void planWritesAhead(uint32_t handed);
    // Such a write to a PPU register made without catching the devices up,
    // where that ends the same (see there).
    void writePpuAhead(uint16_t address, uint8_t value);
};
