/*
 * Session commands that change a setting or the machine and then report the result as a timed
 * message; run-ahead keeps its chosen frame count in the settings, and runsAhead() decides from it
 * whether frames are run ahead now.
 */
#include <random>

#include "session/Session.h"

void Session::commandTogglePause() {
    settings.paused = !settings.paused;
    if (settings.paused) showOwnPicture();
    if (settings.paused) messages.add("Emulation paused.", colorYellow, messageDuration);
    else messages.add("Emulation resumed.", colorGreen, messageDuration);
}

// Addresses may repeat, so at most `count` bytes change; zero or less pokes nothing but still
// shows the message.
void Session::randomizeMemory(int count) {
    std::random_device source;
    std::mt19937 gen(static_cast<std::mt19937::result_type>(source()));
    for (int i = 0; i < count; ++i) {
        const uint32_t a = static_cast<uint32_t>(gen());
        const uint32_t b = static_cast<uint32_t>(gen());
        // The top bits of each draw are used: a = $8001ABCD gives address $8001, b = $7F000000
        // gives value $7F.
        machine.poke(static_cast<uint16_t>(a >> 16), static_cast<uint8_t>(b >> 24));
    }
    messages.add("Randomized!", colorYellow, messageDuration);
}

void Session::commandToggleKill() {
    machine.setJammed(!machine.cpu.jammed);
    // Reads the flag back after the change, so the message tells the CPU's actual state.
    if (machine.cpu.jammed) messages.add("CPU killed", colorRed, messageDuration);
    else messages.add("CPU revived??", colorGreen, messageDuration);
}

static std::string runAheadText(int frames) {
    if (frames == 0) return "Run-ahead off";
    return "Run-ahead: " + std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

void Session::commandRunAhead(int frames) {
    settings.runAhead = frames;
    // Zero is not remembered, so toggling from 2 goes to 0 and then back to 2.
    if (frames > 0) settings.lastRunAhead = frames;
    std::string text = runAheadText(frames);
    if (frames > 0 && machine.debugger.armed()) text += " (waits while breakpoints or watchpoints are set)";
    messages.add(text, colorGreen, messageDuration);
}

// The frames ahead of the real one, run and undone: only their picture stays
// (a snapshot taken at a frame's end holds none of it).
void Session::showAhead() {
    framesAhead.show(machine, settings.runAhead);
    pictureAhead = true;
}

// Armed breakpoints or watchpoints suspend run-ahead without altering the setting, so it resumes
// once they are gone.
bool Session::runsAhead() const { return settings.runAhead > 0 && machine.cart && !machine.debugger.armed(); }

void Session::toggleRunAhead() { commandRunAhead(settings.runAhead > 0 ? 0 : settings.lastRunAhead); }
