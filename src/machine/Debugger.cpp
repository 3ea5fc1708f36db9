/*
 * Tables of stop addresses are kept twice, as ordered lists and as per-address bits, and every
 * change to a watchpoint also tells the bus what to report. During a run, beginInstruction notes
 * where an instruction starts, busRead and busWrite record a watched access against it, and
 * stopsAfter turns that record into a stop once the instruction is done. A probe takes over the
 * write reports until endProbe restores the watchpoints' settings.
 */
#include "machine/Debugger.h"

#include <algorithm>
#include <cstdio>

#include "bus/Bus.h"
#include "cpu/CPU.h"
#include "ppu/PPU.h"

const char* Debugger::accessName(uint8_t access) {
    switch (access) {
        case watchRead: return "r";
        case watchWrite: return "w";
        // Anything but exactly 1 or 2 ends up here, 0 included.
        default: return "rw";
    }
}

void Debugger::connectBus(Bus* b) {
    bus = b;
    updateBus();
}

Debugger::Added Debugger::addBreakpoint(uint16_t address) {
    // Tested before the limit, so that setting a breakpoint again succeeds even when all 64 places
    // are taken.
    if (breakAt[address]) return Added::Added;
    if (breakpointList.size() >= maxBreakpoints) return Added::Full;
    breakAt[address] = true;
    breakpointList.push_back(address);
    return Added::Added;
}

bool Debugger::removeBreakpoint(uint16_t address) {
    if (!breakAt[address]) return false;
    breakAt[address] = false;
    // The bit and the list change together, so the set bit guarantees that find succeeds; erasing
    // end() would be undefined.
    breakpointList.erase(std::find(breakpointList.begin(), breakpointList.end(), address));
    return true;
}

Debugger::Added Debugger::addWatchpoint(uint16_t address, uint8_t access) {
    auto it = std::find_if(watchpointList.begin(), watchpointList.end(),
                           [address](const Watchpoint& w) { return w.address == address; });
    if (it == watchpointList.end()) {
        if (watchpointList.size() >= maxWatchpoints) return Added::Full;
        // insert may reallocate the vector, so its returned iterator replaces the old one.
        it = watchpointList.insert(watchpointList.end(), Watchpoint{address, access});
    }
    it->access = access;
    // Both bits are written anew, since an existing watchpoint may lose a kind: going from 3 to 1
    // keeps the read bit and clears the write bit.
    readWatched[address] = (access & watchRead) != 0;
    writeWatched[address] = (access & watchWrite) != 0;
    updateBus();
    return Added::Added;
}

bool Debugger::removeWatchpoint(uint16_t address) {
    auto it = std::find_if(watchpointList.begin(), watchpointList.end(),
                           [address](const Watchpoint& w) { return w.address == address; });
    if (it == watchpointList.end()) return false;
    watchpointList.erase(it);
    readWatched[address] = false;
    writeWatched[address] = false;
    updateBus();
    return true;
}

// Reads go the slow way through the bus only while a watchpoint needs them;
// a probe needs writes only.
void Debugger::updateBus() {
    if (!bus) return;
    if (probing) {
        bus->setWatcher(this, false);
        return;
    }
    const bool reads = std::any_of(watchpointList.begin(), watchpointList.end(),
                                   [](const Watchpoint& w) { return (w.access & watchRead) != 0; });
    bus->setWatcher(watchpointList.empty() ? nullptr : this, reads);
}

void Debugger::beginRun(uint16_t pc) {
    // Worked out before hit is cleared below, because it needs the last stop's reason. If the PC
    // was moved since that stop, the two addresses differ and a breakpoint at the new one stops at
    // once.
    passOnce = hit.reason != Stop::None && stopPc == pc;
    passAddress = pc;
    hit = Hit{};
    accessSeen = false;  // accesses between runs (the console's) are no instruction's
}

