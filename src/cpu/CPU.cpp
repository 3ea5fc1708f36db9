#include "cpu/CPU.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "bus/Bus.h"
#include "cpu/InstructionSet.h"

// For a test of the frame loop's that nearly always holds, where the
// compiler would otherwise lay the usual way out as the jump. Told of the
// loop's other tests, it did worse (measured): only where it helps.
#if defined(__GNUC__)
#define QUILMOX_USUALLY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#else
#define QUILMOX_USUALLY(condition) (condition)
#endif

// ---- memory and stack ----

uint16_t CPU::readMem16(uint16_t addr) {
    const uint8_t low = readMem(addr);
    const uint8_t high = readMem(static_cast<uint16_t>(addr + 1));
    return static_cast<uint16_t>(low | (high << 8));
}

void CPU::push(uint8_t v) { writeMem(static_cast<uint16_t>(0x0100 | SP--), v); }

uint8_t CPU::pull() { return readMem(static_cast<uint16_t>(0x0100 | ++SP)); }

void CPU::push16(uint16_t v) {
    push(static_cast<uint8_t>(v >> 8));
    push(static_cast<uint8_t>(v));
}

uint16_t CPU::pull16() {
    const uint8_t low = pull();
    const uint8_t high = pull();
    return static_cast<uint16_t>(low | (high << 8));
}

// ---- power, reset, stepping and interrupts ----

void CPU::powerOn() {
    if (loggingEnabled) {
        if (std::FILE* log = std::fopen("cpu.log", "w")) std::fclose(log);
    }
    A = X = Y = 0;
    SP = 0xFD;
    P = FLAG_U | FLAG_I;
    PC = readMem16(0xFFFC);
    cycles = 7;
    jammed = false;
}

// Reset runs the interrupt sequence with the stack writes suppressed: SP
// still moves by three.
void CPU::reset() {
    SP = static_cast<uint8_t>(SP - 3);
    P = static_cast<uint8_t>((P & ~FLAG_D) | FLAG_I);
    PC = readMem16(0xFFFC);
    cycles = 7;
    jammed = false;
}

// ---- memory access for the instructions (cpu/InstructionSet.h) ----

// Every access through the bus, as it happens: cheats, watchpoints and the
// devices' side effects included.
struct CPU::BusAccess {
    CPU& cpu;
    Bus* bus;

    uint8_t read(uint16_t address) { return bus ? bus->read(address) : 0; }
    uint8_t fetch(uint16_t address) { return read(address); }
    void write(uint16_t address, uint8_t value) {
        if (bus) bus->write(address, value);
    }
    void noteBackwardJump(uint16_t target) { cpu._noteBackwardJump(target); }
    void jam() { cpu.jammed = true; }
};

// The frame loop's access (see runFrame). RAM and cartridge ROM are read in
// place and RAM written in place, and so is PPUSTATUS read where that
// changes nothing: its flags change only at the PPU's events, so the value
// is the same however far behind the PPU is. Anything else goes to the bus
// after the devices have caught up with the instructions before this one,
// and the loop then plans anew from the devices' state after the access.
// Opcodes and operands come from the 2 KB of ROM or RAM PC was last in (see
// fetch), looked up again when PC leaves it and after any access to a device
// (which may have switched banks). The IRQ line is read where the devices
// leave it (CPU::irqLine), not copied: a copy held beside the registers
// spilled them, costing more than the load.
// Nothing here may take the address of the access or of its core: a callee
// that was not inlined and saw it would oblige the compiler to keep the
// registers in memory.
struct CPU::SpanAccess {
    CPU& cpu;
    Bus* bus;
    uint8_t* ram;
    const uint8_t* const* prg;  // the board's four 8 KB windows at $8000-$FFFF, none null
    uint32_t handed;            // the cycle counter the devices have caught up with
    uint32_t end;               // the counter value at the devices' next event
    uint32_t instructionStart;  // the counter value when the current instruction began
    uint32_t loopStart;         // waitLoop.start, or past any address when not skipping
    static constexpr uint32_t noCodePage = 32;
    uint32_t codePage = noCodePage;  // which 2 KB of the address space `code` shows
    const uint8_t* code = nullptr;

