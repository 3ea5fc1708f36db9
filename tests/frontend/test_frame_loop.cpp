// The frame loop and the message overlay on a scripted clock: every wait the
// loop makes moves the clock instead of sleeping, and events arrive at the
// times the script gives, so these tests neither sleep nor depend on how
// loaded the machine is.
#include <gtest/gtest.h>

#include <SDL.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Events.h"
#include "RomImage.h"
#include "window/Frontend.h"

namespace {

class ScriptedPlatform : public Platform {
public:
    uint64_t micros = 1000000;  // the clock, in microseconds
    uint64_t costOfALook = 1;   // every reading of the clock lets this much time pass
    std::vector<uint32_t> delays;

    struct Scripted {
        uint64_t atMs;
        SDL_Event event;
    };
    std::deque<Scripted> script;

    uint64_t ticks() override {
        micros += costOfALook;
        return micros / 1000;
    }
    uint64_t counter() override {
        micros += costOfALook;
        return micros;
    }
    uint64_t frequency() override { return 1000000; }
    void delay(uint32_t ms) override {
        micros += ms * 1000ull;
        delays.push_back(ms);
    }
    // Scripted events reach SDL's queue once their time has come, so the
    // core sees them through the same queue as real ones.
    int pollEvent(SDL_Event* event) override {
        while (!script.empty() && script.front().atMs <= micros / 1000) {
            SDL_PushEvent(&script.front().event);
            script.pop_front();
        }
        return SDL_PollEvent(event);
    }
    void at(uint64_t ms, SDL_Event event) { script.push_back({ms, event}); }
    uint64_t nowMs() const { return micros / 1000; }
};

SDL_Event quitEvent() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    return e;
}

// Counts frames the way a game does: the NMI handler increments $00.
//   reset: LDA #$80 / STA $2000 / loop: JMP loop      nmi: INC $00 / RTI
RomImage::Layout nmiCounter() {
    RomImage::Layout layout;
    const uint8_t reset[] = {0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x05, 0x80};
    const uint8_t nmi[] = {0xE6, 0x00, 0x40};
    std::copy(std::begin(reset), std::end(reset), layout.prg.begin());
    std::copy(std::begin(nmi), std::end(nmi), layout.prg.begin() + 0x100);
    layout.prg[0x7FFA] = 0x00;  // NMI $8100
    layout.prg[0x7FFB] = 0x81;
    layout.prg[0x7FFC] = 0x00;  // reset $8000
    layout.prg[0x7FFD] = 0x80;
    return layout;
}

struct Quit {};

class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        frontend->usePlatform(&platform);
        frontend->window.restartPacing();
        session.connectCart(new Cart(rom.path()));
        ASSERT_NE(session.machine.cart, nullptr);
        session.setController1(Standard);
        session.messages.list.clear();
        // The loop never returns; a test leaves it through the quit path.
        frontend->onQuit = [] { throw Quit{}; };
        session.start();
    }
    void TearDown() override {
        frontend->window.closeAudio();
        frontend->window.closeWindow();
    }

    uint8_t frames() const { return session.machine.bus.ram[0]; }

    // Passes of the loop until the clock reaches `ms`.
    void runUntil(uint64_t ms) {
        while (platform.nowMs() < ms) frontend->runPass();
    }

    ScriptedPlatform platform;
    RomImage rom{nmiCounter()};
    std::unique_ptr<Frontend> frontend = std::make_unique<Frontend>();
    Session& session = frontend->session;
};

TEST_F(FrameLoop, RunsSixtyFramesASecondTimesTheSpeed) {
    for (double speed : {1.0, 2.0, 0.5, 1.1}) {
        SCOPED_TRACE(speed);
        session.settings.speed = speed;
        runUntil(platform.nowMs() + 100);  // settle
        const uint8_t first = frames();
        runUntil(platform.nowMs() + 1000);
        EXPECT_NEAR(static_cast<uint8_t>(frames() - first), 60 * speed, 2);
    }
}

TEST_F(FrameLoop, PausedPassesStepNothingAndHandleEventsEveryHundredMilliseconds) {
    session.settings.paused = true;
    const int32_t cycles = session.machine.cpu.cycles;
    const uint64_t start = platform.nowMs();
    for (int i = 0; i < 10; ++i) frontend->runPass();
    EXPECT_EQ(session.machine.cpu.cycles, cycles);
    EXPECT_GE(platform.nowMs() - start, 1000u);
    EXPECT_EQ(std::count(platform.delays.begin(), platform.delays.end(), 100u), 10);
    EXPECT_GE(frontend->lastEventPass, start + 900);
}

