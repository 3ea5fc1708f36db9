// The keys of the save-state slots and the rewind history, through the
// window's event handling and frame loop.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Events.h"
#include "DummyVideo.h"
#include "CounterProgram.h"
#include "RomImage.h"
#include "TestRoms.h"
#include "window/Frontend.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

Shown green(const std::string& text) { return {text, colorGreen}; }
Shown red(const std::string& text) { return {text, colorRed}; }

// The tests tell frames apart by ram[0], which the running program raises by one per frame and
// which wraps after 255.
class TimeTravelKeys : public DummyVideoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdlReady) << SDL_GetError();
        // SDL's event queue outlives a single test, so events left by an earlier one would
        // otherwise be handled here.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        boot(session, rom.path());
        session.messages.onMessage = [this](const Message& m) { shown.emplace_back(m.text, m.color); };
    }
    void TearDown() override { releaseAllKeys(); }

    static void boot(Session& c, const std::string& path) {
        c.connectCart(new Cart(path));
        c.setController1(Standard);
        c.start();
        c.messages.list.clear();
    }

    Log run(const std::string& line) {
        shown.clear();
        session.parseCommand(line);
        return shown;
    }
    // Handles the key's events without running a frame, so whatever changes in the machine was
    // done by the key handler itself. The log is cleared first and holds this press's messages
    // alone.
    Log pressed(SDL_Scancode key) {
        shown.clear();
        press(key);
        frontend->handleWindowEvents();
        return shown;
    }
    // Steps the session directly, past the window's event handling and frame loop; the pad is set
    // anew before each frame.
    void frames(int n, uint8_t pad = 0) {
        for (int i = 0; i < n; ++i) {
            session.machine.setPad(1, pad);
            session.stepFrame();
        }
    }

    RomImage rom{counterProgram(0)};
    std::unique_ptr<Frontend> frontend = std::make_unique<Frontend>();
    // Bound to the object frontend owns, so it must be declared after frontend: members are
    // initialized in declaration order.
    Session& session = frontend->session;
    Log shown;
};

TEST_F(TimeTravelKeys, FunctionKeysSaveSelectAndLoad) {
    frames(4);
    EXPECT_EQ(pressed(SDL_SCANCODE_F5), Log{green("State saved to slot 0")});
    EXPECT_EQ(pressed(SDL_SCANCODE_F6), Log{green("Slot 9 selected")}) << "wraps below 0";
    EXPECT_EQ(pressed(SDL_SCANCODE_F8), Log{green("Slot 0 selected")}) << "and above 9";
    EXPECT_EQ(pressed(SDL_SCANCODE_F8), Log{green("Slot 1 selected")});
    EXPECT_EQ(pressed(SDL_SCANCODE_F7), Log{red("No state in slot 1")});
    pressed(SDL_SCANCODE_F6);
    // No frame has run since F5, so this is still the value the saved state holds.
    const uint8_t savedAt = session.machine.bus.ram[0];
    frames(7);
    EXPECT_EQ(pressed(SDL_SCANCODE_F7), Log{green("State loaded from slot 0")});
    EXPECT_EQ(session.machine.bus.ram[0], savedAt);
}

TEST_F(TimeTravelKeys, BackspaceStepsBackWhenPausedAndPlaysBackwardsWhenHeld) {
    frames(20);
    const uint8_t now = session.machine.bus.ram[0];
    session.settings.paused = true;
    pressed(SDL_SCANCODE_BACKSPACE);
    pressed(SDL_SCANCODE_BACKSPACE);
    // The cast keeps the comparison right across a wrap: with now at 1, now - 2 is -1, which
    // becomes 255.
    EXPECT_EQ(session.machine.bus.ram[0], static_cast<uint8_t>(now - 2));

    session.settings.paused = false;
    hold(SDL_SCANCODE_BACKSPACE, true);
    frontend->handleWindowEvents();
    for (int i = 0; i < 5; ++i) frontend->runPass();
    // Two paused steps plus five passes make seven; the key-down handled before the loop adds no
    // step of its own.
    EXPECT_EQ(session.machine.bus.ram[0], static_cast<uint8_t>(now - 7)) << "one frame back per pass while held";
    hold(SDL_SCANCODE_BACKSPACE, false);
    frontend->handleWindowEvents();
    frontend->runPass();
    EXPECT_EQ(session.machine.bus.ram[0], static_cast<uint8_t>(now - 6)) << "released: the game goes on from there";
}

}  // namespace
