// Running backwards: one instruction back, and back to the last breakpoint
// hit. The past is the rewind history: each stored frame is run again from
// the snapshot it began from, with the pads it had, instruction by
// instruction, to find where to land; then the machine is brought there the
// same way, as goto brings it after a write.
#include <optional>

#include "session/Session.h"

namespace {

// Wrap-safe: whether a 32-bit cycle count has reached `end`.
bool reached(uint32_t cycle, uint32_t end) { return static_cast<int32_t>(cycle - end) >= 0; }

}  // namespace

// The frames back from where the machine stands, newest first, each with the
// snapshot it began from and its pads: the frame under way (when stopped
// inside one) up to now, then the finished frames in the history.
std::vector<Session::PastFrame> Session::pastFrames() const {
    std::vector<PastFrame> frames;
    if (history.capacity() == 0 || history.empty()) return frames;
    if (machine.midFrame) {
        const uint16_t padsNow = static_cast<uint16_t>(machine.padButtons(1) | machine.padButtons(2) << 8);
        frames.push_back({0, padsNow, true, static_cast<uint32_t>(machine.cpu.cycles)});
    }
    for (size_t back = 0; back + 1 < history.size() && back < recordedInput.size(); ++back)
        frames.push_back({back + 1, recordedInput[recordedInput.size() - 1 - back], false, 0});
    return frames;
}

// The last instruction start in the past at which `wanted` holds, searched
// frame by frame from the newest; the machine is put back afterwards.
std::optional<Session::PastInstruction> Session::lastInPast(const std::function<bool(uint16_t pc)>& wanted) {
    Machine::Checkpoint before;
    machine.takeCheckpoint(before);
    machine.ppu.skipRendering = true;
    std::optional<PastInstruction> found;
    std::vector<uint8_t> state;
    for (const PastFrame& frame : pastFrames()) {
        if (!history.get(frame.start, state) || machine.loadState(state) != StateError::None) break;
        setPads(static_cast<uint8_t>(frame.pads), static_cast<uint8_t>(frame.pads >> 8));
        machine.runInstructions([&](uint16_t pc, uint32_t cycle) {
            if (frame.partial && reached(cycle, frame.end)) return false;
            if (wanted(pc)) found = PastInstruction{frame, pc, cycle};
            return true;
        });
        if (found) break;
    }
    machine.restoreCheckpoint(before);
    return found;
}

// As a rewind would: the frame before the landing frame is run for its
// picture (the lines below the landing point are still that frame's), then
// the landing frame from its stored start to the instruction. The frames
// after it are dropped from the history: they have not happened yet.
void Session::landAt(const PastInstruction& target, Debugger::Stop reason) {
    std::vector<uint8_t> state;
    const size_t start = target.frame.start;
    if (history.get(start + 1, state) && machine.loadState(state) == StateError::None &&
        start < recordedInput.size()) {
        const uint16_t input = recordedInput[recordedInput.size() - 1 - start];
        setPads(static_cast<uint8_t>(input), static_cast<uint8_t>(input >> 8));
        machine.replayFrame();
    }
    if (!history.get(start, state) || machine.loadState(state) != StateError::None) return;
    setPads(static_cast<uint8_t>(target.frame.pads), static_cast<uint8_t>(target.frame.pads >> 8));
    machine.ppu.skipRendering = false;
    machine.runInstructions([&](uint16_t, uint32_t cycle) { return cycle != target.cycle; });
    dropNewestFrames(start);
    paused = true;
    machine.debugger.standAt(reason, machine.cpu.PC);
}

bool Session::stepBack() {
    // The instruction before now is the last one started before it: in the
    // frame under way, or else in the frame before.
    const std::optional<PastInstruction> previous = lastInPast([](uint16_t) { return true; });
    if (!previous) return false;
    landAt(*previous, Debugger::Stop::Step);
    return true;
}

bool Session::reverseContinue() {
    // Conditions are asked; hit counts are not counted by a search.
    const std::optional<PastInstruction> hit = lastInPast([this](uint16_t pc) {
        return machine.debugger.breakpointAt(pc) && breakpointStops(pc, false);
    });
    if (!hit) return false;
    landAt(*hit, Debugger::Stop::Breakpoint);
    return true;
}
