// The timeline: every emulated frame recorded as its snapshot and what it
// took from outside, and the two ways back into it that every feature that
// goes back is built on: replaying a frame of the past while looking at it
// (whowrote, plot, stepBack's and reverseContinue's searches), and landing
// in one (rewind, frame-back, goto, stepBack, reverseContinue). A replay
// takes the frame's inputs at the cycles they came in, so it runs what the
// user saw: the pads as the game read them, the console's writes, the
// cheats and buttons of the moment.
#include <algorithm>

#include "session/Session.h"
#include "session/Timeline.h"

namespace {

using CheatTable = std::unordered_map<uint16_t, uint8_t>;
using timeline::reached;

}  // namespace

// ---- recording

void Timeline::recordFrame() {
    if (history.capacity() == 0) {
        frameInputs.clear();
        return;
    }
    ++framesRecorded;
    machine.saveState(frameState);
    history.push(frameState, std::move(frameInputs), false, machine.debugger.callStack());
    frameInputs.clear();
}

void Timeline::dropNewestFrames(size_t n) {
    history.dropNewest(n);
    framesRecorded -= n;
    ++historyRewrites;
}

void Timeline::clearHistory() {
    dropNewestFrames(history.size());
    frameInputs.clear();
}

std::vector<Timeline::PastFrame> Timeline::pastFrames() const {
    std::vector<PastFrame> frames;
    if (history.capacity() == 0 || history.empty()) return frames;
    if (machine.midFrame) frames.push_back({0, true, static_cast<uint32_t>(machine.cpu.cycles)});
    for (size_t start = 1; start < history.size() && !history.jump(start - 1); ++start)
        frames.push_back({start, false, 0});
    return frames;
}

// Noted, the changes are inputs of the moment, as if typed there.
void Timeline::putCheats(const CheatTable& cheats, bool noted) {
    if (cheats == machine.bus.cheatTable()) return;
    Inputs* const log = machine.inputLog;
    if (!noted) machine.inputLog = nullptr;
    std::vector<uint16_t> gone;
    for (const auto& [address, value] : machine.bus.cheatTable())
        if (!cheats.count(address)) gone.push_back(address);
    for (uint16_t address : gone) machine.removeCheat(address);
    for (const auto& [address, value] : cheats) {
        const auto now = machine.bus.cheatTable().find(address);
        if (now == machine.bus.cheatTable().end() || now->second != value) machine.setCheat(address, value);
    }
    machine.inputLog = log;
}

// ---- the first primitive: replaying

// The last instruction start in the past at which `wanted` holds, searched
// frame by frame from the newest.
std::optional<Timeline::PastInstruction> Timeline::lastInPast(const std::function<bool(uint16_t pc)>& wanted) {
    PastReplay scope(*this);
    std::optional<PastInstruction> found;
    for (const PastFrame& frame : pastFrames()) {
        Machine::Watch watch;
        watch.before = [&](uint16_t pc, uint32_t cycle) {
            if (wanted(pc)) found = PastInstruction{frame, pc, cycle};
            return true;
        };
        Machine::Replayed replayed;
        if (!scope.run(frame, watch, replayed) || found) break;
    }
    return found;
}

int Timeline::replayLastFrames(int frames, const std::function<void(int back)>& frameEnd) {
    std::vector<PastFrame> past = pastFrames();
    if (!past.empty() && past.front().partial) past.erase(past.begin());
    if (frames < 0) frames = 0;
    if (past.size() > static_cast<size_t>(frames)) past.resize(static_cast<size_t>(frames));
    PastReplay replay(*this);
    Machine::Watch whole;
    whole.draw = whole.takeSound = true;
    int done = 0;
    for (auto frame = past.rbegin(); frame != past.rend(); ++frame) {
        Machine::Replayed replayed;
        if (!replay.run(*frame, whole, replayed) || !replayed.ended) break;
        frameEnd(static_cast<int>(frame->start) - 1);
        ++done;
    }
    return done;
}

// ---- the second primitive: landing

