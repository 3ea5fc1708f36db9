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

bool Debugger::HitRule::reached(uint32_t hit) const {
    switch (kind) {
        case AtLeast: return hit >= count;
        case Exactly: return hit == count;
        case After: return hit > count;
        case Every: return count != 0 && hit % count == 0;
    }
    return true;
}

bool Debugger::Breakpoint::sameAs(const Breakpoint& other) const {
    const bool sameCondition = (!condition && !other.condition) ||
                               (condition && other.condition && condition->text() == other.condition->text());
    const bool sameLog = (!log && !other.log) || (log && other.log && log->text() == other.log->text());
    return first == other.first && last == other.last && kinds == other.kinds && owner == other.owner &&
           group == other.group && sameCondition && sameLog && hits == other.hits && enabled == other.enabled;
}

void Debugger::connectBus(Bus* b) {
    bus = b;
    updateBus();
}

// ---- the list

namespace {

bool consoleOne(const Debugger::Breakpoint& b, uint16_t address, bool watch) {
    const bool isWatch = (b.kinds & Debugger::watchReadWrite) != 0;
    return b.owner == Debugger::Owner::Console && isWatch == watch && b.first == address && b.last == address;
}

}  // namespace

const Debugger::Breakpoint* Debugger::consoleBreakpoint(uint16_t address, bool watch) const {
    for (const Breakpoint& b : list)
        if (consoleOne(b, address, watch)) return &b;
    return nullptr;
}

void Debugger::addBreakpoint(uint16_t address, std::shared_ptr<const Condition> condition) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Breakpoint& b) { return consoleOne(b, address, false); });
    if (it == list.end()) {
        Breakpoint b;
        b.first = b.last = address;
        b.kinds = execute;
        it = list.insert(list.end(), b);
    }
    it->condition = std::move(condition);
    it->hitCount = 0;
    it->enabled = true;
    rebuildLookups();
}

bool Debugger::enableBreakpoint(uint16_t address, bool enabled) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Breakpoint& b) { return consoleOne(b, address, false); });
    if (it == list.end()) return false;
    it->enabled = enabled;
    rebuildLookups();
    return true;
}

bool Debugger::removeBreakpoint(uint16_t address) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Breakpoint& b) { return consoleOne(b, address, false); });
    if (it == list.end()) return false;
    list.erase(it);
    rebuildLookups();
    return true;
}

void Debugger::addWatchpoint(uint16_t address, uint8_t access) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Breakpoint& b) { return consoleOne(b, address, true); });
    if (it == list.end()) {
        Breakpoint b;
        b.first = b.last = address;
        it = list.insert(list.end(), b);
    }
    it->kinds = access & watchReadWrite;
    rebuildLookups();
}

bool Debugger::removeWatchpoint(uint16_t address) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Breakpoint& b) { return consoleOne(b, address, true); });
    if (it == list.end()) return false;
    list.erase(it);
    rebuildLookups();
    return true;
}

