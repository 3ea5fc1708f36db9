#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Events.h"
#include "DummyVideo.h"
#include "RomImage.h"
#include "window/Frontend.h"
#include "window/Keys.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

// NROM image whose reset vector points at $8000.
RomImage::Layout resetAt8000() {
    RomImage::Layout layout;
    layout.prg.assign(0x8000, 0xEA);
    layout.prg[0x7FFC] = 0x00;
    layout.prg[0x7FFD] = 0x80;
    return layout;
}

class Input : public DummyVideoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdlReady) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_SetModState(KMOD_NONE);
        session.connectCart(new Cart(rom.path()));
        ASSERT_NE(session.machine.cart, nullptr);
        session.setController1(Standard);
        session.machine.cpu.powerOn();
        session.messages.list.clear();
        session.messages.onMessage = [this](const Message& m) {
            shown.emplace_back(m.text, m.color);
            if (onShown) onShown(m.text);
        };
    }

    void TearDown() override {
        releaseAllKeys();
        SDL_StopTextInput();
    }

    // One event pass over whatever was pushed; returns its messages.
    Log pass() {
        shown.clear();
        frontend->handleWindowEvents();
        return shown;
    }

    // The pad byte as the game reads it through $4016.
    uint8_t readPad() {
        session.machine.bus.write(0x4016, 1);
        session.machine.bus.write(0x4016, 0);
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) byte |= static_cast<uint8_t>((session.machine.bus.read(0x4016) & 1) << bit);
        return byte;
    }

    RomImage rom{resetAt8000()};
    std::unique_ptr<Frontend> frontend = std::make_unique<Frontend>();
    Session& session = frontend->session;
    Log shown;
    std::function<void(const std::string&)> onShown;
};

