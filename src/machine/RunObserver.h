#pragma once
#include <cstdint>

#include "bus/AccessWatcher.h"

// Someone who watches a run without steering it (the misuse detectors, the
// profiler). While one is attached (Machine::observe) the machine runs
// instruction by instruction, as it does for the debugger, and the bus tells
// it of every read and write; it is asked nothing and can stop nothing, so
// the run is the one it would have been. Runs nobody sees (run-ahead,
// replays of the history, whowrote's searches) are not shown to it.
class RunObserver : public AccessWatcher {
public:
    // Before each step: an instruction, or an IRQ's entry (a step too). The
    // accesses that follow are its own, and so is an NMI entered at its end.
    virtual void beforeInstruction(uint16_t pc) = 0;
    // After it, with PC where the machine now stands.
    virtual void afterInstruction(uint16_t pc) = 0;
    // The PPU finished a frame during the step just reported.
    virtual void frameEnded() {}

protected:
    ~RunObserver() = default;
};
