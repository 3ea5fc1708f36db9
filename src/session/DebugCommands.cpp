// The console's debugger: breakpoints and watchpoints (the machine stops
// itself, see Machine::stepFrame), steps, registers, disassembly, memory
// dumps, and the search of the rewind history for the last write to an
// address.
#include <cstdio>
#include <string>
#include <vector>

#include "cpu/Disassembler.h"
#include "debug/DebugInfo.h"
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
// There is no limit to how many breakpoints and watchpoints there are.
void Session::commandBreak(uint16_t address, const std::string& condition) {
    std::string problem;
    std::shared_ptr<const Debugger::Condition> compiled = compileCondition(condition, problem);
    if (!problem.empty()) {
        addMessage("Invalid condition: " + problem, colorRed, messageDuration);
        return;
    }
    machine.debugger.addBreakpoint(address, std::move(compiled));
    addMessage(breakpointText(address), colorYellow, messageDuration);
}

// "Breakpoint at 0xC4A1", with its condition when it has one.
static std::string breakpointLine(const Debugger::Breakpoint& b) {
    return "Breakpoint at 0x" + hex4(b.first) + (b.condition ? " if " + b.condition->text() : "");
}

std::string Session::breakpointText(uint16_t address) const {
    const Debugger::Breakpoint* b = machine.debugger.consoleBreakpoint(address, false);
    return b ? breakpointLine(*b) : "Breakpoint at 0x" + hex4(address);
}

void Session::commandRemoveBreak(uint16_t address) {
    if (!machine.debugger.removeBreakpoint(address)) {
        addMessage("No breakpoint at 0x" + hex4(address), colorRed, messageDuration);
        return;
    }
    addMessage("Breakpoint at 0x" + hex4(address) + " removed", colorYellow, messageDuration);
}

static std::string watchpointText(uint16_t address, uint8_t access) {
    return std::string("Watchpoint (") + Debugger::accessName(access) + ") at 0x" + hex4(address);
}

void Session::commandWatch(uint16_t address, uint8_t access) {
    machine.debugger.addWatchpoint(address, access);
    addMessage(watchpointText(address, access), colorYellow, messageDuration);
}

void Session::commandRemoveWatch(uint16_t address) {
    if (!machine.debugger.removeWatchpoint(address)) {
        addMessage("No watchpoint at 0x" + hex4(address), colorRed, messageDuration);
        return;
    }
    addMessage("Watchpoint at 0x" + hex4(address) + " removed", colorYellow, messageDuration);
}

// The breakpoints first, then the watchpoints, each in the order set: the
// console's and an editor's alike, one line for each address.
void Session::commandListBreaks() {
    const std::vector<Debugger::Breakpoint>& all = machine.debugger.all();
    if (all.empty()) {
        addMessage("No breakpoints", colorYellow, messageDuration);
        return;
    }
    for (const Debugger::Breakpoint& b : all)
        if (b.kinds & Debugger::execute) addMessage(breakpointLine(b), colorYellow, messageDuration);
    for (const Debugger::Breakpoint& b : all)
        if (b.kinds & Debugger::watchReadWrite)
            for (uint32_t a = b.first; a <= b.last; ++a)
                addMessage(watchpointText(static_cast<uint16_t>(a), b.kinds & Debugger::watchReadWrite), colorYellow,
                           messageDuration);
}

std::vector<uint16_t> Session::callers() {
    machine.debugger.recoverCallStack(machine.cpu, machine.bus);
    return machine.debugger.callers(machine.cpu.PC);
}

// ---- steps

void Session::requestStep(Debugger::StepKind kind, bool byLine) {
    Debugger::LineOf lineOf;
    if (byLine && debugInfo)
        lineOf = [this](uint16_t address) -> std::optional<uint64_t> {
            const std::optional<DebugInfo::SourceLine> line = debugInfo->lineAt(address, prgOffsetOf(address));
            if (!line) return std::nullopt;
            return static_cast<uint64_t>(static_cast<uint32_t>(line->file)) << 32 | line->line;
        };
    machine.debugger.requestStep(kind, machine.cpu.PC, std::move(lineOf));
}

// As `step` runs: here, frame after frame, so that the position is shown
// when the line returns; a step that takes longer (out of a routine that
// waits for a button) goes on in the frame loop and shows it at its stop.
static void runConsoleStep(Session& session) {
    session.paused = true;
    for (int frame = 0; frame < Session::maxStepFrames && session.machine.debugger.stepping(); ++frame)
        session.stepFrame();
    if (session.machine.debugger.stepping()) session.paused = false;
}

void Session::commandStepOver() {
    requestStep(Debugger::StepKind::Over, false);
    runConsoleStep(*this);
}

void Session::commandStepOut() {
    requestStep(Debugger::StepKind::Out, false);
    runConsoleStep(*this);
}

void Session::commandStepBack() {
    if (!stepBack()) {
        addMessage("Nothing earlier in the rewind history", colorRed, messageDuration);
        return;
    }
    showPosition();
}

// The line before this one is the last instruction in the past on another
// line with the stack pointer where it is now or above: deeper down it ran
// in a routine this line's JSR called, or in an interrupt.
bool Session::stepBackLine() {
    if (!debugInfo) return stepBack();
    const uint8_t spNow = machine.cpu.SP;
    const std::optional<std::string> lineNow = sourceLineAt(machine.cpu.PC);
    const std::optional<PastInstruction> previous = lastInPast([this, spNow, &lineNow](uint16_t pc) {
        if (machine.cpu.SP < spNow) return false;
        const std::optional<std::string> line = sourceLineAt(pc);
        return line && line != lineNow;
    });
    if (!previous) return false;
    landAt(*previous, Debugger::Stop::Step);
    return true;
}

void Session::commandRegisters() {
    for (const std::string& line : Debugger::registerLines(machine.cpu, machine.ppu, machine.cycleCount()))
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
