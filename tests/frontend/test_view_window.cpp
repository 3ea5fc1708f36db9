// The view window beside the game's: opened, switched and closed by the
// console and the keys, closed by its own close button without ending the
// game, its title naming what lies under the mouse, a click on the plot
// going back to that frame. SDL's dummy video driver runs both windows; the
// tests push the events a window system would send, with window ids and in
// window coordinates.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "Events.h"
#include "RomImage.h"
#include "window/Frontend.h"

namespace {

// A clock that moves instead of sleeping, so a pass costs no real time.
class QuickClock : public Platform {
public:
    uint64_t micros = 1000000;
    uint64_t ticks() override { return micros / 1000; }
    uint64_t counter() override { return ++micros; }
    uint64_t frequency() override { return 1000000; }
    void delay(uint32_t ms) override { micros += ms * 1000ull; }
};

// Fills the palette with 0, 1, ... 31 (every cell written, each palette in
// colours of its own), then counts frames in $00 from its NMI.
//   reset: BIT $2002 / BPL reset / wait: BIT $2002 / BPL wait
//          LDA #$3F / STA $2006 / LDA #0 / STA $2006 / LDX #0
//   fill:  TXA / STA $2007 / INX / CPX #$20 / BNE fill
//          LDA #$80 / STA $2000 / spin: JMP spin
//   nmi:   INC $00 / RTI
// Its pattern memory holds tiles that use all four colours, each unlike the
// next.
RomImage::Layout paletteAndCounter() {
    RomImage::Layout layout;
    const uint8_t reset[] = {0x2C, 0x02, 0x20, 0x10, 0xFB, 0x2C, 0x02, 0x20, 0x10, 0xFB, 0xA9, 0x3F, 0x8D,
                             0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA2, 0x00, 0x8A, 0x8D, 0x07, 0x20,
                             0xE8, 0xE0, 0x20, 0xD0, 0xF7, 0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x24, 0x80};
    const uint8_t nmi[] = {0xE6, 0x00, 0x40};
    std::copy(std::begin(reset), std::end(reset), layout.prg.begin());
    std::copy(std::begin(nmi), std::end(nmi), layout.prg.begin() + 0x100);
    layout.prg[0x7FFA] = 0x00;  // NMI $8100
    layout.prg[0x7FFB] = 0x81;
    layout.prg[0x7FFC] = 0x00;  // reset $8000
    layout.prg[0x7FFD] = 0x80;
    layout.chr.resize(0x2000);
    for (size_t i = 0; i < layout.chr.size(); ++i) layout.chr[i] = static_cast<uint8_t>(i * 37 + 11 + i / 16);
    return layout;
}

SDL_Event windowEvent(Uint32 windowId, Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = windowId;
    e.window.event = what;
    return e;
}
SDL_Event mouseMotion(Uint32 windowId, int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = windowId;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}
SDL_Event leftClick(Uint32 windowId, int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = windowId;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return e;
}
SDL_Event wheel(Uint32 windowId, int notches) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = windowId;
    e.wheel.y = notches;
    return e;
}
SDL_Event keyDownIn(Uint32 windowId, SDL_Scancode scancode) {
    SDL_Event e = keyDown(scancode);
    e.key.windowID = windowId;
    return e;
}

struct Quit {};

class ViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        frontend->usePlatform(&clock);
        ASSERT_TRUE(frontend->window.StartWindow()) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        session.connectCart(new Cart(rom.path()));
        ASSERT_NE(session.machine.cart, nullptr);
        session.setController1(Standard);
        session.start();
        session.messages.list.clear();
        frontend->onQuit = [] { throw Quit{}; };
        passes(10);  // the palette is written and the counter runs
    }
    void TearDown() override {
        releaseAllKeys();
        frontend->window.closeAudio();
        frontend->window.closeWindow();
    }

    void passes(int n) {
        for (int i = 0; i < n; ++i) frontend->runPass();
    }
    // The events pushed so far, handled as the frame loop handles them.
    void handle() { frontend->handleWindowEvents(); }
    // A console line, run as the loop runs one: inside an event pass.
    void line(const std::string& text) {
        frontend->runCommand(text);
        handle();
    }

    ViewWindow& views() { return frontend->window.viewWindow; }
    Uint32 viewId() { return views().isOpen() ? SDL_GetWindowID(views().sdlWindow) : 0; }
    Uint32 gameId() { return SDL_GetWindowID(frontend->window.sdlWindow); }
    std::string title() { return views().isOpen() ? SDL_GetWindowTitle(views().sdlWindow) : "(closed)"; }
    SDL_Point size() {
        SDL_Point s{0, 0};
        if (views().isOpen()) SDL_GetWindowSize(views().sdlWindow, &s.x, &s.y);
        return s;
    }
    // Moves the view's window to `width` x `height`, as a person dragging
    // its corner would; the renderer learns the size from SDL's event.
    void resizeView(int width, int height) {
        SDL_SetWindowSize(views().sdlWindow, width, height);
        SDL_PumpEvents();
        handle();
    }

    // Whether the view window's screen shows `picture` scaled by `scale`
    // from (left, top): each view pixel checked at the middle of its block.
    ::testing::AssertionResult shows(const ViewPicture& picture, int scale, int left = 0, int top = 0) {
        SDL_Surface* surface = SDL_GetWindowSurface(views().sdlWindow);
        if (!surface || surface->format->BytesPerPixel != 4) return ::testing::AssertionFailure() << "no surface";
        int wrong = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const int sx = left + x * scale + scale / 2, sy = top + y * scale + scale / 2;
                const uint32_t pixel = static_cast<const uint32_t*>(surface->pixels)[sy * surface->pitch / 4 + sx];
                if ((pixel & 0xFFFFFF) != (picture.at(x, y) & 0xFFFFFF)) ++wrong;
            }
        if (wrong) return ::testing::AssertionFailure() << wrong << " of the view's pixels are not on screen";
        return ::testing::AssertionSuccess();
    }

    QuickClock clock;
    RomImage rom{paletteAndCounter()};
    std::unique_ptr<Frontend> frontend = std::make_unique<Frontend>();
    Session& session = frontend->session;
};

TEST_F(ViewWindowTest, TheLineAndF10OpenSwitchAndCloseIt) {
    struct Step {
        const char* how;  // a console line, or "F10"
        const char* title;
        SDL_Point size;  // the view's first size: small views twice over
    };
    const Step steps[] = {
        {"view patterns", "quilmox: patterns", {512, 256}},
        {"F10", "quilmox: palettes", {640, 80}},
        {"F10", "quilmox: sprites", {744, 240}},
        {"F10", "(closed)", {0, 0}},
        {"F10", "quilmox: nametables", {512, 480}},
        {"view sprites", "quilmox: sprites", {744, 240}},
        {"view off", "(closed)", {0, 0}},
        {"F10", "quilmox: nametables", {512, 480}},
        {"F10", "quilmox: patterns", {512, 256}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.how);
        if (std::string(step.how) == "F10") {
            press(SDL_SCANCODE_F10);
            handle();
        } else {
            line(step.how);
        }
        // At once, not only at the next shown frame.
        EXPECT_EQ(title(), step.title);
        EXPECT_EQ(size().x, step.size.x);
        EXPECT_EQ(size().y, step.size.y);
        passes(2);
        EXPECT_EQ(title(), step.title);
    }
}

