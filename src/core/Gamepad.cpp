#include <string>

#include "core/Core.h"

void Core::gamepadConnected(int deviceIndex) {
    const int port = window.gamepads.open(deviceIndex);
    if (port == 0) return;
    // Port 2 stays empty until a second player turns up: games that look
    // for a pad there see none.
    if (port == 2 && controller2.type != Standard) controller2.plug(Standard);
    addMessage("Gamepad connected: " + window.gamepads.pad(port).name + " (port " + std::to_string(port) + ")",
               colorGreen, messageDuration);
}

void Core::gamepadDisconnected(SDL_JoystickID id) {
    const int port = window.gamepads.portOf(id);
    if (port == 0) return;
    const std::string name = window.gamepads.pad(port).name;
    window.gamepads.close(port);
    // The freed port's buttons are released by the next writePads.
    addMessage("Gamepad disconnected: " + name, colorYellow, messageDuration);
}

// A pad button answers a rebinding prompt as a key would.
void Core::gamepadButtonDown(const SDL_ControllerButtonEvent& event) {
    if (!waitingForKey) return;
    const int port = window.gamepads.portOf(event.which);
    if (port == 0) return;
    capturedPadPort = port;
    capturedPadButton = event.button;
    waitingForKey = false;
}

void Core::writePads() {
    setPad(1, static_cast<uint8_t>(getControllerButtonState() | window.gamepads.buttons(1)));
    setPad(2, window.gamepads.buttons(2));
}
