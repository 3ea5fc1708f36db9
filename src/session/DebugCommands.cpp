// The console's debugger: breakpoints and watchpoints (the machine stops
// itself, see Machine::stepFrame), steps, registers, disassembly, memory
// dumps, and the search of the rewind history for the last write to an
// address.
#include <cstdio>
#include <string>
#include <vector>

#include "cpu/Disassembler.h"
#include "session/Text.h"
#include "session/Session.h"

namespace {

constexpr int dumpBytesPerLine = 8;

void playPads(Machine& machine, uint16_t input) {
    machine.setPad(1, static_cast<uint8_t>(input));
    machine.setPad(2, static_cast<uint8_t>(input >> 8));
}

}  // namespace

// A condition is checked before anything is set: a bad one sets nothing.
void Session::commandBreak(uint16_t address, const std::string& condition) {
    std::string problem;
    if (!condition.empty() && !checkCondition(condition, problem)) {
        addMessage("Invalid condition: " + problem, colorRed, messageDuration);
        return;
    }
    if (machine.debugger.addBreakpoint(address) == Debugger::Added::Full) {
        addMessage("Too many breakpoints (" + std::to_string(Debugger::maxBreakpoints) + ")", colorRed,
                   messageDuration);
        return;
    }
    setBreakRule(address, condition, std::nullopt, problem);
    addMessage(breakpointText(address), colorYellow, messageDuration);
}

// "Breakpoint at 0xC4A1", with its condition when it has one.
std::string Session::breakpointText(uint16_t address) const {
    const auto rule = breakRules.find(address);
    const bool conditional = rule != breakRules.end() && rule->second.condition;
    return "Breakpoint at 0x" + hex4(address) + (conditional ? " if " + rule->second.condition->text() : "");
}

void Session::commandRemoveBreak(uint16_t address) {
    if (!machine.debugger.removeBreakpoint(address)) {
        addMessage("No breakpoint at 0x" + hex4(address), colorRed, messageDuration);
        return;
    }
    clearBreakRule(address);
    addMessage("Breakpoint at 0x" + hex4(address) + " removed", colorYellow, messageDuration);
}

static std::string watchpointText(uint16_t address, uint8_t access) {
    return std::string("Watchpoint (") + Debugger::accessName(access) + ") at 0x" + hex4(address);
}

void Session::commandWatch(uint16_t address, uint8_t access) {
    if (machine.debugger.addWatchpoint(address, access) == Debugger::Added::Full) {
        addMessage("Too many watchpoints (" + std::to_string(Debugger::maxWatchpoints) + ")", colorRed,
                   messageDuration);
        return;
    }
    addMessage(watchpointText(address, access), colorYellow, messageDuration);
}

void Session::commandRemoveWatch(uint16_t address) {
    if (!machine.debugger.removeWatchpoint(address)) {
        addMessage("No watchpoint at 0x" + hex4(address), colorRed, messageDuration);
        return;
    }
    addMessage("Watchpoint at 0x" + hex4(address) + " removed", colorYellow, messageDuration);
}

void Session::commandListBreaks() {
    if (machine.debugger.breakpoints().empty() && machine.debugger.watchpoints().empty()) {
        addMessage("No breakpoints", colorYellow, messageDuration);
        return;
    }
    for (uint16_t address : machine.debugger.breakpoints())
        addMessage(breakpointText(address), colorYellow, messageDuration);
    for (const Debugger::Watchpoint& w : machine.debugger.watchpoints())
        addMessage(watchpointText(w.address, w.access), colorYellow, messageDuration);
}

void Session::commandRegisters() {
    for (const std::string& line : Debugger::registerLines(machine.cpu, machine.ppu))
        addMessage(line, colorYellow, messageDuration);
    // With debug information, where in the source the machine stands.
    if (const std::optional<std::string> line = sourceLineAt(machine.cpu.PC))
        addMessage(*line + where(machine.cpu.PC), colorYellow, messageDuration);
}

// " in move_ship+4": the routine an address is in, when the debug
// information names one.
std::string Session::where(uint16_t address) const {
    const std::string routine = routineName(address);
    return routine.empty() ? std::string() : " in " + routine;
}

void Session::commandDisassemble(uint16_t address, int lines) {
    const Disassembler disassembler = this->disassembler();
    for (int i = 0; i < lines; ++i) {
        const Disassembler::Line line = disassembler.line(address);
        addMessage(line.text, colorYellow, messageDuration);
        address = static_cast<uint16_t>(address + line.length);
    }
}

void Session::commandDump(uint16_t address, int length) {
    for (int offset = 0; offset < length; offset += dumpBytesPerLine) {
        const uint16_t start = static_cast<uint16_t>(address + offset);
        std::string text = hex4(start) + " ";
        for (int i = 0; i < dumpBytesPerLine && offset + i < length; ++i) {
            uint8_t value;
            text += machine.bus.peek(static_cast<uint16_t>(start + i), value) ? " " + hex2(value) : " ??";
        }
        addMessage(text, colorYellow, messageDuration);
    }
}

// The registers, then the instruction the machine stands before.
void Session::showPosition() {
    commandRegisters();
    addMessage(disassembler().line(machine.cpu.PC).text, colorYellow, messageDuration);
}