TEST_F(ViewWindowTest, ItShowsTheViewScaledAndRedrawsItWhilePaused) {
    line("view patterns");
    passes(1);
    ViewPicture expected;
    ASSERT_TRUE(session.drawView(View::Patterns, expected));
    EXPECT_TRUE(shows(expected, 2));

    // Paused, the palette key and the wheel over the view: each idle pass
    // shows the view in its palette as it stands.
    press(SDL_SCANCODE_ESCAPE);
    passes(2);
    ASSERT_TRUE(session.settings.paused);
    struct Turn {
        SDL_Event event;
        int palette;
    };
    const Turn turns[] = {
        {keyDown(SDL_SCANCODE_P), 1},
        {wheel(viewId(), 1), 2},
        {wheel(viewId(), -1), 1},
        {wheel(viewId(), -1), 0},
        {wheel(viewId(), -1), 7},
        {wheel(gameId(), 1), 7},  // over the game's window the wheel is not the view's
    };
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.palette);
        push(turn.event);
        passes(1);
        EXPECT_EQ(session.viewOptions.patternPalette, turn.palette);
        ASSERT_TRUE(session.drawView(View::Patterns, expected));
        EXPECT_TRUE(shows(expected, 2));
    }

    // Resized, the picture fills the window's height with its shape kept:
    // 1000 x 384 holds it three times over, centred between bars.
    resizeView(1000, 384);
    passes(1);
    EXPECT_TRUE(shows(expected, 3, (1000 - 768) / 2, 0));

    // The palette key is the pattern view's only.
    line("view nametables");
    press(SDL_SCANCODE_P);
    passes(1);
    EXPECT_EQ(session.viewOptions.patternPalette, 7);
}

TEST_F(ViewWindowTest, ItsCloseButtonClosesTheViewAndTheGamesEndsTheGame) {
    line("view nametables");
    ASSERT_TRUE(views().isOpen());
    push(windowEvent(viewId(), SDL_WINDOWEVENT_CLOSE));
    EXPECT_NO_THROW(handle());
    EXPECT_FALSE(views().isOpen());
    EXPECT_EQ(session.openView, View::None);
    const uint8_t before = session.machine.bus.ram[0];
    EXPECT_NO_THROW(passes(5));
    EXPECT_EQ(static_cast<uint8_t>(session.machine.bus.ram[0] - before), 5) << "the game plays on";

    // With the view open SDL sends no SDL_QUIT for the game's window: its
    // close alone ends the game.
    press(SDL_SCANCODE_F10);
    handle();
    ASSERT_TRUE(views().isOpen());
    push(windowEvent(gameId(), SDL_WINDOWEVENT_CLOSE));
    EXPECT_THROW(handle(), Quit);
    EXPECT_FALSE(views().isOpen());
}

TEST_F(ViewWindowTest, KeysTypedIntoItAreTheGames) {
    line("view palettes");
    push(keyDownIn(viewId(), SDL_SCANCODE_ESCAPE));
    push(keyDownIn(viewId(), SDL_SCANCODE_F10));
    handle();
    EXPECT_TRUE(session.settings.paused);
    EXPECT_EQ(title(), "quilmox: sprites");
}

// 800 x 300 holds the 256 x 128 pattern tables 2.34375 times (300 / 128),
// 600 pixels wide between bars of 100: view pixel (140, 60), tile $71 of
// the right table, is at window pixel (429, 141).
TEST_F(ViewWindowTest, TheTitleNamesWhatIsUnderTheMouse) {
    line("view patterns");
    resizeView(800, 300);
    const Uint32 id = viewId();
    struct Point {
        SDL_Event event;
        const char* title;
    };
    const Point points[] = {
        {mouseMotion(id, 429, 141), "quilmox: patterns - tile $71 at $1710 (table $1000, palette 0)"},
        {mouseMotion(id, 101, 1), "quilmox: patterns - tile $00 at $0000 (table $0000, palette 0)"},
        {mouseMotion(id, 699, 299), "quilmox: patterns - tile $FF at $1FF0 (table $1000, palette 0)"},
        {mouseMotion(id, 50, 141), "quilmox: patterns"},   // over the bar left of the picture
        {mouseMotion(id, 760, 141), "quilmox: patterns"},  // and right of it
        {mouseMotion(id, 429, 141), "quilmox: patterns - tile $71 at $1710 (table $1000, palette 0)"},
        {windowEvent(id, SDL_WINDOWEVENT_LEAVE), "quilmox: patterns"},
        {mouseMotion(gameId(), 429, 141), "quilmox: patterns"},  // the game's window is not the view's
    };
    for (const Point& point : points) {
        SCOPED_TRACE(point.title);
        push(point.event);
        handle();
        EXPECT_EQ(title(), point.title);
    }
    // What is under a still mouse follows the view as it is drawn: here
    // in the palette the key chose (the frame's events come after its
    // drawing, so the next frame shows it).
    push(mouseMotion(id, 429, 141));
    handle();
    press(SDL_SCANCODE_P);
    passes(2);
    EXPECT_EQ(title(), "quilmox: patterns - tile $71 at $1710 (table $1000, palette 1)");
}

