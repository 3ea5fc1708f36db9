/*
 * Resolves the hotkey table's key names to SDL key codes on first use and matches pressed keys
 * against them. The codes keep the table's row order, so one index serves both arrays.
 */
#include "window/Keys.h"

#include <array>
#include <iterator>

namespace {

constexpr size_t hotkeyCount = std::size(hotkeys);

const std::array<SDL_Keycode, hotkeyCount>& keycodes() {
    static const std::array<SDL_Keycode, hotkeyCount> codes = [] {
        std::array<SDL_Keycode, hotkeyCount> resolved{};
        for (size_t i = 0; i < hotkeyCount; ++i) resolved[i] = SDL_GetKeyFromName(hotkeys[i].key);
        return resolved;
    }();
    return codes;
}

bool held(Modifier modifier, Uint16 mod) {
    switch (modifier) {
        case Modifier::None: return true;
        case Modifier::Shift: return (mod & KMOD_SHIFT) != 0;
        case Modifier::Alt: return (mod & KMOD_ALT) != 0;
    }
    return false;
}

}  // namespace

// The row's index comes from its address, so the argument must be an element of hotkeys, not a
// copy.
SDL_Keycode keycodeOf(const Hotkey& hotkey) { return keycodes()[static_cast<size_t>(&hotkey - hotkeys)]; }

const Hotkey* hotkeyFor(SDL_Keycode key, Uint16 mod) {
    const Hotkey* plain = nullptr;
    for (size_t i = 0; i < hotkeyCount; ++i) {
        if (keycodes()[i] != key || !held(hotkeys[i].modifier, mod)) continue;
        if (hotkeys[i].modifier != Modifier::None) return &hotkeys[i];
        // The search goes on, since a later row may match with its modifier; among plain rows the
        // first wins.
        if (!plain) plain = &hotkeys[i];
    }
    return plain;
}
