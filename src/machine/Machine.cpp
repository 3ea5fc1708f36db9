#include "machine/Machine.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "snapshot/State.h"

Machine::Machine() {
    bus.connectAPU(&apu);
    bus.connectPPU(&ppu);
    bus.connectController1(&controller1);
    bus.connectController2(&controller2);
    bus.connectIrqLine(&cpu.irqLine);
    cpu.connectBus(&bus);
    ppu.connectComposite(&composite);
    ppu.connectCPU(&cpu);
    composite.connectPPU(&ppu);
    apu.connectBus(&bus);
    debugger.connectBus(&bus);
    fanOut.machine = this;
}

bool Machine::connectCart(Cart* c) {
    if (c->status != Ok) return false;
    disconnectCart();
    midFrame = false;  // the frame under way was the other image's
    debugger.forgetCallStack();  // and so were its calls
    cart.reset(c);
    bus.connectCart(c);
    ppu.connectCart(c);
    composite.connectCart(c);
    c->bus = &bus;
    return true;
}

void Machine::disconnectCart() {
    bus.disconnectCart();
    ppu.disconnectCart();
    composite.disconnectCart();
    cart.reset();
}

void Machine::reset() {
    cpu.reset();
    noteCycles();
    debugger.resetCallStack();
    if (cart && cart->mapper) cart->mapper->reset();
}

void Machine::powerOn() {
    bus.clearMem();
    cpu.powerOn();
    noteCycles();
    debugger.resetCallStack();
    ppu.reset();
    if (cart && cart->mapper) cart->mapper->reset();
}

void Machine::fullReset() {
    powerOn();
    reset();
}

Machine::Frame Machine::stepFrame(bool render, bool takeSound) {
    ppu.skipRendering = !render;
    debugger.beginRun(cpu.PC);
    if (debugger.armed() || observed()) {
        // The fan-out stands in for the debugger on the bus for this run;
        // the debugger puts its own watching back after it.
        if (observed()) bus.setWatcher(&fanOut, true);
        const bool breaksOnly = spansToBreakpoints && !observed() && !debugger.stepping() &&
                                !debugger.watchesAccesses();
        const bool ended = breaksOnly ? runToBreakpoint() : runDebugged();
        if (observed()) debugger.connectBus(&bus);
        if (!ended) {
            midFrame = true;
            noteCycles();
            return {composite.getBuffer(), nullptr, false};
        }
    } else {
        cpu.runFrame();
        debugger.forgetCallStack();  // nobody followed this frame's calls
    }
    noteCycles();
    midFrame = false;
    if (!takeSound) return {composite.getBuffer(), nullptr};
    apu.swapBuffers();
    return {composite.getBuffer(), apu.frontBuffer};
}

// Instruction by instruction, asking the debugger before and after each,
// and telling it of the calls, returns and interrupts each made (the call
// stack). The CPU's skipping of waiting loops is off meanwhile: a skipped
// pass runs no instruction the debugger could look at. Returns whether the
// frame ended; it may end on the instruction a watchpoint or step stops after.
bool Machine::runDebugged() {
    const bool idleSkip = cpu.idleSkip;
    cpu.idleSkip = false;
    bool frameEnded = false;
    while (!debugger.stopsBefore(cpu.PC)) {
        debugger.beforeStep(cpu, bus);
        debugger.beginInstruction(cpu.PC);
        for (RunObserver* o : observers) o->beforeInstruction(cpu.PC);
        frameEnded = bus.clock(cpu.clock());
        debugger.followCalls(cpu, bus);
        for (RunObserver* o : observers) {
            o->afterInstruction(cpu.PC);
            if (frameEnded) o->frameEnded();
        }
        if (debugger.stopsAfter(cpu.PC) || frameEnded) break;
    }
    cpu.idleSkip = idleSkip;
    return frameEnded;
}

// Breakpoints alone: the frame loop runs from one to the next, stopping
// before an instruction (or IRQ entry) at any enabled breakpoint's address
// and handing the debugger each step that can change the call stack. There
// the debugger is asked, and the instruction run, as runDebugged does it:
// a condition that does not hold, a logpoint or a count not yet reached
// costs one instruction run the slow way. The first instruction is run so
// too, since going on from a breakpoint passes it once, and so is any step
// the call stack cannot follow from the frame loop (Debugger::mustFollowNext).
bool Machine::runToBreakpoint() {
    const bool idleSkip = cpu.idleSkip;
    bool frameEnded = false;
    for (;;) {
        if (debugger.stopsBefore(cpu.PC)) break;
        cpu.idleSkip = false;
        debugger.beforeStep(cpu, bus);
        debugger.beginInstruction(cpu.PC);
        frameEnded = bus.clock(cpu.clock());
        debugger.followCalls(cpu, bus);
        cpu.idleSkip = idleSkip;
        if (debugger.stopsAfter(cpu.PC) || frameEnded) break;
        if (!cpu.spansAllowed()) return runDebugged();  // a jammed CPU, the trace, cheats
        if (debugger.mustFollowNext(cpu.SP)) continue;
        uint32_t steps = UINT32_MAX;
        const CPU::RunEnd end = cpu.runWatched(steps, debugger.breakpointTable(), &debugger);
        cpu.forgetWaitPass();
        if (end == CPU::RunEnd::FrameEnd) {
            frameEnded = true;
            break;
        }
    }
    return frameEnded;
}