// Under the debug adapter the paused wait ends when a request arrives (the
// platform's idle wait): the pass then handles its events at once and waits
// out neither the 100 ms nor the rest of its 60th of a second.
TEST_F(FrameLoop, APausedPassWokenForInputHandlesItAtOnce) {
    struct Waking : ScriptedPlatform {
        uint64_t inputAtMs = 0;
        bool idle(uint32_t ms) override {
            if (inputAtMs == 0 || inputAtMs > nowMs() + ms) return ScriptedPlatform::idle(ms);
            micros = std::max(micros, inputAtMs * 1000);
            return true;
        }
    } waking;
    frontend->usePlatform(&waking);
    session.settings.paused = true;
    frontend->runPass();  // the first idle pass leaves the pacing where it was
    int events = 0;
    frontend->onEvents = [&] { ++events; };
    // Enough passes that a pacing wait would have shown after the first
    // pass's 100 ms were made up.
    for (int i = 0; i < 40; ++i) {
        const uint64_t start = waking.nowMs();
        waking.inputAtMs = start + 3;
        frontend->runPass();
        EXPECT_LT(waking.nowMs() - start, 6u) << "pass " << i;
    }
    EXPECT_EQ(events, 40);
    waking.inputAtMs = 0;
    const uint64_t start = waking.nowMs();
    frontend->runPass();
    EXPECT_GE(waking.nowMs() - start, 100u) << "with nothing to read it waits as before";
}

TEST_F(FrameLoop, FrameSkippingRendersOneFrameInEveryWholeSpeed) {
    for (double speed : {2.0, 3.5, 5.0}) {
        SCOPED_TRACE(speed);
        session.settings.speed = speed;
        session.renderNextFrame = true;
        session.framesSinceRender = 0;
        std::string pattern;
        for (int i = 0; i < 10; ++i) {
            frontend->runPass();
            pattern += session.machine.ppu.skipRendering ? '.' : 'R';
        }
        const std::string expected = speed == 2.0 ? "R.R.R.R.R." : speed == 3.5 ? "R..R..R..R" : "R....R....";
        EXPECT_EQ(pattern, expected);
    }
}

TEST_F(FrameLoop, FrameAdvanceRunsExactlyOneFrameThenStaysPaused) {
    session.settings.paused = true;
    frontend->runPass();
    const uint8_t before = frames();
    platform.at(platform.nowMs(), keyDown(SDL_SCANCODE_F));
    for (int i = 0; i < 5; ++i) frontend->runPass();  // the event pass, the frame, then paused passes
    EXPECT_EQ(static_cast<uint8_t>(frames() - before), 1);
    EXPECT_TRUE(session.settings.paused);
    EXPECT_FALSE(session.settings.frameAdvance);
}

