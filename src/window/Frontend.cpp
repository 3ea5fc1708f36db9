#include "window/Frontend.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "window/Keys.h"

namespace {

// Pad buttons in the order the rebinding prompts ask for them, with the slot
// of keyBindings each one fills (storage order puts Start before Select).
struct RebindStep {
    const char* name;
    int slot;
};
constexpr RebindStep rebindOrder[8] = {
    {"A", 0}, {"B", 1}, {"SELECT", 3}, {"START", 2},
    {"UP", 4}, {"DOWN", 5}, {"LEFT", 6}, {"RIGHT", 7},
};

// Bit of the pad byte for each storage slot: the shift register sends
// A, B, Select, Start, Up, Down, Left, Right.
constexpr uint8_t padBitOfSlot[8] = {0, 1, 3, 2, 4, 5, 6, 7};

constexpr int commandLineDelayMs = 16;
constexpr int keyCaptureDelayMs = 100;
// At high speeds rendered frames are rare; events are still handled this
// often, so keys, the window's close button and SIGTERM act at once.
constexpr uint64_t longestEventGapMs = 50;
// Below this the next frame runs at once instead of at its time: a sound
// device whose clock is a little fast against the platform's (SDL's disk
// driver is, by a percent) would otherwise drain the queue a frame at a time
// until it runs dry. Two of the device's 1024-sample reads.
constexpr uint32_t shortestAudioQueue = 2048;
// The most a quit waits for the fade to silence to be played.
constexpr int quitFadeWaitMs = 200;

// Behind each character cell of a message; dark enough that red on a white
// title stays readable.
constexpr uint32_t cellBackground = 0xD0000000;
// Behind the open console's panel, which covers the picture.
constexpr uint32_t panelBackground = 0xE0000000;
// PageUp and PageDown scroll the panel by a page less a line of context, the
// wheel by three lines a notch.
constexpr int pageLines = overlay::panelRows - 2;
constexpr int wheelLines = 3;

}  // namespace

Frontend::Frontend() { usePlatform(window.platform); }

void Frontend::usePlatform(Platform* platform) {
    window.platform = platform;
    session.messages.clock = platform;
    window.restartPacing();
}

// ---- the frame loop

void Frontend::run() {
    session.start();
    for (;;) runPass();
}

void Frontend::runPass() {
    // The idle passes paced themselves at 60 per second whatever the speed:
    // the deadline they leave is not one this speed would have reached, and
    // catching up with it would run a burst of frames.
    if (stoodStill && session.runsFrame()) {
        window.restartPacing();
        stoodStill = false;
    }
    const Session::Pass pass = session.runPass();
    if (pass.kind != Session::PassKind::Frame || session.audioCount == 0) stopSound();
    if (pass.kind == Session::PassKind::Idle) {
        idlePass(100);
        return;
    }
    if (pass.kind == Session::PassKind::Rewound) {
        idlePass(0);
        return;
    }
    if (pass.frame.rendered) {
        window.drawBuffer(session.machine.composite.getBuffer());
        renderMessages();
        if (viewShown()) showView();
    }
    if (session.audioCount > 0 && window.audioDevice != 0) {
        const bool volumeMoved = session.settings.volume != soundVolume;
        soundVolume = session.settings.volume;
        queueSound(sound.play(session.audioOut, session.audioCount, window.getQueuedAudioSize(), volumeMoved));
        if (session.settings.speed == 1.0) {
            while (window.getQueuedAudioSize() > sound.queueLimit() && !session.settings.paused) window.platform->delay(1);
            if (window.getQueuedAudioSize() < shortestAudioQueue) window.skipNextWait();
        }
    }
    // A frame cut short by a stop has no rest of the frame to wait out: the
    // game stands still, and the stop is told at once.
    if (session.settings.paused && session.machine.debugger.stopped()) window.skipNextWait();
    window.updateSurface(pass.pacing, pass.frame.rendered);
    if (session.renderNextFrame || window.platform->ticks() - lastEventPass >= longestEventGapMs) handleWindowEvents();
}

