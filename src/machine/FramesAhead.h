#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "machine/Machine.h"

// Run-ahead's frames, each emulated once. After a real frame, run-ahead
// runs the next N frames with the pads as they are, shows the last one's
// picture and goes back. The next real frame, when nothing changed in
// between, is the first of those frames over again, and the frames ahead
// of it the same ones but for the newest. So the frames run ahead are kept
// (each as a checkpoint at its end, with its sound), a real frame that
// starts where the first of them started is taken from it instead of being
// run, and running ahead afterwards runs only the one frame not yet kept.
// That a real frame starts where a kept one did is checked on the whole
// snapshot, not on a list of what could have changed it: the same state,
// the same cheats and the same pads plugged in give the same frame.
class FramesAhead {
public:
    // Whether frames run ahead are kept for the real frames that follow. A
    // setting: off, every frame ahead is run unheard and undone, and the
    // real frame run anew; what the machine does and shows is the same.
    bool keepFrames = true;

    // The real frame: taken from the first frame kept, when it starts where
    // that one did and would be run as that one was (no picture, the same
    // taking of sound, nothing watching or tracing it); else run by
    // Machine::stepFrame(render, takeSound).
    Machine::Frame step(Machine& m, bool render, bool takeSound);

    // At a frame's end: the `frames` frames ahead of it, the last one drawn,
    // and the machine put back, with the picture left as the last one drew
    // it. The frames kept take their sound as the last real frame did.
    void show(Machine& m, int frames);

    // How many real frames were taken from kept ones (for the tests).
    uint64_t framesTaken = 0;

private:
    // Whether the machine stands where `at` was taken, the sound buffers and
    // what outside the snapshot steers a frame included. Saves the machine
    // into `now`.
    bool standsAt(Machine& m, const Machine::Checkpoint& at);
    bool mayKeep(const Machine& m) const;
    void keep(Machine& m);

    Machine::Checkpoint start;            // where the first kept frame starts
    std::vector<Machine::Checkpoint> kept;  // the end of each frame ahead of start, in order
    size_t keptCount = 0;                 // kept[0..keptCount) hold frames; the rest are spare buffers
    bool keptSound = false;               // whether the kept frames took their sound
    bool realSound = false;               // whether the last real frame took its sound
    bool realDrawn = false;               // whether it was drawn (then none is kept)
    uint8_t shownWith[2] = {};            // the buttons held when the last frames ahead ran
    std::unordered_map<uint16_t, uint8_t> cheats;  // the cheats they ran with
    ControllerType pads[2] = {None, None};         // and what was plugged in
    uint8_t held[2] = {};                          // and the buttons held (also in the snapshot)
    Machine::Checkpoint now;              // scratch: the machine as it is
};
