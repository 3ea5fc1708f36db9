#include "session/Session.h"

#include <algorithm>
#include <climits>

#include "cpu/Disassembler.h"
#include "session/Text.h"

Session::Session() = default;

std::string Session::statusMessage(int status, const std::string& path) {
    switch (status) {
        case Ok: return "ROM loaded: " + path;
        case EmptyPath: return "Empty ROM: " + path;
        case FileNotFound: return "File not found: " + path;
        case InvalidFormat: return "Invalid ROM format: " + path;
        case UnsupportedMapper: return "Unsupported mapper: " + path;
        default: return "Failed to load ROM: " + path;
    }
}

void Session::connectCart(Cart* c) {
    if (!machine.connectCart(c)) {
        messages.add(statusMessage(c->status, c->path), colorRed, messageDuration);
        return;
    }
    messages.add(statusMessage(Ok, c->path), colorGreen, messageDuration);
}

bool Session::open(std::unique_ptr<Cart> cart, const std::string& debugInfoPath, std::string& problem) {
    problem.clear();
    if (cart->status != Ok) {
        problem = statusMessage(cart->status, cart->path);
        return false;
    }
    connectCart(cart.release());
    // The history and the debug information were the other game's.
    timeline.clearHistory();
    if (debugInfoPath.empty()) program.findDebugInfo();
    else if (!program.loadDebugInfo(debugInfoPath)) problem = messages.list.back().text;
    return true;
}

bool Session::open(const std::string& image, const std::string& debugInfoPath, std::string& problem) {
    return open(std::make_unique<Cart>(image), debugInfoPath, problem);
}

void Session::start() {
    machine.cpu.powerOn();
    machine.cpu.reset();
    renderNextFrame = true;
    framesSinceRender = 0;
}

void Session::setPads(uint8_t port1, uint8_t port2) {
    machine.setPad(1, port1);
    machine.setPad(2, port2);
}

// ---- frames

// Frame skipping takes the integer part of the speed; a huge speed must not
// overflow the conversion.
static int wholeSpeed(double speed) {
    if (!(speed >= 1.0)) return 1;
    return speed >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(speed);
}

Session::FrameEnd Session::stepFrame() {
    const bool rendered = renderNextFrame;
    // Running ahead, the real frame's picture would never be shown: the
    // frame ahead draws it instead.
    const bool ahead = rendered && runsAhead();
    // Without a timeline to replay it from, the machine's own picture is
    // drawn too and kept, for a stop.
    const bool keepOwn = ahead && timeline.history.capacity() == 0;
    const bool sound = settings.speed > 0.1 && settings.speed < 20.0;
    const bool render = (rendered && !ahead) || keepOwn;
    const Machine::Frame frame = ahead ? framesAhead.step(machine, render, sound) : machine.stepFrame(render, sound);
    // The debugger stopped the run inside the frame: nothing of a frame's
    // end (the history, the sound, the count) happens before the rest of it
    // has run.
    if (!frame.complete) {
        audioCount = 0;
        debugging.reportStop();
        return {false, false};
    }
    timeline.recordFrame();
    if (keepOwn) ownPicture.assign(frame.picture, frame.picture + screenWidth * screenHeight);
    else ownPicture.clear();
    if (rendered && !ahead) pictureAhead = false;
    if (rendered) framesSinceRender = 0;
    audioCount = frame.sound ? machine.apu.frameAudio(audioOut, settings.speed, settings.volume) : 0;
    if (ahead) showAhead();
    framesSinceRender += 1;
    renderNextFrame = framesSinceRender >= wholeSpeed(settings.speed) || settings.frameAdvance;
    // A watchpoint or the last step can stop the run on the frame's last instruction.
    if (machine.debugger.stopped()) debugging.reportStop();
    return {true, rendered};
}

// With rewind off, holding Backspace must not stand the game still: the key
// said so when it went down, and the game plays on.
bool Session::rewinding() const { return settings.rewindHeld && timeline.history.capacity() != 0; }

bool Session::runsFrame() const { return !((settings.paused || settings.speed == 0) && !settings.frameAdvance) && !rewinding(); }

