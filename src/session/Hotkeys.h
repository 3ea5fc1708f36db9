#pragma once
// The emulator's hotkeys: one row per key, from which the window's key
// dispatch, the H list, `quilmox --help`, the README's key table and the
// manual page are all made. Keys are named as SDL names them, so the table
// needs no SDL; the window looks each name up once.
#include <string>
#include <vector>

enum class Action {
    TogglePause,
    SlowDown,
    SpeedUp,
    VolumeDown,
    VolumeUp,
    FastForward,  // held; the release is seen in the keyboard state
    OpenConsole,
    Rebind,
    FrameAdvance,
    Randomize,
    ShowHelp,
    ToggleKill,
    Reset,
    FullReset,
    ToggleFullscreen,
    SaveState,
    PreviousSlot,
    LoadState,
    NextSlot,
    StepBack,  // paused: one frame back; held while running, the game runs backwards
    ToggleRunAhead,
    CycleView,         // the view window: off, the four views in turn, off
    CycleViewPalette,  // the pattern view's palette, while it is open
    GotoFound,         // to what the last search of the past found, as the console's goto
};

enum class Modifier { None, Shift, Alt };

struct Hotkey {
    const char* key;       // SDL's name of the key
    Modifier modifier;     // None: whatever modifiers are held
    Action action;
    bool alsoCaptured;     // a rebinding prompt waiting for a key takes it as well
    const char* label;     // the key as the documentation writes it
    const char* does;      // what it does, as the documentation says it
    const char* helpLine;  // its line in the H list; null: none (the line above names it)
    // Its line's text is the original one, which says less than the key does:
    // the H list adds "label - does" after the rows' lines.
    bool helpSaysLess = false;
};

// In the order of the H list. Its first eleven lines are the original list,
// word for word (it calls the faster key "+", which is "=" unshifted).
inline constexpr Hotkey hotkeys[] = {
    {"R", Modifier::None, Action::Reset, false, "R", "reset", "R - Reset"},
    {"Escape", Modifier::None, Action::TogglePause, false, "Escape", "pause / resume", "ESC - Pause/Unpause"},
    {"B", Modifier::None, Action::Rebind, false, "B", "rebind the eight pad keys", "B - Rebind Controller Keys"},
    {"F", Modifier::None, Action::FrameAdvance, false, "F", "advance one frame (pauses)",
     "F - Advance Single Frame (when paused)", true},
    {"K", Modifier::None, Action::ToggleKill, false, "K", "kill / revive the CPU", "K - Toggle CPU killed state"},
    {"G", Modifier::None, Action::Randomize, false, "G", "write 100 random bytes into memory",
     "G - Randomize 100 Bytes in Memory"},
    {".", Modifier::None, Action::FastForward, true, ". (held)", "fast-forward at 5x", ". - FFW while held"},
    {"=", Modifier::None, Action::SpeedUp, false, "=", "faster (x1.1 steps, up to 50x)",
     "+|- - Change Emulation Speed"},
    {"-", Modifier::None, Action::SlowDown, false, "-", "slower (x1.1 steps, down to 0.1x)", nullptr},
    {"[", Modifier::None, Action::VolumeDown, false, "[", "volume down", "[|] - Change Emulator Volume"},
    {"]", Modifier::None, Action::VolumeUp, false, "]", "volume up", nullptr},
    {";", Modifier::None, Action::OpenConsole, false, ";",
     "open the command console (Return runs the line, Escape cancels)", "; - Command line mode"},
    {"R", Modifier::Shift, Action::FullReset, false, "Shift+R", "full power cycle and reset",
     "Shift+R - Power cycle and reset"},
    {"F5", Modifier::None, Action::SaveState, false, "F5", "save the state to the current slot",
     "F5|F7 - Save/Load state (current slot)"},
    {"F7", Modifier::None, Action::LoadState, false, "F7", "load the state from the current slot", nullptr},
    {"F6", Modifier::None, Action::PreviousSlot, false, "F6", "select the previous slot (0 to 9, wrapping)",
     "F6|F8 - Previous/Next save slot"},
    {"F8", Modifier::None, Action::NextSlot, false, "F8", "select the next slot", nullptr},
    {"Backspace", Modifier::None, Action::StepBack, false, "Backspace",
     "held: the game runs backwards; paused: one frame back", "Backspace - Rewind (held) / 1 frame back"},
    {"F9", Modifier::None, Action::ToggleRunAhead, false, "F9",
     "run-ahead off / back on at its last number of frames (1 at first)", "F9 - Toggle run-ahead"},
    {"F10", Modifier::None, Action::CycleView, false, "F10",
     "cycle the view window: nametables, patterns, palettes, sprites, closed", "F10|P - Cycle views / pattern palette"},
    {"P", Modifier::None, Action::CycleViewPalette, false, "P",
     "the next palette in the pattern view (0-3 background, 4-7 sprites)", nullptr},
    {"F11", Modifier::None, Action::ToggleFullscreen, false, "F11",
     "fullscreen at the desktop's resolution / back to the window", "F11|Alt+Return - Toggle fullscreen"},
    {"Return", Modifier::Alt, Action::ToggleFullscreen, false, "Alt+Return", "the same as F11", nullptr},
    {"F12", Modifier::None, Action::GotoFound, false, "F12",
     "go to what the last whowrote, when or click on a view found, paused (as the console's goto)",
     "F12 - Go to what the last search found"},
    {"H", Modifier::None, Action::ShowHelp, false, "H", "show the key list", "H - Show this list"},
};

// The pad's default keys (B rebinds them), as SDL names them, in the H list
// after the hotkeys: the keys a player needs first.
struct PadKey {
    const char* key;     // SDL's name of the key; the arrows are four
    const char* button;  // the pad button, as the documentation writes it
};
inline constexpr PadKey padKeys[] = {
    {"S", "A"}, {"A", "B"}, {"Q", "Select"}, {"W", "Start"}, {"Arrows", "D-pad"},
};

// The H list: a heading, each row's line, the fuller lines of rows whose
// original text says less, then the pad's keys.
std::vector<std::string> hotkeyHelpLines();