TEST_F(Input, EscapeTogglesPauseAndRepeatsOrReleasesDoNothing) {
    press(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(pass(), (Log{{"Emulation paused.", colorYellow}}));
    EXPECT_TRUE(session.settings.paused);

    push(keyDown(SDL_SCANCODE_ESCAPE, 1));
    push(keyUp(SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(pass(), Log{});
    EXPECT_TRUE(session.settings.paused);

    press(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(pass(), (Log{{"Emulation resumed.", colorGreen}}));
    EXPECT_FALSE(session.settings.paused);
}

TEST_F(Input, SpeedKeysStepByTenPercentWithinBounds) {
    struct Case {
        SDL_Scancode key;
        int presses;
        const char* first;
        double last;
        const char* lastText;
    };
    const Case cases[] = {
        {SDL_SCANCODE_MINUS, 30, "Emulation speed: 0.909091x", 0.1, "Emulation speed: 0.100000x"},
        {SDL_SCANCODE_EQUALS, 50, "Emulation speed: 1.100000x", 50.0, "Emulation speed: 50.000000x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        session.settings.speed = 1.0;
        press(c.key, c.presses);
        const Log log = pass();
        ASSERT_EQ(log.size(), static_cast<size_t>(c.presses));
        EXPECT_EQ(log.front(), Shown(c.first, colorYellow));
        EXPECT_EQ(log.back(), Shown(c.lastText, colorYellow));
        EXPECT_EQ(session.settings.speed, c.last);
    }
}

TEST_F(Input, VolumeKeysReachSilenceAndRestartAtTwoPercent) {
    // 0.5 / 1.1^33 is still above 0.02; the 34th step would go below it.
    press(SDL_SCANCODE_LEFTBRACKET, 33);
    Log log = pass();
    EXPECT_GT(session.settings.volume, 0.02);
    EXPECT_EQ(log.back(), Shown("Volume: 0.021528", colorYellow));

    press(SDL_SCANCODE_LEFTBRACKET, 2);
    log = pass();
    EXPECT_EQ(session.settings.volume, 0.0);
    EXPECT_EQ(log, (Log{{"Volume: 0.000000", colorYellow}, {"Volume: 0.000000", colorYellow}}));

    press(SDL_SCANCODE_RIGHTBRACKET, 2);
    log = pass();
    EXPECT_EQ(log, (Log{{"Volume: 0.020000", colorYellow}, {"Volume: 0.022000", colorYellow}}));
}

TEST_F(Input, FastForwardRestoresTheSpeedBeforeThePress) {
    session.settings.speed = 2.0;

    // Press and release inside one pass: the key is up at the end of it.
    press(SDL_SCANCODE_PERIOD);
    EXPECT_EQ(pass(), Log{});
    EXPECT_EQ(session.settings.speed, 2.0);
    EXPECT_FALSE(session.settings.fastForwardHeld);

    // Held across passes, with speed keys used meanwhile and the key
    // released and pressed again inside one pass.
    hold(SDL_SCANCODE_PERIOD, true);
    press(SDL_SCANCODE_PERIOD);
    pass();
    EXPECT_EQ(session.settings.speed, 5.0);
    EXPECT_TRUE(session.settings.fastForwardHeld);

    press(SDL_SCANCODE_EQUALS);
    press(SDL_SCANCODE_MINUS, 2);
    pass();
    EXPECT_NE(session.settings.speed, 5.0);
    push(keyDown(SDL_SCANCODE_PERIOD, 1));
    press(SDL_SCANCODE_PERIOD);
    pass();
    EXPECT_EQ(session.settings.speed, 5.0);

    hold(SDL_SCANCODE_PERIOD, false);
    pass();
    EXPECT_EQ(session.settings.speed, 2.0);
    EXPECT_FALSE(session.settings.fastForwardHeld);

    // Nothing to restore once the key is up.
    session.settings.speed = 3.0;
    pass();
    EXPECT_EQ(session.settings.speed, 3.0);
}

TEST_F(Input, ShiftSelectsTheFullResetOnR) {
    struct Case {
        SDL_Keymod mod;
        bool full;
    };
    for (const Case& c : {Case{KMOD_NONE, false}, Case{KMOD_LSHIFT, true}, Case{KMOD_RSHIFT, true},
                          Case{KMOD_LCTRL, false}}) {
        SCOPED_TRACE(c.mod);
        session.machine.cpu.PC = 0x1234;
        session.machine.cpu.SP = 0x40;
        session.machine.bus.ram[0x10] = 0x55;
        session.machine.ppu.ctrl = 0x90;
        press(SDL_SCANCODE_R, 1, c.mod);
        EXPECT_EQ(pass(), Log{});
        EXPECT_EQ(session.machine.cpu.PC, 0x8000);
        EXPECT_EQ(session.machine.cpu.SP, c.full ? 0xFA : 0x3D);
        EXPECT_EQ(session.machine.bus.ram[0x10], c.full ? 0 : 0x55);
        EXPECT_EQ(session.machine.ppu.ctrl, c.full ? 0 : 0x90);
    }
}

TEST_F(Input, HotkeysReachTheirCommands) {
    press(SDL_SCANCODE_K);
    EXPECT_EQ(pass(), (Log{{"CPU killed", colorRed}}));
    EXPECT_TRUE(session.machine.cpu.jammed);
    press(SDL_SCANCODE_K);
    EXPECT_EQ(pass(), (Log{{"CPU revived??", colorGreen}}));
    EXPECT_FALSE(session.machine.cpu.jammed);

    press(SDL_SCANCODE_F);
    EXPECT_EQ(pass(), Log{});
    EXPECT_TRUE(session.settings.frameAdvance);
    EXPECT_TRUE(session.settings.paused);

    press(SDL_SCANCODE_G);
    EXPECT_EQ(pass(), (Log{{"Randomized!", colorYellow}}));

    // Unbound keys outside a key capture do nothing.
    const double speed = session.settings.speed;
    press(SDL_SCANCODE_Z);
    press(SDL_SCANCODE_SLASH);
    EXPECT_EQ(pass(), Log{});
    EXPECT_EQ(session.settings.speed, speed);
    EXPECT_EQ(frontend->capturedScancode, -1);
}

// Ctrl+click goes by Ctrl as the key events before the click leave it, not
// by SDL's live state: a quick chord is often let go of by the time its
// click is handled, and a click after letting go is a plain click.
TEST_F(Input, CtrlClickGoesByTheKeysBeforeTheClick) {
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.state = SDL_PRESSED;
    click.button.clicks = 1;
    click.button.x = 100;
    click.button.y = 75;
    // No frame has been run, so the question is answered with why it cannot be.
    const auto asked = [](const Log& log) {
        return std::any_of(log.begin(), log.end(),
                           [](const Shown& m) { return m.first == "The frame on screen is not in the history"; });
    };

    push(keyDown(SDL_SCANCODE_LCTRL, 0, KMOD_LCTRL));
    push(click);
    push(keyUp(SDL_SCANCODE_LCTRL));
    EXPECT_TRUE(asked(pass())) << "Ctrl let go before the click was handled";

    SDL_SetModState(KMOD_LCTRL);  // live state says held; the events say let go
    push(keyDown(SDL_SCANCODE_LCTRL, 0, KMOD_LCTRL));
    push(keyUp(SDL_SCANCODE_LCTRL));
    push(click);
    EXPECT_FALSE(asked(pass())) << "a click after Ctrl was let go";
    SDL_SetModState(KMOD_NONE);

    push(click);
    EXPECT_FALSE(asked(pass())) << "a plain click";
}

// The original eleven lines come first, word for word; the lines after them
// name the keys added since (pinned in the session's documentation test).
TEST_F(Input, HelpShowsTheOriginalElevenYellowLinesFirst) {
    press(SDL_SCANCODE_H);
    const Log log = pass();
    const char* const expected[] = {
        "Keybinds:",
        "R - Reset",
        "ESC - Pause/Unpause",
        "B - Rebind Controller Keys",
        "F - Advance Single Frame (when paused)",
        "K - Toggle CPU killed state",
        "G - Randomize 100 Bytes in Memory",
        ". - FFW while held",
        "+|- - Change Emulation Speed",
        "[|] - Change Emulator Volume",
        "; - Command line mode",
    };
    const std::vector<std::string> lines = hotkeyHelpLines();
    ASSERT_EQ(log.size(), lines.size());
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(log[i], Shown(expected[i], colorYellow));
    for (size_t i = 11; i < log.size(); ++i) EXPECT_EQ(log[i], Shown(lines[i], colorYellow));
}

// The H list's pad keys are the ones the pad plays with before any rebinding.
TEST(HotkeyTable, ThePadKeysListedAreTheDefaultBindings) {
    const auto owner = std::make_unique<Frontend>();  // too big for a thread's stack
    const Frontend& frontend = *owner;
    // Storage order: A, B, Start, Select, Up, Down, Left, Right.
    const std::pair<const char*, int> slots[] = {{"A", 0}, {"B", 1}, {"Start", 2}, {"Select", 3}};
    for (const auto& [button, slot] : slots) {
        const auto key = std::find_if(std::begin(padKeys), std::end(padKeys),
                                      [&](const PadKey& k) { return std::string(k.button) == button; });
        ASSERT_NE(key, std::end(padKeys)) << button;
        EXPECT_EQ(SDL_GetScancodeFromName(key->key), frontend.keyBindings[slot]) << button;
    }
    const int arrows[] = {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(arrows[i], frontend.keyBindings[4 + i]);
    EXPECT_STREQ("Arrows", padKeys[4].key);
}

// Every key the table names is one SDL knows, so every row can be pressed.
TEST(HotkeyTable, EveryKeyNameIsAKey) {
    for (const Hotkey& key : hotkeys) EXPECT_NE(keycodeOf(key), SDLK_UNKNOWN) << key.key;
}

TEST_F(Input, PadByteFollowsTheKeyboardStateInShiftRegisterOrder) {
    struct Case {
        std::vector<SDL_Scancode> held;
        uint8_t pad;
    };
    const Case cases[] = {
        {{}, 0x00},
        {{SDL_SCANCODE_S}, 0x01},              // A
        {{SDL_SCANCODE_A}, 0x02},              // B
        {{SDL_SCANCODE_Q}, 0x04},              // Select
        {{SDL_SCANCODE_W}, 0x08},              // Start
        {{SDL_SCANCODE_UP, SDL_SCANCODE_DOWN}, 0x30},
        {{SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_S}, 0xC1},
        {{SDL_SCANCODE_Z, SDL_SCANCODE_PERIOD}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pad));
        for (SDL_Scancode s : c.held) hold(s, true);
        // A held key gives one key-down and then only repeats; the pad
        // reads the state, not the events.
        push(keyDown(SDL_SCANCODE_S, 1));
        pass();
        EXPECT_EQ(frontend->getControllerButtonState(), c.pad);
        EXPECT_EQ(readPad(), c.pad);
        for (SDL_Scancode s : c.held) hold(s, false);
    }
}

TEST_F(Input, RebindingAsksInButtonOrderAndStoresStartBeforeSelect) {
    const std::vector<SDL_Scancode> keys = {SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_C, SDL_SCANCODE_V,
                                            SDL_SCANCODE_N, SDL_SCANCODE_M, SDL_SCANCODE_COMMA, SDL_SCANCODE_SLASH};
    size_t next = 0;
    // Each capture drains the queue, so a key is pushed when its prompt shows.
    onShown = [&](const std::string& text) {
        if (text.rfind("Press the key for ", 0) == 0 && next < keys.size()) press(keys[next++]);
    };
    session.settings.paused = true;
    press(SDL_SCANCODE_B);
    const Log log = pass();

    const char* const buttons[] = {"A", "B", "SELECT", "START", "UP", "DOWN", "LEFT", "RIGHT"};
    Log expected = {{"Rebind mode", colorYellow}};
    for (const char* b : buttons) {
        expected.emplace_back(std::string("Press the key for ") + b + " button", colorYellow);
        expected.emplace_back(std::string(b) + " button rebound", colorGreen);
    }
    expected.emplace_back("Rebind complete", colorGreen);
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(session.settings.paused) << "rebinding always ends unpaused";
    EXPECT_FALSE(frontend->waitingForKey);

    const int32_t stored[8] = {SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_V, SDL_SCANCODE_C,
                               SDL_SCANCODE_N, SDL_SCANCODE_M, SDL_SCANCODE_COMMA, SDL_SCANCODE_SLASH};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(frontend->keyBindings[i], stored[i]) << "slot " << i;

    hold(SDL_SCANCODE_C, true);  // bound to Select
    pass();
    EXPECT_EQ(readPad(), 0x04);
    hold(SDL_SCANCODE_C, false);
    hold(SDL_SCANCODE_V, true);  // bound to Start
    pass();
    EXPECT_EQ(readPad(), 0x08);
}

TEST_F(Input, HotkeysWorkDuringCaptureAndOneKeyMayBindSeveralButtons) {
    bool first = true;
    onShown = [&](const std::string& text) {
        if (text.rfind("Press the key for ", 0) != 0) return;
        // R resets instead of being bound; the period key can be bound.
        if (first) press(SDL_SCANCODE_R);
        first = false;
        press(SDL_SCANCODE_PERIOD);
    };
    session.machine.cpu.PC = 0x1234;
    frontend->rebindKeys();
    EXPECT_EQ(session.machine.cpu.PC, 0x8000);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(frontend->keyBindings[i], SDL_SCANCODE_PERIOD) << "slot " << i;

    hold(SDL_SCANCODE_PERIOD, true);
    pass();
    EXPECT_EQ(readPad(), 0xFF);
}

// Text events are generated only while text input is on, which SDL starts
// with and the console turns off when it closes: these tests set the state
// that a key press would have met, then queue what the backend would.
void textInputOn(bool on) {
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
}

TEST_F(Input, SemicolonOpensTheCommandLineAndReturnRunsIt) {
    std::vector<std::string> prompts;
    onShown = [&](const std::string& text) { prompts.push_back(text); };
    textInputOn(true);
    press(SDL_SCANCODE_SEMICOLON);
    push(textInput(";"));
    push(textInput("setmem 0x10 0x7"));
    push(keyDown(SDL_SCANCODE_BACKSPACE));
    push(textInput("9"));
    push(keyDown(SDL_SCANCODE_RETURN));
    const Log log = pass();

    EXPECT_EQ(prompts.front(), "> ") << "the prompt shows alone at first";
    EXPECT_EQ(session.machine.bus.ram[0x10], 0x09);
    EXPECT_EQ(log.back(), Shown("Memory at 0x0010 set to 0x09", colorYellow));
    EXPECT_FALSE(session.console.active);
    EXPECT_TRUE(std::none_of(session.messages.list.begin(), session.messages.list.end(),
                             [](const Message& m) { return m.duration == -1; }))
        << "prompt dismissed";
    EXPECT_EQ(session.console.input, "setmem 0x10 0x9") << "the last line is kept";
}

// Hands the core what a person types once the console is open.
class TypingPlatform : public Platform {
public:
    explicit TypingPlatform(const Session& session) : session(session) {}
    std::vector<SDL_Event> typed;
    int pollEvent(SDL_Event* event) override {
        if (session.console.active) {
            for (SDL_Event& e : typed) SDL_PushEvent(&e);
            typed.clear();
        }
        return SDL_PollEvent(event);
    }

private:
    const Session& session;
};

// Only the text of the ';' that opened the line is dropped: what was typed
// behind it before the next event pass is kept, and when text input was off
// at the ';' (as after an earlier console line) there is no such text and
// the first typed text is kept too.
TEST_F(Input, TextTypedRightAfterTheSemicolonIsKept) {
    textInputOn(true);
    press(SDL_SCANCODE_SEMICOLON);
    push(textInput(";"));
    push(textInput("getmem 0x10"));
    push(textInput(";"));
    push(keyDown(SDL_SCANCODE_RETURN));
    pass();
    EXPECT_EQ(session.console.input, "getmem 0x10;");

    TypingPlatform typist(session);
    frontend->usePlatform(&typist);
    textInputOn(false);
    press(SDL_SCANCODE_SEMICOLON);
    typist.typed = {textInput("g"), textInput("etmem 0x11"), keyDown(SDL_SCANCODE_RETURN)};
    pass();
    frontend->usePlatform(&Platform::sdl());
    EXPECT_EQ(session.console.input, "getmem 0x11");
}

TEST_F(Input, CommandLineReturnsTheTypedTextOrEmptyOnEscape) {
    struct Case {
        std::vector<SDL_Event> typed;
        std::string line;
    };
    const Case cases[] = {
        {{textInput("pause"), keyDown(SDL_SCANCODE_ESCAPE)}, ""},
        {{textInput("pa"), textInput("use"), keyDown(SDL_SCANCODE_RETURN)}, "pause"},
        {{keyDown(SDL_SCANCODE_RETURN)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        textInputOn(true);
        push(textInput(";"));
        for (SDL_Event e : c.typed) push(e);
        EXPECT_EQ(frontend->getStrInput("> "), c.line);
        EXPECT_FALSE(session.console.active);
        EXPECT_FALSE(session.settings.paused) << "keys in command mode are not hotkeys";
        EXPECT_TRUE(session.messages.list.empty()) << "prompt dismissed";
    }
}

TEST_F(Input, PromptShowsTheTypedTextWithACursor) {
    // The state getStrInput sets up, without its modal loop.
    SDL_StartTextInput();
    session.console.active = true;
    session.console.prompt = "> ";
    session.messages.add("> ", colorYellow, -1);

    push(textInput("ab"));
    push(textInput("\xC3\xA9"));  // a two-byte character
    pass();
    EXPECT_EQ(session.messages.list.front().text, "> ab\xC3\xA9_");

    press(SDL_SCANCODE_BACKSPACE);
    pass();
    EXPECT_EQ(session.messages.list.front().text, "> ab\xC3_") << "Backspace removes one byte";

    press(SDL_SCANCODE_BACKSPACE, 4);
    pass();
    EXPECT_EQ(session.messages.list.front().text, "> _");
    EXPECT_EQ(session.console.input, "");

    ASSERT_EQ(SDL_SetClipboardText("getmem 1"), 0) << SDL_GetError();
    press(SDL_SCANCODE_V);
    pass();
    EXPECT_EQ(session.console.input, "") << "v without Ctrl types nothing";
    press(SDL_SCANCODE_V, 1, KMOD_RCTRL);
    pass();
    EXPECT_EQ(session.messages.list.front().text, "> getmem 1_");

    // Letters that are hotkeys elsewhere only edit the line here.
    press(SDL_SCANCODE_H);
    press(SDL_SCANCODE_ESCAPE);
    pass();
    ASSERT_EQ(session.messages.list.size(), 1u) << "h showed no help";
    EXPECT_EQ(session.messages.list.front().duration, -1) << "only the prompt, which getStrInput dismisses";
    EXPECT_FALSE(session.console.active);
    EXPECT_FALSE(session.settings.paused);
    session.console.active = true;
    session.console.input = "getmem 1";

    // Text outside command mode is dropped.
    session.console.active = false;
    push(textInput("x"));
    pass();
    EXPECT_EQ(session.console.input, "getmem 1");
}

}  // namespace