bool Timeline::landIn(size_t start, const Machine::Watch& stop, bool picture) {
    PastReplay replay(*this);
    const bool toEnd = !stop.before && stop.stopAtWrite == 0;
    Machine::Replayed replayed;
    // The frame before, for the lines below the landing point: they are
    // still that frame's.
    if (picture && !toEnd && start + 1 < history.size() && !history.jump(start)) {
        Machine::Watch whole;
        whole.draw = whole.takeSound = true;
        replay.run({start + 1, false, 0}, whole, replayed);
    }
    const bool replayable = start == 0 ? machine.midFrame : start < history.size() && !history.jump(start - 1);
    if (!toEnd || (picture && replayable)) {
        Machine::Watch watch = stop;
        watch.draw = true;
        watch.takeSound = toEnd;
        if (!replay.run({start, false, 0}, watch, replayed)) return false;
    } else {
        replayed.ended = true;
    }
    Inputs taken;
    if (replayed.ended) {
        // At the frame's end: the stored snapshot, exact whatever the
        // replay could not repeat.
        std::vector<uint8_t> state;
        if (start == 0 || !history.get(start - 1, state) || machine.loadState(state) != StateError::None)
            return false;
        machine.debugger.restoreCallStack(history.calls(start - 1));
        putCheats(replay.cheatsAt(start - 1), false);
        dropNewestFrames(start - 1);
    } else {
        const Inputs& inputs = start == 0 ? frameInputs : history.inputs(start - 1);
        const uint32_t now = static_cast<uint32_t>(machine.cpu.cycles);
        for (const Input& input : inputs)
            if (reached(now, input.cycle)) taken.push_back(input);
        if (start > 0) dropNewestFrames(start);
    }
    replay.keep();
    frameInputs = std::move(taken);
    // Cheats are the user's settings: they stay as they are now, noted as
    // set at the landing point so that what went before can be worked back.
    putCheats(replay.userCheats(), true);
    return true;
}

// As a rewind would: the frame before the landing frame is run for its
// picture, then the landing frame from its stored start to the instruction.
void Session::landAt(const PastInstruction& target, Debugger::Stop reason) {
    Machine::Watch stop;
    const uint32_t cycle = target.cycle;
    stop.before = [cycle](uint16_t, uint32_t now) { return now != cycle; };
    if (!timeline.landIn(target.frame.start, stop)) return;
    settings.paused = true;
    machine.debugger.standAt(reason, machine.cpu.PC);
}

// ---- rewinding, built on landing

// The newest snapshot is the machine as it is now; going back n frames lands
// at the end of the frame that ended n snapshots back: its picture is drawn
// by replaying it, and its stored snapshot is loaded. So the oldest
// snapshot, which has none before it, is never gone back to: its picture
// could not be shown. Stopped inside a frame, the machine is past the newest
// snapshot, and the first frame back is the one under way: back to its
// start. Running ahead, the picture is the one shown when the game was
// there: the frames ahead of the loaded one.
int Timeline::rewindableFrames() const {
    return std::max(0, static_cast<int>(history.size()) - 2 + (machine.midFrame ? 1 : 0));
}

int Session::rewindFrames(int frames) {
    const int partial = machine.midFrame ? 1 : 0;
    const int back = std::min(frames, timeline.rewindableFrames());
    if (back <= 0) return 0;
    const size_t target = static_cast<size_t>(back - partial);
    const bool ahead = runsAhead();
    if (!timeline.landIn(target + 1, Machine::Watch{}, !ahead)) return 0;
    if (ahead) showAhead();
    return back;
}

// ---- the picture at a stop

// The last frame that ended is drawn again from the timeline and the machine
// put back: at a frame's end that leaves the replayed picture, inside one the
// snapshot puts back the lines the frame under way has drawn. Past its
// visible lines, the frame under way has drawn them all itself.
void Session::showOwnPicture() {
    if (!pictureAhead) return;
    pictureAhead = false;
    const int scanline = machine.ppu.scanline;
    const int drawn = !machine.midFrame ? 0 : scanline >= 0 && scanline < screenHeight ? scanline : screenHeight;
    if (drawn == screenHeight) return;
    if (timeline.history.size() >= 2 && !timeline.history.jump(0)) {
        PastReplay replay(timeline);
        Machine::Watch draw;
        draw.draw = true;
        Machine::Replayed replayed;
        if (replay.run({1, false, 0}, draw, replayed)) return;
    }
    if (ownPicture.size() == static_cast<size_t>(screenWidth * screenHeight))
        std::copy(ownPicture.begin() + drawn * screenWidth, ownPicture.end(),
                  machine.composite.getBuffer() + drawn * screenWidth);
    machine.composite.pictureReplaced();
}
