#include "machine/Machine.h"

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
}

bool Machine::connectCart(Cart* c) {
    if (c->status != Ok) return false;
    disconnectCart();
    midFrame = false;  // the frame under way was the other image's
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
    if (cart && cart->mapper) cart->mapper->reset();
}

void Machine::powerOn() {
    bus.clearMem();
    cpu.powerOn();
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
    if (debugger.armed()) {
        if (!runDebugged()) {
            midFrame = true;
            return {composite.getBuffer(), nullptr, false};
        }
    } else {
        cpu.runFrame();
    }
    midFrame = false;
    if (!takeSound) return {composite.getBuffer(), nullptr};
    apu.swapBuffers();
    return {composite.getBuffer(), apu.frontBuffer};
}

// Instruction by instruction, asking the debugger before and after each.
// The CPU's skipping of waiting loops is off meanwhile: a skipped pass runs
// no instruction the debugger could look at. Returns whether the frame ended;
// it may end on the instruction a watchpoint or step stops after.
bool Machine::runDebugged() {
    const bool idleSkip = cpu.idleSkip;
    cpu.idleSkip = false;
    bool frameEnded = false;
    while (!debugger.stopsBefore(cpu.PC)) {
        debugger.beginInstruction(cpu.PC);
        frameEnded = bus.clock(cpu.clock());
        if (debugger.stopsAfter(cpu.PC) || frameEnded) break;
    }
    cpu.idleSkip = idleSkip;
    return frameEnded;
}

Machine::Frame Machine::replayFrame() {
    ppu.skipRendering = false;
    cpu.runFrame();
    midFrame = false;
    apu.swapBuffers();
    return {composite.getBuffer(), apu.frontBuffer};
}

// The plain loop, waiting loops skipped included: a skipped pass writes
// nothing (see CPU::_skipWaitLoop), so no write is missed.
Debugger::Probe Machine::countWrites(uint16_t address) {
    ppu.skipRendering = true;
    debugger.startProbe(address);
    cpu.runFrame();
    midFrame = false;
    return debugger.endProbe();
}

Debugger::Probe Machine::traceWrites(uint16_t address, const TraceLimit& limit) {
    const bool idleSkip = cpu.idleSkip;
    cpu.idleSkip = false;
    debugger.startProbe(address);
    bool frameEnded = false;
    for (;;) {
        const int32_t beforeEnd = static_cast<int32_t>(static_cast<uint32_t>(cpu.cycles) - limit.endCycle);
        if (limit.toCycle && beforeEnd >= 0) break;
        debugger.beginInstruction(cpu.PC);
        frameEnded = bus.clock(cpu.clock());
        if (frameEnded || (limit.nthWrite != 0 && debugger.probe().writes >= limit.nthWrite)) break;
    }
    cpu.idleSkip = idleSkip;
    midFrame = !frameEnded;
    return debugger.endProbe();
}

bool Machine::runInstructions(const std::function<bool(uint16_t pc, uint32_t cycle)>& before) {
    const bool idleSkip = cpu.idleSkip;
    cpu.idleSkip = false;
    bool frameEnded = false;
    while (before(cpu.PC, static_cast<uint32_t>(cpu.cycles))) {
        debugger.beginInstruction(cpu.PC);
        if ((frameEnded = bus.clock(cpu.clock()))) break;
    }
    cpu.idleSkip = idleSkip;
    midFrame = !frameEnded;
    return frameEnded;
}

void Machine::takeCheckpoint(Checkpoint& into) {
    saveState(into.state);
    std::memcpy(into.sound, apu.buffers, sizeof into.sound);
    into.midFrame = midFrame;
    into.skipRendering = ppu.skipRendering;
}

void Machine::restoreCheckpoint(const Checkpoint& from) {
    loadState(from.state);
    std::memcpy(apu.buffers, from.sound, sizeof from.sound);
    midFrame = from.midFrame;
    ppu.skipRendering = from.skipRendering;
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

void Machine::setPad(int port, uint8_t buttons) {
    Controller& controller = port == 2 ? controller2 : controller1;
    if (controller.handler) controller.handler->setState(buttons);
}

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

StateError Machine::loadState(const uint8_t* data, size_t size) {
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
    // changed some of them: then the state from before is put back.
    std::vector<uint8_t> before = saveState();
    const StateError error = readChips(data + headerSize, size - headerSize);
    if (error != StateError::None) readChips(before.data() + headerSize, before.size() - headerSize);
    else midFrame = false;
    return error;
}
