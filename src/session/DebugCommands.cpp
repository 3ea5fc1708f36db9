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
#include "session/Timeline.h"

namespace {

constexpr int dumpBytesPerLine = 8;

}  // namespace

// A condition is checked before anything is set: a bad one sets nothing.
// There is no limit to how many breakpoints and watchpoints there are.
void Session::commandBreak(uint16_t address, const std::string& condition) {
    std::string problem;
    std::shared_ptr<const Debugger::Condition> compiled = program.compileCondition(condition, problem);
    if (!problem.empty()) {
        messages.add("Invalid condition: " + problem, colorRed, messageDuration);
        return;
    }
    machine.debugger.addBreakpoint(address, std::move(compiled));
    messages.add(breakpointText(address), colorYellow, messageDuration);
}

// "Breakpoint at 0xC4A1", with its condition when it has one.
static std::string breakpointLine(const Debugger::Breakpoint& b) {
    return "Breakpoint at 0x" + hex4(b.first) + (b.condition ? " if " + b.condition->text() : "") +
           (b.enabled ? "" : " (disabled)");
}

std::string Session::breakpointText(uint16_t address) const {
    const Debugger::Breakpoint* b = machine.debugger.consoleBreakpoint(address, false);
    return b ? breakpointLine(*b) : "Breakpoint at 0x" + hex4(address);
}

void Session::commandRemoveBreak(uint16_t address) {
    if (!machine.debugger.removeBreakpoint(address)) {
        messages.add("No breakpoint at 0x" + hex4(address), colorRed, messageDuration);
        return;
    }
    messages.add("Breakpoint at 0x" + hex4(address) + " removed", colorYellow, messageDuration);
}

void Session::commandEnableBreak(uint16_t address, bool enabled) {
    if (!machine.debugger.enableBreakpoint(address, enabled)) {
        messages.add("No breakpoint at 0x" + hex4(address), colorRed, messageDuration);
        return;
    }
    messages.add("Breakpoint at 0x" + hex4(address) + (enabled ? " enabled" : " disabled"), colorYellow,
                 messageDuration);
}

static std::string watchpointText(uint16_t address, uint8_t access) {
    return std::string("Watchpoint (") + Debugger::accessName(access) + ") at 0x" + hex4(address);
}

void Session::commandWatch(uint16_t address, uint8_t access) {
    machine.debugger.addWatchpoint(address, access);
    messages.add(watchpointText(address, access), colorYellow, messageDuration);
}

void Session::commandRemoveWatch(uint16_t address) {
    if (!machine.debugger.removeWatchpoint(address)) {
        messages.add("No watchpoint at 0x" + hex4(address), colorRed, messageDuration);
        return;
    }
    messages.add("Watchpoint at 0x" + hex4(address) + " removed", colorYellow, messageDuration);
}

// The breakpoints first, then the watchpoints, each in the order set: the
// console's and an editor's alike, one line for each address.
void Session::commandListBreaks() {
    const std::vector<Debugger::Breakpoint>& all = machine.debugger.all();
    if (all.empty()) {
        messages.add("No breakpoints", colorYellow, messageDuration);
        return;
    }
    for (const Debugger::Breakpoint& b : all)
        if (b.kinds & Debugger::execute) messages.add(breakpointLine(b), colorYellow, messageDuration);
    for (const Debugger::Breakpoint& b : all)
        if (b.kinds & Debugger::watchReadWrite)
            for (uint32_t a = b.first; a <= b.last; ++a)
                messages.add(watchpointText(static_cast<uint16_t>(a), b.kinds & Debugger::watchReadWrite), colorYellow,
                             messageDuration);
}

std::vector<uint16_t> Session::callers() {
    machine.debugger.recoverCallStack(machine.cpu, machine.bus);
    return machine.debugger.callers(machine.cpu.PC);
}

// ---- steps

void Session::requestStep(Debugger::StepKind kind, bool byLine) {
    Debugger::LineOf lineOf;
    // From a C line only C lines count: the runtime's helpers are run through.
    const bool fromC = byLine && program.debugInfo && program.debugInfo->isCLine(machine.cpu.PC, program.prgOffsetOf(machine.cpu.PC));
    if (byLine && program.debugInfo)
        lineOf = [this, fromC](uint16_t address) -> std::optional<uint64_t> {
            const std::optional<uint32_t> prg = program.prgOffsetOf(address);
            if (fromC && !program.debugInfo->isCLine(address, prg)) return std::nullopt;
            const std::optional<DebugInfo::SourceLine> line = program.debugInfo->lineAt(address, prg);
            if (!line) return std::nullopt;
            return static_cast<uint64_t>(static_cast<uint32_t>(line->file)) << 32 | line->line;
        };
    machine.debugger.requestStep(kind, machine.cpu.PC, std::move(lineOf));
}

// As `step` runs: here, frame after frame, so that the position is shown
// when the line returns; a step that takes longer (out of a routine that
// waits for a button) goes on in the frame loop and shows it at its stop.
static void runConsoleStep(Session& session) {
    session.settings.paused = true;
    for (int frame = 0; frame < Session::maxStepFrames && session.machine.debugger.stepping(); ++frame)
        session.stepFrame();
    if (session.machine.debugger.stepping()) session.settings.paused = false;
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
        messages.add("Nothing earlier in the rewind history", colorRed, messageDuration);
        return;
    }
    showPosition();
}