void Debugger::replaceGroup(const std::string& group, std::vector<Breakpoint> breakpoints) {
    std::vector<Breakpoint> old;
    for (auto it = list.begin(); it != list.end();) {
        if (it->owner == Owner::Editor && it->group == group) {
            old.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    for (Breakpoint& b : breakpoints) {
        b.owner = Owner::Editor;
        b.group = group;
        b.hitCount = 0;
        // Each old one lends its count to one new one only.
        for (auto o = old.begin(); o != old.end(); ++o) {
            if (!o->sameAs(b)) continue;
            b.hitCount = o->hitCount;
            old.erase(o);
            break;
        }
        list.push_back(std::move(b));
    }
    rebuildLookups();
}

void Debugger::rebuildLookups() {
    executeAt.reset();
    readWatched.reset();
    writeWatched.reset();
    for (const Breakpoint& b : list) {
        if (!b.enabled) continue;
        for (uint32_t a = b.first; a <= b.last; ++a) {
            if (b.kinds & execute) executeAt[a] = true;
            if (b.kinds & watchRead) readWatched[a] = true;
            if (b.kinds & watchWrite) writeWatched[a] = true;
        }
    }
    watching = readWatched.any() || writeWatched.any();
    updateBus();
}

// Reads go the slow way through the bus only while a watchpoint needs them;
// a probe needs writes only.
void Debugger::updateBus() {
    if (!bus) return;
    if (probing) {
        bus->setWatcher(this, false);
        return;
    }
    const bool reads = readWatched.any();
    bus->setWatcher(reads || writeWatched.any() ? this : nullptr, reads);
}

// Every breakpoint there counts its own hits, so that each keeps its own
// condition and count; the run stops when any of them says so.
bool Debugger::hitAt(uint16_t address, uint8_t kind) {
    bool stops = false;
    for (Breakpoint& b : list) {
        if (!b.enabled || !(b.kinds & kind) || !b.covers(address)) continue;
        if (b.condition && !b.condition->holds()) continue;
        ++b.hitCount;
        if (b.log) {
            if (!b.hits || b.hits->reached(b.hitCount)) b.log->say();
            continue;
        }
        if (!b.hits || b.hits->reached(b.hitCount)) {
            if (!stops && kind != execute) accessHit.access = b.kinds & watchReadWrite;
            stops = true;
        }
    }
    return stops;
}

bool Debugger::wouldStopAt(uint16_t pc) const {
    if (!executeAt[pc]) return false;
    for (const Breakpoint& b : list)
        if (b.enabled && !b.log && (b.kinds & execute) && b.covers(pc) && (!b.condition || b.condition->holds()))
            return true;
    return false;
}

// ---- runs

void Debugger::beginRun(uint16_t pc) {
    passOnce = hit.reason != Stop::None && stopPc == pc;
    passAddress = pc;
    hit = Hit{};
    accessSeen = false;  // accesses between runs (the console's) are no instruction's
    exceptionSeen = false;
}

void Debugger::requestStep(StepKind kind, uint16_t pc, LineOf lineOf) {
    step = Step{};
    step.active = true;
    step.kind = kind;
    step.lineOf = std::move(lineOf);
    if (step.lineOf) step.line = step.lineOf(pc);
}

// Calls and interrupts taken during the step raise the depth, returns lower
// it (see followCalls), so a step over a JSR waits for its RTS however the
// routine uses the stack, and a step out stops after the return that leaves
// the routine the step began in, not a nested one.
bool Debugger::stepDone(uint16_t to) {
    auto otherLine = [&] {
        if (!step.lineOf) return true;
        const std::optional<uint64_t> line = step.lineOf(to);
        return line && line != step.line;
    };
    switch (step.kind) {
        case StepKind::Into: return otherLine();
        case StepKind::Over: return step.depth < 0 || (step.depth == 0 && otherLine());
        case StepKind::Out: return step.depth < 0;
    }
    return true;
}

// A stop that leaves the machine before a breakpoint's instruction counts
// that breakpoint's hit there (its condition asked), since going on passes it
// once: every arrival at a breakpoint is counted once, however the run got
// there, and "% n" or "== n" stop at the pass they name.
bool Debugger::stopsAfter(uint16_t pc) {
    if (exceptionSeen) {
        exceptionSeen = false;
        accessSeen = false;
        if (executeAt[pc]) hitAt(pc, execute);
        stopAt(Stop::Exception, pc);
        hit.pc = instructionPc;
        return true;
    }
    if (accessSeen) {
        accessSeen = false;
        const Hit seen = accessHit;
        if (executeAt[pc]) hitAt(pc, execute);
        stopAt(Stop::Watchpoint, pc);
        hit = seen;
        hit.reason = Stop::Watchpoint;
        return true;
    }
    if ((stepsLeft != 0 && --stepsLeft == 0) || (step.active && stepDone(pc))) {
        if (executeAt[pc]) hitAt(pc, execute);
        stopAt(Stop::Step, pc);
        return true;
    }
    return false;
}

void Debugger::stopAt(Stop reason, uint16_t pc) {
    hit = Hit{};
    hit.reason = reason;
    stopPc = pc;
    stepsLeft = 0;
    step = Step{};
}

// ---- the call stack

namespace {

constexpr uint8_t opJSR = 0x20, opRTS = 0x60, opRTI = 0x40, opBRK = 0x00;
constexpr uint8_t opPHA = 0x48, opPHP = 0x08, opPLA = 0x68, opPLP = 0x28, opTXS = 0x9A;
constexpr uint16_t nmiVector = 0xFFFA, irqVector = 0xFFFE;

uint8_t peekByte(const Bus& bus, uint16_t address) {
    uint8_t value = 0;
    bus.peek(address, value);
    return value;
}

uint16_t peekWord(const Bus& bus, uint16_t address) {
    return static_cast<uint16_t>(peekByte(bus, address) | peekByte(bus, static_cast<uint16_t>(address + 1)) << 8);
}

// A pushed address: the stack page wraps within itself.
uint16_t stackWord(const Bus& bus, uint8_t sp) {
    return static_cast<uint16_t>(peekByte(bus, 0x100 | sp) | peekByte(bus, 0x100 | static_cast<uint8_t>(sp + 1)) << 8);
}

}  // namespace

void Debugger::beforeStep(const CPU& cpu, const Bus& bus) {
    was.pc = cpu.PC;
    was.sp = cpu.SP;
    was.x = cpu.X;
    was.opcode = peekByte(bus, cpu.PC);
    if (was.opcode == opJSR) was.operand = peekWord(bus, static_cast<uint16_t>(cpu.PC + 1));
    // As CPU::clock polls it: an IRQ's entry takes the step instead of the instruction.
    was.irqEntry = !cpu.jammed && cpu.irqLine && !(cpu.P & CPU::FLAG_I) && !cpu.irqDelay;
}

// A run that was not followed left the frames unknown: the return addresses
// of JSRs on the stack page are all there is to go on, read once.
void Debugger::seedCallStack(uint8_t sp, const Bus& bus) {
    std::vector<CallFrame> found;
    for (int at = sp + 1; at + 1 <= 0xFF && found.size() < maxCallDepth; ++at) {
        const uint16_t call = static_cast<uint16_t>(stackWord(bus, static_cast<uint8_t>(at)) - 2);
        if (peekByte(bus, call) != opJSR) continue;
        found.push_back({CallFrame::Kind::Call, peekWord(bus, static_cast<uint16_t>(call + 1)), call,
                         static_cast<uint8_t>(at + 1)});
        ++at;
    }
    calls.frames.assign(found.rbegin(), found.rend());
    calls.known = true;
}

void Debugger::recoverCallStack(const CPU& cpu, const Bus& bus) {
    if (!calls.known) seedCallStack(cpu.SP, bus);
}

void Debugger::followCalls(const CPU& cpu, const Bus& bus) {
    follow(was, cpu.PC, cpu.SP, bus);
    popFloor = calls.frames.empty() ? 0x100 : calls.frames.back().sp;
}

bool Debugger::stepped(const CPU::StepBefore& step, uint16_t pc, uint8_t sp) {
    Before before;
    static_cast<CPU::StepBefore&>(before) = step;
    if (step.opcode == opJSR && !step.irqEntry) before.operand = peekWord(*bus, static_cast<uint16_t>(step.pc + 1));
    follow(before, pc, sp, *bus);
    popFloor = calls.frames.empty() ? 0x100 : calls.frames.back().sp;
    return mustFollowNext(sp);
}

// `pc` and `sp` are where the CPU stands after the step `was` began.
void Debugger::follow(const Before& was, uint16_t pc, uint8_t spNow, const Bus& bus) {
    // The stack page above the step's own pushes is as it was before it.
    if (!calls.known) seedCallStack(was.sp, bus);
    // A step that moved neither (a jammed CPU's, a jump to itself) ran no call or return.
    if (pc == was.pc && spNow == was.sp) return;
    std::vector<CallFrame>& frames = calls.frames;
    int entered = 0, left = 0;
    auto enter = [&](const CallFrame& frame) {
        if (frames.size() >= maxCallDepth) frames.erase(frames.begin());
        frames.push_back(frame);
        ++entered;
    };
    // Where the step alone left the stack pointer, before any interrupt
    // taken after it.
    uint8_t sp = was.sp;
    if (was.irqEntry) {
        sp = static_cast<uint8_t>(was.sp - 3);
        enter({CallFrame::Kind::Irq, peekWord(bus, irqVector), was.pc, was.sp});
    } else {
        switch (was.opcode) {
            case opJSR: sp = static_cast<uint8_t>(was.sp - 2); break;
            case opRTS: sp = static_cast<uint8_t>(was.sp + 2); break;
            case opRTI: sp = static_cast<uint8_t>(was.sp + 3); break;
            case opBRK: sp = static_cast<uint8_t>(was.sp - 3); break;
            case opPHA: case opPHP: sp = static_cast<uint8_t>(was.sp - 1); break;
            case opPLA: case opPLP: sp = static_cast<uint8_t>(was.sp + 1); break;
            case opTXS: sp = was.x; break;
            default: break;
        }
        // A return, or anything else that takes the stack back up to where a
        // frame began, ends that frame.
        while (!frames.empty() && frames.back().sp <= sp) {
            frames.pop_back();
            ++left;
        }
        if (was.opcode == opJSR) enter({CallFrame::Kind::Call, was.operand, was.pc, was.sp});
        if (was.opcode == opBRK) enter({CallFrame::Kind::Brk, peekWord(bus, irqVector), was.pc, was.sp});
    }
    // The PPU raises the NMI as the step's cycles are handed over, so its
    // entry follows the step: three more bytes pushed, PC at the vector's.
    if (spNow == static_cast<uint8_t>(sp - 3) && pc == peekWord(bus, nmiVector))
        enter({CallFrame::Kind::Nmi, pc, stackWord(bus, static_cast<uint8_t>(spNow + 2)), sp});
    step.depth += entered - left;
}

std::vector<uint16_t> Debugger::callers(uint16_t pc) const {
    std::vector<uint16_t> chain = {pc};
    for (auto it = calls.frames.rbegin(); it != calls.frames.rend(); ++it) chain.push_back(it->from);
    return chain;
}

// ---- the bus's side

void Debugger::access(uint16_t address, uint8_t value, bool write) {
    if (accessSeen || !(write ? writeWatched : readWatched)[address]) return;
    accessHit = Hit{Stop::Watchpoint, address, 0, write, value, instructionPc};
    if (hitAt(address, write ? watchWrite : watchRead)) accessSeen = true;
}

void Debugger::busRead(uint16_t address, uint8_t value) {
    if (probing) return;
    access(address, value, false);
}

void Debugger::busWrite(uint16_t address, uint8_t value) {
    if (probing) {
        if (address != probeState.address) return;
        ++probeState.writes;
        probeState.value = value;
        probeState.pc = instructionPc;
        return;
    }
    access(address, value, true);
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

std::vector<std::string> Debugger::registerLines(const CPU& cpu, const PPU& ppu, uint64_t cycles) {
    static constexpr char flagLetters[] = "NV-BDIZC";
    char flags[9];
    for (int bit = 0; bit < 8; ++bit) {
        const char letter = flagLetters[bit];
        const bool set = cpu.P & (0x80 >> bit);
        flags[bit] = letter == '-' ? '-' : set ? letter : static_cast<char>(letter - 'A' + 'a');
    }
    flags[8] = '\0';
    char first[48], second[48];
    std::snprintf(first, sizeof first, "PC=%04X A=%02X X=%02X Y=%02X P=%s SP=%02X", cpu.PC, cpu.A, cpu.X, cpu.Y, flags,
                  cpu.SP);
    std::snprintf(second, sizeof second, "CYC=%llu LINE=%d DOT=%d", static_cast<unsigned long long>(cycles),
                  ppu.scanline, ppu.dot);
    return {first, second};
}

std::string Debugger::registersLine(const CPU& cpu, const PPU& ppu, uint64_t cycles) {
    const std::vector<std::string> lines = registerLines(cpu, ppu, cycles);
    return lines[0] + " " + lines[1];
}