    // The window is 2 KB, the size of RAM, so that code copied into RAM
    // (as games do with their fastest loops) is fetched as directly as code
    // in ROM: each mirror of RAM and each 2 KB of a ROM bank is a page.
    // Nearly every fetch is in the page of the one before.
    uint8_t fetch(uint16_t address) {
        if (QUILMOX_USUALLY(address >> 11 == codePage)) return code[address & 0x7FF];
        if (address & 0x8000) {
            code = prg[(address >> 13) & 3] + (address & 0x1800);
        } else if (address < 0x2000 && cpu.ramCodeWindow) {
            code = ram;
        } else {
            return read(address);
        }
        codePage = address >> 11;
        return code[address & 0x7FF];
    }
    uint8_t read(uint16_t address) {
        if (address < 0x2000) return ram[address & 0x7FF];
        if (address & 0x8000) return prg[(address >> 13) & 3][address & 0x1FFF];
        if (bus->quietRead(address)) return bus->ppu->STATread();
        const DeviceRead r = cpu.readDevice(address, instructionStart, handed);
        caughtUp(r.budget);
        return r.value;
    }
    void write(uint16_t address, uint8_t value) {
        if (address < 0x2000) {
            ++bus->changes;
            ram[address & 0x7FF] = value;
            return;
        }
        if (cpu.eventProofWrites && cannotMoveEvent(address)) {
            if (cpu.writesBeforeCatchUp && static_cast<int32_t>(cpu.aheadEnd - instructionStart) > 0) {
                cpu.writePpuAhead(address, value);
                return;
            }
            cpu.writeDeviceKeepingEvent(address, value, instructionStart, handed);
            handed = instructionStart;
            return;
        }
        caughtUp(cpu.writeDevice(address, value, instructionStart, handed));
    }
    // The PPU's events (vertical blank, a rendered line's mapper clock and
    // sprite 0 test, the frame's end) follow from its position and whether it
    // renders ($2001) alone, and the APU's from its own registers. A write to
    // PPUSTATUS, the OAM ports, the scroll, the video address or the data
    // port ($2002-$2007 and their mirrors) moves none of them, nor the IRQ
    // line, nor a PRG bank: after the catch-up the next event is exactly as
    // far as it was, so `end` stands and the code window with it. A game
    // that writes its palette or nametables on every line pays for the
    // write alone instead of planning anew after each one.
    static bool cannotMoveEvent(uint16_t address) {
        return (address & 0xE000) == 0x2000 && (address & 7) >= 2;
    }
    void caughtUp(uint32_t budget) {
        handed = instructionStart;
        end = instructionStart + budget;
        codePage = noCodePage;
    }
    void noteBackwardJump(uint16_t target) {
        cpu._noteBackwardJump(target);
        if (loopStart <= 0xFFFF) loopStart = target;
    }
    // The loop hands over right after this instruction (as after one that
    // reaches an event) and leaves the rest of the frame to clock(), which
    // steps a jammed CPU.
    void jam() {
        cpu.jammed = true;
        end = instructionStart - 1;
    }
};

// A game that waits for its NMI or IRQ spins in a short loop that only reads
// memory. Once one whole pass of such a loop has run without writing, without
// reading anything but RAM, cartridge ROM and a PPUSTATUS that only a PPU
// event can change (see Bus::changes), without an interrupt or the end
// of a frame, and has left every register as it found it, each further pass
// would do exactly the same until something outside the CPU acts. So the
// passes that fit before the rest of the machine's next event are counted in
// one step instead of being run; the devices are then stepped by their cycles
// at once, as they would have been pass by pass. Returns the cycles skipped,
// or 0 after taking the state for the next pass.
// `quiet()` gives Bus::cyclesBeforeEvent() as it would be with the devices up
// to date; it is asked only when a pass repeats.
template <class Quiet>
uint32_t CPU::skipWaitLoop(uint8_t a, uint8_t x, uint8_t y, uint8_t p, uint8_t sp, uint32_t now, Quiet quiet) {
    LoopPass& w = waitLoop;
    if (w.repeats(a, x, y, p, sp, bus->changes)) {
        const uint32_t pass = now - w.cycles;
        const uint32_t passes = pass != 0 ? quiet() / pass : 0;
        if (passes != 0) {
            w.cycles = now + passes * pass;
            return passes * pass;
        }
    }
    w.begin(a, x, y, p, sp, now, bus->changes);
    return 0;
}

