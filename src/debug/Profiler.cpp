/*
 * Charges the CPU cycles of each observed step to routines, by comparing SP and the cycle count
 * before and after it. beforeInstruction notes the state and the routine, and afterInstruction
 * must follow it to share out the cycles, close finished calls and open new ones. Routines are ids
 * that index both the table and the step stamps, and a per-address cache saves looking names up
 * again until the banks or the entry points change.
 */
#include "debug/Profiler.h"

#include <algorithm>
#include <cstdio>

#include "machine/Machine.h"

namespace {

constexpr uint8_t opJsr = 0x20, opRts = 0x60, opRti = 0x40, opBrk = 0x00;
constexpr uint8_t opPha = 0x48, opPhp = 0x08, opPla = 0x68, opPlp = 0x28;
constexpr size_t maxDepth = 256;
constexpr uint32_t interruptCycles = 7;

// How far the instruction itself moves SP (an interrupt entered at its end adds -3).
int stackMove(uint8_t opcode) {
    switch (opcode) {
        case opJsr: return -2;
        case opPha:
        case opPhp: return -1;
        case opPla:
        case opPlp: return 1;
        case opRts: return 2;
        case opRti: return 3;
        case opBrk: return -3;
        // TXS lands here too, though it can put SP anywhere, so afterInstruction treats 0x9A
        // separately.
        default: return 0;
    }
}

}  // namespace

// A profiler still running uses the machine here, so the machine must outlive it.
Profiler::~Profiler() { stop(); }

void Profiler::start() {
    reset();
    running = true;
    machine.observe(this);
}

void Profiler::reset() {
    table.clear();
    byName.clear();
    std::fill(cache.begin(), cache.end(), -1);
    entries.clear();
    calls.clear();
    counted.clear();
    steps = 0;
    total = 0;
    banks = nullptr;
    // The vectors' targets start the ranges without debug information.
    for (uint16_t vector : {0xFFFA, 0xFFFC, 0xFFFE}) {
        uint8_t low = 0, high = 0;
        if (machine.bus.peek(vector, low) && machine.bus.peek(static_cast<uint16_t>(vector + 1), high))
            entries.insert(static_cast<uint16_t>(high << 8 | low));
    }
}

void Profiler::stop() {
    if (!running) return;
    running = false;
    machine.stopObserving(this);
}

int Profiler::routineNamed(const std::string& name) {
    const auto it = byName.find(name);
    if (it != byName.end()) return it->second;
    const int id = static_cast<int>(table.size());
    table.push_back({name});
    // Kept the same length as the table, since one id indexes both; UINT32_MAX stands for no step
    // yet.
    counted.push_back(UINT32_MAX);
    byName.emplace(name, id);
    return id;
}

void Profiler::addEntry(uint16_t address) {
    if (routineName || !entries.insert(address).second) return;
    // With entries $C000 and $C0F3, adding $C050 moves $C050-$C0F2 to a new name, so ids cached
    // for them would be stale.
    std::fill(cache.begin(), cache.end(), -1);  // the ranges around it changed
}

int Profiler::routineAt(uint16_t address) {
    // Another bank mapped may hold other routines at the same addresses.
    const uint8_t* const* windows = machine.bus.prgWindows;
    // The pointers are compared as well as the array's address, because a bank switch can change
    // them in place.
    if (windows != banks || !std::equal(bankCopy, bankCopy + 4, windows)) {
        std::fill(cache.begin(), cache.end(), -1);
        banks = windows;
        std::copy(windows, windows + 4, bankCopy);
    }
    int& cached = cache[address];
    if (cached >= 0) return cached;
    if (routineName) {
        const std::string name = routineName(address);
        cached = routineNamed(name.empty() ? "(no routine)" : name);
    } else {
        // The nearest entry at or below the address names it: with $C000 and $C0F3 known, $C0F2
        // gives "$C000" and $C100 gives "$C0F3".
        auto it = entries.upper_bound(address);
        char name[8];
        if (it == entries.begin()) {
            std::snprintf(name, sizeof name, "$0000");
        } else {
            std::snprintf(name, sizeof name, "$%04X", *std::prev(it));
        }
        cached = routineNamed(name);
    }
    return cached;
}

void Profiler::open(uint16_t entry, int caller, uint8_t spInside, bool interrupt) {
    // At the limit the outermost call is dropped, and its caller gets no more inclusive cycles
    // through it.
    if (calls.size() >= maxDepth) calls.erase(calls.begin());
    // Must come before routineAt below, or the call would be counted for the range that held the
    // address until now.
    addEntry(entry);
    calls.push_back({interrupt ? -1 : caller, spInside});
    ++table[static_cast<size_t>(routineAt(entry))].calls;
}