// Events come before the drawing: a console line or a key capture opened by
// one of them presents frames of its own and leaves the renderer cleared, so
// drawing first would present a black window when it closes.
void Frontend::idlePass(int delayMs) {
    stopSound();
    // Woken for input, the pass answers it and does not wait out the rest
    // of the 60th of a second either: the next request may already be on its way.
    if (window.platform->idle(static_cast<uint32_t>(delayMs))) window.skipNextWait();
    handleWindowEvents();
    window.drawBuffer(session.machine.composite.getBuffer());
    renderMessages();
    if (viewShown()) showView();
    window.updateSurface(1.0, true);
    stoodStill = true;
}

void Frontend::renderMessages() {
    if (!window.renderer) return;
    if (session.console.active) {
        auto prompt = std::find_if(session.messages.list.begin(), session.messages.list.end(),
                                   [](const Message& m) { return m.duration == -1; });
        if (prompt == session.messages.list.end()) return;
        window.fillRect(0, 0, overlay::pictureWidth, overlay::pictureHeight, panelBackground);
        for (const overlay::Line& line : overlay::panelLines(session.messages.scrollback, prompt->text, prompt->color))
            window.drawText(line.x, line.y, line.text, line.color, 0);
        return;
    }
    for (const overlay::Line& line : overlay::messageLines(session.messages.list))
        window.drawText(line.x, line.y, line.text, line.color, cellBackground);
}

void Frontend::queueSound(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) window.queueAudio(bytes.data(), static_cast<int>(bytes.size()));
}

void Frontend::stopSound() { queueSound(sound.stop()); }

void Frontend::commandQuit() {
    // What is queued plays out down to silence before the device closes,
    // instead of being cut off wherever it stands.
    stopSound();
    for (int waited = 0; waited < quitFadeWaitMs && window.getQueuedAudioSize() > 0; ++waited)
        window.platform->delay(1);
    window.closeAudio();
    window.closeWindow();
    if (onQuit) onQuit();
    std::exit(0);
}

// ---- events

