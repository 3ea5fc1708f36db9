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

Session::Session() {
    history.setCapacity(static_cast<size_t>(rewindSeconds) * framesPerSecond);
    machine.inputLog = &frameInputs;
}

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
    machine.composite.pictureReplaced();
    machine.debugger.restoreCallStack(saved.calls);
    // No frame led here: the timeline goes on from the loaded state, a jump
    // that replays stop at and a rewind lands on.
    if (history.capacity() != 0) {
        ++framesRecorded;
        history.push(saved.machine, std::move(frameInputs), true, saved.calls);
    }
    frameInputs.clear();
    addMessage("State loaded from " + slotName(slot), colorGreen, messageDuration);
}

void Session::commandSelectSlot(int slot) {
    currentSlot = slot;
    addMessage("Slot " + std::to_string(slot) + " selected", colorGreen, messageDuration);
}

void Session::commandStepSlot(int delta) { commandSelectSlot((currentSlot + delta + stateSlots) % stateSlots); }

bool Session::rewindIsOn() {
    if (history.capacity() != 0) return true;
    addMessage("Rewind is off: rewindbuf sets the seconds it keeps", colorRed, messageDuration);
    return false;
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
    addMessage("Rewind buffer: " + std::to_string(rewindSeconds) + " seconds", colorGreen, messageDuration);
}
