#include "core/Core.h"

// Pad buttons in the order the rebinding prompts ask for them, with the slot
// of keyBindings each one fills (storage order puts Start before Select).
struct RebindStep {
    const char* name;
    int slot;
};
static constexpr RebindStep rebindOrder[8] = {
    {"A", 0}, {"B", 1}, {"SELECT", 3}, {"START", 2},
    {"UP", 4}, {"DOWN", 5}, {"LEFT", 6}, {"RIGHT", 7},
};

// Bit of the pad byte for each storage slot: the shift register sends
// A, B, Select, Start, Up, Down, Left, Right.
static constexpr uint8_t padBitOfSlot[8] = {0, 1, 3, 2, 4, 5, 6, 7};

static constexpr double hotkeyStep = 1.1;
static constexpr double fastForwardSpeed = 5.0;
static constexpr int randomizeKeyBytes = 100;
static constexpr int commandLineDelayMs = 16;
static constexpr int keyCaptureDelayMs = 100;

static const char* const helpLines[] = {
    "Keybinds:",
    "R - Reset",
    "ESC - Pause/Unpause",
    "B - Rebind Controller Keys",
    "F - Advance Single Frame (when paused)",
    "K - Toggle CPU killed state",
    "G - Randomize 100 Bytes in Memory",
    ". - FFW while held",
    "+|- - Change Emulation Speed",
    "[|] - Change Emulator Volume",
    "; - Command line mode",
};

void Core::handleWindowEvents() {
    lastEventPass = window.platform->ticks();
    SDL_Event event;
    while (window.platform->pollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                commandQuit();
            case SDL_KEYDOWN:
                // Holding a key repeats its key-down; the pad follows the
                // keyboard state instead, so repeats carry nothing.
                if (event.key.repeat == 0) handleKeyboardEvent(event.key);
                break;
            case SDL_TEXTINPUT:
                if (commandMode) {
                    commandInput += event.text.text;
                    updatePromptMessage(commandPrompt + commandInput + "_");
                }
                break;
            case SDL_CONTROLLERDEVICEADDED:
                gamepadConnected(event.cdevice.which);  // a device index
                break;
            case SDL_CONTROLLERDEVICEREMOVED:
                gamepadDisconnected(event.cdevice.which);  // an instance id
                break;
            case SDL_CONTROLLERBUTTONDOWN:
                gamepadButtonDown(event.cbutton);
                break;
            case SDL_DROPFILE:
                loadDroppedFile(event.drop.file);
                break;
            default:
                break;
        }
    }
    processHeldKeys();
    updateMessages();
    writePads();
}

void Core::handleKeyboardEvent(SDL_KeyboardEvent event) {
    const SDL_Keymod mod = SDL_GetModState();
    if (commandMode) {
        switch (event.keysym.sym) {
            case SDLK_RETURN:
                commandMode = false;
                SDL_StopTextInput();
                break;
            case SDLK_ESCAPE:
                commandMode = false;
                commandInput.clear();
                SDL_StopTextInput();
                break;
            case SDLK_BACKSPACE:
                if (!commandInput.empty()) commandInput.pop_back();
                break;
            case SDLK_v:
                if (mod & KMOD_CTRL) {
                    if (char* clip = SDL_GetClipboardText()) {
                        commandInput += clip;
                        SDL_free(clip);
                    }
                }
                break;
            default:
                break;
        }
        updatePromptMessage(commandPrompt + commandInput + "_");
        return;
    }

    switch (event.keysym.sym) {
        case SDLK_ESCAPE: commandTogglePause(); return;
        case SDLK_MINUS: commandSlowDown(hotkeyStep); return;
        case SDLK_EQUALS: commandSpeedUp(hotkeyStep); return;
        case SDLK_LEFTBRACKET: commandVolumeDown(hotkeyStep); return;
        case SDLK_RIGHTBRACKET: commandVolumeUp(hotkeyStep); return;
        case SDLK_PERIOD:
            // A second press while the first is still counted as held must
            // not save the fast-forward speed as the one to return to. The
            // hold starts on the key-down, so a press and release inside one
            // event pass still restores the speed.
            if (!fastForwardHeld) savedSpeed = speed;
            speed = fastForwardSpeed;
            fastForwardHeld = true;
            break;  // the period key can also be bound to a button
        case SDLK_SEMICOLON: parseCommand(getStrInput("> ")); return;
        case SDLK_b: rebindKeys(); return;
        case SDLK_f: commandFrameAdvance(); return;
        case SDLK_g: randomizeMemory(randomizeKeyBytes); return;
        case SDLK_h: showHelp(); return;
        case SDLK_k: commandToggleKill(); return;
        case SDLK_r:
            if (mod & KMOD_SHIFT) fullReset();
            else reset();
            return;
        case SDLK_F11: window.toggleFullscreen(); return;
        case SDLK_RETURN:
            if (mod & KMOD_ALT) {
                window.toggleFullscreen();
                return;
            }
            break;
        case SDLK_F5: commandSaveState(currentSlot); return;
        case SDLK_F6: commandStepSlot(-1); return;
        case SDLK_F7: commandLoadState(currentSlot); return;
        case SDLK_F8: commandStepSlot(+1); return;
        case SDLK_BACKSPACE:
            // Running, holding the key plays the game backwards (see
            // processHeldKeys); paused, each press is one frame back.
            if (paused && !frameAdvance) rewindFrames(1);
            return;
        default:
            break;
    }
    if (waitingForKey) {
        capturedScancode = event.keysym.scancode;
        waitingForKey = false;
    }
}

