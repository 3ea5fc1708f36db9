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
#include "session/Timeline.h"

namespace {

constexpr int dumpBytesPerLine = 8;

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

// The frames of the timeline are replayed newest first, counting the writes
// to the address; the first frame with any is replayed once more
// instruction by instruction to find the instruction that made its last
// one. Frames that wrote nothing take the plain loop, the cost of a frame
// without its picture. The frame under way is replayed up to where the
// machine stands, with what it has taken so far.
void Session::commandWhoWrote(uint16_t address) {
    foundWrite = FoundWrite{};
    foundPoint = FoundPoint{};
    if (history.capacity() == 0) {
        addMessage("Rewind is off: no history to search", colorRed, messageDuration);
        return;
    }
    // The serial number of the snapshot `back` frames before the newest.
    auto serialOf = [this](size_t back) { return framesRecorded - 1 - back; };
    const bool partial = machine.midFrame;
    const long searched = static_cast<long>(history.size() > 0 ? history.size() - 1 : 0) + (partial ? 1 : 0);

    Debugger::Probe last;
    long framesAgo = 0;
    {
        // Everything the replays change that the user could notice is put
        // back; they draw nothing, so the picture stays.
        PastReplay replay(*this);
        Machine::Watch count;
        count.probe = true;
        count.probeAddress = address;
        for (const PastFrame& frame : pastFrames()) {
            Machine::Replayed replayed;
            if (!replay.run(frame, count, replayed)) break;
            if (replayed.probe.writes == 0) continue;
            last = replayed.probe;
            if (!frame.partial) {  // the plain loop keeps no pc: again, to the last write
                Machine::Watch trace = count;
                trace.stopAtWrite = replayed.probe.writes;
                if (!replay.run(frame, trace, replayed)) break;
                last = replayed.probe;
            }
            foundWrite = FoundWrite{true, historyRewrites, serialOf(frame.start), address, last.writes};
            framesAgo = static_cast<long>(frame.start) - (partial ? 0 : 1);
            break;
        }
    }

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
    if (gotoFoundPoint()) return;  // what whowrote ppu:/oam:/board: or when found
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
    Machine::Watch toWrite;
    toWrite.probe = true;
    toWrite.probeAddress = target.address;
    toWrite.stopAtWrite = target.nth;
    // A write on the frame's last instruction leaves the machine at its end.
    if (!landIn(static_cast<size_t>(framesRecorded - 1 - target.startSerial), toWrite)) {
        addMessage("The write's frame could not be loaded", colorRed, messageDuration);
        return;
    }
    const Debugger::Probe write = machine.debugger.probe();
    paused = true;

    const Disassembler disassembler = this->disassembler();
    addMessage("Back after the write to 0x" + hex4(target.address) + " by " + disassembler.instruction(write.pc) +
                   " at 0x" + hex4(write.pc),
               colorGreen, messageDuration);
    showPosition();
}
