// Running backwards: one instruction back, one source line back, and back
// to the last breakpoint hit, each a search of the timeline (lastInPast) and
// a landing there (landAt), see Timeline.cpp.
#include <optional>

#include "debug/DebugInfo.h"
#include "session/Session.h"
#include "session/Text.h"

bool Session::stepBack() {
    // The instruction before now is the last one started before it: in the
    // frame under way, or else in the frame before.
    const std::optional<PastInstruction> previous = timeline.lastInPast([](uint16_t) { return true; });
    if (!previous) return false;
    landAt(*previous, Debugger::Stop::Step);
    return true;
}

bool Session::reverseContinue() {
    // Conditions are asked; hit counts are not counted by a search.
    const std::optional<PastInstruction> hit = timeline.lastInPast([this](uint16_t pc) {
        return machine.debugger.breakpointAt(pc) && debugging.breakpointStops(pc, false);
    });
    if (!hit) return false;
    landAt(*hit, Debugger::Stop::Breakpoint);
    return true;
}

void Session::commandStepBack() {
    if (!stepBack()) {
        messages.add("Nothing earlier in the rewind history", colorRed, messageDuration);
        return;
    }
    debugging.showPosition();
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
