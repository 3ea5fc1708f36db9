// The console's side of the hardware-misuse detectors.
#include <string>

#include "session/Debugging.h"

// Switches the hardware-misuse detectors for the console and for an editor's exception stops, and
// lists what they found. commandDetect and stopOnFindings work on the same `detectors` object, and
// both give it placeOf to put a program counter into words: the instruction, its routine and its
// source line, which is empty where none is known. Findings come back through two callbacks:
// onFinding says one as a message, while onOccurrence keeps its text in exceptionFound and asks
// the debugger to stop, after which reportStop shows that text.
Detectors::Place Debugging::placeOf(uint16_t pc) const {
    return {program.disassembler().instruction(pc), program.routineName(pc), program.sourceLineAt(pc).value_or("")};
}

void Debugging::commandDetect(const std::string& names, bool on) {
    std::vector<Detectors::Kind> kinds;
    std::string unknown;
    // The whole list is parsed before any detector is switched, so one unknown name leaves them
    // all as they were.
    if (!Detectors::parseList(names, kinds, unknown)) {
        messages.add("Unknown detector: " + unknown + " (detect lists them)", colorRed, messageDuration);
        return;
    }
    detectors.describe = [this](uint16_t pc) { return placeOf(pc); };
    if (!detectors.onFinding)
        detectors.onFinding = [this](const Detectors::Finding& f) {
            messages.add(Detectors::describeFinding(f), colorRed, messageDuration);
        };
    // Its frames are counted from the frame under way.
    if (!detectors.anyEnabled()) detectors.frame = timeline.framesRecorded + 1;
    // Before the first frame every byte of RAM is still unwritten; later,
    // what was written before uninit was turned on cannot be known.
    for (Detectors::Kind k : kinds) detectors.enable(k, on, timeline.framesRecorded == 0);
    std::string list;
    for (Detectors::Kind k : kinds)
        list += (list.empty() ? "" : ", ") + std::string(Detectors::descriptions()[k].name);
    messages.add("Detectors " + std::string(on ? "on: " : "off: ") + list, colorYellow, messageDuration);
}

void Debugging::stopOnFindings(const std::vector<Detectors::Kind>& kinds) {
    std::array<bool, Detectors::kindCount> wanted{};
    for (Detectors::Kind k : kinds) wanted[k] = true;
    detectors.describe = [this](uint16_t pc) { return placeOf(pc); };
    if (!detectors.anyEnabled()) detectors.frame = timeline.framesRecorded + 1;
    for (int k = 0; k < Detectors::kindCount; ++k) {
        const auto kind = static_cast<Detectors::Kind>(k);
        // Only a detector that was off is marked in onForStops. One the console had already turned
        // on is not marked, so it stays on when the editor stops naming it.
        if (wanted[k] && !detectors.enabled(kind)) {
            detectors.enable(kind, true, timeline.framesRecorded == 0);
            onForStops[k] = true;
        }
        if (!wanted[k] && onForStops[k]) {
            detectors.enable(kind, false);
            onForStops[k] = false;
        }
    }
    stopsOnFinding = wanted;
    // stopsOnFinding is looked up at each occurrence, so a detector that is on for the console
    // alone does not stop the run.
    detectors.onOccurrence = [this](const Detectors::Finding& f) {
        if (!stopsOnFinding[f.kind]) return;
        exceptionFound = Detectors::describeFinding(f);
        machine.debugger.stopAfterInstruction();
    };
}

void Debugging::commandListDetectors() {
    for (int k = 0; k < Detectors::kindCount; ++k) {
        const Detectors::Description& d = Detectors::descriptions()[static_cast<size_t>(k)];
        messages.add(std::string(d.name) + (detectors.enabled(static_cast<Detectors::Kind>(k)) ? " (on): " : " (off): ") +
                       d.catches,
                   colorYellow, messageDuration);
    }
}

void Debugging::commandFindings() {
    const std::vector<Detectors::Finding>& found = detectors.findings();
    if (found.empty()) {
        messages.add("No findings", colorYellow, messageDuration);
        return;
    }
    for (const Detectors::Finding& f : found) {
        std::string text = Detectors::describeFinding(f);
        // A finding that occurred three times is one line ending in " (3 times)"; a single
        // occurrence gets no count.
        if (f.count > 1) text += " (" + std::to_string(f.count) + " times)";
        messages.add(text, colorYellow, messageDuration);
    }
}
