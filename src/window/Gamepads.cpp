/*
 * Seats SDL game controllers on the console's ports and reduces each one's buttons and left stick
 * to one NES pad byte. Opening a pad fills a free slot with its handle, instance id and default
 * button table; rebinding edits that table in place, and reading polls SDL through it afresh on
 * each call. Ports count from 1, so a port's slot is at port - 1, and a null controller marks the
 * slot free.
 */
#include "window/Gamepads.h"

namespace {

// The NES pad byte: the order in which the pad's shift register sends them.
constexpr uint8_t nesA = 0x01;
constexpr uint8_t nesB = 0x02;
constexpr uint8_t nesSelect = 0x04;
constexpr uint8_t nesStart = 0x08;
constexpr uint8_t nesUp = 0x10;
constexpr uint8_t nesDown = 0x20;
constexpr uint8_t nesLeft = 0x40;
constexpr uint8_t nesRight = 0x80;

// The NES pad has two face buttons; on four-button pads both of each
// diagonal pair give the same one, so either thumb position plays.
struct DefaultBinding {
    SDL_GameControllerButton button;
    uint8_t nes;
};
constexpr DefaultBinding defaultBindings[] = {
    {SDL_CONTROLLER_BUTTON_A, nesA},
    {SDL_CONTROLLER_BUTTON_B, nesB},
    {SDL_CONTROLLER_BUTTON_X, nesB},
    {SDL_CONTROLLER_BUTTON_Y, nesA},
    {SDL_CONTROLLER_BUTTON_BACK, nesSelect},
    {SDL_CONTROLLER_BUTTON_START, nesStart},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, nesUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, nesDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, nesLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, nesRight},
};

}  // namespace

int Gamepads::open(int deviceIndex) {
    // SDL announces a pad again when its mapping changes.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    // Without this check a pad announced twice would take the second port as well.
    if (id >= 0 && portOf(id) != 0) return 0;
    for (int port = 1; port <= ports; ++port) {
        Pad& pad = pads[port - 1];
        if (pad.controller) continue;
        SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
        if (!controller) return 0;
        // Bindings can be changed on a free port too, so the slot is cleared before the defaults
        // go in.
        pad = Pad{};
        pad.controller = controller;
        pad.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
        const char* name = SDL_GameControllerName(controller);
        // SDL may return null here, which a std::string must not be built from.
        pad.name = name ? name : "unnamed gamepad";
        for (const DefaultBinding& binding : defaultBindings) pad.buttonsOf[binding.button] = binding.nes;
        return port;
    }
    return 0;
}

void Gamepads::close(int port) {
    if (port < 1 || port > ports) return;
    Pad& pad = pads[port - 1];
    if (pad.controller) SDL_GameControllerClose(pad.controller);
    pad = Pad{};
}

void Gamepads::closeAll() {
    for (int port = 1; port <= ports; ++port) close(port);
}

int Gamepads::portOf(SDL_JoystickID id) const {
    for (int port = 1; port <= ports; ++port) {
        // A free slot's id is -1, so the controller test keeps a lookup of -1 from matching it.
        if (pads[port - 1].controller && pads[port - 1].id == id) return port;
    }
    return 0;
}

uint8_t Gamepads::buttons(int port) const {
    if (port < 1 || port > ports) return 0;
    const Pad& pad = pads[port - 1];
    if (!pad.controller) return 0;
    uint8_t state = 0;
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
        if (SDL_GameControllerGetButton(pad.controller, static_cast<SDL_GameControllerButton>(button))) {
            // Bits are merged, so with A and Y both on nesA, letting go of one keeps it pressed.
            state |= pad.buttonsOf[button];
        }
    }
    // The axes are judged apart, so a diagonal sets two bits: x = -20000, y = 20000 adds 0x40 |
    // 0x20 = 0x60.
    const int x = SDL_GameControllerGetAxis(pad.controller, SDL_CONTROLLER_AXIS_LEFTX);
    const int y = SDL_GameControllerGetAxis(pad.controller, SDL_CONTROLLER_AXIS_LEFTY);
    // SDL's vertical axes grow downwards.
    if (x < -stickDeadZone) state |= nesLeft;
    if (x > stickDeadZone) state |= nesRight;
    if (y < -stickDeadZone) state |= nesUp;
    if (y > stickDeadZone) state |= nesDown;
    return state;
}

void Gamepads::bind(int port, int button, uint8_t nesBit) {
    if (port < 1 || port > ports || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return;
    Pad& pad = pads[port - 1];
    // Clearing comes first, across the whole table. From the defaults, binding 0x02 to Y empties B
    // and X and leaves Y with 0x01 | 0x02 = 0x03.
    for (uint8_t& held : pad.buttonsOf) held = static_cast<uint8_t>(held & ~nesBit);
    pad.buttonsOf[button] |= nesBit;
}
