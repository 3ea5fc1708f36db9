// Gamepads, files dropped on the window and the fullscreen keys, through the
// same event passes the frame loop makes. The pads are SDL virtual
// joysticks of the game-controller type: SDL gives them a mapping of its own
// (button i is SDL_GameControllerButton i, axis i SDL_GameControllerAxis i),
// and they announce themselves and report their buttons through SDL's event
// queue like real pads do.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Events.h"
#include "RomImage.h"
#include "window/Frontend.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

// NROM image whose reset vector points at $8000 (a field of NOPs).
RomImage::Layout resetAt8000() {
    RomImage::Layout layout;
    // The 32 KiB image fills $8000-$FFFF, so offset 0x7FFC is $FFFC, where the 6502 keeps its
    // reset vector, low byte first: 00 80 gives $8000. 0xEA is the NOP opcode.
    layout.prg.assign(0x8000, 0xEA);
    layout.prg[0x7FFC] = 0x00;
    layout.prg[0x7FFD] = 0x80;
    return layout;
}

// NROM image that marks its start: reset at $C000 runs
//   LDA #$5A / STA $0300 / loop: JMP loop
RomImage::Layout writesMarker() {
    RomImage::Layout layout;
    const uint8_t reset[] = {0xA9, 0x5A, 0x8D, 0x00, 0x03, 0x4C, 0x05, 0xC0};
    // Offset 0x4000 is CPU address $C000. The JMP is the sixth byte, at $C005, and its operand 05
    // C0 is that same address, so the program parks there once the marker is stored.
    std::copy(std::begin(reset), std::end(reset), layout.prg.begin() + 0x4000);
    layout.prg[0x7FFC] = 0x00;
    layout.prg[0x7FFD] = 0xC0;
    return layout;
}


// What the window system hands over when a file is dropped: a path SDL
// allocated, which the receiver frees.
SDL_Event dropped(const std::string& path) {
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    // SDL_strdup takes the copy from SDL's own allocator, which is what a receiver calling
    // SDL_free needs; a pointer into the std::string could not be freed that way.
    e.drop.file = SDL_strdup(path.c_str());
    return e;
}

// A pad plugged in for the test's lifetime, or until unplugged.
class VirtualPad {
public:
    // A constructor cannot return an error, so each failing step leaves joystick null and
    // plugged() answers false. The device index is good just for opening; the instance id is kept
    // because it stays with this pad while indexes move.
    explicit VirtualPad(const char* name) {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        // SDL checks the version field to know which layout of the struct it was given, so it has
        // to be filled in after the zeroing.
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) return;
        if (!SDL_IsGameController(index)) return;
        joystick = SDL_JoystickOpen(index);
        if (joystick) id = SDL_JoystickInstanceID(joystick);
    }
    ~VirtualPad() { unplug(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool plugged() const { return joystick != nullptr; }

    // Calling this twice is harmless: the first call nulls joystick and the destructor's later
    // call returns at once. Closing the handle does not remove the device; the detach does, and
    // that is what makes SDL report the pad as gone.
    void unplug() {
        if (!joystick) return;
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        // Device indexes shift as pads come and go: look ours up.
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        }
    }

    // This changes the virtual device's state, and SDL turns the change into an event at its next
    // joystick update. A test therefore needs a pass() between set() or tilt() and readPad().
    void set(SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
    }
    void tilt(SDL_GameControllerAxis axis, int16_t value) { SDL_JoystickSetVirtualAxis(joystick, axis, value); }
    // Covers buttons and axes that were never touched as well; those are already at rest, so they
    // produce no events.
    void releaseAll() {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) set(static_cast<SDL_GameControllerButton>(b), false);
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) tilt(static_cast<SDL_GameControllerAxis>(a), 0);
    }

    // Stays valid after the joystick is closed, since unplug() still compares it with the attached
    // devices. It is -1 if the pad never opened.
    SDL_JoystickID id = -1;

private:
    SDL_Joystick* joystick = nullptr;
};

// The key capture waits between event passes; the tests do not.
class NoWaitPlatform : public Platform {
public:
    void delay(uint32_t) override {}
};

