#include "machine/FramesAhead.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Whether frames may be kept at all: a watched or traced frame must really
// run, its instructions being seen.
bool FramesAhead::mayKeep(const Machine& m) const {
    return keepFrames && m.cart && !m.debugger.armed() && !m.observed() && !m.cpu.loggingEnabled;
}

// Cheats and what is plugged into the ports steer a frame but are settings,
// not state: a snapshot holds neither.
bool FramesAhead::standsAt(Machine& m, const Machine::Checkpoint& at) {
    if (m.midFrame || m.bus.cheatTable() != cheats || m.controller1.type != pads[0] || m.controller2.type != pads[1])
        return false;
    // A pressed or released button, the likeliest change, is seen without a snapshot.
    if (m.padButtons(1) != held[0] || m.padButtons(2) != held[1]) return false;
    m.takeCheckpoint(now);
    return now.state == at.state && std::memcmp(now.sound, at.sound, sizeof now.sound) == 0;
}

Machine::Frame FramesAhead::step(Machine& m, bool render, bool takeSound) {
    realSound = takeSound;
    realDrawn = render;
    if (keptCount == 0 || render || takeSound != keptSound || !mayKeep(m) || !standsAt(m, start)) {
        keptCount = 0;
        return m.stepFrame(render, takeSound);
    }
    m.debugger.beginRun(m.cpu.PC);  // as stepFrame tells it a run begins
    m.restoreCheckpoint(kept[0]);
    m.ppu.skipRendering = true;  // as stepFrame leaves it, undrawn
    // The frame taken is where the rest start; the old start becomes a spare.
    std::swap(start, kept[0]);
    start.skipRendering = true;
    std::rotate(kept.begin(), kept.begin() + 1, kept.begin() + static_cast<std::ptrdiff_t>(keptCount));
    --keptCount;
    ++framesTaken;
    return {m.composite.getBuffer(), takeSound ? m.apu.frontBuffer : nullptr};
}

void FramesAhead::keep(Machine& m) {
    if (kept.size() == keptCount) kept.emplace_back();
    m.takeCheckpoint(kept[keptCount++]);
}

void FramesAhead::show(Machine& m, int frames) {
    // Frames are kept when the pads held still over the last frame, which
    // says they will likely hold over the next: while they change from frame
    // to frame, no real frame could take a kept one, and keeping them would
    // only cost the snapshots and their sound.
    const uint8_t buttons[2] = {m.padButtons(1), m.padButtons(2)};
    const bool padsHeld = buttons[0] == shownWith[0] && buttons[1] == shownWith[1];
    shownWith[0] = buttons[0];
    shownWith[1] = buttons[1];
    if (!mayKeep(m) || realDrawn || !padsHeld) {
        // The plain way: every frame ahead run unheard and undone.
        keptCount = 0;
        m.takeCheckpoint(start);
        m.runUnseen(frames);
        m.restoreCheckpoint(start);
        return;
    }
    // The kept frames go on from here when the real frame was taken from
    // them and nothing changed since: then only the newest is run.
    const bool follows = keptCount > 0 && keptCount + 1 == static_cast<size_t>(frames) &&
                         realSound == keptSound && standsAt(m, start);
    if (follows) {
        m.restoreCheckpoint(kept[keptCount - 1]);
    } else {
        keptCount = 0;
        m.takeCheckpoint(start);
        keptSound = realSound;
        cheats = m.bus.cheatTable();
        pads[0] = m.controller1.type;
        pads[1] = m.controller2.type;
        held[0] = m.padButtons(1);
        held[1] = m.padButtons(2);
    }
    while (keptCount < static_cast<size_t>(frames)) {
        m.runFrameAhead(keptCount + 1 == static_cast<size_t>(frames), keptSound);
        keep(m);
    }
    m.restoreCheckpoint(start);
}