void Frontend::handleWindowEvents() {
    lastEventPass = window.platform->ticks();
    SDL_Event event;
    while (window.platform->pollEvent(&event)) {
        if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) keyMods = event.key.keysym.mod;
        if (viewWindowEvent(event)) continue;
        switch (event.type) {
            case SDL_QUIT:
                commandQuit();
            case SDL_WINDOWEVENT:
                // SDL sends SDL_QUIT when the last window closes: while the
                // view window is open, closing the game's sends only this.
                if (event.window.event == SDL_WINDOWEVENT_CLOSE && window.sdlWindow &&
                    event.window.windowID == SDL_GetWindowID(window.sdlWindow))
                    commandQuit();
                break;
            case SDL_KEYDOWN:
                // Holding a key repeats its key-down; the pad follows the
                // keyboard state instead, so repeats carry nothing.
                if (event.key.repeat == 0) handleKeyboardEvent(event.key);
                break;
            case SDL_TEXTINPUT:
                if (session.console.active) session.console.type(event.text.text);
                break;
            case SDL_MOUSEWHEEL:
                if (session.console.active) session.messages.scrollback.scroll(wheelLines * event.wheel.y);
                break;
            case SDL_MOUSEBUTTONDOWN:
                // Ctrl+click asks what drew the pixel under the mouse. With a
                // logical size set, SDL gives the position in picture pixels,
                // outside the picture over the bars around it.
                if (event.button.button == SDL_BUTTON_LEFT && (keyMods & KMOD_CTRL) &&
                    event.button.x >= 0 && event.button.x < screenWidth && event.button.y >= 0 &&
                    event.button.y < screenHeight)
                    session.commandPixel(std::to_string(event.button.x), std::to_string(event.button.y));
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
    session.messages.update();
    writePads();
    // A key, a line or the close button opened, switched or closed the view:
    // at once, not at the next shown frame, which at high speeds is far off.
    if (session.openView != window.viewWindow.view) showView();
    if (onEvents) onEvents();
}

void Frontend::handleKeyboardEvent(const SDL_KeyboardEvent& event) {
    // The modifiers held when the key went down: by the time a quick chord
    // such as Alt+Return is handled, Alt may be up again.
    const Uint16 mod = event.keysym.mod;
    if (session.console.active) {
        switch (event.keysym.sym) {
            case SDLK_RETURN:
            case SDLK_ESCAPE:
                SDL_StopTextInput();
                session.console.close(event.keysym.sym == SDLK_RETURN);
                return;
            case SDLK_BACKSPACE:
                session.console.erase();
                return;
            case SDLK_PAGEUP:
                session.messages.scrollback.scroll(pageLines);
                return;
            case SDLK_PAGEDOWN:
                session.messages.scrollback.scroll(-pageLines);
                return;
            case SDLK_v:
                if (mod & KMOD_CTRL) {
                    if (char* clip = SDL_GetClipboardText()) {
                        session.console.type(clip);
                        SDL_free(clip);
                        return;
                    }
                }
                break;
            default:
                break;
        }
        session.console.refresh();
        return;
    }

    const Hotkey* hotkey = hotkeyFor(event.keysym.sym, mod);
    if (hotkey) act(hotkey->action);
    if (hotkey && !hotkey->alsoCaptured) return;
    if (waitingForKey) {
        capturedScancode = event.keysym.scancode;
        waitingForKey = false;
    }
}

void Frontend::act(Action action) {
    switch (action) {
        case Action::OpenConsole: runCommand(getStrInput("> ")); return;
        case Action::Rebind: rebindKeys(); return;
        case Action::ToggleFullscreen:
            // The display can take a while to change mode: a stop like any other.
            stopSound();
            window.toggleFullscreen();
            return;
        default: session.perform(action); return;
    }
}

void Frontend::runCommand(const std::string& line) {
    session.parseCommand(line);
    if (session.quitRequested) commandQuit();
}

std::string Frontend::getStrInput(const std::string& prompt) {
    session.console.open(prompt);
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
    while (session.console.active) idlePass(commandLineDelayMs);
    session.messages.dismiss();
    return session.console.input;
}

void Frontend::rebindKeys() {
    session.settings.paused = true;
    session.messages.add("Rebind mode", colorYellow, messageDuration);
    for (const RebindStep& step : rebindOrder) {
        const std::string name = step.name;
        session.messages.add("Press the key for " + name + " button", colorYellow, messageDuration);
        const int32_t scancode = getScancodeOfSingleKey();
        // A pad button binds for that pad only; the keyboard keeps its key.
        if (capturedPadPort != 0) {
            const uint8_t bit = static_cast<uint8_t>(1u << padBitOfSlot[step.slot]);
            window.gamepads.bind(capturedPadPort, capturedPadButton, bit);
        } else {
            keyBindings[step.slot] = scancode;
        }
        session.messages.add(name + " button rebound", colorGreen, messageDuration);
    }
    session.messages.add("Rebind complete", colorGreen, messageDuration);
    session.settings.paused = false;
}

int32_t Frontend::getScancodeOfSingleKey() {
    waitingForKey = true;
    capturedScancode = -1;
    capturedPadPort = 0;
    capturedPadButton = -1;
    while (waitingForKey) idlePass(keyCaptureDelayMs);
    return capturedScancode;
}

void Frontend::processHeldKeys() {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    session.settings.rewindHeld = keys[SDL_SCANCODE_BACKSPACE];
    session.settings.fastForwardKey(keys[SDL_SCANCODE_PERIOD]);
}

uint8_t Frontend::getControllerButtonState() const {
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    uint8_t state = 0;
    for (int slot = 0; slot < 8; ++slot) {
        const int32_t scancode = keyBindings[slot];
        if (scancode >= 0 && scancode < count && keys[scancode])
            state |= static_cast<uint8_t>(1u << padBitOfSlot[slot]);
    }
    return state;
}

// ---- gamepads and dropped files

void Frontend::gamepadConnected(int deviceIndex) {
    const int port = window.gamepads.open(deviceIndex);
    if (port == 0) return;
    // Port 2 stays empty until a second player turns up: games that look
    // for a pad there see none.
    Controller& controller2 = session.machine.controller2;
    if (port == 2 && controller2.type != Standard) controller2.plug(Standard);
    session.messages.add("Gamepad connected: " + window.gamepads.pad(port).name + " (port " + std::to_string(port) + ")",
                         colorGreen, messageDuration);
}

void Frontend::gamepadDisconnected(SDL_JoystickID id) {
    const int port = window.gamepads.portOf(id);
    if (port == 0) return;
    const std::string name = window.gamepads.pad(port).name;
    window.gamepads.close(port);
    // The freed port's buttons are released by the next writePads.
    session.messages.add("Gamepad disconnected: " + name, colorYellow, messageDuration);
}

// A pad button answers a rebinding prompt as a key would.
void Frontend::gamepadButtonDown(const SDL_ControllerButtonEvent& event) {
    if (!waitingForKey) return;
    const int port = window.gamepads.portOf(event.which);
    if (port == 0) return;
    capturedPadPort = port;
    capturedPadButton = event.button;
    waitingForKey = false;
}

void Frontend::writePads() {
    session.setPads(static_cast<uint8_t>(getControllerButtonState() | window.gamepads.buttons(1)),
                    window.gamepads.buttons(2));
}

// Dropping a file on the window is `loadrom` followed by the power button:
// the new game starts at once, and a refused file leaves the old one running.
void Frontend::loadDroppedFile(char* path) {
    if (!path) return;
    stopSound();  // reading the file is a stop, and the old game's sound ends there
    const std::string dropped = path;
    SDL_free(path);
    std::error_code error;
    if (std::filesystem::is_directory(dropped, error)) {
        session.messages.add("A folder, not a ROM: " + dropped, colorRed, messageDuration);
        return;
    }
    const Cart* before = session.machine.cart.get();
    session.commandLoadROM(dropped);
    if (session.machine.cart.get() != before) session.machine.fullReset();
}

// ---- the view window

void Frontend::showView() {
    ViewWindow& views = window.viewWindow;
    const View view = session.openView;
    if (view == View::None) {
        views.hide();
        pointerOverView = false;
        return;
    }
    if (view != views.view) pointerOverView = false;  // the mouse was over another view's pixels
    // The plot goes on with the frames played since it was taken.
    if (view == View::Plot) session.followPlot();
    if (view == View::Timeline) session.followTimeline();
    ViewPicture& picture = viewPictures[static_cast<size_t>(view)];
    if (!session.drawView(view, picture) || !views.show(view, picture, window.sdlWindow)) {
        session.openView = View::None;
        session.messages.add(std::string("The view window could not be opened: ") + SDL_GetError(), colorRed,
                             messageDuration);
        return;
    }
    titleView();
}

void Frontend::titleView() {
    ViewWindow& views = window.viewWindow;
    if (!views.isOpen()) return;
    std::string title = std::string("quilmox: ") + viewName(views.view);
    if (pointerOverView) {
        const std::string under = session.describeView(views.view, pointer.x, pointer.y);
        if (!under.empty()) title += " - " + under;
    }
    views.setTitle(title);
}

// Its keys are not among these: a key typed into the view window is the
// game's as much as one typed into the game's.
bool Frontend::viewWindowEvent(const SDL_Event& event) {
    const ViewWindow& views = window.viewWindow;
    if (!views.isOpen()) return false;
    switch (event.type) {
        case SDL_WINDOWEVENT:
            if (!views.owns(event.window.windowID)) return false;
            // Its close button closes the view, never the game.
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) session.commandView(View::None);
            if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
                pointerOverView = false;
                titleView();
            }
            return true;
        case SDL_MOUSEMOTION:
            // With a logical size set, SDL gives the renderer's window its
            // mouse positions in logical pixels: here, view pixels, which
            // lie outside the view over the bars around it.
            if (!views.owns(event.motion.windowID)) return false;
            pointerOverView = true;
            pointer = {event.motion.x, event.motion.y};
            titleView();
            return true;
        case SDL_MOUSEBUTTONDOWN: {
            if (!views.owns(event.button.windowID)) return false;
            const int x = event.button.x, y = event.button.y;
            if (event.button.button == SDL_BUTTON_LEFT && views.view == View::Plot && y >= 0 &&
                y < plotDefaultHeight) {
                const long frame = plotFrameAt(session.plot, plotDefaultWidth, x);
                if (frame >= 0) session.gotoPlottedFrame(static_cast<size_t>(frame));
            } else if (event.button.button == SDL_BUTTON_LEFT) {
                session.whoWroteInView(views.view, x, y);  // the tile, sprite, cell or pattern clicked
            }
            return true;
        }
        case SDL_MOUSEWHEEL:
            if (!views.owns(event.wheel.windowID)) return false;
            if (views.view == View::Patterns && event.wheel.y != 0) {
                int& palette = session.viewOptions.patternPalette;
                palette = (palette + (event.wheel.y > 0 ? 1 : viewPaletteCount - 1)) % viewPaletteCount;
            }
            return true;
        default:
            return false;
    }
}
