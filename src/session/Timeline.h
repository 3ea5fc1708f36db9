#pragma once
// The timeline (Timeline.cpp): every emulated frame recorded as its
// snapshot and what it took from outside, the save-state slots, and the
// replay and the landing that every going back is built on: whowrote, plot,
// the backward steps, rewind, goto. Everything lives in memory for the run
// only.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "machine/History.h"
#include "machine/Machine.h"
#include "session/Messages.h"

class Timeline {
public:
    Timeline(Machine& machine, Messages& messages);
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // ---- the save-state slots ----
    static constexpr int stateSlots = 10;
    struct SavedState {
        std::vector<uint8_t> machine;   // empty: nothing saved
        std::vector<uint32_t> picture;  // the frame on screen when it was saved
        Debugger::CallStack calls;      // the debugger's, which the snapshot does not hold
    };
    SavedState slots[stateSlots];
    int currentSlot = 0;
    // The timeline: a record of every emulated frame (its snapshot and what
    // it took from outside), and what the frame under way has taken so far
    // (the machine notes into it). Every going back replays from these.
    History history;
    Inputs frameInputs;
    int rewindSeconds = 60;

    void saveState(int slot);
    void loadState(int slot);
    void selectSlot(int slot);
    void stepSlot(int delta);  // F6 / F8: the previous / next slot, wrapping
    void setRewindSeconds(long seconds);
    int rewindableFrames() const;     // how far back a picture can be shown
    bool rewindIsOn();                // false, and it says so, with rewindbuf 0
    void recordFrame();
    // Replays the last `frames` recorded frames from the timeline, oldest
    // first, each drawn and with its sound taken, calling `frameEnd` at each
    // one's end with how many frames before the newest it is (0: the
    // newest). Stops at a jump or the oldest snapshot; the machine is put
    // back as it was. Returns how many frames it replayed.
    int replayLastFrames(int frames, const std::function<void(int back)>& frameEnd);

    // The frames recorded so far (a snapshot's serial number is its place in
    // this count) and the times the history's past was rewritten: going back
    // drops frames that then never happened, another image empties it. A
    // write found in the history stays reachable while its frame is stored
    // and that past was not rewritten.
    uint64_t framesRecorded = 0;
    uint64_t historyRewrites = 0;
    void dropNewestFrames(size_t n);  // the frames after the one gone back to
    void clearHistory();

    // ---- the two primitives every going back is built on ----
    // A frame of the past is named by the snapshot it began from, counted
    // back from the newest: frame s took the inputs of record s - 1, and
    // frame 0, the frame under way (while the machine stands inside it),
    // those in frameInputs, up to now.
    struct PastFrame {
        size_t start;   // the snapshot (frames back) it began from
        bool partial;   // the frame under way: up to `end` only
        uint32_t end;
    };
    struct PastInstruction {
        PastFrame frame;
        uint16_t pc;
        uint32_t cycle;  // the CPU cycle it starts at
    };
    // The frames that can be replayed, newest first: the frame under way
    // (when stopped inside one), then the recorded frames back to the
    // oldest snapshot or to a jump.
    std::vector<PastFrame> pastFrames() const;
    // The first primitive, replaying: PastReplay::run replays one frame of
    // the past from its snapshot, with the cheats of its start and its
    // inputs at their cycles, looked at through a Machine::Watch (the frame
    // under way stops where the machine stood). Everything a replay changes
    // is put back when the PastReplay ends (the machine, its sound,
    // midFrame, the cheats), unless it is kept: a landing.
    class PastReplay;
    // Landing: the machine brought into frame `start` where `stop` stops
    // its replay (without a stop: to the frame's end), drawn, the lines
    // below the landing point from the frame before. The frames after it
    // are dropped, frameInputs holds what it took up to there, and the
    // cheats are the user's again (noted as inputs of that moment).
    bool landIn(size_t start, const Machine::Watch& stop, bool picture = true);
    std::optional<PastInstruction> lastInPast(const std::function<bool(uint16_t pc)>& wanted);
    void putCheats(const std::unordered_map<uint16_t, uint8_t>& cheats, bool noted);

    uint64_t serialOfFrame(size_t back) const { return framesRecorded - 1 - back; }
    long framesAgoOf(const PastFrame& frame) const {
        return static_cast<long>(frame.start) - (machine.midFrame ? 0 : 1);
    }

private:
    Machine& machine;
    Messages& messages;
    std::vector<uint8_t> frameState;  // reused by every recorded frame
};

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

class Timeline::PastReplay {
public:
    // The CPU trace records the run, not its replays: off while one lasts.
    explicit PastReplay(Timeline& timeline)
        : timeline(timeline), cheats(timeline.machine.bus.cheatTable()), cheatsThen(cheats),
          traced(timeline.machine.cpu.loggingEnabled) {
        timeline.machine.takeCheckpoint(before);
        timeline::undoCheats(timeline.frameInputs, cheatsThen);
        timeline.machine.cpu.loggingEnabled = false;
    }
    ~PastReplay() {
        timeline.machine.cpu.loggingEnabled = traced;
        if (kept) return;
        timeline.putCheats(cheats, false);
        timeline.machine.restoreCheckpoint(before);
    }
    PastReplay(const PastReplay&) = delete;
    PastReplay& operator=(const PastReplay&) = delete;

    // The one replay of the past. False (nothing run) when the frame's
    // snapshot cannot be loaded.
    bool run(const PastFrame& frame, Machine::Watch watch, Machine::Replayed& result) {
        Machine& machine = timeline.machine;
        if (!timeline.history.get(frame.start, state) || machine.loadState(state) != StateError::None) return false;
        machine.debugger.restoreCallStack(timeline.history.calls(frame.start));  // the replay follows calls from there
        timeline.putCheats(cheatsAt(frame.start), false);
        if (frame.partial) {
            auto wanted = std::move(watch.before);
            const uint32_t end = frame.end;
            watch.before = [wanted, end](uint16_t pc, uint32_t cycle) {
                return !timeline::reached(cycle, end) && (!wanted || wanted(pc, cycle));
            };
        }
        result = machine.replay(frame.start == 0 ? timeline.frameInputs : timeline.history.inputs(frame.start - 1),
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
        const History& history = timeline.history;
        for (; thenAt < start && thenAt < history.size(); ++thenAt) timeline::undoCheats(history.inputs(thenAt), cheatsThen);
        for (; thenAt > start; --thenAt) timeline::redoCheats(history.inputs(thenAt - 1), cheatsThen);
        return cheatsThen;
    }

private:
    Timeline& timeline;
    std::unordered_map<uint16_t, uint8_t> cheats;  // the user's, as they were when the replay began
    std::unordered_map<uint16_t, uint8_t> cheatsThen;  // at snapshot thenAt
    size_t thenAt = 0;
    bool traced;  // the trace was on when the replay began
    Machine::Checkpoint before;
    std::vector<uint8_t> state;
    bool kept = false;
};

