#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "window/Window.h"

namespace {

// SDL chooses its drivers when it initialises; the dummy ones give a software
// renderer whose target can be read back, with or without ctest's environment.
void useDummyDrivers() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

constexpr uint32_t backdrop = 0xFF2060A0;
constexpr uint32_t cellBackground = 0x7F000000;

uint8_t channel(uint32_t color, int shift) { return (color >> shift) & 0xFF; }

// Source-over blending of an 0xAARRGGBB colour onto an opaque one.
uint32_t blend(uint32_t below, uint32_t above) {
    const double alpha = channel(above, 24) / 255.0;
    uint32_t result = 0xFF000000;
    for (int shift : {16, 8, 0}) {
        const double mixed = channel(above, shift) * alpha + channel(below, shift) * (1 - alpha);
        result |= static_cast<uint32_t>(mixed + 0.5) << shift;
    }
    return result;
}

// Colours match when every colour channel is within the rounding of SDL's
// integer blending; the alpha of the read-back target is not compared.
::testing::AssertionResult sameColor(uint32_t actual, uint32_t expected) {
    for (int shift : {16, 8, 0}) {
        if (std::abs(channel(actual, shift) - channel(expected, shift)) > 2) {
            char text[64];
            std::snprintf(text, sizeof text, "got %06X, expected %06X", actual & 0xFFFFFF, expected & 0xFFFFFF);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// Glyphs as they must appear on screen, '#' for a lit pixel.
const char* const glyphA[8] = {".###..", "#...#.", "#...#.", "#####.", "#...#.", "#...#.", "#...#.", "......"};
const char* const glyphB[8] = {"####..", "#...#.", "#...#.", "####..", "#...#.", "#...#.", "####..", "......"};
// What a character the font lacks is drawn as.
const char* const glyphBox[8] = {"#####.", "#...#.", "#...#.", "#...#.", "#...#.", "#...#.", "#####.", "......"};

struct Placed {
    int x, y;
    const char* const* glyph;  // nullptr for a blank cell
};

// What the screen must show around some drawn cells: the backdrop, the
// translucent cell background over it, and the text colour over that.
uint32_t expectedAt(int x, int y, const std::vector<Placed>& cells, uint32_t textColor) {
    for (const Placed& cell : cells) {
        const int cx = x - cell.x;
        const int cy = y - cell.y;
        if (cx < 0 || cx >= 6 || cy < 0 || cy >= 8) continue;
        const uint32_t under = blend(backdrop, cellBackground);
        const bool lit = cell.glyph && cell.glyph[cy][cx] == '#';
        return lit ? blend(under, textColor) : under;
    }
    return backdrop;
}

class WindowDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        useDummyDrivers();
        ASSERT_TRUE(window.StartWindow());
        paintBackdrop();
    }
    void TearDown() override {
        window.closeAudio();
        window.closeWindow();
    }

    void paintBackdrop() { window.fillRect(0, 0, 256, 240, backdrop); }

    // Reads the render target back and indexes it in NES pixels, whatever
    // the scale between the logical size and the window.
    void grab() {
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(window.renderer, &width, &height);
        ASSERT_EQ(width * 240, height * 256) << "the picture must fill the window exactly";
        scale = width / 256;
        targetWidth = width;
        target.assign(static_cast<size_t>(width) * height, 0);
        ASSERT_EQ(0, SDL_RenderReadPixels(window.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, target.data(),
                                          width * 4))
            << SDL_GetError();
    }
    uint32_t at(int x, int y) const { return target[static_cast<size_t>(y * scale) * targetWidth + x * scale]; }

    void expectRegion(int x0, int y0, int x1, int y1, const std::vector<Placed>& cells, uint32_t textColor) {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                EXPECT_TRUE(sameColor(at(x, y), expectedAt(x, y, cells, textColor))) << "at (" << x << ", " << y << ")";
    }

    Window window;
    std::vector<uint32_t> target;
    int targetWidth = 0;
    int scale = 1;
};

TEST_F(WindowDrawing, CharacterLightsItsGlyphInTheTextColourOverTheBackgroundCell) {
    // Opaque text replaces the cell; translucent text shows the alpha modulation.
    for (uint32_t textColor : {0xFFFFFF00u, 0x8000FFFFu, 0xFFFF0000u}) {
        SCOPED_TRACE(textColor);
        paintBackdrop();
        window.drawChar(10, 10, 'A', textColor, cellBackground);
        grab();
        expectRegion(6, 6, 20, 22, {{10, 10, glyphA}}, textColor);
    }
}

TEST_F(WindowDrawing, TextAdvancesSixPixelsAndLineFeedReturnsToTheStartColumn) {
    window.drawText(10, 10, "AB\nB", 0xFFFFFFFF, cellBackground);
    grab();
    expectRegion(4, 4, 30, 30, {{10, 10, glyphA}, {16, 10, glyphB}, {10, 18, glyphB}}, 0xFFFFFFFF);

    paintBackdrop();
    window.drawText(40, 50, "A\nB", 0xFFFFFFFF, cellBackground);
    grab();
    expectRegion(34, 44, 56, 70, {{40, 50, glyphA}, {40, 58, glyphB}}, 0xFFFFFFFF);
}

// A space is an empty cell; a character the font has no glyph for is drawn
// as a box, so that it cannot pass for a space.
TEST_F(WindowDrawing, CodesWithoutAGlyphDrawABox) {
    // 193 is 'A' with the top bit set: it must not fold onto the letter.
    for (int code : {32, 0, 9, 31, 127, 128, 129, 193, 255}) {
        SCOPED_TRACE(code);
        paintBackdrop();
        window.drawChar(20, 20, static_cast<char>(code), 0xFFFFFFFF, cellBackground);
        grab();
        expectRegion(16, 16, 30, 32, {{20, 20, code == 32 ? nullptr : glyphBox}}, 0xFFFFFFFF);
    }
}

TEST_F(WindowDrawing, AUtf8SequenceIsOneBoxedCell) {
    window.drawText(10, 10, "A\xC3\xA9" "B", 0xFFFFFFFF, cellBackground);  // A, e-acute, B
    grab();
    expectRegion(4, 4, 36, 22, {{10, 10, glyphA}, {16, 10, glyphBox}, {22, 10, glyphB}}, 0xFFFFFFFF);
}

TEST_F(WindowDrawing, FilledRectanglesBlendWithWhatIsBeneath) {
    for (uint32_t color : {0xFFFF0000u, 0x80FF0000u, 0x40FFFFFFu, 0x00FF0000u}) {
        SCOPED_TRACE(color);
        paintBackdrop();
        window.fillRect(30, 40, 5, 3, color);
        grab();
        for (int y = 37; y < 47; y++)
            for (int x = 27; x < 38; x++) {
                const bool inside = x >= 30 && x < 35 && y >= 40 && y < 43;
                EXPECT_TRUE(sameColor(at(x, y), inside ? blend(backdrop, color) : backdrop))
                    << "at (" << x << ", " << y << ")";
            }
    }
}

TEST_F(WindowDrawing, FrameBufferIsShownWholeRowByRow) {
    std::vector<unsigned int> frame(256 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++) frame[y * 256 + x] = 0xFF000000 | x << 16 | y << 8 | ((x * 7 + y) & 0xFF);
    window.drawBuffer(frame.data());
    grab();
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++)
            ASSERT_TRUE(sameColor(at(x, y), frame[y * 256 + x])) << "at (" << x << ", " << y << ")";
}

TEST_F(WindowDrawing, PresentingStartsTheNextFrameOnOpaqueBlack) {
    window.updateSurface(100, false);
    grab();
    EXPECT_TRUE(sameColor(at(128, 120), backdrop)) << "nothing is cleared without a present";

    window.updateSurface(100, true);
    grab();
    for (auto [x, y] : {std::pair{0, 0}, {128, 120}, {255, 239}}) EXPECT_TRUE(sameColor(at(x, y), 0xFF000000));
}

TEST_F(WindowDrawing, QueuedAudioReachesTheOpenDeviceOnly) {
    ASSERT_TRUE(window.initAudio(44100, AUDIO_U8, 1, 1024));
    EXPECT_NE(0u, window.audioDevice);
    // What the first frame queues waits for its picture to be shown.
    EXPECT_EQ(SDL_AUDIO_PAUSED, SDL_GetAudioDeviceStatus(window.audioDevice));
    window.updateSurface(100, true);
    EXPECT_EQ(SDL_AUDIO_PLAYING, SDL_GetAudioDeviceStatus(window.audioDevice));
    std::vector<unsigned char> samples(8000, 0x80);
    window.queueAudio(samples.data(), static_cast<int>(samples.size()));
    const uint32_t queued = window.getQueuedAudioSize();
    EXPECT_GT(queued, 0u);
    EXPECT_LE(queued, samples.size());

    window.closeAudio();
    EXPECT_EQ(0u, window.audioDevice);
    window.queueAudio(samples.data(), static_cast<int>(samples.size()));
    EXPECT_EQ(0u, window.getQueuedAudioSize());
}

TEST_F(WindowDrawing, AudioDeviceFailureIsReportedAndLeavesNoDevice) {
    ::testing::internal::CaptureStdout();
    const bool opened = window.initAudio(44100, AUDIO_U8, 9, 1024);  // no device takes nine channels
    const std::string error = SDL_GetError();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(opened);
    EXPECT_EQ(0u, window.audioDevice);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ("Failed to open audio device: " + error + "\n", out);
}

TEST(WindowStartup, FailedInitialisationIsReported) {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    Window window;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(window.StartWindow());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string reason = SDL_GetError();
    EXPECT_FALSE(reason.empty());
    // The message as it always was, then SDL's own reason.
    EXPECT_EQ("Failed to initialize the SDL2 library\nSDL: " + reason + "\n", out);
    EXPECT_EQ(nullptr, window.sdlWindow);
    SDL_Quit();
    useDummyDrivers();
}

// Pacing on a scripted clock: a delay moves the clock instead of sleeping,
// and each reading of it lets a microsecond pass, so that the spin before a
// deadline ends. Nothing here depends on how busy the machine is.
class ScriptedClock : public Platform {
public:
    uint64_t micros = 5000000;
    int delays = 0;
    uint64_t counter() override { return ++micros; }
    uint64_t frequency() override { return 1000000; }
    void delay(uint32_t ms) override {
        micros += ms * 1000ull;
        ++delays;
    }
};

class WindowPacing : public ::testing::Test {
protected:
    void SetUp() override {
        window.platform = &clock;
        window.restartPacing();
    }
    // Seconds on the scripted clock that `calls` frames at `speed` take.
    double secondsOf(double speed, int calls) {
        const uint64_t start = clock.micros;
        for (int i = 0; i < calls; i++) window.updateSurface(speed, false);
        return (clock.micros - start) / 1e6;
    }
    ScriptedClock clock;
    Window window;
};

constexpr double frameSeconds = 1.0 / 60.0;

TEST_F(WindowPacing, FramesFollowSixtyPerSecondTimesTheSpeed) {
    for (double speed : {1.0, 2.0, 0.5, 99.0}) {
        SCOPED_TRACE(speed);
        const int calls = 30;
        EXPECT_NEAR(secondsOf(speed, calls), calls * frameSeconds / speed, 0.002);
    }
}

TEST_F(WindowPacing, SpeedOfOneHundredOrMoreDoesNotWait) {
    for (double speed : {100.0, 1e6}) {
        secondsOf(speed, 300);
        EXPECT_EQ(clock.delays, 0);
    }
}

TEST_F(WindowPacing, ShortOversleepsAreMadeUpOnTheFollowingFrames) {
    secondsOf(1.0, 1);
    clock.micros += 100000;  // six frames late, well inside the second that is made up
    // Ten deadlines from the last one end 167 ms after it; restarting from
    // the late frame instead would take 267 ms.
    EXPECT_NEAR(secondsOf(1.0, 10) + 0.1, 10 * frameSeconds, 0.002);
}

TEST_F(WindowPacing, AfterAStallPacingRestartsFromNowWithoutABurst) {
    secondsOf(1.0, 1);
    clock.micros += 1200000;  // beyond the one second that pacing tries to make up
    EXPECT_LT(secondsOf(1.0, 1), 0.001) << "the late frame is not held back";
    EXPECT_NEAR(secondsOf(1.0, 3), 3 * frameSeconds, 0.002) << "the frames after it are paced again";
}

TEST_F(WindowPacing, RestartingMakesTheNextFrameDueOneFrameFromNow) {
    secondsOf(1.0, 1);
    clock.micros += 500000;  // standing still: half a second of missed deadlines
    window.restartPacing();
    EXPECT_NEAR(secondsOf(1.0, 1), frameSeconds, 0.001);
}

}  // namespace
