// Running backwards: one instruction back, and back to the last breakpoint
// hit, both a search of the timeline (lastInPast) and a landing there
// (landAt), see Timeline.cpp.
#include <optional>

#include "session/Session.h"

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
        return machine.debugger.breakpointAt(pc) && breakpointStops(pc, false);
    });
    if (!hit) return false;
    landAt(*hit, Debugger::Stop::Breakpoint);
    return true;
}
