#pragma once
// The events a keyboard would send, for the front end's tests. The dummy
// video driver never reports keys, so the tests play the backend's part.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>

// A key-down with the modifiers held when it went down. A quick chord has
// often let go of them by the time the event is handled, so the live
// modifier state (SDL_GetModState) is left as it is.
inline SDL_Event keyDown(SDL_Scancode scancode, Uint8 repeat = 0, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    e.key.keysym.mod = mod;
    return e;
}

inline SDL_Event keyUp(SDL_Scancode scancode) {
    SDL_Event e = keyDown(scancode);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    return e;
}

inline SDL_Event textInput(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
}

inline void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
inline void press(SDL_Scancode scancode, int times = 1, Uint16 mod = KMOD_NONE) {
    for (int i = 0; i < times; ++i) push(keyDown(scancode, 0, mod));
}

// SDL's keyboard state only changes when a backend writes it: the tests mark
// keys in the state array SDL hands out; pushed events alone never touch it.
inline void hold(SDL_Scancode scancode, bool down) {
    const_cast<Uint8*>(SDL_GetKeyboardState(nullptr))[scancode] = down ? 1 : 0;
}

// Lets go of every key and modifier, between tests.
inline void releaseAllKeys() {
    int count = 0;
    Uint8* keys = const_cast<Uint8*>(SDL_GetKeyboardState(&count));
    std::memset(keys, 0, static_cast<size_t>(count));
    SDL_SetModState(KMOD_NONE);
}