// ---- stepping ----

// Flattened into clock() and runPlain(): the dispatch and every instruction
// and addressing mode are expanded there, each opcode's case with its mode
// fixed, so an instruction runs as straight-line code instead of calls
// through run-time mode switches. Nothing else expands it: each copy of the
// instruction set costs some 10 s of compiling.
inline int CPU::step() {
    if (jammed) return 1;
    const uint32_t start = static_cast<uint32_t>(cycles);
    // IRQ is a level, polled once per instruction; CLI holds it off for one more.
    if (irqLine && !(P & FLAG_I) && !irqDelay) {
        _interrupt(IRQ);
    } else {
        if (PC == waitLoop.start && idleSkip && bus && !loggingEnabled) {
            const uint32_t skipped =
                skipWaitLoop(A, X, Y, P, SP, start, [this] { return bus->cyclesBeforeEvent(); });
            if (skipped != 0) {
                _addCycles(skipped);
                return static_cast<int>(skipped);
            }
        }
        CpuCore<BusAccess, CpuRegisters> core(BusAccess{*this, bus}, *this);
        core.irqDelay = false;
        const uint16_t pc = core.PC++;
        const uint8_t opcode = core.mem.fetch(pc);
        if (loggingEnabled) {
            const uint8_t bytes[3] = {readMem(pc), readMem(static_cast<uint16_t>(pc + 1)),
                                      readMem(static_cast<uint16_t>(pc + 2))};
            logInstruction(pc, opcode, bytes, static_cast<uint32_t>(cycles));
        }
        core.cycles += OPCODE_CYCLES_MAP[opcode];
        core.execute(opcode);
    }
    return static_cast<int>(static_cast<uint32_t>(cycles) - start);
}

int CPU::clock() { return step(); }

// The frame loop while spans are not allowed: clock() after clock().
bool CPU::runPlain(uint32_t& steps) {
    while (steps != 0) {
        --steps;
        if (bus->clock(step())) return true;
    }
    return false;
}

// Runs to the end of the frame as handing each instruction's cycles to the
// devices (Bus::clock) after it would, but hands them over only where that
// could make a difference. Until their next event (Bus::cyclesBeforeEvent)
// the devices do nothing the CPU could notice: handing them the cycles of
// many instructions at once then leaves them as handing them over one
// instruction at a time would, and the CPU notices them only through their
// registers, before any access to which they are brought up to date
// (SpanAccess). So the cycles are handed over after the instruction that
// reaches the event, and before an access to a device.
//
// Cycles the CPU spends inside the catch-up (an NMI entered by the PPU) are
// counted by the CPU but never handed to the other chips.
void CPU::runFrame() {
    // More steps than a frame can hold: the frame's end stops the run, and
    // the span loop need not count them.
    for (uint32_t steps = UINT32_MAX; !(spansAllowed() ? runFrameSpans(steps) : runPlain(steps)); steps = UINT32_MAX) {
    }
}

bool CPU::run(uint32_t& steps) { return spansAllowed() ? runSpans(steps) : runPlain(steps); }

// One step is what one call of clock() does: an instruction, an IRQ's entry
// or the passes of a waiting loop counted at once.
bool CPU::runSpans(uint32_t& steps) { return spans<false>(steps, nullptr, nullptr) == RunEnd::FrameEnd; }

