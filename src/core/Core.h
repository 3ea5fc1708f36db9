#pragma once
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <deque>

#include "machine/History.h"
#include "machine/Machine.h"
#include "window/Window.h"

// Message colours, 0xAARRGGBB.
constexpr uint32_t colorGreen = 0xFF00FF00;
constexpr uint32_t colorYellow = 0xFFFFFF00;
constexpr uint32_t colorRed = 0xFFFF0000;
constexpr int messageDuration = 5000;

struct Message {
    std::string text;
    uint32_t color;
    uint64_t createdAt;  // milliseconds (SDL_GetTicks64) at creation
    int32_t duration;    // milliseconds; -1 stays until dismissed
};

// The emulator: the machine (its chips, the connected cartridge, the reset
// and power buttons) and the front end around it.
class Core : public Machine {
public:
    Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    Window window;
    double speed = 1.0;
    double savedSpeed = 1.0;
    bool paused = false;
    bool frameAdvance = false;
    uint8_t audioOut[APU::frameAudioCapacity] = {};
    double volume = 0.5;
    std::vector<Message> messages;
    int32_t capturedScancode = -1;
    bool waitingForKey = false;
    bool commandMode = false;
    bool fastForwardHeld = false;
    std::string commandInput;
    std::string commandPrompt;
    // Storage order: A, B, Start, Select, Up, Down, Left, Right.
    int32_t keyBindings[8] = {
        SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_W, SDL_SCANCODE_Q,
        SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
    };

    // Frame loop state.
    bool renderNextFrame = true;
    int framesSinceRender = 0;
    int audioCount = 0;  // samples the last frame end wrote to audioOut
    uint64_t lastEventPass = 0;  // platform ticks when events were last handled
    bool stoodStill = false;     // an idle pass ran since the last emulated frame

    // Observers for tools that drive the Core without a window.
    std::function<void(const Message&)> onMessage;
    std::function<void()> onQuit;

    // Start-up and cartridge connection.
    void connectCart(Cart* c);  // takes ownership only when the cart loaded, and says which
    void setController1(ControllerType type);
    static std::string statusMessage(int status, const std::string& path);

    // Frame loop.
    [[noreturn]] void run();
    void start();       // power-on state the loop begins from
    void runPass();     // one pass of the loop: an idle pass, or a frame with its pacing and events
    bool stepFrame();   // one emulated frame and its frame end; true if it was rendered

    // On-screen messages.
    void addMessage(const std::string& text, uint32_t color, int duration);
    void updateMessages();
    void dismissMessage(unsigned long long index);
    void dismissMessage();
    void updatePromptMessage(const std::string& text);
    void renderMessages();

    // Keyboard.
    void handleWindowEvents();
    void handleKeyboardEvent(SDL_KeyboardEvent event);
    std::string getStrInput(const std::string& prompt);
    void rebindKeys();
    int32_t getScancodeOfSingleKey();
    void processHeldKeys();
    uint8_t getControllerButtonState() const;
    void showHelp();

    // Console and cheats.
    void parseCommand(const std::string& line);
    void commandLoadROM(const std::string& path);
    void addCheat(uint16_t address, uint8_t value);
    void addGameGenieCheat(const std::string& code);
    static int gGCharToHex(char c);

    // Control commands.
    void commandTogglePause();
    void commandFrameAdvance();
    void commandSpeedUp(double factor);
    void commandSlowDown(double factor);
    void commandSetSpeed(double value);
    void commandVolumeUp(double factor);
    void commandVolumeDown(double factor);
    void commandSetVolume(double value);
    [[noreturn]] void commandQuit();
    void randomizeMemory(int count);
    void commandToggleKill();

    // ---- going back in time: save-state slots and the rewind history ----
    // Everything lives in memory for the run only.
    static constexpr int stateSlots = 10;
    struct SavedState {
        std::vector<uint8_t> machine;   // empty: nothing saved
        std::vector<uint32_t> picture;  // the frame on screen when it was saved
    };
    SavedState slots[stateSlots];
    int currentSlot = 0;
    History history;                     // one snapshot after every emulated frame
    std::deque<uint16_t> recordedInput;  // the pads' bytes of each frame in the history (port 2 high)
    int rewindSeconds = 60;
    bool rewindHeld = false;             // Backspace is down: the game runs backwards

    void commandSaveState(int slot);
    void commandLoadState(int slot);
    void commandSelectSlot(int slot);
    void commandStepSlot(int delta);     // F6 / F8: the previous / next slot, wrapping
    void commandRewind(long frames);     // the console's rewind
    void commandSetRewindSeconds(long seconds);
    int rewindFrames(int frames);        // goes back up to `frames`; returns how many it went
    void recordFrame(uint16_t input);

    // ---- gamepads, drag and drop, fullscreen ----
    // The first gamepad plays on port 1 together with the keyboard, the
    // second on port 2; the pads themselves are window.gamepads.
    int capturedPadPort = 0;     // the port of the pad that answered the last key capture; 0: a key did
    int capturedPadButton = -1;  // the SDL button that answered it
    void gamepadConnected(int deviceIndex);
    void gamepadDisconnected(SDL_JoystickID id);
    void gamepadButtonDown(const SDL_ControllerButtonEvent& event);
    void writePads();                  // ports 1 and 2 as the keyboard and the pads hold them now
    void loadDroppedFile(char* path);  // loads and starts a file dropped on the window; frees the path

    // ---- the debugger: breakpoints, watchpoints, steps, whowrote ----
    // The tables are the machine's `debugger`; these are the console's
    // commands around it (src/core/DebugCommands.cpp).
    std::function<void(const std::string& registers)> onBreak;  // a breakpoint or watchpoint paused the run
    void commandBreak(uint16_t address);
    void commandRemoveBreak(uint16_t address);
    void commandWatch(uint16_t address, uint8_t access);  // Debugger::watchRead / watchWrite / both
    void commandRemoveWatch(uint16_t address);
    void commandListBreaks();
    void commandStep(uint32_t count);
    void commandRegisters();
    void commandDisassemble(uint16_t address, int lines);
    void commandDump(uint16_t address, int length);
    void commandWhoWrote(uint16_t address);
    void commandGoto();
    void reportStop();  // after the debugger stopped a run: pauses, and says where and why
    static constexpr uint32_t maxSteps = 1000000;
    static constexpr int maxDisassemblyLines = 24;
    static constexpr int maxDumpBytes = 128;

    // Counts every change of the rewind history (a frame recorded, frames
    // dropped, the history emptied), so that a write found in it is known
    // to be still where it was found.
    uint64_t historyChanges = 0;
    // The write the last whowrote found, for goto.
    struct FoundWrite {
        bool found = false;
        uint64_t inHistory = 0;  // historyChanges when it was found
        uint16_t address = 0;
        size_t start = 0;        // the snapshot (frames back) its frame started from
        uint32_t nth = 0;        // which write to the address in that frame it was
        uint16_t input = 0;      // the pads during that frame (port 2 high)
    };
    FoundWrite foundWrite;

private:
    void idlePass(int delayMs);  // redraw the last picture while the machine stands still
    std::vector<uint8_t> frameState;  // reused by every recorded frame
};