namespace {

// Wrap-safe: whether the 32-bit cycle count `now` has reached `at`.
bool reached(uint32_t now, uint32_t at) { return static_cast<int32_t>(now - at) >= 0; }

}  // namespace

Machine::Replayed Machine::replay(const Inputs& inputs, const Watch& watch) {
    Inputs* const log = inputLog;
    inputLog = nullptr;
    ppu.skipRendering = !watch.draw;
    if (watch.probe) debugger.startProbe(watch.probeAddress);
    size_t next = 0;
    auto takeDue = [&] {
        while (next < inputs.size() && reached(static_cast<uint32_t>(cpu.cycles), inputs[next].cycle))
            apply(inputs[next++]);
    };
    takeDue();
    Replayed result;
    // Instruction by instruction while anything needs an instruction's
    // boundary; the CPU's skipping of waiting loops is off meanwhile, as a
    // skipped pass runs no instruction to look at. The plain loop after: a
    // skipped pass writes nothing (see CPU::_skipWaitLoop), so no write is
    // missed.
    const bool idleSkip = cpu.idleSkip;
    cpu.idleSkip = idleSkip && watch.skipWaits;
    bool stopped = false;
    while (watch.before || watch.stopAtWrite != 0 || next < inputs.size()) {
        if (watch.before && !watch.before(cpu.PC, static_cast<uint32_t>(cpu.cycles))) {
            stopped = true;
            break;
        }
        debugger.beforeStep(cpu, bus);
        debugger.beginInstruction(cpu.PC);
        result.ended = bus.clock(cpu.clock());
        debugger.followCalls(cpu, bus);  // so that a landing in the past has its call stack
        if (result.ended) break;
        if (watch.stopAtWrite != 0 && debugger.probe().writes >= watch.stopAtWrite) {
            stopped = true;
            break;
        }
        takeDue();
    }
    cpu.idleSkip = idleSkip;
    if (!stopped && !result.ended) {
        cpu.runFrame();
        debugger.forgetCallStack();  // nobody followed the rest of the frame's calls
        result.ended = true;
    }
    midFrame = !result.ended;
    if (result.ended && watch.takeSound) apu.swapBuffers();
    if (watch.probe) result.probe = debugger.endProbe();
    inputLog = log;
    return result;
}

void Machine::takeCheckpoint(Checkpoint& into) {
    saveState(into.state);
    std::memcpy(into.sound, apu.buffers, sizeof into.sound);
    into.midFrame = midFrame;
    into.skipRendering = ppu.skipRendering;
    into.calls = debugger.callStack();
}

void Machine::restoreCheckpoint(const Checkpoint& from) {
    load(from.state.data(), from.state.size(), !restoresUnguarded);
    std::memcpy(apu.buffers, from.sound, sizeof from.sound);
    midFrame = from.midFrame;
    ppu.skipRendering = from.skipRendering;
    debugger.restoreCallStack(from.calls);
}

// The plain loop, as replayFrame runs it: the debugger is asked nothing.
void Machine::runUnseen(int frames) {
    const bool logging = cpu.loggingEnabled;
    cpu.loggingEnabled = false;
    apu.soundUnheard = unheardSound;
    for (int frame = 1; frame <= frames; ++frame) {
        ppu.skipRendering = frame < frames;
        cpu.runFrame();
    }
    apu.soundUnheard = false;
    cpu.loggingEnabled = logging;
    midFrame = false;
}

void Machine::runFrameAhead(bool render, bool takeSound) {
    const bool logging = cpu.loggingEnabled;
    cpu.loggingEnabled = false;
    ppu.skipRendering = !render;
    cpu.runFrame();
    debugger.forgetCallStack();
    noteCycles();
    midFrame = false;
    if (takeSound) apu.swapBuffers();
    cpu.loggingEnabled = logging;
}

