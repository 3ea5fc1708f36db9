#pragma once
#include <SDL.h>

#include <string>

#include "session/Views.h"

// The second window, beside the game's: it shows one view of the picture
// memory, scaled to the window with its shape kept. Which view, and what
// the mouse does over it, is the frame loop's business (Frontend); this
// only puts pictures on the screen.
class ViewWindow {
public:
    SDL_Window* sdlWindow = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    View view = View::None;  // what it shows; None while it is closed

    ViewWindow() = default;
    ViewWindow(const ViewWindow&) = delete;
    ViewWindow& operator=(const ViewWindow&) = delete;
    ~ViewWindow() { close(); }

    bool isOpen() const { return sdlWindow != nullptr && !hidden; }
    // Whether an event with this window id is this window's (a hidden one's
    // too: it is no game window's).
    bool owns(Uint32 windowId) const { return sdlWindow && windowId == SDL_GetWindowID(sdlWindow); }

    // Puts `picture` of `shown` on the screen, opening the window first when
    // it is closed: beside `game` the first time, later where it was last. A
    // picture of another size (another view) gives the window that view's
    // first size again, until the window is given a size of its own, which
    // it keeps from then on, closed and opened again included. False, with SDL's
    // error, when the window or its renderer could not be made.
    bool show(View shown, const ViewPicture& picture, SDL_Window* game);
    void setTitle(const std::string& text);  // a window-system call only when it changed
    // Closes it as the person sees it; it comes back from show where it was
    // and as large as it was.
    void hide();
    // Destroys the window; must come before SDL_Quit, which frees it under us.
    void close();

private:
    bool open(View shown, int width, int height, SDL_Window* game);
    bool fitPicture(int width, int height);
    void noteGiven();
    SDL_Point setSize{0, 0};     // the size this last gave the window
    bool sized = false;
    SDL_Point givenSize{0, 0};   // the size it was given, once sized
    bool hidden = false;         // closed by the person, kept for its place and size
    int textureWidth = 0;
    int textureHeight = 0;
    std::string currentTitle;
};