// Counting down a step budget that cannot run out costs the frame loop a
// register, and the loop's registers are what its speed turns on.
bool CPU::runFrameSpans(uint32_t& steps) {
    return spans<false, false>(steps, nullptr, nullptr) == RunEnd::FrameEnd;
}

CPU::RunEnd CPU::runWatched(uint32_t& steps, const std::bitset<0x10000>& stopBefore, StackWatcher* watcher) {
    return spans<true>(steps, &stopBefore, watcher);
}

// The watched loop hands the watcher only the steps that can change the call
// stack: calls, returns, BRK, an IRQ's or NMI's entry, and a move of the
// stack pointer up to the innermost frame's start (popFloor). A push, a
// pull within the frame or any other instruction changes nothing there.
template <bool Watched, bool Counted>
CPU::RunEnd CPU::spans(uint32_t& stepsLeft, const std::bitset<0x10000>* stopBefore, StackWatcher* watcher) {
    uint32_t steps = stepsLeft;
    const uint32_t now = static_cast<uint32_t>(cycles);
    CpuCore<SpanAccess, LocalRegisters> core(
        SpanAccess{*this, bus, bus->ram, bus->prgWindows, now, now + bus->cyclesBeforeEvent(), now,
                   idleSkip ? waitLoop.start : 0x10000u},
        *this);
    planWritesAhead(now);
    SpanAccess& mem = core.mem;
    uint32_t skipped = 0;
    StepBefore was;
    bool handBack = false;  // the watcher asked for the machine back
    for (;;) {
        // The devices are left up to date, as after clock() and Bus::clock.
        if ((Counted && steps == 0) || (Watched && (handBack || (*stopBefore)[core.PC]))) {
            core.store(*this);
            const RunEnd why = steps == 0 && !handBack ? RunEnd::Steps : RunEnd::Stopped;
            stepsLeft = steps;
            return bus->clock(static_cast<int>(core.cycles - mem.handed)) ? RunEnd::FrameEnd : why;
        }
        if constexpr (Counted) --steps;
        if constexpr (Watched) {
            was.pc = core.PC;
            was.sp = core.SP;
            was.x = core.X;
            was.opcode = 0xEA;  // a skipped pass moves nothing: as a NOP would
            was.irqEntry = false;
        }
        // Here end - cycles is what Bus::cyclesBeforeEvent() would say with
        // the devices up to date: it falls by one for each cycle they are
        // handed, until the event (that is, while it is not negative).
        mem.instructionStart = core.cycles;
        if (irqLine && !(core.P & FLAG_I) && !core.irqDelay) {
            uint32_t passes;
            if (irqStormSkip && (passes = stormPasses(core, mem, steps, stopBefore)) != 0) {
                core.cycles += passes * stormPass;
                if constexpr (Counted) steps -= 2 * passes - 1;
                if (Watched && watcher) {
                    // Each pass enters the handler and leaves it, which
                    // changes the call stack as the first pass does (only
                    // that one can find it full): told as that one pass.
                    const uint16_t handler = static_cast<uint16_t>(mem.read(0xFFFE) | mem.read(0xFFFF) << 8);
                    was.irqEntry = true;
                    watcher->stepped(was, handler, static_cast<uint8_t>(core.SP - 3));
                    const StepBefore rti{handler, static_cast<uint8_t>(core.SP - 3), core.X, 0x40, false};
                    handBack = watcher->stepped(rti, core.PC, core.SP);
                    was.irqEntry = false;
                }
            } else {
                if constexpr (Watched) was.irqEntry = true;
                core.enterIrq();
            }
        } else if (core.PC == mem.loopStart &&
                   (skipped = skipWaitLoop(core.A, core.X, core.Y, core.P, core.SP, core.cycles,
                                           [quiet = mem.end - core.cycles] { return quiet; })) != 0) {
            core.cycles += skipped;
        } else {
            core.irqDelay = false;
            const uint8_t opcode = mem.fetch(core.PC++);
            if constexpr (Watched) was.opcode = opcode;
            core.cycles += OPCODE_CYCLES_MAP[opcode];
            core.execute(opcode);
        }
        // BRK, JSR, RTI and RTS are the opcodes (op & 0x9F) == 0.
        const bool moved = Watched && watcher &&
                           (was.irqEntry || (was.opcode & 0x9F) == 0 ||
                            (core.SP != was.sp && core.SP >= watcher->popFloor));
        if (static_cast<int32_t>(mem.end - core.cycles) >= 0) {
            if (moved) handBack = watcher->stepped(was, core.PC, core.SP);
            continue;
        }
        // This instruction reached the event: the devices get its cycles
        // (and those before it) now, as they would have after clock().
        core.store(*this);
        const bool frameEnded = bus->clock(static_cast<int>(core.cycles - mem.handed));
        // An NMI entered as the cycles were handed over moves the stack too.
        if (Watched && watcher && (moved || SP != core.SP)) handBack = watcher->stepped(was, PC, SP);
        if (frameEnded) {
            stepsLeft = steps;
            return RunEnd::FrameEnd;
        }
        if (jammed) {
            // Nothing but single cycles from here (see clock()).
            stepsLeft = steps;
            if (Watched) return RunEnd::Stopped;
            return runPlain(stepsLeft) ? RunEnd::FrameEnd : RunEnd::Steps;
        }
        if (Watched && handBack) {
            stepsLeft = steps;
            return RunEnd::Stopped;
        }
        core.load(*this);  // an NMI may have been entered
        mem.handed = core.cycles;
        mem.end = core.cycles + bus->cyclesBeforeEvent();
        planWritesAhead(mem.handed);
        mem.codePage = SpanAccess::noCodePage;
    }
}