void Profiler::beforeInstruction(uint16_t at) {
    const CPU& cpu = machine.cpu;
    pc = at;
    spBefore = cpu.SP;
    cyclesBefore = static_cast<uint32_t>(cpu.cycles);
    irqEntry = cpu.irqLine && !(cpu.P & CPU::FLAG_I) && !cpu.irqDelay && !cpu.jammed;
    uint8_t byte = 0xEA;
    opcode = irqEntry || !machine.bus.peek(at, byte) ? 0xEA : byte;
    // Looked up before the instruction runs, since it may itself switch banks.
    routine = routineAt(at);
}

void Profiler::afterInstruction(uint16_t now) {
    const CPU& cpu = machine.cpu;
    // Unsigned 32-bit subtraction stays right when the truncated count wraps between the two
    // readings.
    uint32_t spent = static_cast<uint32_t>(cpu.cycles) - cyclesBefore;
    total += spent;
    // An NMI entered at the end of the step shows as three more bytes pushed.
    const int moved = static_cast<int8_t>(static_cast<uint8_t>(cpu.SP - spBefore));
    // A JSR followed by an NMI moves SP by -5, which is -2 - 3. TXS is left out because its move
    // says nothing about pushes.
    const bool nmi = opcode != 0x9A && moved == stackMove(opcode) - 3;
    const bool interrupt = irqEntry || nmi;
    int handler = -1;
    // A 2-cycle instruction with an NMI after it spends 9: 2 stay with the routine and 7 go to the
    // handler. The check also keeps the subtraction from going below zero.
    if (interrupt && spent >= interruptCycles) {
        spent -= interruptCycles;
        handler = routineAt(now);
    }

    // The cycles go to the routine of the instruction and, once each, to
    // every routine with a call under way that led to it.
    ++steps;
    auto give = [&](int id, uint32_t cycles) {
        Routine& r = table[static_cast<size_t>(id)];
        r.exclusive += cycles;
        // The stamp keeps a recursive routine, found several times in the chain, from getting the
        // same cycles twice.
        if (counted[static_cast<size_t>(id)] != steps) r.inclusive += cycles;
        counted[static_cast<size_t>(id)] = steps;
    };
    give(routine, spent);
    // Runs before finished calls are closed, so an RTS's own cycles still reach the callers. It
    // ends at an interrupt's -1, which shields the interrupted code.
    for (auto call = calls.rbegin(); call != calls.rend() && call->caller >= 0; ++call) {
        Routine& r = table[static_cast<size_t>(call->caller)];
        if (counted[static_cast<size_t>(call->caller)] != steps) r.inclusive += spent;
        counted[static_cast<size_t>(call->caller)] = steps;
    }

    // Calls that returned: SP is back above what they pushed.
    const uint8_t spAfterOwn = static_cast<uint8_t>(spBefore + stackMove(opcode));
    // A JSR at SP=$FD leaves $FB inside. Two pushes and an RTS used as a jump come back to $FB,
    // which keeps the call; the real RTS reaches $FD and ends it.
    const uint8_t sp = opcode == 0x9A ? cpu.SP : spAfterOwn;
    while (!calls.empty() && calls.back().spInside < sp) calls.pop_back();
    if (opcode == opJsr && !irqEntry) {
        uint8_t low = 0, high = 0;
        machine.bus.peek(static_cast<uint16_t>(pc + 1), low);
        machine.bus.peek(static_cast<uint16_t>(pc + 2), high);
        open(static_cast<uint16_t>(high << 8 | low), routine, spAfterOwn, false);
    }
    if (interrupt) {
        open(now, routine, cpu.SP, true);
        if (handler >= 0) {
            // A new stamp, so that the handler gets its entry cycles as inclusive even if it was
            // already counted in this step.
            ++steps;
            give(handler, interruptCycles);
        }
    }
}

std::vector<Profiler::Routine> Profiler::routines() const {
    std::vector<Routine> sorted;
    for (const Routine& r : table)
        if (r.exclusive || r.inclusive || r.calls) sorted.push_back(r);
    // Stable, so routines with equal cycles stay in the order they were first looked up.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Routine& a, const Routine& b) { return a.exclusive > b.exclusive; });
    return sorted;
}
