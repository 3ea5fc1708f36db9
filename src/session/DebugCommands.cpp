// The console's debugger: breakpoints and watchpoints (the machine stops
// itself, see Machine::stepFrame), steps, registers, disassembly, memory
// dumps, and what is said when the debugger stops a run.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cpu/Disassembler.h"
#include "debug/DebugInfo.h"
#include "session/Debugging.h"
#include "session/Text.h"

namespace {

constexpr int dumpBytesPerLine = 8;

}  // namespace

Debugging::Debugging(Machine& machine, Messages& messages, Settings& settings, const Program& program,
                     const Timeline& timeline, Hooks hooks)
    : detectors(machine), machine(machine), messages(messages), settings(settings), program(program),
      timeline(timeline), hooks(std::move(hooks)) {}

// A condition is checked before anything is set: a bad one sets nothing.
// There is no limit to how many breakpoints and watchpoints there are.
void Debugging::commandBreak(uint16_t address, const std::string& condition) {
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

std::string Debugging::breakpointText(uint16_t address) const {
    const Debugger::Breakpoint* b = machine.debugger.consoleBreakpoint(address, false);
    return b ? breakpointLine(*b) : "Breakpoint at 0x" + hex4(address);
}

void Debugging::commandRemoveBreak(uint16_t address) {
    if (!machine.debugger.removeBreakpoint(address)) {
        messages.add("No breakpoint at 0x" + hex4(address), colorRed, messageDuration);
        return;
    }
    messages.add("Breakpoint at 0x" + hex4(address) + " removed", colorYellow, messageDuration);
}

void Debugging::commandEnableBreak(uint16_t address, bool enabled) {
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

void Debugging::commandWatch(uint16_t address, uint8_t access) {
    machine.debugger.addWatchpoint(address, access);
    messages.add(watchpointText(address, access), colorYellow, messageDuration);
}

void Debugging::commandRemoveWatch(uint16_t address) {
    if (!machine.debugger.removeWatchpoint(address)) {
        messages.add("No watchpoint at 0x" + hex4(address), colorRed, messageDuration);
        return;
    }
    messages.add("Watchpoint at 0x" + hex4(address) + " removed", colorYellow, messageDuration);
}

// The breakpoints first, then the watchpoints, each in the order set: the
// console's and an editor's alike, one line for each address.
void Debugging::commandListBreaks() {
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

std::vector<uint16_t> Debugging::callers() {
    machine.debugger.recoverCallStack(machine.cpu, machine.bus);
    return machine.debugger.callers(machine.cpu.PC);
}

// ---- steps

// The frame loop runs the steps: each stepFrame goes on to the next stop or
// to the frame's end, which is then recorded as any other.
void Debugging::commandStep(uint32_t count) {
    machine.debugger.requestSteps(count);
    settings.paused = true;
    while (machine.debugger.stepsPending() != 0) hooks.runFrame();
}

void Debugging::requestStep(Debugger::StepKind kind, bool byLine) {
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
void Debugging::runConsoleStep() {
    settings.paused = true;
    for (int frame = 0; frame < maxStepFrames && machine.debugger.stepping(); ++frame) hooks.runFrame();
    if (machine.debugger.stepping()) settings.paused = false;
}

void Debugging::commandStepOver() {
    requestStep(Debugger::StepKind::Over, false);
    runConsoleStep();
}

void Debugging::commandStepOut() {
    requestStep(Debugger::StepKind::Out, false);
    runConsoleStep();
}

void Debugging::commandRegisters() {
    for (const std::string& line : Debugger::registerLines(machine.cpu, machine.ppu, machine.cycleCount()))
        messages.add(line, colorYellow, messageDuration);
    // With debug information, where in the source the machine stands.
    if (const std::optional<std::string> line = program.sourceLineAt(machine.cpu.PC))
        messages.add(*line + program.where(machine.cpu.PC), colorYellow, messageDuration);
}

void Debugging::commandDisassemble(uint16_t address, int lines) {
    const Disassembler disassembler = program.disassembler();
    for (int i = 0; i < lines; ++i) {
        const Disassembler::Line line = disassembler.line(address);
        messages.add(line.text, colorYellow, messageDuration);
        address = static_cast<uint16_t>(address + line.length);
    }
}

void Debugging::commandDump(uint16_t address, int length) {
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

void Debugging::reportStop() {
    const Debugger::Hit& hit = machine.debugger.lastStop();
    if (hit.reason == Debugger::Stop::None) return;
    settings.paused = true;
    hooks.showOwnPicture();
    const Disassembler disassembler = program.disassembler();
    if (hit.reason == Debugger::Stop::Breakpoint) {
        messages.add("Hit breakpoint at 0x" + hex4(hit.address), colorRed, messageDuration);
    } else if (hit.reason == Debugger::Stop::Exception) {
        messages.add(exceptionFound, colorRed, messageDuration);
    } else if (hit.reason == Debugger::Stop::Watchpoint) {
        messages.add(std::string("Hit watchpoint (") + Debugger::accessName(hit.access) + ") at 0x" + hex4(hit.address),
                     colorRed, messageDuration);
        messages.add("0x" + hex2(hit.value) + (hit.wrote ? " written by " : " read by ") +
                       disassembler.instruction(hit.pc) + " at 0x" + hex4(hit.pc),
                   colorYellow, messageDuration);
    }
    showPosition();
    if (hit.reason != Debugger::Stop::Step && onBreak)
        onBreak(Debugger::registersLine(machine.cpu, machine.ppu, machine.cycleCount()));
    if (onStop) onStop(hit);
}

// The registers, then the instruction the machine stands before.
void Debugging::showPosition() {
    commandRegisters();
    messages.add(program.disassembler().line(machine.cpu.PC).text, colorYellow, messageDuration);
}

bool Debugging::breakpointStops(uint16_t pc, bool) { return machine.debugger.wouldStopAt(pc); }
