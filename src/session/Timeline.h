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

// The cheat changes of `inputs` taken back, newest first, or done again.
inline void undoCheats(const Inputs& inputs, std::unordered_map<uint16_t, uint8_t>& table) {
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
        if (it->kind != Input::Kind::Cheat && it->kind != Input::Kind::Uncheat) continue;
        if (it->had) table[it->address] = it->before;
        else table.erase(it->address);
    }
}
inline void redoCheats(const Inputs& inputs, std::unordered_map<uint16_t, uint8_t>& table) {
    for (const Input& input : inputs) {
        if (input.kind == Input::Kind::Cheat) table[input.address] = input.value;
        else if (input.kind == Input::Kind::Uncheat) table.erase(input.address);
    }
}

}  // namespace timeline

class Session::PastReplay {
public:
    // The CPU trace records the run, not its replays: off while one lasts.
    explicit PastReplay(Session& session)
        : session(session), cheats(session.machine.bus.cheatTable()), cheatsThen(cheats),
          traced(session.machine.cpu.loggingEnabled) {
        session.machine.takeCheckpoint(before);
        timeline::undoCheats(session.frameInputs, cheatsThen);
        session.machine.cpu.loggingEnabled = false;
    }
    ~PastReplay() {
        session.machine.cpu.loggingEnabled = traced;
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
        machine.debugger.restoreCallStack(session.history.calls(frame.start));  // the replay follows calls from there
        session.putCheats(cheatsAt(frame.start), false);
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
    // The cheats as they were at snapshot `start`: the user's, with every
    // change since taken back. Worked from the last one asked for, so that
    // a walk through the past costs each record's inputs once.
    const std::unordered_map<uint16_t, uint8_t>& cheatsAt(size_t start) {
        const History& history = session.history;
        for (; thenAt < start && thenAt < history.size(); ++thenAt) timeline::undoCheats(history.inputs(thenAt), cheatsThen);
        for (; thenAt > start; --thenAt) timeline::redoCheats(history.inputs(thenAt - 1), cheatsThen);
        return cheatsThen;
    }

private:
    Session& session;
    std::unordered_map<uint16_t, uint8_t> cheats;  // the user's, as they were when the replay began
    std::unordered_map<uint16_t, uint8_t> cheatsThen;  // at snapshot thenAt
    size_t thenAt = 0;
    bool traced;  // the trace was on when the replay began
    Machine::Checkpoint before;
    std::vector<uint8_t> state;
    bool kept = false;
};