// Each frame of the history is run again from the snapshot before it with
// the pads it had, newest first, counting the writes to the address; the
// first frame with any is run once more instruction by instruction to find
// the instruction that made its last one. Frames that wrote nothing take the
// plain loop, the cost of a frame without its picture. A frame the console
// changed memory in between two frames is run without that change, as a
// rewind would show it.
void Session::commandWhoWrote(uint16_t address) {
    foundWrite = FoundWrite{};
    if (history.capacity() == 0) {
        addMessage("Rewind is off: no history to search", colorRed, messageDuration);
        return;
    }
    // The serial number of the snapshot `back` frames before the newest.
    auto serialOf = [this](size_t back) { return framesRecorded - 1 - back; };
    const bool partial = machine.midFrame;
    const long searched = static_cast<long>(history.size() > 0 ? history.size() - 1 : 0) + (partial ? 1 : 0);
    // Everything the searches change that the user could notice is put
    // back; they draw nothing, so the picture stays.
    Machine::Checkpoint before;
    machine.takeCheckpoint(before);
    const uint16_t padsNow = static_cast<uint16_t>(machine.padButtons(1) | machine.padButtons(2) << 8);
    const uint32_t now = static_cast<uint32_t>(machine.cpu.cycles);

    Debugger::Probe last;
    long framesAgo = 0;
    std::vector<uint8_t> state;
    machine.ppu.skipRendering = true;
    // The frame under way, from its start to where the machine stands.
    if (partial && history.get(0, state) && machine.loadState(state) == StateError::None) {
        playPads(machine, padsNow);
        Machine::TraceLimit limit;
        limit.toCycle = true;
        limit.endCycle = now;
        last = machine.traceWrites(address, limit);
        if (last.writes != 0) foundWrite = FoundWrite{true, historyRewrites, serialOf(0), address, last.writes, padsNow};
    }
    for (size_t back = 0; !foundWrite.found && back + 1 < history.size() && back < recordedInput.size(); ++back) {
        if (!history.get(back + 1, state) || machine.loadState(state) != StateError::None) break;
        const uint16_t input = recordedInput[recordedInput.size() - 1 - back];
        playPads(machine, input);
        const uint32_t writes = machine.countWrites(address).writes;
        if (writes == 0) continue;
        machine.loadState(state);
        playPads(machine, input);
        Machine::TraceLimit limit;
        limit.nthWrite = writes;
        last = machine.traceWrites(address, limit);
        foundWrite = FoundWrite{true, historyRewrites, serialOf(back + 1), address, last.writes, input};
        framesAgo = static_cast<long>(back) + (partial ? 1 : 0);
    }
    machine.restoreCheckpoint(before);

    if (!foundWrite.found) {
        addMessage("No write to 0x" + hex4(address) + " in the last " + framesText(searched), colorYellow,
                   messageDuration);
        return;
    }
    const Disassembler disassembler = this->disassembler();
    const std::string when = framesAgo == 0 ? " in this frame" : ", " + framesText(framesAgo) + " ago";
    const std::optional<std::string> line = sourceLineAt(last.pc);
    const std::string source = line ? where(last.pc) + " (" + *line + ")" : std::string();
    addMessage("0x" + hex4(address) + " written by " + disassembler.instruction(last.pc) + " at 0x" + hex4(last.pc) +
                   source + when + " (value 0x" + hex2(last.value) + ")",
               colorYellow, messageDuration);
}

// Like a rewind: the frame before is run for its picture (the lines below
// the stop are still that frame's), then the write's frame from its stored
// start up to the write. The frames after it are dropped from the history.
// Frames recorded since the search only move the write further back; going
// back or another image rewrites the past it was found in.
void Session::commandGoto() {
    if (!foundWrite.found) {
        addMessage("No write to go to: use whowrote first", colorRed, messageDuration);
        return;
    }
    const uint64_t oldest = framesRecorded - history.size();
    if (foundWrite.rewrites != historyRewrites || foundWrite.startSerial < oldest) {
        foundWrite = FoundWrite{};
        addMessage("The history changed since whowrote: use it again", colorRed, messageDuration);
        return;
    }
    const FoundWrite target = foundWrite;
    foundWrite = FoundWrite{};
    const size_t start = static_cast<size_t>(framesRecorded - 1 - target.startSerial);
    std::vector<uint8_t> state;
    if (history.get(start + 1, state) && machine.loadState(state) == StateError::None &&
        start < recordedInput.size()) {
        playPads(machine, recordedInput[recordedInput.size() - 1 - start]);
        machine.replayFrame();
    }
    if (!history.get(start, state) || machine.loadState(state) != StateError::None) {
        addMessage("The write's frame could not be loaded", colorRed, messageDuration);
        return;
    }
    playPads(machine, target.input);
    machine.ppu.skipRendering = false;
    Machine::TraceLimit limit;
    limit.nthWrite = target.nth;
    const Debugger::Probe write = machine.traceWrites(target.address, limit);
    // Standing inside the write's frame, its start is the newest frame; a
    // write on the frame's last instruction leaves the machine at its end.
    dropNewestFrames(machine.midFrame || start == 0 ? start : start - 1);
    paused = true;

    const Disassembler disassembler = this->disassembler();
    addMessage("Back after the write to 0x" + hex4(target.address) + " by " + disassembler.instruction(write.pc) +
                   " at 0x" + hex4(write.pc),
               colorGreen, messageDuration);
    showPosition();
}
