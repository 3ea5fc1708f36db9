// `when COND` and `when first COND`: the last (first) instruction of the
// timeline at which a condition became true, that is holds before it runs
// and did not before the instruction ahead of it. The oldest instruction
// of the history has none ahead of it: it counts when the condition holds
// there. Conditions are the breakpoints' (debug/Expression.h).
#include <optional>
#include <string>
#include <vector>

#include "debug/MachineReader.h"
#include "session/Session.h"
#include "session/Text.h"
#include "session/Timeline.h"
#include "session/PastSearch.h"

namespace {

struct Point {
    uint16_t pc = 0;
    uint32_t cycle = 0;
};

// A frame's condition, instruction start by instruction start.
struct FrameTrace {
    bool firstValue = false, lastValue = false;
    std::optional<Point> first;      // its first instruction
    std::optional<Point> firstRise;  // the first instruction after the first at which it became true
    std::optional<Point> lastRise;
    uint16_t beforeFirstRise = 0, beforeLastRise = 0;  // the instructions ahead of those
};

bool onlyPadInputs(const Inputs& inputs) {
    for (const Input& input : inputs)
        if (input.kind != Input::Kind::Pads) return false;
    return true;
}

}  // namespace

// A condition that reads no register changes only when memory does: a
// frame is first run on the plain loop, the condition asked at each write
// (before it, so seeing what the one before did) and at the frame's end.
// Only a frame in which that changes (or whose inputs do more than the
// pads) is run instruction by instruction, the condition asked before each.
void Session::commandWhen(const std::string& text, bool first) {
    foundWrite = FoundWrite{};
    foundPoint = FoundPoint{};
    if (timeline.history.capacity() == 0) {
        messages.add("Rewind is off: no history to search", colorRed, messageDuration);
        return;
    }
    Expression::Parsed parsed = Expression::parse(text, program.conditionSymbols());
    if (!parsed.expression) {
        messages.add("Invalid condition: " + parsed.error, colorRed, messageDuration);
        return;
    }
    const Expression& condition = *parsed.expression;
    const MachineReader state(machine);
    std::vector<PastFrame> frames = timeline.pastFrames();
    const std::string searched = " in the last " + framesText(static_cast<long>(frames.size()));

    // Sampled at every write while `sampling`.
    bool sampling = false, sampled = false, sampleFirst = false, changed = false;
    const past::Match sample = [&](uint16_t, uint8_t, uint8_t&) {
        if (!sampling) return false;
        const bool now = condition.holds(state);
        if (!sampled)
            sampleFirst = now;
        else if (now != sampleFirst)
            changed = true;
        sampled = true;
        return false;
    };
    past::WriteSpy spy(machine.bus, sample);
    PastReplay replay(timeline);

    auto traceFrame = [&](const PastFrame& frame, FrameTrace& trace) {
        const Inputs& inputs = frame.start == 0 ? timeline.frameInputs : timeline.history.inputs(frame.start - 1);
        Machine::Replayed replayed;
        if (!condition.readsCpuRegisters() && !frame.partial && onlyPadInputs(inputs)) {
            sampling = true;
            sampled = changed = false;
            const bool ran = replay.run(frame, Machine::Watch{}, replayed);
            sampling = false;
            if (!ran) return false;
            const bool end = condition.holds(state);
            if (!sampled) sampleFirst = end;
            if (!changed && end == sampleFirst) {
                trace.firstValue = trace.lastValue = sampleFirst;
                if (!trace.firstValue) return true;
                // Its first instruction may be the answer: one more short run to name it.
                Machine::Watch atFirst;
                atFirst.before = [&](uint16_t pc, uint32_t cycle) {
                    trace.first = Point{pc, cycle};
                    return false;
                };
                return replay.run(frame, atFirst, replayed);
            }
        }
        bool started = false, was = false;
        Point previous;
        Machine::Watch each;
        // The first and the last rise are in passes of a waiting loop that
        // run (see Watch::skipWaits): the first before a skip, the last in
        // the pass that leaves the loop.
        each.skipWaits = true;
        each.before = [&](uint16_t pc, uint32_t cycle) {
            const bool now = condition.holds(state);
            if (!started) {
                trace.firstValue = now;
                trace.first = Point{pc, cycle};
            } else if (now && !was) {
                if (!trace.firstRise) {
                    trace.firstRise = Point{pc, cycle};
                    trace.beforeFirstRise = previous.pc;
                }
                trace.lastRise = Point{pc, cycle};
                trace.beforeLastRise = previous.pc;
            }
            started = true;
            was = now;
            previous = Point{pc, cycle};
            return true;
        };
        if (!replay.run(frame, each, replayed)) return false;
        trace.lastValue = was;
        return true;
    };

    std::optional<PastInstruction> found;
    std::optional<uint16_t> after;  // the instruction ahead of it, when known
    bool oldest = false;
    if (first) {
        std::optional<bool> lastBefore;
        for (auto frame = frames.rbegin(); frame != frames.rend() && !found; ++frame) {
            FrameTrace trace;
            if (!traceFrame(*frame, trace)) {
                lastBefore.reset();
                continue;
            }
            if (trace.firstValue && !lastBefore.value_or(false)) {
                found = PastInstruction{*frame, trace.first->pc, trace.first->cycle};
                oldest = !lastBefore;
            } else if (trace.firstRise) {
                found = PastInstruction{*frame, trace.firstRise->pc, trace.firstRise->cycle};
                after = trace.beforeFirstRise;
            }
            lastBefore = trace.lastValue;
        }
    } else {
        std::optional<PastInstruction> pending;  // a newer frame's first instruction, if the one before was false
        for (const PastFrame& frame : frames) {
            FrameTrace trace;
            if (!traceFrame(frame, trace)) break;
            if (pending) {
                if (!trace.lastValue) {
                    found = pending;
                    break;
                }
                pending.reset();
            }
            if (trace.lastRise) {
                found = PastInstruction{frame, trace.lastRise->pc, trace.lastRise->cycle};
                after = trace.beforeLastRise;
                break;
            }
            if (trace.firstValue && trace.first) pending = PastInstruction{frame, trace.first->pc, trace.first->cycle};
        }
        if (!found && pending) {
            found = pending;
            oldest = true;
        }
    }

    if (!found) {
        messages.add("Never became true: " + condition.text() + searched, colorYellow, messageDuration);
        return;
    }
    foundPoint = FoundPoint{true, timeline.historyRewrites, timeline.serialOfFrame(found->frame.start), found->cycle, found->pc, false};
    const long ago = timeline.framesAgoOf(found->frame);
    const std::string when = ago == 0 ? " in this frame" : ", " + framesText(ago) + " ago";
    const std::optional<std::string> line = program.sourceLineAt(found->pc);
    const std::string source = line ? program.where(found->pc) + " (" + *line + ")" : std::string();
    std::string ahead;
    if (after) ahead = ", after " + program.disassembler().instruction(*after) + " at 0x" + hex4(*after);
    if (oldest) ahead = ", already at the oldest instruction of the history";
    messages.add(condition.text() + " became true at " + program.disassembler().instruction(found->pc) + " at 0x" +
                   hex4(found->pc) + source + when + " (cycle " + std::to_string(found->cycle) + ahead + ")",
               colorYellow, messageDuration);
}
