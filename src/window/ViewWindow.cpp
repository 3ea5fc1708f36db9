#include "window/ViewWindow.h"

#include <algorithm>

namespace {

// Between the game's window frame and the view's.
constexpr int gap = 8;
// A view's first size: small views are shown larger, up to this width, so
// that the pattern tables' 8-pixel tiles can be told apart.
constexpr int smallestWidth = 512;

int firstScale(int width) { return std::max(1, smallestWidth / std::max(width, 1)); }

// Where the view's window goes: to the right of the game's where the desktop
// has room, else to its left, else as far right as the desktop allows. The
// frames around both windows are taken to be alike.
SDL_Point besideGame(SDL_Window* game, int width, int height) {
    if (!game) return {static_cast<int>(SDL_WINDOWPOS_UNDEFINED), static_cast<int>(SDL_WINDOWPOS_UNDEFINED)};
    int gameX = 0, gameY = 0, gameWidth = 0, gameHeight = 0;
    SDL_GetWindowPosition(game, &gameX, &gameY);
    SDL_GetWindowSize(game, &gameWidth, &gameHeight);
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(game, &top, &left, &bottom, &right);  // all 0 where the system cannot say
    SDL_Rect desk{0, 0, 0, 0};
    const int display = SDL_GetWindowDisplayIndex(game);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &desk) != 0 || desk.w <= 0)
        return {gameX + gameWidth + right + gap + left, gameY};

    const int frameWidth = left + width + right;
    const int toTheRight = gameX + gameWidth + right + gap;  // where the view's frame starts
    const int toTheLeft = gameX - left - gap - frameWidth;
    int frameX = toTheRight;
    if (toTheRight + frameWidth > desk.x + desk.w)
        frameX = toTheLeft >= desk.x ? toTheLeft : std::max(desk.x, desk.x + desk.w - frameWidth);
    const int frameY = std::max(desk.y, std::min(gameY - top, desk.y + desk.h - (top + height + bottom)));
    return {frameX + left, frameY + top};
}

}  // namespace

bool ViewWindow::show(View shown, const ViewPicture& picture, SDL_Window* game) {
    if (picture.width <= 0 || picture.height <= 0) return true;  // nothing drawn yet
    if (!sdlWindow && !open(shown, picture.width, picture.height, game)) return false;
    if (hidden) {
        // Back where it was, as large as it was: the window manager keeps
        // both for a window that was only hidden.
        hidden = false;
        setTitle(std::string("quilmox: ") + viewName(shown));
        SDL_ShowWindow(sdlWindow);
    }
    const bool resized = picture.width != textureWidth || picture.height != textureHeight;
    if (resized && !fitPicture(picture.width, picture.height)) return false;
    view = shown;
    SDL_UpdateTexture(texture, nullptr, picture.pixels.data(), picture.width * 4);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    return true;
}

bool ViewWindow::open(View shown, int width, int height, SDL_Window* game) {
    const int scale = firstScale(width);
    const SDL_Point size = sized ? givenSize : SDL_Point{width * scale, height * scale};
    const SDL_Point at = besideGame(game, size.x, size.y);
    // Named from the start: the game's window is the one titled "quilmox".
    currentTitle = std::string("quilmox: ") + viewName(shown);
    sdlWindow = SDL_CreateWindow(currentTitle.c_str(), at.x, at.y, size.x, size.y, SDL_WINDOW_RESIZABLE);
    setSize = size;
    if (sdlWindow) renderer = SDL_CreateRenderer(sdlWindow, -1, 0);
    if (!renderer) {
        close();
        return false;
    }
    // The window's size is the first one for this picture: fitPicture leaves it.
    textureWidth = width;
    textureHeight = height;
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture) {
        close();
        return false;
    }
    // Whatever the window's shape, the picture keeps its own, with bars
    // around it; SDL also maps the mouse's window coordinates to view
    // pixels through this size.
    SDL_RenderSetLogicalSize(renderer, width, height);
    return true;
}

// Another view in the same window: its texture, its logical size, and the
// window at that view's first size unless a size was given to it (its
// position stays).
bool ViewWindow::fitPicture(int width, int height) {
    if (texture) SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture) {
        close();
        return false;
    }
    textureWidth = width;
    textureHeight = height;
    SDL_RenderSetLogicalSize(renderer, width, height);
    noteGiven();
    if (sized) return true;
    const int scale = firstScale(width);
    setSize = {width * scale, height * scale};
    SDL_SetWindowSize(sdlWindow, setSize.x, setSize.y);
    return true;
}

// A size other than the last one this set was given by whoever resized the
// window: it stays for the rest of the run, as does the last place.
void ViewWindow::noteGiven() {
    if (!sdlWindow) return;
    SDL_Point now{0, 0};
    SDL_GetWindowSize(sdlWindow, &now.x, &now.y);
    if (sized || now.x != setSize.x || now.y != setSize.y) {
        sized = true;
        givenSize = now;
    }
}

void ViewWindow::setTitle(const std::string& text) {
    if (!sdlWindow || text == currentTitle) return;
    currentTitle = text;
    SDL_SetWindowTitle(sdlWindow, text.c_str());
}

void ViewWindow::hide() {
    if (!isOpen()) return;
    noteGiven();
    SDL_HideWindow(sdlWindow);
    hidden = true;
    view = View::None;
}

void ViewWindow::close() {
    // After SDL_Quit the window and its renderer are gone already.
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        noteGiven();
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (sdlWindow) SDL_DestroyWindow(sdlWindow);
    }
    texture = nullptr;
    renderer = nullptr;
    sdlWindow = nullptr;
    view = View::None;
    hidden = false;
    textureWidth = textureHeight = 0;
    currentTitle.clear();
}