// A program whose IRQ handler is a lone RTI, with the IRQ line held high
// (a frame IRQ nobody acknowledges, as some demos leave it), enters the
// handler again right after each return: a pass pushes PC and P, reads the
// vector and returns, leaving every register as it was and the same three
// bytes on the stack, and only a device can end the storm. So the passes
// that fit before the devices' next event are counted in one step, as the
// wait-loop skip does: the stack written once, the bus's change counter
// moved by the three writes of each pass. Returns how many passes (two steps
// each, within the `steps` left after the current one) were taken: 0 when
// the handler is anything else, RTI would not give P back as it is (B or U
// differ), the wait-loop skip watches the handler, or no whole pass fits.
template <class Core, class Access>
uint32_t CPU::stormPasses(Core& core, Access& mem, uint32_t steps, const std::bitset<0x10000>* stopBefore) {
    const uint16_t vector = static_cast<uint16_t>(mem.read(0xFFFE) | mem.read(0xFFFF) << 8);
    if (!(vector & 0x8000) || mem.prg[(vector >> 13) & 3][vector & 0x1FFF] != 0x40) return 0;
    if (stopBefore && (*stopBefore)[vector]) return 0;  // each pass stops at the RTI
    const uint8_t pushedP = static_cast<uint8_t>((core.P & ~FLAG_B) | FLAG_U);
    if (pushedP != core.P || vector == mem.loopStart) return 0;
    const uint32_t passes = std::min((mem.end - core.cycles) / stormPass, steps / 2 + (steps & 1));
    if (passes == 0) return 0;
    mem.ram[0x100 | core.SP] = static_cast<uint8_t>(core.PC >> 8);
    mem.ram[0x100 | static_cast<uint8_t>(core.SP - 1)] = static_cast<uint8_t>(core.PC);
    mem.ram[0x100 | static_cast<uint8_t>(core.SP - 2)] = pushedP;
    bus->changes += 3 * passes;
    return passes;
}

bool CPU::spansAllowed() const {
    if (!bus || !bus->ppu || loggingEnabled || jammed || !bus->accessesPlain()) return false;
    const uint8_t* const* prg = bus->prgWindows;
    return prg[0] && prg[1] && prg[2] && prg[3];
}