std::string Core::getStrInput(const std::string& prompt) {
    commandMode = true;
    commandInput.clear();
    addMessage(prompt, colorYellow, -1);
    commandPrompt = prompt;
    // While text input was on, the ';' that opened the line also produced a
    // text event, queued right behind its key-down and so ahead of anything
    // typed later: drop that one event only.
    const bool openerTyped = SDL_IsTextInputActive();
    SDL_StartTextInput();
    if (openerTyped) {
        SDL_PumpEvents();
        SDL_Event opener;
        SDL_PeepEvents(&opener, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    }
    while (commandMode) idlePass(commandLineDelayMs);
    dismissMessage();
    return commandInput;
}

void Core::rebindKeys() {
    paused = true;
    addMessage("Rebind mode", colorYellow, messageDuration);
    for (const RebindStep& step : rebindOrder) {
        const std::string name = step.name;
        addMessage("Press the key for " + name + " button", colorYellow, messageDuration);
        const int32_t scancode = getScancodeOfSingleKey();
        // A pad button binds for that pad only; the keyboard keeps its key.
        if (capturedPadPort != 0) {
            const uint8_t bit = static_cast<uint8_t>(1u << padBitOfSlot[step.slot]);
            window.gamepads.bind(capturedPadPort, capturedPadButton, bit);
        } else {
            keyBindings[step.slot] = scancode;
        }
        addMessage(name + " button rebound", colorGreen, messageDuration);
    }
    addMessage("Rebind complete", colorGreen, messageDuration);
    paused = false;
}

int32_t Core::getScancodeOfSingleKey() {
    waitingForKey = true;
    capturedScancode = -1;
    capturedPadPort = 0;
    capturedPadButton = -1;
    while (waitingForKey) idlePass(keyCaptureDelayMs);
    return capturedScancode;
}

void Core::processHeldKeys() {
    rewindHeld = SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_BACKSPACE];
    if (SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_PERIOD]) {
        fastForwardHeld = true;
    } else if (fastForwardHeld) {
        fastForwardHeld = false;
        speed = savedSpeed;
    }
}

uint8_t Core::getControllerButtonState() const {
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    uint8_t state = 0;
    for (int slot = 0; slot < 8; ++slot) {
        const int32_t scancode = keyBindings[slot];
        if (scancode >= 0 && scancode < count && keys[scancode]) state |= static_cast<uint8_t>(1u << padBitOfSlot[slot]);
    }
    return state;
}

// Dropping a file on the window is `loadrom` followed by the power button:
// the new game starts at once, and a refused file leaves the old one running.
void Core::loadDroppedFile(char* path) {
    if (!path) return;
    const std::string dropped = path;
    SDL_free(path);
    const Cart* before = cart.get();
    commandLoadROM(dropped);
    if (cart.get() != before) fullReset();
}

void Core::showHelp() {
    for (const char* line : helpLines) addMessage(line, colorYellow, messageDuration);
}
