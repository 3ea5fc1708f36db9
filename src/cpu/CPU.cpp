#include "cpu/CPU.h"

#include <cinttypes>
#include <cstdio>

#include "bus/Bus.h"
#include "cpu/Core.h"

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

// ---- memory access for the instructions (cpu/Core.h) ----

// Every access through the bus, as it happens: cheats, watchpoints and the
// devices' side effects included.
struct CPU::BusAccess {
    CPU& cpu;
    Bus* bus;

    uint8_t read(uint16_t address) { return bus ? bus->read(address) : 0; }
    void write(uint16_t address, uint8_t value) {
        if (bus) bus->write(address, value);
    }
    void noteBackwardJump(uint16_t target) { cpu._noteBackwardJump(target); }
    void jam() { cpu.jammed = true; }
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

// Flattened: the dispatch and every instruction and addressing mode are
// expanded into this function, each opcode's case with its mode fixed, so an
// instruction runs as straight-line code instead of calls through run-time
// mode switches.
[[gnu::flatten]] int CPU::clock() {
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
        const uint8_t opcode = core.mem.read(pc);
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

// The frame loop lives here rather than in its caller so that the flattened
// instruction step is expanded into it: the loop then runs without a call and
// its register saves per instruction. Cycles the CPU spends inside the
// catch-up (an NMI entered by the PPU) are counted by the CPU but never
// handed to the other chips.
[[gnu::flatten]] void CPU::runFrame() {
    while (!bus->clock(clock())) {
    }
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