// The instructions before the current one end before the event the loop
// planned for, so handing them over cannot reach it.
[[gnu::noinline]] CPU::DeviceRead CPU::readDevice(uint16_t address, uint32_t start, uint32_t handed) {
    if (start != handed) bus->clock(static_cast<int>(start - handed));
    planWritesAhead(start);
    const uint8_t value = bus->read(address);
    return {bus->cyclesBeforeEvent(), value};
}

[[gnu::noinline]] void CPU::writeDeviceKeepingEvent(uint16_t address, uint8_t value, uint32_t start,
                                                    uint32_t handed) {
    if (start != handed) bus->clock(static_cast<int>(start - handed));
    planWritesAhead(start);
    bus->write(address, value);
}

// A write to $2002-$2007 may come before the catch-up while the dots behind
// it reach nothing the PPU does with those registers (see writePpuAhead):
// true for the instructions that start less than a third of those dots
// after the devices were last handed cycles (up to `handed`). Only a
// catch-up moves the PPU or changes whether it renders, and each plans anew.
void CPU::planWritesAhead(uint32_t handed) {
    aheadEnd = handed + static_cast<uint32_t>(bus->ppu->dotsBeforeRegistersMatter() + 2) / 3;
}

// When the dots behind the write reach nothing the PPU does (a line's end
// with its picture, a scroll copy, a mapper clock, vertical blank), they
// neither look at nor change what a write to $2002-$2007 touches, so the
// register means the same before them as after: written first, with the
// devices handed those dots later, it ends as the caught-up write would.
// With rendering off, a game streaming its palette or nametables then pays
// one catch-up per line instead of one per write. Nothing is watched here
// (spans run only with plain accesses), so the write is the register's alone.
// The frame loop decides when (planWritesAhead).
[[gnu::noinline]] void CPU::writePpuAhead(uint16_t address, uint8_t value) {
    ++bus->changes;
    // The data port, what such a game streams, without the register switch.
    if ((address & 7) == 7) {
        bus->ppu->write(value);
    } else {
        bus->writePpuRegister(address, value);
    }
}

[[gnu::noinline]] uint32_t CPU::writeDevice(uint16_t address, uint8_t value, uint32_t start, uint32_t handed) {
    if (start != handed) bus->clock(static_cast<int>(start - handed));
    planWritesAhead(start);
    bus->write(address, value);
    return bus->cyclesBeforeEvent();
}

void CPU::_interrupt(InterruptVector kind) {
    if (kind == IRQ && (P & FLAG_I)) return;
    if (kind != BRK) _addCycles(7);
    push16(PC);
    push(_getStatus(kind == BRK));
    P |= FLAG_I;
    PC = readMem16(kind == NMI ? 0xFFFA : 0xFFFE);
}

// ---- trace log ----

void CPU::logInstruction(uint16_t pc, uint8_t opcode, const uint8_t* bytes, uint64_t count) {
    std::FILE* log = std::fopen("cpu.log", "a");
    if (!log) return;
    const int length = instructionLength(OPCODE_ADDRESSING_MAP[opcode]);
    std::fprintf(log, "%04X ", pc);
    for (int i = 0; i < 3; ++i) {
        if (i < length) {
            std::fprintf(log, "%02X ", bytes[i]);
        } else {
            std::fputs("   ", log);
        }
    }
    char status[9];
    for (int bit = 0; bit < 8; ++bit) status[bit] = (P & (0x80 >> bit)) ? '1' : '0';
    status[8] = '\0';
    // The counter is shown as the signed 32-bit value it holds.
    const int32_t signedCount = static_cast<int32_t>(static_cast<uint32_t>(count));
    std::fprintf(log, "%-3s a:%02X x:%02X y:%02X p:%s sp:%02X cyc:%" PRId32 "\n", OPCODE_MNEMONIC_MAP[opcode], A, X,
                 Y, status, SP, signedCount);
    std::fclose(log);
}

