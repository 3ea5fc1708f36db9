#pragma once
#include <SDL.h>

#include <cstdint>

#include "session/Clock.h"

// Time and events as the window sees them: SDL's own by default. Tests put
// in a scripted platform to drive the frame loop, the pacing and the message
// expiry without waiting on a real clock.
class Platform : public Clock {
public:
    uint64_t ticks() override { return SDL_GetTicks64(); }  // milliseconds
    virtual uint64_t counter() { return SDL_GetPerformanceCounter(); }
    virtual uint64_t frequency() { return SDL_GetPerformanceFrequency(); }
    virtual void delay(uint32_t milliseconds) { SDL_Delay(milliseconds); }
    virtual int pollEvent(SDL_Event* event) { return SDL_PollEvent(event); }
    // The wait of a pass while the machine stands still. A platform with
    // input of its own (the debug adapter's requests) ends it as soon as
    // some arrives, and returns true, so that it is handled at once.
    virtual bool idle(uint32_t milliseconds) {
        delay(milliseconds);
        return false;
    }

    static Platform& sdl() {
        static Platform platform;
        return platform;
    }
};
