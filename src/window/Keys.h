#pragma once
#include <SDL.h>

#include "session/Hotkeys.h"

// The hotkey a key-down event runs, from the session's table: rows that ask
// for a modifier match only with it held and win over the plain key; null
// for a key that is no hotkey.
const Hotkey* hotkeyFor(SDL_Keycode key, Uint16 mod);

// SDL's key code for each row's key name, looked up once.
SDL_Keycode keycodeOf(const Hotkey& hotkey);
