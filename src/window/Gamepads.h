#pragma once
#include <SDL.h>

#include <cstdint>
#include <string>

// The gamepads on the console's two controller ports, through SDL's
// game-controller layer: its database names the buttons of known pads, so
// SDL's A is the bottom face button whatever the pad's make.
class Gamepads {
public:
    static constexpr int ports = 2;
    // Sticks seldom rest exactly at the centre and drift with wear: the left
    // stick counts as the d-pad only beyond about a third of its travel.
    static constexpr int stickDeadZone = 10923;

    struct Pad {
        SDL_GameController* controller = nullptr;  // null: no gamepad on this port
        SDL_JoystickID id = -1;
        std::string name;
        // The NES pad bits (bit 0 A ... bit 7 Right) each SDL button holds.
        uint8_t buttonsOf[SDL_CONTROLLER_BUTTON_MAX] = {};
    };

    bool ready = false;  // the game-controller subsystem started

    Gamepads() = default;
    Gamepads(const Gamepads&) = delete;
    Gamepads& operator=(const Gamepads&) = delete;
    // SDL_Quit closes the pads itself.
    ~Gamepads() {
        if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) closeAll();
    }

    // Opens the controller at an SDL device index on the first free port
    // (port 1 first) with the default buttons. Returns the port, or 0 when
    // both ports are taken, the pad is already on one, or it cannot be opened.
    int open(int deviceIndex);
    // Releases the pad on a port; the port is free afterwards.
    void close(int port);
    void closeAll();

    // The port (1 or 2) of the pad with this instance id, or 0.
    int portOf(SDL_JoystickID id) const;
    const Pad& pad(int port) const { return pads[port - 1]; }

    // The pad byte the gamepad on a port holds now; 0 for a free port.
    uint8_t buttons(int port) const;
    // From now on only `button` of this port's pad gives the NES button(s)
    // in `nesBit`; the other NES buttons that button gave stay.
    void bind(int port, int button, uint8_t nesBit);

private:
    Pad pads[ports];
};
