/*
 * Carries out pause, speed, volume, memory and CPU commands by changing the core's state directly,
 * usually confirming with a message. Stepping multiplies or divides by the caller's factor and
 * limits the result at one end. A speed set outright is stored unclamped, while a volume is only
 * kept from going negative.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "core/Core.h"

static constexpr double maxKeySpeed = 50.0;
static constexpr double minKeySpeed = 0.1;
// Below this the volume snaps to silence, and turning it up from silence
// starts here again.
static constexpr double minAudibleVolume = 0.02;

// "%f" of any finite double, however many digits it needs.
static std::string fixedPoint(double v) {
    // The first pass only measures: 1.5 prints as "1.500000", 8 characters, so 9 are allocated for
    // the terminator, which pop_back then drops.
    const int length = std::snprintf(nullptr, 0, "%f", v);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", v);
    text.pop_back();
    return text;
}

void Core::commandTogglePause() {
    paused = !paused;
    if (paused) addMessage("Emulation paused.", colorYellow, messageDuration);
    else addMessage("Emulation resumed.", colorGreen, messageDuration);
}

void Core::commandFrameAdvance() {
    frameAdvance = true;
    paused = true;
}

static std::string speedText(double speed) { return "Emulation speed: " + fixedPoint(speed) + "x"; }

void Core::commandSpeedUp(double factor) {
    double v = speed * factor;
    // A higher speed set outright comes down to the cap here: 80 times 1.5 gives 50.
    if (v > maxKeySpeed) v = maxKeySpeed;
    speed = v;
    addMessage(speedText(speed), colorYellow, messageDuration);
}

void Core::commandSlowDown(double factor) {
    double v = speed / factor;
    // This also lifts a speed of 0 to 0.1, so slowing down restarts it.
    if (v < minKeySpeed) v = minKeySpeed;
    speed = v;
    addMessage(speedText(speed), colorYellow, messageDuration);
}

void Core::commandSetSpeed(double value) {
    speed = value;
    addMessage(speedText(speed), colorYellow, messageDuration);
}

void Core::commandVolumeUp(double factor) {
    double v = volume * factor;
    if (v == 0) v = minAudibleVolume;
    // No upper bound, but the sample scaling needs a finite factor.
    if (std::isinf(v)) v = std::numeric_limits<double>::max();
    volume = v;
    addMessage("Volume: " + fixedPoint(volume), colorYellow, messageDuration);
}

void Core::commandVolumeDown(double factor) {
    double v = volume / factor;
    if (v < minAudibleVolume) v = 0;
    volume = v;
    addMessage("Volume: " + fixedPoint(volume), colorYellow, messageDuration);
}

void Core::commandSetVolume(double value) {
    volume = value < 0 ? 0 : value;
    addMessage("Volume: " + fixedPoint(volume), colorYellow, messageDuration);
}

void Core::commandQuit() {
    // std::exit does not destroy automatic objects, so closing and the optional onQuit hook come
    // first.
    window.closeAudio();
    window.closeWindow();
    if (onQuit) onQuit();
    std::exit(0);
}

void Core::randomizeMemory(int count) {
    std::random_device source;
    std::mt19937 gen(static_cast<std::mt19937::result_type>(source()));
    // Addresses may repeat, so count is the number of writes, not of distinct bytes; zero or a
    // negative count writes nothing but still shows the message.
    for (int i = 0; i < count; ++i) {
        const uint32_t a = static_cast<uint32_t>(gen());
        const uint32_t b = static_cast<uint32_t>(gen());
        bus.write(static_cast<uint16_t>(a >> 16), static_cast<uint8_t>(b >> 24));
    }
    addMessage("Randomized!", colorYellow, messageDuration);
}

void Core::commandToggleKill() {
    cpu.jammed = !cpu.jammed;
    if (cpu.jammed) addMessage("CPU killed", colorRed, messageDuration);
    else addMessage("CPU revived??", colorGreen, messageDuration);
}
