#pragma once
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>

#include "session/Session.h"
#include "window/SoundStream.h"
#include "window/Window.h"

// The session in a window: the frame loop paced against the platform clock,
// the picture and the messages drawn, the sound queued, and the keyboard,
// gamepads and dropped files turned into the session's actions.
class Frontend {
public:
    Frontend();
    Frontend(const Frontend&) = delete;
    Frontend& operator=(const Frontend&) = delete;

    Session session;
    Window window;

    // Storage order: A, B, Start, Select, Up, Down, Left, Right.
    int32_t keyBindings[8] = {
        SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_W, SDL_SCANCODE_Q,
        SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
    };
    int32_t capturedScancode = -1;
    bool waitingForKey = false;
    int capturedPadPort = 0;     // the port of the pad that answered the last key capture; 0: a key did
    int capturedPadButton = -1;  // the SDL button that answered it

    // The clock and the events of the window and of the messages' lifetimes.
    void usePlatform(Platform* platform);

    // Called at every pass of events, also while the game stands still (a
    // debugging client is served from here).
    std::function<void()> onEvents;

    // Tests leave the loop through this instead of ending the process.
    std::function<void()> onQuit;

    // Frame loop.
    [[noreturn]] void run();
    void runPass();  // one pass of the loop: an idle pass, or a frame with its pacing and events

    // Drawing.
    void renderMessages();

    // Keyboard, gamepads, drop.
    void handleWindowEvents();
    void handleKeyboardEvent(const SDL_KeyboardEvent& event);
    void act(Action action);
    std::string getStrInput(const std::string& prompt);
    void rebindKeys();
    int32_t getScancodeOfSingleKey();
    void processHeldKeys();
    uint8_t getControllerButtonState() const;
    void gamepadConnected(int deviceIndex);
    void gamepadDisconnected(SDL_JoystickID id);
    void gamepadButtonDown(const SDL_ControllerButtonEvent& event);
    void writePads();                  // ports 1 and 2 as the keyboard and the pads hold them now
    void loadDroppedFile(char* path);  // loads and starts a file dropped on the window; frees the path
    void runCommand(const std::string& line);

    // Closes the devices and ends the process with status 0.
    [[noreturn]] void commandQuit();

    uint64_t lastEventPass = 0;  // platform ticks when events were last handled
    // The modifiers as the key events handled so far leave them. SDL's live
    // state (SDL_GetModState) is that of the last event read from the
    // system: a quick Ctrl+click has often let go of Ctrl by the time its
    // click is handled.
    Uint16 keyMods = KMOD_NONE;

private:
    // The sound: faded to silence at every stop, filled back and faded in
    // when the machine plays on (see SoundStream).
    SoundStream sound;
    double soundVolume = session.settings.volume;  // the volume of the last samples queued
    void queueSound(const std::vector<uint8_t>& bytes);
    void stopSound();

    void idlePass(int delayMs);  // redraw the last picture while the machine stands still
    bool stoodStill = false;     // an idle pass ran since the last emulated frame

    // The view window (window.viewWindow) follows session.openView: opened,
    // switched or closed, and the open view drawn anew after every shown
    // frame and in idle passes. Nothing of it runs while no view is open.
    void showView();
    bool viewShown() const { return session.openView != View::None || window.viewWindow.isOpen(); }
    bool viewWindowEvent(const SDL_Event& event);  // the view window's own events; false for the rest
    void titleView();                              // its name, and what lies under the mouse
    ViewPicture viewPictures[static_cast<size_t>(View::Plot) + 1];  // one a view, kept from frame to frame
    bool pointerOverView = false;
    SDL_Point pointer{0, 0};  // in view pixels
};
