#include "session/Settings.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

static constexpr double maxKeySpeed = 50.0;
static constexpr double minKeySpeed = 0.1;
static constexpr double fastForwardSpeed = 5.0;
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

void Settings::advanceFrame() {
    frameAdvance = true;
    paused = true;
}

static std::string speedText(double speed) { return "Emulation speed: " + fixedPoint(speed) + "x"; }

void Settings::speedUp(double factor) {
    double v = speed * factor;
    if (v > maxKeySpeed) v = maxKeySpeed;
    speed = v;
    messages.add(speedText(speed), colorYellow, messageDuration);
}

void Settings::slowDown(double factor) {
    double v = speed / factor;
    if (v < minKeySpeed) v = minKeySpeed;
    speed = v;
    messages.add(speedText(speed), colorYellow, messageDuration);
}

void Settings::setSpeed(double value) {
    speed = value;
    messages.add(speedText(speed), colorYellow, messageDuration);
}

void Settings::volumeUp(double factor) {
    double v = volume * factor;
    if (v == 0) v = minAudibleVolume;
    // No upper bound, but the sample scaling needs a finite factor.
    if (std::isinf(v)) v = std::numeric_limits<double>::max();
    volume = v;
    messages.add("Volume: " + fixedPoint(volume), colorYellow, messageDuration);
}

void Settings::volumeDown(double factor) {
    double v = volume / factor;
    if (v < minAudibleVolume) v = 0;
    volume = v;
    messages.add("Volume: " + fixedPoint(volume), colorYellow, messageDuration);
}

void Settings::setVolume(double value) {
    volume = value < 0 ? 0 : value;
    messages.add("Volume: " + fixedPoint(volume), colorYellow, messageDuration);
}

// A second press while the first is still counted as held must not save the
// fast-forward speed as the one to return to. The hold starts on the
// key-down, so a press and release inside one event pass still restores the
// speed.
void Settings::fastForwardPressed() {
    if (!fastForwardHeld) savedSpeed = speed;
    speed = fastForwardSpeed;
    fastForwardHeld = true;
}

void Settings::fastForwardKey(bool down) {
    if (down) {
        fastForwardHeld = true;
    } else if (fastForwardHeld) {
        fastForwardHeld = false;
        speed = savedSpeed;
    }
}
