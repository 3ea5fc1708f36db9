#include "core/Core.h"

#include <algorithm>
#include <climits>

std::string Core::statusMessage(int status, const std::string& path) {
    switch (status) {
        case Ok: return "ROM loaded: " + path;
        case EmptyPath: return "Empty ROM: " + path;
        case FileNotFound: return "File not found: " + path;
        case InvalidFormat: return "Invalid ROM format: " + path;
        case UnsupportedMapper: return "Unsupported mapper: " + path;
        default: return "Failed to load ROM: " + path;
    }
}

void Core::connectCart(Cart* c) {
    if (!Machine::connectCart(c)) {
        addMessage(statusMessage(c->status, c->path), colorRed, messageDuration);
        return;
    }
    addMessage(statusMessage(Ok, c->path), colorGreen, messageDuration);
}

void Core::setController1(ControllerType type) { controller1.plug(type); }

void Core::start() {
    cpu.powerOn();
    cpu.reset();
    renderNextFrame = true;
    framesSinceRender = 0;
}

// Frame skipping takes the integer part of the speed; a huge speed must not
// overflow the conversion.
static int wholeSpeed(double speed) {
    if (!(speed >= 1.0)) return 1;
    return speed >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(speed);
}

bool Core::stepFrame() {
    const bool rendered = renderNextFrame;
    const bool sound = speed > 0.1 && speed < 20.0;
    const Frame frame = Machine::stepFrame(rendered, sound);
    // The debugger stopped the run inside the frame: nothing of a frame's
    // end (the history, the picture, the sound, the count) happens before
    // the rest of it has run.
    if (!frame.complete) {
        reportStop();
        return false;
    }
    recordFrame(static_cast<uint16_t>(padButtons(1) | padButtons(2) << 8));

    if (rendered) {
        window.drawBuffer(frame.picture);
        renderMessages();
        framesSinceRender = 0;
    }

    audioCount = 0;
    if (frame.sound) {
        audioCount = apu.frameAudio(audioOut, speed, volume);
        window.queueAudio(audioOut, audioCount);
        // Keep the queue short at normal speed so sound does not lag the
        // picture: 4096 bytes are about 93 ms.
        if (speed == 1.0) {
            while (window.audioDevice != 0 && window.getQueuedAudioSize() > 4096 && !paused) window.platform->delay(1);
        }
    }

    framesSinceRender += 1;
    renderNextFrame = framesSinceRender >= wholeSpeed(speed) || frameAdvance;
    // A watchpoint or the last step can stop the run on the frame's last instruction.
    if (debugger.stopped()) reportStop();
    return rendered;
}

void Core::idlePass(int delayMs) {
    window.platform->delay(static_cast<uint32_t>(delayMs));
    window.drawBuffer(composite.getBuffer());
    renderMessages();
    handleWindowEvents();
    window.updateSurface(1.0, true);
    stoodStill = true;
}

// Events are handled between frames only, so a frame must not take longer
// than a second of real time, however slow the speed typed on the console.
static constexpr double slowestPacing = 1.0 / 60.0;
// At high speeds rendered frames are rare; events are still handled this
// often, so keys, the window's close button and SIGTERM act at once.
static constexpr uint64_t longestEventGapMs = 50;

void Core::run() {
    start();
    for (;;) runPass();
}

void Core::runPass() {
    if ((paused || speed == 0) && !frameAdvance) {
        idlePass(100);
        return;
    }
    // Backspace held: the game runs backwards, a stored frame per displayed
    // frame at normal speed, without sound.
    if (rewindHeld) {
        rewindFrames(1);
        idlePass(0);
        return;
    }
    // The idle passes paced themselves at 60 per second whatever the speed:
    // the deadline they leave is not one this speed would have reached, and
    // catching up with it would run a burst of frames.
    if (stoodStill) {
        window.restartPacing();
        stoodStill = false;
    }
    const bool rendered = stepFrame();
    const double pacing = frameAdvance ? 5.0 : speed > 0 ? std::max(speed, slowestPacing) : 1.0;
    window.updateSurface(pacing, rendered);
    frameAdvance = false;
    if (renderNextFrame || window.platform->ticks() - lastEventPass >= longestEventGapMs) handleWindowEvents();
}
