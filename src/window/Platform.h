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

    static Platform& sdl() {
        static Platform platform;
        return platform;
    }
};
