#pragma once
// The timeline's replay (see Timeline.cpp), for the session's parts that
// search the past: whowrote, plot, the backward steps.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "session/Session.h"

namespace timeline {

// Wrap-safe: whether a 32-bit cycle count has reached `end`.
inline bool reached(uint32_t cycle, uint32_t end) { return static_cast<int32_t>(cycle - end) >= 0; }

}  // namespace timeline

class Session::PastReplay {
public:
    explicit PastReplay(Session& session) : session(session), cheats(session.machine.bus.cheatTable()) {
        session.machine.takeCheckpoint(before);
    }
    ~PastReplay() {
        if (kept) return;
        session.putCheats(cheats, false);
        session.machine.restoreCheckpoint(before);
    }
    PastReplay(const PastReplay&) = delete;
    PastReplay& operator=(const PastReplay&) = delete;

    // The one replay of the past. False (nothing run) when the frame's
    // snapshot cannot be loaded.
    bool run(const PastFrame& frame, Machine::Watch watch, Machine::Replayed& result) {
        Machine& machine = session.machine;
        if (!session.history.get(frame.start, state) || machine.loadState(state) != StateError::None) return false;
        session.putCheats(session.cheatsAt(frame.start, cheats), false);
        if (frame.partial) {
            auto wanted = std::move(watch.before);
            const uint32_t end = frame.end;
            watch.before = [wanted, end](uint16_t pc, uint32_t cycle) {
                return !timeline::reached(cycle, end) && (!wanted || wanted(pc, cycle));
            };
        }
        result = machine.replay(frame.start == 0 ? session.frameInputs : session.history.inputs(frame.start - 1),
                                watch);
        return true;
    }
    // A landing: the machine stays where the replays left it.
    void keep() { kept = true; }
    const std::unordered_map<uint16_t, uint8_t>& userCheats() const { return cheats; }

private:
    Session& session;
    std::unordered_map<uint16_t, uint8_t> cheats;  // the user's, as they were when the replay began
    Machine::Checkpoint before;
    std::vector<uint8_t> state;
    bool kept = false;
};