bool Debugger::stopsAfter(uint16_t pc) {
    if (accessSeen) {
        accessSeen = false;
        const Hit seen = access;
        // stopAt empties hit, so the recorded access is put in afterwards. It also cancels pending
        // steps: a watchpoint hit during a 10-step request leaves none to resume.
        stopAt(Stop::Watchpoint, pc);
        hit = seen;
        hit.reason = Stop::Watchpoint;
        return true;
    }
    // The test for 0 keeps the unsigned count from wrapping when no steps were asked for. With a
    // count of 3 it falls to 2, 1, 0 and the third instruction stops the run; the goal is not
    // asked on that last one.
    if ((stepsLeft != 0 && --stepsLeft == 0) || (stepGoal && stepGoal(instructionPc, pc))) {
        stopAt(Stop::Step, pc);
        return true;
    }
    return false;
}

void Debugger::stopAt(Stop reason, uint16_t pc) {
    // Details such as the address are left at zero here, and callers fill them in after this call.
    hit = Hit{};
    hit.reason = reason;
    stopPc = pc;
    stepsLeft = 0;
    stepGoal = nullptr;
}

void Debugger::busRead(uint16_t address, uint8_t value) {
    // The first watched access of an instruction wins: if it reads and then writes an address
    // watched for both, the read is reported.
    if (probing || accessSeen || !readWatched[address]) return;
    accessSeen = true;
    access = Hit{Stop::Watchpoint, address, 0, false, value, instructionPc};
    // The bitsets say only that the address is watched, so the kinds come from the list, which
    // holds at most one entry per address.
    for (const Watchpoint& w : watchpointList)
        if (w.address == address) access.access = w.access;
}

void Debugger::busWrite(uint16_t address, uint8_t value) {
    if (probing) {
        if (address != probeState.address) return;
        // Each write counts, even one that stores the same byte again; value and pc are
        // overwritten, so they describe the latest write.
        ++probeState.writes;
        probeState.value = value;
        probeState.pc = instructionPc;
        return;
    }
    if (accessSeen || !writeWatched[address]) return;
    accessSeen = true;
    access = Hit{Stop::Watchpoint, address, 0, true, value, instructionPc};
    for (const Watchpoint& w : watchpointList)
        if (w.address == address) access.access = w.access;
}

void Debugger::startProbe(uint16_t address) {
    probing = true;
    probeState = Probe{};
    probeState.address = address;
    updateBus();
}

Debugger::Probe Debugger::endProbe() {
    // Cleared before updateBus, which would otherwise keep the bus set up for the probe.
    probing = false;
    updateBus();
    return probeState;
}

std::vector<std::string> Debugger::registerLines(const CPU& cpu, const PPU& ppu) {
    static constexpr char flagLetters[] = "NV-BDIZC";
    char flags[9];
    for (int bit = 0; bit < 8; ++bit) {
        const char letter = flagLetters[bit];
        // The mask moves from bit 7 down as the letters go left to right: P=0x24 has bits 5 and 2
        // set and gives "nv-bdIzc".
        const bool set = cpu.P & (0x80 >> bit);
        flags[bit] = letter == '-' ? '-' : set ? letter : static_cast<char>(letter - 'A' + 'a');
    }
    flags[8] = '\0';
    char first[48], second[48];
    std::snprintf(first, sizeof first, "PC=%04X A=%02X X=%02X Y=%02X P=%s SP=%02X", cpu.PC, cpu.A, cpu.X, cpu.Y, flags,
                  cpu.SP);
    // The counter as the unsigned 32-bit value it wraps through.
    const unsigned cycles = static_cast<uint32_t>(cpu.cycles);
    std::snprintf(second, sizeof second, "CYC=%u LINE=%d DOT=%d", cycles, ppu.scanline, ppu.dot);
    return {first, second};
}

std::string Debugger::registersLine(const CPU& cpu, const PPU& ppu) {
    const std::vector<std::string> lines = registerLines(cpu, ppu);
    return lines[0] + " " + lines[1];
}