// Between two notes the CPU runs a frame or a step, far less than 2^31
// cycles: a count that went forward past 2^32 wrapped, one that went back
// was started again (a reset or power-on, from wherever it was called).
uint64_t Machine::cycleCount() const {
    const uint32_t now = static_cast<uint32_t>(cpu.cycles);
    if (static_cast<int32_t>(now - cyclesSeen) < 0) return now;
    return cycleBase + now + (now < cyclesSeen ? uint64_t{1} << 32 : 0);
}

void Machine::noteCycles() {
    const uint64_t whole = cycleCount();
    cyclesSeen = static_cast<uint32_t>(cpu.cycles);
    cycleBase = whole - cyclesSeen;
}

void Machine::observe(RunObserver* observer) {
    if (std::find(observers.begin(), observers.end(), observer) == observers.end()) observers.push_back(observer);
}

void Machine::stopObserving(RunObserver* observer) {
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

void Machine::AccessFanOut::busRead(uint16_t address, uint8_t value) {
    machine->debugger.busRead(address, value);
    for (RunObserver* o : machine->observers) o->busRead(address, value);
}

void Machine::AccessFanOut::busWrite(uint16_t address, uint8_t value) {
    machine->debugger.busWrite(address, value);
    for (RunObserver* o : machine->observers) o->busWrite(address, value);
}

// ---- what comes in from outside

void Machine::apply(const Input& input) {
    switch (input.kind) {
        case Input::Kind::Pads: {
            Controller& controller = input.address == 2 ? controller2 : controller1;
            if (controller.handler) controller.handler->setState(input.value);
            return;
        }
        case Input::Kind::Write: bus.write(input.address, input.value); return;
        case Input::Kind::Cheat: bus.setCheat(input.address, input.value); return;
        case Input::Kind::Uncheat: bus.removeCheat(input.address); return;
        case Input::Kind::Kill: cpu.jammed = input.value != 0; return;
        case Input::Kind::Reset: reset(); return;
        case Input::Kind::PowerOn: fullReset(); return;
        case Input::Kind::Register: {
            const uint8_t low = static_cast<uint8_t>(input.address);
            switch (input.value) {
                case Input::A: cpu.A = low; return;
                case Input::X: cpu.X = low; return;
                case Input::Y: cpu.Y = low; return;
                case Input::SP: cpu.SP = low; return;
                case Input::P: cpu.P = low; return;
                default: cpu.PC = input.address; return;
            }
        }
    }
}

namespace {

Input inputOf(Input::Kind kind, uint16_t address, uint8_t value) {
    Input input;
    input.kind = kind;
    input.address = address;
    input.value = value;
    return input;
}

}  // namespace

// The log holds what was applied, in order, each at its cycle.
void Machine::take(Input input) {
    input.cycle = static_cast<uint32_t>(cpu.cycles);
    if (inputLog) inputLog->push_back(input);
    apply(input);
}

void Machine::setPad(int port, uint8_t buttons) {
    const Controller& controller = port == 2 ? controller2 : controller1;
    if (!controller.handler || padButtons(port) == buttons) return;
    take(inputOf(Input::Kind::Pads, static_cast<uint16_t>(port == 2 ? 2 : 1), buttons));
}

void Machine::poke(uint16_t address, uint8_t value) { take(inputOf(Input::Kind::Write, address, value)); }

void Machine::setRegister(Input::Register which, uint16_t value) { take(inputOf(Input::Kind::Register, value, which)); }

void Machine::setCheat(uint16_t address, uint8_t value) {
    Input input = inputOf(Input::Kind::Cheat, address, value);
    const auto it = bus.cheatTable().find(address);
    input.had = it != bus.cheatTable().end();
    input.before = input.had ? it->second : 0;
    take(input);
}

bool Machine::removeCheat(uint16_t address) {
    const auto it = bus.cheatTable().find(address);
    // Removing nothing changes nothing a read returns: nothing to note or count.
    if (it == bus.cheatTable().end()) return false;
    Input input = inputOf(Input::Kind::Uncheat, address, 0);
    input.had = true;
    input.before = it->second;
    take(input);
    return true;
}

void Machine::clearCheats() {
    while (!bus.cheatTable().empty()) removeCheat(bus.cheatTable().begin()->first);
    bus.clearCheats();
}

void Machine::setJammed(bool jammed) { take(inputOf(Input::Kind::Kill, 0, jammed ? 1 : 0)); }
void Machine::pressReset() { take(inputOf(Input::Kind::Reset, 0, 0)); }
void Machine::pressPowerOn() { take(inputOf(Input::Kind::PowerOn, 0, 0)); }


uint8_t Machine::padButtons(int port) const {
    const Controller& controller = port == 2 ? controller2 : controller1;
    if (controller.type != Standard || !controller.handler) return 0;
    return static_cast<const StandardStateHandler*>(controller.handler)->buttons;
}

// ---- snapshots

namespace {

constexpr uint8_t stateTag[4] = {'Q', 'M', 'X', 'S'};
constexpr size_t headerSize = sizeof stateTag + sizeof Machine::stateVersion + sizeof(uint32_t);

}  // namespace

template <class Archive>
void Machine::serializeChips(Archive& ar) {
    cpu.serialize(ar);
    ppu.serialize(ar);
    // Lines above the PPU's current one were drawn in this frame; those
    // below, and the whole picture once the visible lines are done, belong
    // to a frame that is already complete and are not the machine's state.
    // (The PPU's part is read first, so a load takes the loaded line.)
    composite.serialize(ar, ppu.scanline < screenHeight ? ppu.scanline : 0);
    bus.serialize(ar);
    apu.serialize(ar);
    controller1.serialize(ar);
    controller2.serialize(ar);
    if constexpr (std::is_same_v<Archive, StateWriter>) cart->saveState(ar);
    else cart->loadState(ar);
}

std::vector<uint8_t> Machine::saveState() {
    std::vector<uint8_t> state;
    saveState(state);
    return state;
}

void Machine::saveState(std::vector<uint8_t>& into) {
    // Devices that run behind the CPU are brought up to date first, so that
    // the snapshot holds one moment of the whole machine.
    bus.syncDevices();
    StateWriter out;
    out.bytes.swap(into);
    out.bytes.clear();
    out.raw(stateTag, sizeof stateTag);
    out(stateVersion);
    out(cart ? cart->imageCrc : uint32_t{0});
    if (cart) serializeChips(out);
    into.swap(out.bytes);
}

StateError Machine::readChips(const uint8_t* data, size_t size) {
    StateReader in(data, size);
    serializeChips(in);
    // Pattern RAM read from the snapshot changed without the PPU's writes
    // (which the board counts, see Composite::keepLinesAcrossLoads).
    if (!composite.keepLinesAcrossLoads) composite.forgetLines();
    // A value out of range may stop a chip from reading the rest of its
    // part, so only running out of bytes says the length was wrong then.
    if (in.truncated) return StateError::WrongLength;
    if (!in.ok) return StateError::OutOfRange;
    if (in.remaining() != 0) return StateError::WrongLength;
    ppu.refreshAfterLoad();
    bus.refreshAfterLoad();  // after the APU: it asks the APU how long it may lag
    return StateError::None;
}

StateError Machine::loadState(const uint8_t* data, size_t size) { return load(data, size, true); }

StateError Machine::load(const uint8_t* data, size_t size, bool guarded) {
    if (!cart) return StateError::NoCartridge;
    if (size < sizeof stateTag || std::memcmp(data, stateTag, sizeof stateTag) != 0) return StateError::NotAState;
    StateReader header(data + sizeof stateTag, size - sizeof stateTag);
    uint16_t version = 0;
    uint32_t crc = 0;
    header(version);
    header(crc);
    if (!header.ok) return StateError::WrongLength;
    if (version != stateVersion) return StateError::OtherVersion;
    if (crc != cart->imageCrc) return StateError::OtherImage;

    // The chips are read in place, so a refusal found halfway has already
    // changed some of them: then the state from before is put back. A
    // checkpoint is the machine's own state of this image, which no chip
    // refuses, and is read without that copy (see restoresUnguarded).
    std::vector<uint8_t> before;
    if (guarded) saveState(before);
    const uint64_t cyclesBefore = cycleCount();
    const StateError error = readChips(data + headerSize, size - headerSize);
    if (error != StateError::None) {
        if (guarded) readChips(before.data() + headerSize, before.size() - headerSize);
        return error;
    }
    midFrame = false;
    // The snapshot holds the CPU's 32 bits of the count: the whole count is
    // taken as the one with those bits nearest to the count before, which is
    // right for any state less than 2^31 cycles (some 20 minutes) away.
    const uint32_t low = static_cast<uint32_t>(cpu.cycles);
    const int64_t moved = static_cast<int32_t>(low - static_cast<uint32_t>(cyclesBefore));
    const int64_t whole = static_cast<int64_t>(cyclesBefore) + moved;
    cycleBase = whole < 0 ? 0 : static_cast<uint64_t>(whole) - low;
    cyclesSeen = low;
    // The calls the loaded moment stands in are not known here; the history
    // puts back the ones it kept (Debugger::restoreCallStack).
    debugger.forgetCallStack();
    return error;
}
