#include "window/Window.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "ppu/Composite.h"
#include "session/Overlay.h"

namespace {

constexpr int glyphWidth = 6;
constexpr int glyphHeight = 8;
constexpr int glyphCount = 97;  // character codes 32 to 128
constexpr int firstGlyph = 32;
constexpr int lastGlyph = 126;  // 127 and 128 are blank cells in the font
// What a character the font lacks is drawn as: an empty box, so that a
// control character or a letter from outside ASCII shows that something is
// there instead of passing for a space. It sits in the atlas after the font.
constexpr uint8_t placeholderGlyph[glyphHeight] = {0xF8, 0x88, 0x88, 0x88, 0x88, 0x88, 0xF8, 0x00};
constexpr int placeholderIndex = glyphCount;
constexpr int atlasGlyphs = glyphCount + 1;

// SDL's reason for the failure just reported, as a line of its own.
std::ostream& sdlReason(std::ostream& out) { return out << "SDL: " << SDL_GetError() << "\n"; }

}  // namespace

Window::~Window() {
    if (fontTexture) SDL_DestroyTexture(fontTexture);
}

bool Window::StartWindow() {
    // Video and sound start apart: a machine without a sound device still
    // plays, silently (see initAudio), one without video cannot.
    // Each failure's own line, then SDL's reason on the next.
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::cout << "Failed to initialize the SDL2 library\n" << sdlReason;
        return false;
    }
    // With no display SDL falls back to drivers that draw nowhere, and the
    // program would run unseen for ever. Those are taken only when the user
    // asked for them by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool invisible = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (invisible && !std::getenv("SDL_VIDEODRIVER")) {
        std::cout << "No display to open a window on (SDL could only start its " << driver << " video driver)\n";
        return false;
    }
    // Pads are a convenience: without them the keyboard still plays. SDL's
    // own controller database is built in; pads already plugged in arrive
    // as connection events like later ones.
    gamepads.ready = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (!gamepads.ready) std::cout << "Gamepads unavailable (" << SDL_GetError() << "), playing on with the keyboard\n";

    sdlWindow = SDL_CreateWindow("quilmox", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, screenWidth * 2,
                                 screenHeight * 2, SDL_WINDOW_RESIZABLE);
    if (!sdlWindow) {
        std::cout << "Failed to create window\n" << sdlReason;
        return false;
    }

    renderer = SDL_CreateRenderer(sdlWindow, -1, 0);
    if (!renderer) {
        std::cout << "Failed to create renderer: " << SDL_GetError() << "\n";
        renderer = SDL_CreateRenderer(sdlWindow, -1, 0);
        if (!renderer) return false;
    }

    setLogicalSize(screenWidth, screenHeight);
    // Below the picture's own size the text's pixels would be dropped.
    SDL_SetWindowMinimumSize(sdlWindow, screenWidth, screenHeight);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);

    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, screenWidth,
                                screenHeight);
    if (!texture) {
        std::cout << "Failed to create texture: " << SDL_GetError() << "\n";
        return false;
    }
    return true;
}

void Window::setLogicalSize(int width, int height) {
    SDL_RenderSetLogicalSize(renderer, width, height);
}

bool Window::initAudio(int frequency, unsigned short format, int channels, int samples) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
        std::cout << "Failed to open audio device: " << SDL_GetError() << std::endl;
        return false;
    }
    SDL_AudioSpec desired{};
    desired.freq = frequency;
    desired.format = format;
    desired.channels = static_cast<Uint8>(channels);
    desired.samples = static_cast<Uint16>(samples);
    desired.callback = nullptr;  // samples are pushed with SDL_QueueAudio
    desired.userdata = nullptr;

    SDL_AudioSpec obtained{};
    audioDevice = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    if (audioDevice == 0) {
        std::cout << "Failed to open audio device: " << SDL_GetError() << std::endl;
        return false;
    }
    // The device opens paused and plays from the first picture on
    // (updateSurface): the first present carries one-off costs (the window
    // mapped and framed, its surface made) that would otherwise eat the
    // first fill's cushion.
    audioWaitsForPicture = true;
    return true;
}

void Window::closeAudio() {
    if (audioDevice != 0) SDL_CloseAudioDevice(audioDevice);
    audioDevice = 0;
    audioWaitsForPicture = false;
}

void Window::closeWindow() {
    viewWindow.close();
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (sdlWindow) SDL_DestroyWindow(sdlWindow);
    texture = nullptr;
    renderer = nullptr;
    sdlWindow = nullptr;
    // The renderer takes its textures with it, the glyph atlas included.
    fontTexture = nullptr;
    gamepads.closeAll();
    SDL_Quit();
}

