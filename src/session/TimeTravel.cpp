// Going back in time within a run: ten save-state slots, and a history of
// the last frames that the game can be rewound through. Nothing is written
// anywhere: both live in memory and end with the run.
#include <algorithm>
#include <climits>
#include <string>

#include "session/Session.h"
#include "session/Timeline.h"
#include "session/Text.h"

static constexpr int framesPerSecond = 60;
static constexpr long longestRewindSeconds = 600;

Timeline::Timeline(Machine& machine, Messages& messages) : machine(machine), messages(messages) {
    history.setCapacity(static_cast<size_t>(rewindSeconds) * framesPerSecond);
    machine.inputLog = &frameInputs;
}

static std::string slotName(int slot) { return "slot " + std::to_string(slot); }

void Timeline::saveState(int slot) {
    SavedState& saved = slots[slot];
    machine.saveState(saved.machine);
    const uint32_t* picture = machine.composite.getBuffer();
    saved.picture.assign(picture, picture + screenWidth * screenHeight);
    saved.calls = machine.debugger.callStack();
    messages.add("State saved to " + slotName(slot), colorGreen, messageDuration);
}

void Timeline::loadState(int slot) {
    SavedState& saved = slots[slot];
    if (saved.machine.empty()) {
        messages.add("No state in " + slotName(slot), colorRed, messageDuration);
        return;
    }
    switch (machine.loadState(saved.machine)) {
        case StateError::None: break;
        case StateError::OtherImage:
            messages.add("State in " + slotName(slot) + " belongs to another ROM", colorRed, messageDuration);
            return;
        default:  // our own snapshot of this image: not expected, but never taken half
            messages.add("State in " + slotName(slot) + " could not be loaded", colorRed, messageDuration);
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
    messages.add("State loaded from " + slotName(slot), colorGreen, messageDuration);
}

void Timeline::selectSlot(int slot) {
    currentSlot = slot;
    messages.add("Slot " + std::to_string(slot) + " selected", colorGreen, messageDuration);
}

void Timeline::stepSlot(int delta) { selectSlot((currentSlot + delta + stateSlots) % stateSlots); }

bool Timeline::rewindIsOn() {
    if (history.capacity() != 0) return true;
    messages.add("Rewind is off: rewindbuf sets the seconds it keeps", colorRed, messageDuration);
    return false;
}

void Session::commandRewind(long frames) {
    if (!timeline.rewindIsOn()) return;
    const int went = rewindFrames(static_cast<int>(std::min<long>(frames, INT32_MAX)));
    if (went == 0) messages.add("Nothing to rewind", colorRed, messageDuration);
    else messages.add("Rewound " + framesText(went), colorGreen, messageDuration);
}

void Timeline::setRewindSeconds(long seconds) {
    if (seconds < 0 || seconds > longestRewindSeconds) {
        messages.add("Invalid rewind buffer: " + std::to_string(seconds), colorRed, messageDuration);
        return;
    }
    rewindSeconds = static_cast<int>(seconds);
    history.setCapacity(static_cast<size_t>(rewindSeconds) * framesPerSecond);
    messages.add("Rewind buffer: " + std::to_string(rewindSeconds) + " seconds", colorGreen, messageDuration);
}