// Fixture that runs a real Frontend on SDL's dummy drivers. A test changes pads or keys, calls
// pass() to let the frontend handle the events, then checks the returned messages, the byte from
// readPad() or the window state. GoogleTest builds a new fixture for each test, but SDL's own
// state belongs to the process, so SetUp() and TearDown() put that in order.
class Gamepad : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL picks its drivers when the subsystems start, so both variables must be set before
        // StartWindow().
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // SDL drops what pads report while it has windows and none of them
        // has the keyboard focus, which a dummy window never gets.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_TRUE(frontend->window.StartWindow()) << SDL_GetError();
        ASSERT_TRUE(frontend->window.gamepads.ready) << "the game-controller subsystem did not start";
        frontend->usePlatform(&noWait);
        // Events left from starting the window, and modifier state left by an earlier test in the
        // same process, would otherwise show up in the first pass.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_SetModState(KMOD_NONE);
        session.connectCart(new Cart(rom.path()));
        ASSERT_NE(session.machine.cart, nullptr);
        session.setController1(Standard);
        session.machine.cpu.powerOn();
        session.messages.list.clear();
        // Installed last, after the list is cleared, so setting up the cart and controller adds
        // nothing to shown. The message is recorded before onShown runs, and onShown runs while
        // the frontend is still inside its event handling, which lets a test answer a prompt in
        // the middle of a pass.
        session.messages.onMessage = [this](const Message& m) {
            shown.emplace_back(m.text, m.color);
            if (onShown) onShown(m.text);
        };
    }

    void TearDown() override {
        releaseAllKeys();
        // The pads close and detach their joysticks here, while the frontend's window is still
        // open, instead of waiting for the fixture's members to be destroyed.
        pads.clear();
        frontend->window.closeAudio();
        frontend->window.closeWindow();
    }

    // The returned reference stays good when more pads are plugged in, because the vector moves
    // its unique_ptrs and not the pads. EXPECT is used since a GoogleTest ASSERT cannot stand in a
    // function that returns a value.
    VirtualPad& plug(const char* name) {
        pads.push_back(std::make_unique<VirtualPad>(name));
        EXPECT_TRUE(pads.back()->plugged()) << SDL_GetError();
        return *pads.back();
    }

    // One event pass over whatever is waiting; returns its messages.
    Log pass() {
        // Clearing first makes the result cover this pass alone; a message from an earlier pass
        // cannot satisfy a later comparison.
        shown.clear();
        frontend->handleWindowEvents();
        return shown;
    }

    // The pad byte as the game reads it through $4016 or $4017 (one strobe
    // latches both ports).
    uint8_t readPad(int port = 1) {
        // The port selects just the address that is read. The strobe goes to $4016 for both ports,
        // as a write to $4017 does not reach the controller latch.
        const uint16_t address = port == 2 ? 0x4017 : 0x4016;
        session.machine.bus.write(0x4016, 1);
        session.machine.bus.write(0x4016, 0);
        uint8_t byte = 0;
        // A standard pad shifts out A, B, Select, Start, Up, Down, Left, Right, one bit per read,
        // and the first lands in bit 0. Start is the fourth read, so it gives 1 << 3 = 0x08. The
        // mask drops the other bus bits. Each call strobes again, so reading twice gives the same
        // byte while nothing changes.
        for (int bit = 0; bit < 8; ++bit) byte |= static_cast<uint8_t>((session.machine.bus.read(address) & 1) << bit);
        return byte;
    }

    bool fullscreen() const {
        const Uint32 flags = SDL_GetWindowFlags(frontend->window.sdlWindow);
        // SDL_WINDOW_FULLSCREEN_DESKTOP is made of two bits, one of which is plain
        // SDL_WINDOW_FULLSCREEN. Comparing against the whole mask keeps exclusive fullscreen from
        // counting; a nonzero test would accept it.
        return (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    }

    // Declared before frontend, which is given a pointer to it, so that it is destroyed after the
    // Frontend.
    NoWaitPlatform noWait;
    RomImage rom{resetAt8000()};
    std::unique_ptr<Frontend> frontend = std::make_unique<Frontend>();
    // An alias into frontend, so it must be declared after it: members are initialised in
    // declaration order.
    Session& session = frontend->session;
    std::vector<std::unique_ptr<VirtualPad>> pads;
    Log shown;
    // Optional hook, empty unless a test sets it. It receives the text of each message as it is
    // shown.
    std::function<void(const std::string&)> onShown;
};

