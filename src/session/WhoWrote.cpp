// whowrote ADDR: the search of the rewind history for the last write to an
// address of the CPU's, and goto, which lands there.
#include <optional>
#include <string>
#include <vector>

#include "cpu/Disassembler.h"
#include "session/Session.h"
#include "session/Text.h"
#include "session/Timeline.h"

// The frames of the timeline are replayed newest first, counting the writes
// to the address; the first frame with any is replayed once more
// instruction by instruction to find the instruction that made its last
// one. Frames that wrote nothing take the plain loop, the cost of a frame
// without its picture. The frame under way is replayed up to where the
// machine stands, with what it has taken so far.
void Session::commandWhoWrote(uint16_t address) {
    foundWrite = FoundWrite{};
    foundPoint = FoundPoint{};
    if (timeline.history.capacity() == 0) {
        messages.add("Rewind is off: no history to search", colorRed, messageDuration);
        return;
    }
    // The serial number of the snapshot `back` frames before the newest.
    auto serialOf = [this](size_t back) { return timeline.framesRecorded - 1 - back; };
    const bool partial = machine.midFrame;
    // Back to the oldest snapshot, or to a state loaded: no frame led there.
    const std::vector<PastFrame> past = timeline.pastFrames();
    const long searched = static_cast<long>(past.size());

    Debugger::Probe last;
    long framesAgo = 0;
    {
        // Everything the replays change that the user could notice is put
        // back; they draw nothing, so the picture stays.
        PastReplay replay(timeline);
        Machine::Watch count;
        count.probe = true;
        count.probeAddress = address;
        for (const PastFrame& frame : past) {
            Machine::Replayed replayed;
            if (!replay.run(frame, count, replayed)) break;
            if (replayed.probe.writes == 0) continue;
            last = replayed.probe;
            if (!frame.partial) {  // the plain loop keeps no pc: again, to the last write
                Machine::Watch trace = count;
                trace.stopAtWrite = replayed.probe.writes;
                if (!replay.run(frame, trace, replayed)) break;
                last = replayed.probe;
            }
            foundWrite = FoundWrite{true, timeline.historyRewrites, serialOf(frame.start), address, last.writes};
            framesAgo = static_cast<long>(frame.start) - (partial ? 0 : 1);
            break;
        }
    }

    if (!foundWrite.found) {
        messages.add("No write to 0x" + hex4(address) + " in the last " + framesText(searched), colorYellow,
                     messageDuration);
        return;
    }
    const Disassembler disassembler = program.disassembler();
    const std::string when = framesAgo == 0 ? " in this frame" : ", " + framesText(framesAgo) + " ago";
    const std::optional<std::string> line = program.sourceLineAt(last.pc);
    const std::string source = line ? program.where(last.pc) + " (" + *line + ")" : std::string();
    messages.add("0x" + hex4(address) + " written by " + disassembler.instruction(last.pc) + " at 0x" + hex4(last.pc) +
                   source + when + " (value 0x" + hex2(last.value) + ")",
               colorYellow, messageDuration);
}

// Like a rewind: the frame before is run for its picture (the lines below
// the stop are still that frame's), then the write's frame from its stored
// start up to the write. The frames after it are dropped from the history.
// Frames recorded since the search only move the write further back; going
// back or another image rewrites the past it was found in.
void Session::commandGoto() {
    if (gotoFoundPoint()) return;  // what whowrote ppu:/oam:/board: or when found
    if (!foundWrite.found) {
        messages.add("No write to go to: use whowrote first", colorRed, messageDuration);
        return;
    }
    const uint64_t oldest = timeline.framesRecorded - timeline.history.size();
    if (foundWrite.rewrites != timeline.historyRewrites || foundWrite.startSerial < oldest) {
        foundWrite = FoundWrite{};
        messages.add("The history changed since whowrote: use it again", colorRed, messageDuration);
        return;
    }
    const FoundWrite target = foundWrite;
    foundWrite = FoundWrite{};
    Machine::Watch toWrite;
    toWrite.probe = true;
    toWrite.probeAddress = target.address;
    toWrite.stopAtWrite = target.nth;
    // A write on the frame's last instruction leaves the machine at its end.
    if (!timeline.landIn(static_cast<size_t>(timeline.framesRecorded - 1 - target.startSerial), toWrite)) {
        messages.add("The write's frame could not be loaded", colorRed, messageDuration);
        return;
    }
    const Debugger::Probe write = machine.debugger.probe();
    settings.paused = true;

    const Disassembler disassembler = program.disassembler();
    messages.add("Back after the write to 0x" + hex4(target.address) + " by " + disassembler.instruction(write.pc) +
                   " at 0x" + hex4(write.pc),
               colorGreen, messageDuration);
    debugging.showPosition();
}
