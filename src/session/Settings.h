#pragma once
// What the user sets for the run as it plays: the speed, the volume, the
// pause and the frame advance, the keys held (fast-forward, rewind) and the
// run-ahead. The setting commands that touch nothing else are here; each
// says the new value through the messages.
#include "session/Messages.h"

class Settings {
public:
    explicit Settings(Messages& messages) : messages(messages) {}

    double speed = 1.0;
    double savedSpeed = 1.0;  // what fast-forward goes back to
    bool paused = false;
    bool frameAdvance = false;  // one frame is due, then the pause again
    double volume = 0.5;
    bool fastForwardHeld = false;
    bool rewindHeld = false;  // the game runs backwards, a frame each pass

    // Run-ahead: the frames shown ahead of the real one (0: off), and what
    // the hotkey turns back on.
    static constexpr int maxRunAhead = 4;
    int runAhead = 0;
    int lastRunAhead = 1;

    void advanceFrame();
    void speedUp(double factor);
    void slowDown(double factor);
    void setSpeed(double value);
    void volumeUp(double factor);
    void volumeDown(double factor);
    void setVolume(double value);
    void fastForwardPressed();
    void fastForwardKey(bool down);  // the key's state at the end of an event pass

private:
    Messages& messages;
};