// The line before this one is the last start of another line in the past.
// From a line's start (a step over a JSR ends there) it is the last one with
// the stack pointer where it is now or above: deeper down it ran in a routine
// this line's JSR called, or in an interrupt, so the step lands on the JSR's
// line. From inside a line (a return from the routine came back to it) the
// routine's own last line is the one before. From a C line only C lines
// count, and code without source never does, so that the runtime's helpers
// are run through.
bool Session::stepBackLine() {
    if (!program.debugInfo) return stepBack();
    const uint8_t spNow = machine.cpu.SP;
    const uint16_t pc = machine.cpu.PC;
    const std::optional<DebugInfo::SourceLine> here = program.debugInfo->lineAt(pc, program.prgOffsetOf(pc));
    const bool fromC = program.debugInfo->isCLine(pc, program.prgOffsetOf(pc));
    const auto byteBefore = static_cast<uint16_t>(pc - 1);
    const bool atLineStart = !here || program.debugInfo->lineAt(byteBefore, program.prgOffsetOf(byteBefore)) != here;
    const std::optional<PastInstruction> previous = timeline.lastInPast([&](uint16_t at) {
        if (atLineStart && machine.cpu.SP < spNow) return false;
        const std::optional<uint32_t> prg = program.prgOffsetOf(at);
        const std::optional<DebugInfo::SourceLine> line = program.debugInfo->lineAt(at, prg);
        if (!line || line == here || (fromC && !program.debugInfo->isCLine(at, prg)) || !program.hasSource(at)) return false;
        // The line's start: the byte before is another line's, or none.
        const auto before = static_cast<uint16_t>(at - 1);
        return program.debugInfo->lineAt(before, program.prgOffsetOf(before)) != line;
    });
    if (!previous) return false;
    landAt(*previous, Debugger::Stop::Step);
    return true;
}

void Session::commandRegisters() {
    for (const std::string& line : Debugger::registerLines(machine.cpu, machine.ppu, machine.cycleCount()))
        messages.add(line, colorYellow, messageDuration);
    // With debug information, where in the source the machine stands.
    if (const std::optional<std::string> line = program.sourceLineAt(machine.cpu.PC))
        messages.add(*line + program.where(machine.cpu.PC), colorYellow, messageDuration);
}

void Session::commandDisassemble(uint16_t address, int lines) {
    const Disassembler disassembler = program.disassembler();
    for (int i = 0; i < lines; ++i) {
        const Disassembler::Line line = disassembler.line(address);
        messages.add(line.text, colorYellow, messageDuration);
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
        messages.add(text, colorYellow, messageDuration);
    }
}

// The registers, then the instruction the machine stands before.
void Session::showPosition() {
    commandRegisters();
    messages.add(program.disassembler().line(machine.cpu.PC).text, colorYellow, messageDuration);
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
    if (timeline.history.capacity() == 0) {
        messages.add("Rewind is off: no history to search", colorRed, messageDuration);
        return;
    }
    // The serial number of the snapshot `back` frames before the newest.
    auto serialOf = [this](size_t back) { return timeline.framesRecorded - 1 - back; };
    const bool partial = machine.midFrame;
    // Back to the oldest snapshot, or to a state loaded: no frame led there.
    const std::vector<PastFrame> past = timeline.pastFrames();
    const long searched = static_cast<long>(past.size());

    Debugger::Probe last;
    long framesAgo = 0;
    {
        // Everything the replays change that the user could notice is put
        // back; they draw nothing, so the picture stays.
        PastReplay replay(timeline);
        Machine::Watch count;
        count.probe = true;
        count.probeAddress = address;
        for (const PastFrame& frame : past) {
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
            foundWrite = FoundWrite{true, timeline.historyRewrites, serialOf(frame.start), address, last.writes};
            framesAgo = static_cast<long>(frame.start) - (partial ? 0 : 1);
            break;
        }
    }

    if (!foundWrite.found) {
        messages.add("No write to 0x" + hex4(address) + " in the last " + framesText(searched), colorYellow,
                     messageDuration);
        return;
    }
    const Disassembler disassembler = program.disassembler();
    const std::string when = framesAgo == 0 ? " in this frame" : ", " + framesText(framesAgo) + " ago";
    const std::optional<std::string> line = program.sourceLineAt(last.pc);
    const std::string source = line ? program.where(last.pc) + " (" + *line + ")" : std::string();
    messages.add("0x" + hex4(address) + " written by " + disassembler.instruction(last.pc) + " at 0x" + hex4(last.pc) +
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
        messages.add("No write to go to: use whowrote first", colorRed, messageDuration);
        return;
    }
    const uint64_t oldest = timeline.framesRecorded - timeline.history.size();
    if (foundWrite.rewrites != timeline.historyRewrites || foundWrite.startSerial < oldest) {
        foundWrite = FoundWrite{};
        messages.add("The history changed since whowrote: use it again", colorRed, messageDuration);
        return;
    }
    const FoundWrite target = foundWrite;
    foundWrite = FoundWrite{};
    Machine::Watch toWrite;
    toWrite.probe = true;
    toWrite.probeAddress = target.address;
    toWrite.stopAtWrite = target.nth;
    // A write on the frame's last instruction leaves the machine at its end.
    if (!timeline.landIn(static_cast<size_t>(timeline.framesRecorded - 1 - target.startSerial), toWrite)) {
        messages.add("The write's frame could not be loaded", colorRed, messageDuration);
        return;
    }
    const Debugger::Probe write = machine.debugger.probe();
    settings.paused = true;

    const Disassembler disassembler = program.disassembler();
    messages.add("Back after the write to 0x" + hex4(target.address) + " by " + disassembler.instruction(write.pc) +
                   " at 0x" + hex4(write.pc),
               colorGreen, messageDuration);
    showPosition();
}

bool Session::breakpointStops(uint16_t pc, bool) { return machine.debugger.wouldStopAt(pc); }