TEST_F(ViewWindowTest, AClickOnThePlotGoesBackToThatFrame) {
    passes(150);
    line("plot 0x0000");  // $00 counts the frames
    ASSERT_EQ(session.openView, View::Plot);
    ASSERT_EQ(title(), "quilmox: plot");
    ASSERT_GT(session.plot.frames(), 100u);
    // Twice the plot's size, with bars of 50 above and below.
    resizeView(2 * plotDefaultWidth, 2 * plotDefaultHeight + 100);
    const Uint32 id = viewId();

    // Misses: the bar above the graph, and the value labels left of it.
    for (SDL_Event miss : {leftClick(id, 2 * 400, 20), leftClick(id, 2 * 4, 50 + 2 * 150)}) {
        push(miss);
        handle();
        EXPECT_FALSE(session.settings.paused);
        EXPECT_TRUE(session.plot.valid);
    }

    const int column = 400;
    const long frame = plotFrameAt(session.plot, plotDefaultWidth, column);
    ASSERT_GT(frame, 0);
    ASSERT_LT(frame, static_cast<long>(session.plot.frames()) - 20) << "far enough back to tell";
    const uint8_t then = session.plot.values[static_cast<size_t>(frame)];
    ASSERT_NE(then, session.machine.bus.ram[0]);
    push(leftClick(id, 2 * column + 1, 50 + 2 * 150));
    handle();
    EXPECT_TRUE(session.settings.paused);
    EXPECT_EQ(session.machine.bus.ram[0], then) << "the machine stands at the frame clicked";
    EXPECT_EQ(session.plot.frames(), static_cast<size_t>(frame) + 1) << "the later frames are gone";
    passes(1);
    EXPECT_TRUE(frontend->window.presentedPicture()) << "the game's window shows that frame";
    EXPECT_EQ(session.machine.bus.ram[0], then) << "and stays there, paused";
}

}  // namespace

// Moved and resized, the view window stays where and as large as it was
// put: switching views and closing and opening it again included.
TEST_F(ViewWindowTest, ItKeepsThePlaceAndSizeItWasGiven) {
    line("view patterns");
    passes(1);
    ASSERT_TRUE(views().isOpen());
    SDL_SetWindowPosition(views().sdlWindow, 123, 45);
    resizeView(700, 300);
    for (const char* how : {"view sprites", "view off", "view palettes", "view off", "F10"}) {
        SCOPED_TRACE(how);
        if (std::string(how) == "F10") {
            press(SDL_SCANCODE_F10);
            handle();
        } else {
            line(how);
        }
        passes(1);
        if (!views().isOpen()) continue;
        EXPECT_EQ(700, size().x);
        EXPECT_EQ(300, size().y);
        SDL_Point at{0, 0};
        SDL_GetWindowPosition(views().sdlWindow, &at.x, &at.y);
        EXPECT_EQ(123, at.x);
        EXPECT_EQ(45, at.y);
    }
}