TEST_F(Gamepad, ButtonsAndTheLeftStickReachThePadByte) {
    VirtualPad& pad = plug("Test Pad");
    // The pad's arrival is itself an event; this pass lets the frontend seat it on port 1 before
    // the cases begin.
    pass();
    struct Case {
        const char* what;
        std::vector<SDL_GameControllerButton> buttons;
        std::vector<std::pair<SDL_GameControllerAxis, int16_t>> axes;
        uint8_t expected;
    };
    // Expected bytes are sums of the button bits: "all mapped at once" is 01 + 02 (X as B) + 04 +
    // 08 + 10 + 40 = 0x5F. The dead zone ends at a third of the axis range, 32768 / 3 rounded up
    // to 10923, and that value still counts as centred on both sides, so 10924 is the first that
    // registers.
    const Case cases[] = {
        {"nothing", {}, {}, 0x00},
        {"A", {SDL_CONTROLLER_BUTTON_A}, {}, 0x01},
        {"B", {SDL_CONTROLLER_BUTTON_B}, {}, 0x02},
        {"X is B", {SDL_CONTROLLER_BUTTON_X}, {}, 0x02},
        {"Y is A", {SDL_CONTROLLER_BUTTON_Y}, {}, 0x01},
        {"Back is Select", {SDL_CONTROLLER_BUTTON_BACK}, {}, 0x04},
        {"Start", {SDL_CONTROLLER_BUTTON_START}, {}, 0x08},
        {"up", {SDL_CONTROLLER_BUTTON_DPAD_UP}, {}, 0x10},
        {"down", {SDL_CONTROLLER_BUTTON_DPAD_DOWN}, {}, 0x20},
        {"left", {SDL_CONTROLLER_BUTTON_DPAD_LEFT}, {}, 0x40},
        {"right", {SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, {}, 0x80},
        {"all mapped at once",
         {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START,
          SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
         {},
         0x5F},
        {"unmapped buttons",
         {SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
          SDL_CONTROLLER_BUTTON_LEFTSTICK},
         {},
         0x00},
        {"stick right inside the dead zone", {}, {{SDL_CONTROLLER_AXIS_LEFTX, 10923}}, 0x00},
        {"stick right past the dead zone", {}, {{SDL_CONTROLLER_AXIS_LEFTX, 10924}}, 0x80},
        {"stick left inside the dead zone", {}, {{SDL_CONTROLLER_AXIS_LEFTX, -10923}}, 0x00},
        {"stick left past the dead zone", {}, {{SDL_CONTROLLER_AXIS_LEFTX, -10924}}, 0x40},
        {"stick fully up", {}, {{SDL_CONTROLLER_AXIS_LEFTY, -32768}}, 0x10},
        {"stick fully down", {}, {{SDL_CONTROLLER_AXIS_LEFTY, 32767}}, 0x20},
        {"stick down-left",
         {},
         {{SDL_CONTROLLER_AXIS_LEFTX, -20000}, {SDL_CONTROLLER_AXIS_LEFTY, 20000}},
         0x60},
        {"right stick and triggers",
         {},
         {{SDL_CONTROLLER_AXIS_RIGHTX, 32767},
          {SDL_CONTROLLER_AXIS_RIGHTY, -32768},
          {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767}},
         0x00},
        {"d-pad and stick together", {SDL_CONTROLLER_BUTTON_DPAD_UP}, {{SDL_CONTROLLER_AXIS_LEFTY, -32768}}, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (SDL_GameControllerButton b : c.buttons) pad.set(b, true);
        for (const auto& axis : c.axes) pad.tilt(axis.first, axis.second);
        pass();
        EXPECT_EQ(readPad(), c.expected);
        // Letting go between cases keeps one case's buttons out of the next, and checks the
        // release of each input as well as its press.
        pad.releaseAll();
        pass();
        EXPECT_EQ(readPad(), 0x00) << "released";
    }

    // The keyboard plays on the same port: both pads' bytes combine.
    hold(SDL_SCANCODE_S, true);  // A
    pad.set(SDL_CONTROLLER_BUTTON_START, true);
    pad.tilt(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pass();
    // 0x01 from the S key, 0x08 from the pad's Start and 0x80 from the stick held right.
    EXPECT_EQ(readPad(), 0x89);
}

// Follows four pads over two ports: seating order, the wording and colour of the announcements,
// and what remains on a port once its pad is gone. The references to unplugged pads stay usable
// because the objects live in pads until TearDown().
TEST_F(Gamepad, ConnectingAndDisconnectingAreAnnouncedAndFreeThePort) {
    VirtualPad& first = plug("First Pad");
    EXPECT_EQ(pass(), (Log{{"Gamepad connected: First Pad (port 1)", colorGreen}}));
    ASSERT_FALSE(session.messages.list.empty());
    EXPECT_EQ(session.messages.list.back().duration, messageDuration);
    EXPECT_EQ(pass(), Log{}) << "announced once";

    VirtualPad& second = plug("Second Pad");
    EXPECT_EQ(pass(), (Log{{"Gamepad connected: Second Pad (port 2)", colorGreen}}));

    // A held button is released when its pad goes.
    first.set(SDL_CONTROLLER_BUTTON_START, true);
    pass();
    EXPECT_EQ(readPad(1), 0x08);
    first.unplug();
    EXPECT_EQ(pass(), (Log{{"Gamepad disconnected: First Pad", colorYellow}}));
    EXPECT_EQ(readPad(1), 0x00);
    ASSERT_FALSE(session.messages.list.empty());
    EXPECT_EQ(session.messages.list.back().duration, messageDuration);

    // The next pad takes the free port 1; a pad with no free port is left
    // alone and does not disturb the two playing.
    plug("Third Pad");
    EXPECT_EQ(pass(), (Log{{"Gamepad connected: Third Pad (port 1)", colorGreen}}));
    VirtualPad& fourth = plug("Fourth Pad");
    EXPECT_EQ(pass(), Log{});
    // Third holds port 1 and Second port 2, so Fourth's A must show on neither: port 1 stays 0x00
    // and port 2 shows just Second's B, 0x02.
    fourth.set(SDL_CONTROLLER_BUTTON_A, true);
    second.set(SDL_CONTROLLER_BUTTON_B, true);
    pass();
    EXPECT_EQ(readPad(1), 0x00);
    EXPECT_EQ(readPad(2), 0x02);
    fourth.unplug();
    EXPECT_EQ(pass(), Log{}) << "the unseated pad leaves without a word";

    // Second still holds B from the step above, so the 0x00 read below comes from the disconnect
    // and not from a button let go earlier.
    second.unplug();
    EXPECT_EQ(pass(), (Log{{"Gamepad disconnected: Second Pad", colorYellow}}));
    EXPECT_EQ(readPad(2), 0x00) << "port 2 released";
}

TEST_F(Gamepad, TwoPadsPlayOnTwoPortsAndTheKeyboardOnlyOnTheFirst) {
    EXPECT_EQ(session.machine.controller2.type, None) << "port 2 starts empty";
    VirtualPad& one = plug("One");
    pass();
    EXPECT_EQ(session.machine.controller2.type, None) << "one pad plays on port 1";
    VirtualPad& two = plug("Two");
    pass();
    EXPECT_EQ(session.machine.controller2.type, Standard) << "a second pad plugs a pad into port 2";

    one.set(SDL_CONTROLLER_BUTTON_A, true);
    two.set(SDL_CONTROLLER_BUTTON_START, true);
    two.set(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    hold(SDL_SCANCODE_UP, true);
    pass();
    // Port 1 is the pad's A, 0x01, plus the keyboard's Up, 0x10. Port 2 is Start, 0x08, plus
    // Right, 0x80; the keyboard's Up would have made it 0x98.
    EXPECT_EQ(readPad(1), 0x11);
    EXPECT_EQ(readPad(2), 0x88);

    one.releaseAll();
    hold(SDL_SCANCODE_UP, false);
    two.tilt(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    pass();
    EXPECT_EQ(readPad(1), 0x00);
    // Start and Right were never released on this pad, so the stick's Down adds to them: 0x88 +
    // 0x20 = 0xA8.
    EXPECT_EQ(readPad(2), 0xA8);
}

// Runs a whole rebinding with answers mixed from two pads and the keyboard, then checks each
// device's bindings apart: an answer changes the device that gave it and leaves the others'
// bindings for that button alone.
TEST_F(Gamepad, APadButtonAnswersARebindingPromptForThatPadOnly) {
    VirtualPad& one = plug("One");
    VirtualPad& two = plug("Two");
    pass();

    // Each answer comes when its prompt shows. A pad reports a press only as
    // a change, so the button that answered before is let go at the same time.
    struct Answer {
        VirtualPad* pad;  // null: the keyboard answers
        SDL_GameControllerButton button;
        SDL_Scancode key;
    };
    const Answer answers[] = {
        {&one, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_SCANCODE_UNKNOWN},   // A
        {nullptr, SDL_CONTROLLER_BUTTON_INVALID, SDL_SCANCODE_Z},           // B
        {&one, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_SCANCODE_UNKNOWN},  // Select
        {&one, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_SCANCODE_UNKNOWN},   // Start
        {&two, SDL_CONTROLLER_BUTTON_GUIDE, SDL_SCANCODE_UNKNOWN},          // Up
        {nullptr, SDL_CONTROLLER_BUTTON_INVALID, SDL_SCANCODE_N},           // Down
        {nullptr, SDL_CONTROLLER_BUTTON_INVALID, SDL_SCANCODE_M},           // Left
        {nullptr, SDL_CONTROLLER_BUTTON_INVALID, SDL_SCANCODE_COMMA},       // Right
    };
    size_t next = 0;
    onShown = [&](const std::string& text) {
        // rfind with position 0 is a prefix test, so the "rebound" messages get no answer. The
        // bound on next keeps an unexpected ninth prompt from reading past the answers.
        if (text.rfind("Press the key for ", 0) != 0 || next >= 8) return;
        one.releaseAll();
        two.releaseAll();
        const Answer& a = answers[next++];
        if (a.pad) a.pad->set(a.button, true);
        else press(a.key);
    };
    press(SDL_SCANCODE_B);
    // The B key starts the rebinding, and this single pass lasts until it is complete: the hook
    // above feeds the answers while the pass is still running. That is why one log holds all 18
    // messages, the opening and closing ones and two for each of the eight buttons.
    const Log log = pass();
    one.releaseAll();
    two.releaseAll();

    // The prompts and their flow are the keyboard's.
    Log expected = {{"Rebind mode", colorYellow}};
    for (const char* b : {"A", "B", "SELECT", "START", "UP", "DOWN", "LEFT", "RIGHT"}) {
        expected.emplace_back(std::string("Press the key for ") + b + " button", colorYellow);
        expected.emplace_back(std::string(b) + " button rebound", colorGreen);
    }
    expected.emplace_back("Rebind complete", colorGreen);
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(session.settings.paused);
    EXPECT_EQ(next, 8u);

    // Prompts a pad answered left the keyboard's keys as they were.
    const int32_t keys[8] = {SDL_SCANCODE_S, SDL_SCANCODE_Z, SDL_SCANCODE_W, SDL_SCANCODE_Q,
                             SDL_SCANCODE_UP, SDL_SCANCODE_N, SDL_SCANCODE_M, SDL_SCANCODE_COMMA};
    // Slots follow the prompt order. Slots 0, 2, 3 and 4 were answered on a pad and keep S, W, Q
    // and Up; slots 1, 5, 6 and 7 hold the new Z, N, M and comma.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(frontend->keyBindings[i], keys[i]) << "slot " << i;

    struct Check {
        const char* what;
        VirtualPad* pad;
        SDL_GameControllerButton button;
        int port;
        uint8_t expected;
    };
    // Left shoulder answered two prompts, so it presses both buttons: 0x01 + 0x08 = 0x09. A pad's
    // answer replaces all of that pad's earlier buttons for the slot, which is why both A and Y
    // stop giving A on the first pad, while the second pad's A still does.
    const Check checks[] = {
        {"one: left shoulder answered A and Start", &one, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1, 0x09},
        {"one: right shoulder answered Select", &one, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1, 0x04},
        {"one: A no longer gives A", &one, SDL_CONTROLLER_BUTTON_A, 1, 0x00},
        {"one: Y no longer gives A", &one, SDL_CONTROLLER_BUTTON_Y, 1, 0x00},
        {"one: Start and Back moved away", &one, SDL_CONTROLLER_BUTTON_START, 1, 0x00},
        {"one: B was answered on the keyboard", &one, SDL_CONTROLLER_BUTTON_B, 1, 0x02},
        {"one: up was answered on the other pad", &one, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, 0x10},
        {"two: guide answered Up", &two, SDL_CONTROLLER_BUTTON_GUIDE, 2, 0x10},
        {"two: its d-pad up no longer does", &two, SDL_CONTROLLER_BUTTON_DPAD_UP, 2, 0x00},
        {"two: A untouched", &two, SDL_CONTROLLER_BUTTON_A, 2, 0x01},
        {"two: Start untouched", &two, SDL_CONTROLLER_BUTTON_START, 2, 0x08},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.what);
        c.pad->set(c.button, true);
        pass();
        EXPECT_EQ(readPad(c.port), c.expected);
        c.pad->releaseAll();
        pass();
    }
    hold(SDL_SCANCODE_S, true);
    pass();
    EXPECT_EQ(readPad(1), 0x01) << "the keyboard's A key still plays";
}

TEST_F(Gamepad, APadButtonOutsideAPromptBindsNothing) {
    VirtualPad& pad = plug("Pad");
    pass();
    // Left shoulder has no default mapping, so a nonzero byte below would mean that the press had
    // created a binding.
    pad.set(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    EXPECT_EQ(pass(), Log{});
    EXPECT_EQ(readPad(), 0x00);
    // Ports count from 1, so 0 stands for neither: the press must not be kept as an answer for a
    // later prompt.
    EXPECT_EQ(frontend->capturedPadPort, 0);
    EXPECT_FALSE(frontend->waitingForKey);
}

TEST_F(Gamepad, ADroppedImageLoadsAndStartsAtOnce) {
    RomImage next{writesMarker()};
    // A value the old game would leave in RAM; finding it gone afterwards tells a power-on from a
    // plain jump to the new program.
    session.machine.bus.ram[0x10] = 0x55;
    push(dropped(next.path()));
    EXPECT_EQ(pass(), (Log{{"ROM loaded: " + next.path(), colorGreen}}));
    ASSERT_NE(session.machine.cart, nullptr);
    EXPECT_EQ(session.machine.cart->path, next.path());
    // The event pass runs no game code, so PC still holds exactly the address from the vector, and
    // differs from the first image's $8000.
    EXPECT_EQ(session.machine.cpu.PC, 0xC000) << "reset through the new image's vector";
    EXPECT_EQ(session.machine.bus.ram[0x10], 0x00) << "powered on: memory cleared";
    // One frame is far more than the few cycles the LDA and STA need to store the marker.
    session.machine.stepFrame();
    EXPECT_EQ(session.machine.bus.ram[0x300], 0x5A) << "the new game runs";
}

TEST_F(Gamepad, ADroppedFileThatDoesNotLoadLeavesTheGameRunning) {
    RomImage notAnImage{std::vector<uint8_t>{'N', 'O', 'P', 'E', 0, 0, 0, 0}};
    RomImage::Layout mapper5 = writesMarker();
    // The image is otherwise the one that loads in the test above, so the mapper number alone
    // causes the refusal.
    mapper5.mapper = 5;
    RomImage unsupported{mapper5};
    const std::string missing = notAnImage.path() + "-missing";
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {notAnImage.path(), "Invalid ROM format: " + notAnImage.path()},
        {unsupported.path(), "Unsupported mapper: " + unsupported.path()},
        {missing, "File not found: " + missing},
        {"/tmp", "A folder, not a ROM: /tmp"},
    };
    // Kept for comparing identity: the very same Cart object must remain in the machine, not an
    // equal one loaded again.
    const Cart* running = session.machine.cart.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Set anew for each case, to values that a reset or power-on would replace: the running
        // image's vector would put PC at $8000, and clearing memory would turn 0x55 into 0.
        session.machine.cpu.PC = 0x1234;
        session.machine.bus.ram[0x10] = 0x55;
        push(dropped(c.path));
        EXPECT_EQ(pass(), (Log{{c.message, colorRed}}));
        EXPECT_EQ(session.machine.cart.get(), running);
        EXPECT_EQ(session.machine.cpu.PC, 0x1234) << "no reset";
        EXPECT_EQ(session.machine.bus.ram[0x10], 0x55) << "no power cycle";
    }
}

TEST_F(Gamepad, F11AndAltEnterToggleDesktopFullscreenAndNothingElse) {
    struct Case {
        const char* what;
        SDL_Scancode key;
        SDL_Keymod mod;
        bool toggles;
    };
    const Case cases[] = {
        {"F11", SDL_SCANCODE_F11, KMOD_NONE, true},
        {"left Alt+Return", SDL_SCANCODE_RETURN, KMOD_LALT, true},
        {"right Alt+Return", SDL_SCANCODE_RETURN, KMOD_RALT, true},
        {"Return alone", SDL_SCANCODE_RETURN, KMOD_NONE, false},
        {"Ctrl+Return", SDL_SCANCODE_RETURN, KMOD_LCTRL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each key is tried from both states, so entering and leaving fullscreen are both covered,
        // and a key that must not toggle is shown to leave either state alone.
        for (bool from : {false, true}) {
            if (fullscreen() != from) frontend->window.toggleFullscreen();
            ASSERT_EQ(fullscreen(), from);
            // Speed and pause are compared as well, so that a fullscreen key which also triggered
            // another shortcut would be noticed.
            const double speed = session.settings.speed;
            press(c.key, 1, c.mod);  // a quick chord: Alt is up again when the event is read
            EXPECT_EQ(pass(), Log{});
            EXPECT_EQ(fullscreen(), c.toggles ? !from : from);
            EXPECT_FALSE(session.settings.paused);
            EXPECT_EQ(session.settings.speed, speed);
        }
    }

    // The picture keeps the console's shape on the whole desktop.
    if (!fullscreen()) frontend->window.toggleFullscreen();
    int width = 0, height = 0;
    // SDL scales and letterboxes the renderer's output to this logical size, so it has to stay the
    // console's resolution whatever the size of the desktop.
    SDL_RenderGetLogicalSize(frontend->window.renderer, &width, &height);
    EXPECT_EQ(width, screenWidth);
    EXPECT_EQ(height, screenHeight);
}

TEST_F(Gamepad, FullscreenKeysAreNotCapturedAsPadKeys) {
    bool first = true;
    onShown = [&](const std::string& text) {
        if (text.rfind("Press the key for ", 0) != 0) return;
        // The first prompt gets both fullscreen chords ahead of its real answer. If either were
        // captured, slot 0 would hold F11 or Return and the later J would go to the next prompt.
        // The two toggles cancel out, which leaves the window as it began.
        if (first) {
            press(SDL_SCANCODE_F11);
            press(SDL_SCANCODE_RETURN, 1, KMOD_LALT);
        }
        first = false;
        press(SDL_SCANCODE_J);
    };
    // Called directly, without the B key, and it returns once all eight prompts are answered. The
    // same key is accepted for each slot, so J is expected eight times.
    frontend->rebindKeys();
    EXPECT_FALSE(fullscreen()) << "toggled twice";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(frontend->keyBindings[i], SDL_SCANCODE_J) << "slot " << i;
}

}  // namespace
