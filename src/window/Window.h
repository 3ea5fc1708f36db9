#pragma once
#include <SDL.h>

#include <cstdint>
#include <string>

#include "session/Font6x8.h"
#include "window/Gamepads.h"
#include "window/Platform.h"
#include "window/ViewWindow.h"

// The program's only contact with the display, the sound device and the
// gamepads.
class Window {
public:
    SDL_Window* sdlWindow = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    SDL_AudioDeviceID audioDevice = 0;
    SDL_Texture* fontTexture = nullptr;
    Platform* platform = &Platform::sdl();
    Gamepads gamepads;
    ViewWindow viewWindow;  // the views of the picture memory, beside this one

    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    bool StartWindow();
    void setLogicalSize(int width, int height);
    bool initAudio(int frequency, unsigned short format, int channels, int samples);
    void closeAudio();
    void closeWindow();
    // Between the window and the whole desktop at its own resolution; the
    // picture keeps its shape in both. False when the display refused.
    bool toggleFullscreen();

    void queueAudio(const unsigned char* samples, int count);
    uint32_t getQueuedAudioSize() const;

    void drawBuffer(const uint32_t* pixels);
    void setRenderColor(unsigned int color);
    void fillRect(int x, int y, int width, int height, unsigned int color);
    void cacheFont();
    void drawChar(int x, int y, char c, unsigned int color, unsigned int background);
    void drawText(int x, int y, const std::string& text, uint32_t color, uint32_t background);

    void updateSurface(double speed, bool present);
    // Whether the last frame presented had the picture drawn into it: each
    // present leaves the renderer cleared to black.
    bool presentedPicture() const { return lastPresentHadPicture; }
    // The next frame is due one frame from now: after a stretch in which
    // emulation stood still, there is nothing to catch up.
    void restartPacing() { deadline = platform->counter(); }
    // The next updateSurface presents without waiting, and paces the frames
    // after it from then: the sound queue ran short.
    void skipNextWait() { skipWait = true; }

private:
    bool pictureDrawn = false;
    bool lastPresentHadPicture = false;
    bool skipWait = false;
    bool audioWaitsForPicture = false;  // the device is open and paused until the first updateSurface
    // The performance-counter time at which the last paced frame was due.
    uint64_t deadline = platform->counter();
};