bool Window::toggleFullscreen() {
    if (!sdlWindow) return false;
    const bool full = SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_FULLSCREEN;
    return SDL_SetWindowFullscreen(sdlWindow, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
}

void Window::queueAudio(const unsigned char* samples, int count) {
    if (audioDevice != 0) SDL_QueueAudio(audioDevice, samples, static_cast<Uint32>(count));
}

uint32_t Window::getQueuedAudioSize() const {
    if (audioDevice == 0) return 0;
    return SDL_GetQueuedAudioSize(audioDevice);
}

void Window::drawBuffer(const uint32_t* pixels) {
    if (!texture) return;
    pictureDrawn = true;
    SDL_UpdateTexture(texture, nullptr, pixels, screenWidth * 4);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
}

void Window::setRenderColor(unsigned int color) {
    SDL_SetRenderDrawColor(renderer, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF, color >> 24);
}

void Window::fillRect(int x, int y, int width, int height, unsigned int color) {
    setRenderColor(color);
    SDL_Rect rect{x, y, width, height};
    SDL_RenderFillRect(renderer, &rect);
}

// One white-on-transparent atlas; drawChar tints it per call with colour and
// alpha modulation, so every text colour shares it.
void Window::cacheFont() {
    fontTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    atlasGlyphs * glyphWidth, glyphHeight);
    if (!fontTexture) return;
    SDL_SetTextureBlendMode(fontTexture, SDL_BLENDMODE_BLEND);

    void* locked = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(fontTexture, nullptr, &locked, &pitch) != 0) {
        // Leave no atlas behind so that the next character tries again.
        SDL_DestroyTexture(fontTexture);
        fontTexture = nullptr;
        return;
    }
    uint32_t* pixels = static_cast<uint32_t*>(locked);
    const int stride = pitch / 4;
    for (int g = 0; g < atlasGlyphs; g++) {
        for (int r = 0; r < glyphHeight; r++) {
            const uint8_t row = g == placeholderIndex ? placeholderGlyph[r] : font6x8[g * glyphHeight + r];
            for (int c = 0; c < glyphWidth; c++) {
                const bool lit = row & (0x80 >> c);
                pixels[r * stride + g * glyphWidth + c] = lit ? 0xFFFFFFFF : 0x00000000;
            }
        }
    }
    SDL_UnlockTexture(fontTexture);
    SDL_SetTextureBlendMode(fontTexture, SDL_BLENDMODE_BLEND);
}

void Window::drawChar(int x, int y, char c, unsigned int color, unsigned int background) {
    if (!fontTexture) cacheFont();

    const int code = static_cast<unsigned char>(c);
    const int index = code >= firstGlyph && code <= lastGlyph ? code - firstGlyph : placeholderIndex;

    fillRect(x, y, glyphWidth, glyphHeight, background);
    if (!fontTexture) return;

    SDL_SetTextureColorMod(fontTexture, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
    SDL_SetTextureAlphaMod(fontTexture, color >> 24);
    SDL_Rect source{index * glyphWidth, 0, glyphWidth, glyphHeight};
    SDL_Rect destination{x, y, glyphWidth, glyphHeight};
    SDL_RenderCopy(renderer, fontTexture, &source, &destination);
}

void Window::drawText(int x, int y, const std::string& text, uint32_t color, uint32_t background) {
    if (!renderer) return;
    int penX = x;
    int penY = y;
    for (size_t at = 0; at < text.size();) {
        const size_t end = overlay::cellEnd(text, at);
        if (text[at] == '\n') {
            penX = x;
            penY += glyphHeight;
        } else {
            // A UTF-8 sequence is one character the font lacks.
            drawChar(penX, penY, end - at == 1 ? text[at] : '\x7F', color, background);
            penX += glyphWidth;
        }
        at = end;
    }
}

void Window::updateSurface(double speed, bool present) {
    if (present) {
        lastPresentHadPicture = pictureDrawn;
        pictureDrawn = false;
        SDL_RenderPresent(renderer);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
    }
    if (audioWaitsForPicture) {
        SDL_PauseAudioDevice(audioDevice, 0);
        audioWaitsForPicture = false;
    }
    if (speed >= 100) return;
    if (skipWait) {
        skipWait = false;
        deadline = platform->counter();
        return;
    }

    const double frameTime = (1.0 / 60.0) / speed;
    const uint64_t frequency = platform->frequency();

    // Sleep while the deadline is comfortably far, then spin, so the deadline
    // does not depend on how coarse the sleep is.
    for (;;) {
        const double elapsed = static_cast<double>(platform->counter() - deadline) / frequency;
        if (elapsed >= frameTime) break;
        if (frameTime - elapsed > 0.002) platform->delay(1);
    }

    // Advance by exactly one frame so that short oversleeps are made up on the
    // following frames; after a long stall start again from now instead of
    // running a burst of frames.
    deadline += static_cast<uint64_t>(frequency * frameTime);
    const uint64_t now = platform->counter();
    if (now > deadline + frequency) deadline = now;
}