// Each way the machine can stand still, followed by a second at speed 1.1:
// about 66 frames, not a burst that catches up with the deadline the idle
// passes left behind.
TEST_F(FrameLoop, AfterStandingStillTheGameGoesOnAtItsSpeed) {
    struct Case {
        const char* name;
        std::vector<SDL_Scancode> keys;  // pressed 300 ms apart; the last one resumes
    };
    const Case cases[] = {
        {"pause", {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_ESCAPE}},
        {"console", {SDL_SCANCODE_SEMICOLON, SDL_SCANCODE_RETURN}},
        {"rebinding",
         {SDL_SCANCODE_B, SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_Q, SDL_SCANCODE_W, SDL_SCANCODE_UP,
          SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.settings.speed = 1.1;
        runUntil(platform.nowMs() + 200);
        uint64_t t = platform.nowMs();
        for (SDL_Scancode k : c.keys) platform.at(t += 300, keyDown(k));
        t += 1000;  // stand still a while after the last key as well when paused
        if (std::string(c.name) == "pause") platform.script.back().atMs = t;
        while (!platform.script.empty()) frontend->runPass();
        ASSERT_FALSE(session.settings.paused);
        const uint8_t first = frames();
        runUntil(platform.nowMs() + 1000);
        EXPECT_NEAR(static_cast<uint8_t>(frames() - first), 66, 3);
    }
}

TEST_F(FrameLoop, EventsAreHandledEveryFiftyMillisecondsAtAnySpeed) {
    // Unpaced speeds: each frame costs 0.2 ms of the scripted clock.
    platform.costOfALook = 100;
    for (double speed : {150.0, 5000.0, 1e6}) {
        SCOPED_TRACE(speed);
        session.settings.speed = speed;
        uint64_t longestGap = 0;
        frontend->handleWindowEvents();
        uint64_t last = frontend->lastEventPass;
        const uint64_t end = platform.nowMs() + 1000;
        while (platform.nowMs() < end) {
            frontend->runPass();
            if (frontend->lastEventPass != last) {
                longestGap = std::max(longestGap, frontend->lastEventPass - last);
                last = frontend->lastEventPass;
            }
        }
        longestGap = std::max(longestGap, platform.nowMs() - last);
        EXPECT_LE(longestGap, 51u);
    }
}

TEST_F(FrameLoop, CloseEndsTheLoopWithinASecondAtAHugeSpeed) {
    platform.costOfALook = 100;
    session.settings.speed = 1e6;
    const uint64_t closedAt = platform.nowMs() + 300;
    platform.at(closedAt, quitEvent());
    bool quit = false;
    try {
        for (int pass = 0; pass < 100000 && !quit; ++pass) frontend->runPass();
    } catch (const Quit&) {
        quit = true;
    }
    ASSERT_TRUE(quit) << "the close was never handled";
    EXPECT_LT(platform.nowMs() - closedAt, 100u);
}

TEST_F(FrameLoop, LatencyWaitHoldsSpeedOneUntilTheQueueIsShort) {
    ASSERT_TRUE(frontend->window.initAudio(44100, AUDIO_U8, 1, 1024));
    // The first fill's cushion has come down to the steady limit within a
    // second of play.
    for (int pass = 0; pass < 60; ++pass) frontend->runPass();
    // The dummy device plays in real time, so the wait below is a real one
    // of about a tenth of a second.
    std::vector<uint8_t> backlog(12000, 0x80);
    frontend->window.queueAudio(backlog.data(), static_cast<int>(backlog.size()));
    frontend->runPass();
    EXPECT_LE(frontend->window.getQueuedAudioSize(), 4096u);
    EXPECT_GT(std::count(platform.delays.begin(), platform.delays.end(), 1u), 0);

    // Other speeds are paced by the clock alone.
    session.settings.speed = 2.0;
    frontend->window.queueAudio(backlog.data(), static_cast<int>(backlog.size()));
    frontend->runPass();
    EXPECT_GT(frontend->window.getQueuedAudioSize(), 4096u);
}

// --- the message overlay

class Overlay : public FrameLoop {
protected:
    void SetUp() override {
        FrameLoop::SetUp();
        ASSERT_TRUE(frontend->window.StartWindow()) << SDL_GetError();
    }

    // Draws the messages over a black picture and reads the picture back.
    void draw() {
        SDL_SetRenderDrawColor(frontend->window.renderer, 0, 0, 0, 255);
        SDL_RenderClear(frontend->window.renderer);
        frontend->renderMessages();
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(frontend->window.renderer, &width, &height);
        targetWidth = width;
        targetHeight = height;
        target.assign(static_cast<size_t>(width) * height, 0);
        ASSERT_EQ(0, SDL_RenderReadPixels(frontend->window.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, target.data(),
                                          width * 4));
    }
    // Picture rows (of 240) holding a pixel of exactly this colour.
    std::vector<int> rowsOf(uint32_t color) const {
        std::vector<int> rows;
        const int scale = targetWidth / 256;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 256; ++x)
                if ((target[static_cast<size_t>(y * scale) * targetWidth + x * scale] & 0xFFFFFF) == (color & 0xFFFFFF)) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    }
    int topOf(uint32_t color) const {
        const std::vector<int> rows = rowsOf(color);
        return rows.empty() ? -1 : rows.front();
    }

    std::vector<uint32_t> target;
    int targetWidth = 0, targetHeight = 0;
};

// 'A' lights the top row of its cell, so a line of them starts where its cell does.
constexpr uint32_t colorBlue = 0xFF0000FF;
constexpr uint32_t colorWhite = 0xFFFFFFFF;

TEST_F(Overlay, MessagesLiveTheirDurationAlsoWhilePaused) {
    session.messages.add("AAA", colorYellow, 5000);
    session.messages.add("AAA", colorRed, -1);
    const uint64_t created = session.messages.list.front().createdAt;
    platform.micros = (created + 4999) * 1000;
    session.messages.update();
    EXPECT_EQ(session.messages.list.size(), 2u) << "still there at 4999 ms";
    platform.micros = (created + 5000) * 1000;
    session.messages.update();
    ASSERT_EQ(session.messages.list.size(), 1u) << "gone at 5000 ms";
    EXPECT_EQ(session.messages.list.front().duration, -1) << "the prompt stays";

    session.settings.paused = true;
    session.messages.add("AAA", colorGreen, 5000);
    for (int i = 0; i < 51; ++i) frontend->runPass();
    EXPECT_EQ(session.messages.list.size(), 1u) << "paused passes expire messages too";
}

TEST_F(Overlay, EachMessageStartsBelowTheLinesBeforeIt) {
    session.messages.add("AAA", colorRed, 5000);
    session.messages.add("AAA\nAAA", colorGreen, 5000);
    session.messages.add("", colorWhite, 5000);
    session.messages.add("AAA", colorBlue, 5000);
    draw();
    EXPECT_EQ(topOf(colorRed), 10);
    EXPECT_EQ(topOf(colorGreen), 18);
    EXPECT_EQ(topOf(colorBlue), 42) << "two lines, then an empty message's line";

    session.messages.dismiss(0ull);
    draw();
    EXPECT_EQ(topOf(colorGreen), 10);
    EXPECT_EQ(topOf(colorBlue), 34);
}

TEST_F(Overlay, NothingIsDrawnOutsideThePicture) {
    // A window taller than the picture: bars above and below it.
    SDL_SetWindowSize(frontend->window.sdlWindow, 512, 700);
    SDL_PumpEvents();  // the renderer takes the new size from the window's event
    for (int i = 0; i < 40; ++i) session.messages.add("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", colorYellow, 5000);
    SDL_SetRenderDrawColor(frontend->window.renderer, 0, 0, 0, 255);
    SDL_RenderClear(frontend->window.renderer);
    frontend->renderMessages();
    // Reading back through the renderer sees only the picture; the software
    // renderer draws straight into the window's surface, which has it all.
    SDL_RenderFlush(frontend->window.renderer);
    SDL_Surface* surface = SDL_GetWindowSurface(frontend->window.sdlWindow);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->format->BytesPerPixel, 4);
    ASSERT_EQ(surface->h, 700);
    int bars = 0;
    int picture = 0;
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x) {
            const uint32_t pixel = static_cast<const uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x];
            const bool inPicture = y >= 110 && y < 590;  // (700 - 480) / 2 above and below
            const bool lit = (pixel & 0xFFFFFF) != 0;
            (inPicture ? picture : bars) += lit;
        }
    EXPECT_GT(picture, 0);
    EXPECT_EQ(bars, 0) << "pixels drawn in the bars around the picture";
}

