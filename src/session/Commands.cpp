#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "session/Session.h"

static constexpr double maxKeySpeed = 50.0;
static constexpr double minKeySpeed = 0.1;
// Below this the volume snaps to silence, and turning it up from silence
// starts here again.
static constexpr double minAudibleVolume = 0.02;

// "%f" of any finite double, however many digits it needs.
static std::string fixedPoint(double v) {
    const int length = std::snprintf(nullptr, 0, "%f", v);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", v);
    text.pop_back();
    return text;
}

void Session::commandTogglePause() {
    paused = !paused;
    if (paused) showOwnPicture();
    if (paused) addMessage("Emulation paused.", colorYellow, messageDuration);
    else addMessage("Emulation resumed.", colorGreen, messageDuration);
}

void Session::commandFrameAdvance() {
    frameAdvance = true;
    paused = true;
}

static std::string speedText(double speed) { return "Emulation speed: " + fixedPoint(speed) + "x"; }

void Session::commandSpeedUp(double factor) {
    double v = speed * factor;
    if (v > maxKeySpeed) v = maxKeySpeed;
    speed = v;
    addMessage(speedText(speed), colorYellow, messageDuration);
}

void Session::commandSlowDown(double factor) {
    double v = speed / factor;
    if (v < minKeySpeed) v = minKeySpeed;
    speed = v;
    addMessage(speedText(speed), colorYellow, messageDuration);
}

void Session::commandSetSpeed(double value) {
    speed = value;
    addMessage(speedText(speed), colorYellow, messageDuration);
}

void Session::commandVolumeUp(double factor) {
    double v = volume * factor;
    if (v == 0) v = minAudibleVolume;
    // No upper bound, but the sample scaling needs a finite factor.
    if (std::isinf(v)) v = std::numeric_limits<double>::max();
    volume = v;
    addMessage("Volume: " + fixedPoint(volume), colorYellow, messageDuration);
}

void Session::commandVolumeDown(double factor) {
    double v = volume / factor;
    if (v < minAudibleVolume) v = 0;
    volume = v;
    addMessage("Volume: " + fixedPoint(volume), colorYellow, messageDuration);
}

void Session::commandSetVolume(double value) {
    volume = value < 0 ? 0 : value;
    addMessage("Volume: " + fixedPoint(volume), colorYellow, messageDuration);
}

void Session::randomizeMemory(int count) {
    std::random_device source;
    std::mt19937 gen(static_cast<std::mt19937::result_type>(source()));
    for (int i = 0; i < count; ++i) {
        const uint32_t a = static_cast<uint32_t>(gen());
        const uint32_t b = static_cast<uint32_t>(gen());
        machine.poke(static_cast<uint16_t>(a >> 16), static_cast<uint8_t>(b >> 24));
    }
    addMessage("Randomized!", colorYellow, messageDuration);
}

void Session::commandToggleKill() {
    machine.setJammed(!machine.cpu.jammed);
    if (machine.cpu.jammed) addMessage("CPU killed", colorRed, messageDuration);
    else addMessage("CPU revived??", colorGreen, messageDuration);
}

static std::string runAheadText(int frames) {
    if (frames == 0) return "Run-ahead off";
    return "Run-ahead: " + std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

void Session::commandRunAhead(int frames) {
    runAhead = frames;
    if (frames > 0) lastRunAhead = frames;
    std::string text = runAheadText(frames);
    if (frames > 0 && machine.debugger.armed()) text += " (waits while breakpoints or watchpoints are set)";
    addMessage(text, colorGreen, messageDuration);
}

// The frames ahead of the real one, run and undone: only their picture stays
// (a snapshot taken at a frame's end holds none of it).
void Session::showAhead() {
    framesAhead.show(machine, runAhead);
    pictureAhead = true;
}

bool Session::runsAhead() const { return runAhead > 0 && machine.cart && !machine.debugger.armed(); }

void Session::toggleRunAhead() { commandRunAhead(runAhead > 0 ? 0 : lastRunAhead); }