// Events are handled between frames only, so a frame must not take longer
// than a second of real time, however slow the speed typed on the console.
static constexpr double slowestPacing = 1.0 / 60.0;

Session::Pass Session::runPass() {
    if ((settings.paused || settings.speed == 0) && !settings.frameAdvance) return {PassKind::Idle, {false, false}, 1.0};
    // Rewinding runs backwards a stored frame per displayed frame at normal
    // speed, without sound.
    if (rewinding()) {
        rewindFrames(1);
        return {PassKind::Rewound, {false, false}, 1.0};
    }
    const FrameEnd frame = stepFrame();
    const double pacing = settings.frameAdvance ? 5.0 : settings.speed > 0 ? std::max(settings.speed, slowestPacing) : 1.0;
    settings.frameAdvance = false;
    if (settings.paused) showOwnPicture();  // a frame advanced is a stop
    return {PassKind::Frame, frame, pacing};
}

// ---- hotkeys

static constexpr double hotkeyStep = 1.1;
static constexpr int randomizeKeyBytes = 100;

// F10's round: closed, the four views, closed. The plot, which its command
// opens, is followed by closed too.
static View nextView(View view) {
    switch (view) {
        case View::None: return View::Nametables;
        case View::Nametables: return View::Patterns;
        case View::Patterns: return View::Palettes;
        case View::Palettes: return View::Sprites;
        case View::Sprites:
        case View::Timeline:
        case View::Plot: return View::None;
    }
    return View::None;
}

bool Session::perform(Action action) {
    switch (action) {
        case Action::TogglePause: commandTogglePause(); return true;
        case Action::SlowDown: settings.slowDown(hotkeyStep); return true;
        case Action::SpeedUp: settings.speedUp(hotkeyStep); return true;
        case Action::VolumeDown: settings.volumeDown(hotkeyStep); return true;
        case Action::VolumeUp: settings.volumeUp(hotkeyStep); return true;
        case Action::FastForward: settings.fastForwardPressed(); return true;
        case Action::FrameAdvance: settings.advanceFrame(); return true;
        case Action::Randomize: randomizeMemory(randomizeKeyBytes); return true;
        case Action::ShowHelp: showHelp(); return true;
        case Action::ToggleKill: commandToggleKill(); return true;
        case Action::Reset: machine.pressReset(); return true;
        case Action::FullReset: machine.pressPowerOn(); return true;
        case Action::SaveState: timeline.saveState(timeline.currentSlot); return true;
        case Action::PreviousSlot: timeline.stepSlot(-1); return true;
        case Action::LoadState: timeline.loadState(timeline.currentSlot); return true;
        case Action::NextSlot: timeline.stepSlot(+1); return true;
        case Action::ToggleRunAhead: toggleRunAhead(); return true;
        case Action::CycleView: commandView(nextView(openView)); return true;
        case Action::GotoFound: commandGoto(); return true;
        case Action::CycleViewPalette:
            if (openView == View::Patterns) cycleViewPalette();
            return true;
        case Action::StepBack:
            // Running, holding the key plays the game backwards (rewindHeld);
            // paused, each press is one frame back.
            if (timeline.rewindIsOn() && settings.paused && !settings.frameAdvance) rewindFrames(1);
            return true;
        case Action::OpenConsole:
        case Action::Rebind:
        case Action::ToggleFullscreen:
            return false;
    }
    return false;
}

std::vector<std::string> hotkeyHelpLines() {
    std::vector<std::string> lines = {"Keybinds:"};
    for (const Hotkey& key : hotkeys)
        if (key.helpLine) lines.emplace_back(key.helpLine);
    for (const Hotkey& key : hotkeys)
        if (key.helpSaysLess) lines.push_back(std::string(key.label) + " - " + key.does);
    std::string pad = "Pad:";
    for (const PadKey& key : padKeys) pad += std::string(" ") + key.key + "=" + key.button;
    // Wrapped by the overlay like any message, at a space between two keys.
    lines.push_back(pad);
    return lines;
}

void Session::showHelp() {
    for (const std::string& line : hotkeyHelpLines()) messages.add(line, colorYellow, messageDuration);
}