// The open console covers the picture with its panel: the scrollback, and
// the prompt on the last line; PageUp and PageDown scroll the scrollback.
TEST_F(Overlay, OpenConsoleShowsItsScrollbackAboveThePrompt) {
    for (int i = 0; i < 35; ++i) session.messages.add("AAA", colorYellow, 5000);
    session.messages.add("AAA", colorBlue, 5000);
    session.console.active = true;
    session.messages.add("> AAA_", colorRed, -1);
    draw();
    EXPECT_EQ(topOf(colorRed), 232) << "the prompt on the last line of the picture";
    EXPECT_EQ(topOf(colorBlue), 224) << "the newest line right above it";
    EXPECT_EQ(topOf(colorYellow), 0) << "older lines fill the panel up to the top";

    push(keyDown(SDL_SCANCODE_PAGEUP));
    frontend->handleWindowEvents();
    draw();
    EXPECT_EQ(topOf(colorBlue), -1) << "scrolled back a page";
    EXPECT_EQ(topOf(colorRed), 232) << "the prompt stays";
    push(keyDown(SDL_SCANCODE_PAGEDOWN));
    frontend->handleWindowEvents();
    draw();
    EXPECT_EQ(topOf(colorBlue), 224);
}

// Return or Escape on a console line opened while paused: the picture is on
// screen again at once, not a black window until the next paused pass.
TEST_F(Overlay, AConsoleLineWhilePausedLeavesThePictureOnScreen) {
    session.settings.paused = true;
    for (SDL_Scancode closing : {SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE}) {
        SCOPED_TRACE(closing);
        const uint64_t now = platform.nowMs();
        platform.at(now + 1, keyDown(SDL_SCANCODE_SEMICOLON));
        platform.at(now + 150, keyDown(closing));
        frontend->runPass();
        ASSERT_FALSE(session.console.active);
        EXPECT_TRUE(frontend->window.presentedPicture());
    }
}

}  // namespace
