// Going back in time within a run: ten save-state slots, and a history of
// the last frames that the game can be rewound through. Nothing is written
// anywhere: both live in memory and end with the run.
#include <algorithm>
#include <climits>
#include <string>

#include "session/Session.h"
#include "session/Text.h"

static constexpr int framesPerSecond = 60;
static constexpr long longestRewindSeconds = 600;

Session::Session() { history.setCapacity(static_cast<size_t>(rewindSeconds) * framesPerSecond); }

static std::string slotName(int slot) { return "slot " + std::to_string(slot); }

void Session::commandSaveState(int slot) {
    SavedState& saved = slots[slot];
    machine.saveState(saved.machine);
    const uint32_t* picture = machine.composite.getBuffer();
    saved.picture.assign(picture, picture + screenWidth * screenHeight);
    saved.calls = machine.debugger.callStack();
    addMessage("State saved to " + slotName(slot), colorGreen, messageDuration);
}

void Session::commandLoadState(int slot) {
    SavedState& saved = slots[slot];
    if (saved.machine.empty()) {
        addMessage("No state in " + slotName(slot), colorRed, messageDuration);
        return;
    }
    switch (machine.loadState(saved.machine)) {
        case StateError::None: break;
        case StateError::OtherImage:
            addMessage("State in " + slotName(slot) + " belongs to another ROM", colorRed, messageDuration);
            return;
        default:  // our own snapshot of this image: not expected, but never taken half
            addMessage("State in " + slotName(slot) + " could not be loaded", colorRed, messageDuration);
            return;
    }
    // The picture of the moment it was saved, so that a load while paused
    // shows the loaded frame at once.
    std::copy(saved.picture.begin(), saved.picture.end(), machine.composite.getBuffer());
    machine.debugger.restoreCallStack(saved.calls);
    addMessage("State loaded from " + slotName(slot), colorGreen, messageDuration);
}

void Session::commandSelectSlot(int slot) {
    currentSlot = slot;
    addMessage("Slot " + std::to_string(slot) + " selected", colorGreen, messageDuration);
}

void Session::commandStepSlot(int delta) { commandSelectSlot((currentSlot + delta + stateSlots) % stateSlots); }

void Session::recordFrame(uint16_t input) {
    if (history.capacity() == 0) return;
    ++framesRecorded;
    machine.saveState(frameState);
    history.push(frameState);
    recordedInput.push_back(input);
    while (recordedInput.size() > history.size()) recordedInput.pop_front();
}

void Session::dropNewestFrames(size_t n) {
    history.dropNewest(n);
    recordedInput.resize(history.size());
    framesRecorded -= n;
    ++historyRewrites;
}

void Session::clearHistory() { dropNewestFrames(history.size()); }

// The newest snapshot is the machine as it is now; going back n frames loads
// the one n before it. To show that frame's picture, the frame is run again
// from the snapshot before it with the input it had (breakpoints do not stop
// it), and then the stored snapshot is loaded all the same: the state is
// exact even where the console changed memory between frames, which a rerun
// does not repeat. So the oldest snapshot, which has none before it, is never
// gone back to: its picture could not be shown. Stopped inside a frame, the
// machine is past the newest snapshot, and the first frame back is the one
// under way: back to its start. Running ahead, the picture is the one shown
// when the game was there: the frames ahead of the loaded one, run with the
// pads it had (the snapshot holds them).
bool Session::rewindIsOn() {
    if (history.capacity() != 0) return true;
    addMessage("Rewind is off: rewindbuf sets the seconds it keeps", colorRed, messageDuration);
    return false;
}

int Session::rewindableFrames() const {
    return std::max(0, static_cast<int>(history.size()) - 2 + (machine.midFrame ? 1 : 0));
}

int Session::rewindFrames(int frames) {
    const int partial = machine.midFrame ? 1 : 0;
    const int back = std::min(frames, rewindableFrames());
    if (back <= 0) return 0;
    std::vector<uint8_t> state;
    const size_t target = static_cast<size_t>(back - partial);
    const bool ahead = runsAhead();
    if (!ahead && history.get(target + 1, state) && machine.loadState(state) == StateError::None) {
        const uint16_t input = recordedInput[recordedInput.size() - 1 - target];
        machine.setPad(1, static_cast<uint8_t>(input));
        machine.setPad(2, static_cast<uint8_t>(input >> 8));
        machine.replayFrame();
    }
    if (!history.get(target, state) || machine.loadState(state) != StateError::None) return 0;
    if (ahead) showAhead();
    dropNewestFrames(target);
    return back;
}

void Session::commandRewind(long frames) {
    if (!rewindIsOn()) return;
    const int went = rewindFrames(static_cast<int>(std::min<long>(frames, INT32_MAX)));
    if (went == 0) addMessage("Nothing to rewind", colorRed, messageDuration);
    else addMessage("Rewound " + framesText(went), colorGreen, messageDuration);
}

void Session::commandSetRewindSeconds(long seconds) {
    if (seconds < 0 || seconds > longestRewindSeconds) {
        addMessage("Invalid rewind buffer: " + std::to_string(seconds), colorRed, messageDuration);
        return;
    }
    rewindSeconds = static_cast<int>(seconds);
    history.setCapacity(static_cast<size_t>(rewindSeconds) * framesPerSecond);
    while (recordedInput.size() > history.size()) recordedInput.pop_front();
    addMessage("Rewind buffer: " + std::to_string(rewindSeconds) + " seconds", colorGreen, messageDuration);
}
