#pragma once
// The picture memory as pictures: the nametables, the pattern tables, the
// palettes and the sprites, drawn from a machine's state into ARGB pixels,
// for a window of their own or a PNG file. No SDL here: whoever shows them
// puts the pixels on a screen.
//
// Every function only looks. They read the PPU's memories and registers and
// the cartridge's pattern memory through side-effect-free accessors
// (Cart::peekChr, Cart::chrBank, Cart::mirrorNametable), never through the
// data port $2007 or anything that latches, clocks or counts: drawing any
// view at any moment, paused inside a frame included, leaves the machine as
// it was, so a run with every view open is the run without them.
#include <cstdint>
#include <string>
#include <vector>

class Machine;

// Which view the window shows; Timeline is the frame on screen replayed
// (see Session::followTimeline), Plot the graph of `plot ADDR`.
enum class View : uint8_t { None, Nametables, Patterns, Palettes, Sprites, Timeline, Plot };

// What a picture's pixels were drawn from, so that the next drawing of the
// same view repaints only the tiles, cells and entries whose inputs changed
// (a game changes few between two frames). The result is always the
// picture a drawing from scratch makes.
struct ViewCache {
    bool valid = false;
    View view{};
    uint32_t colours[16] = {};          // the colours the tiles were drawn in
    std::vector<uint8_t> patterns;      // pattern bytes as drawn
    std::vector<uint8_t> tables;        // nametables: the four tables' bytes as drawn
    std::vector<uint8_t> cells;         // nametables: each pixel's palette cell (0-15), the outline not drawn
    std::vector<uint8_t> entries;       // sprites: per entry, its OAM bytes, tiles and colours
    std::vector<uint32_t> outline;      // nametables: the outline's pixels, as indices
    std::vector<uint32_t> dashes;       // nametables: their colours
    std::vector<uint32_t> underOutline; // nametables: what the outline covers
    int outlineX = -1, outlineY = -1;   // nametables: where the outline is drawn
    // Patterns: where the board mapped each 1 KB bank when last drawn (null:
    // not in place), with its count of pattern writes then and its image.
    struct Banks {
        const uint8_t* at[8] = {};
        uint32_t chrWrites = 0;
        uint32_t image = 0;
    } banks;
    int table = -1;                     // nametables: the background's pattern table as drawn
    std::vector<uint64_t> lines;        // sprites: each picture line's change count when copied
    std::vector<uint8_t> sprites;       // sprites: the OAM, sprite height and pattern table as drawn
    std::vector<uint8_t> boxed;         // sprites: per picture line, whether a box crosses it
    std::vector<uint32_t> quads;        // sprites: the four palettes as the list's tile rows take them
    std::vector<char> text;             // sprites: each entry's three lines of text as drawn
};

// A view's pixels, 0xAARRGGBB, row by row. Kept from frame to frame: a
// redraw allocates nothing and repaints only what changed.
struct ViewPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    ViewCache cache;
    // Whether the sprite view copies only the picture lines that changed
    // since it last copied them (Composite::lineChanges), passes its list
    // by while nothing the list shows changed, and draws again only the
    // parts of an entry's cell whose inputs changed (its tile by its bytes,
    // flips, height and colours; the characters of its text). A setting:
    // the picture is the same either way.
    bool changesOnly = true;
    // Whether the nametables draw again only what changed since the last
    // drawing: the tiles whose inputs changed, into the palette cells kept
    // from it, and the lines whose cells or colours changed. Off, every
    // drawing is one from scratch. A setting: the picture is the same
    // either way.
    bool keepCells = true;

    void setSize(int w, int h) {
        width = w;
        height = h;
        pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// "nametables", "patterns", "palettes", "sprites", "timeline", "plot"; "off" for None.
const char* viewName(View view);
// The view a `view` line names (the four views, the timeline and "off");
// false for any other word.
bool viewNamed(const std::string& name, View& view);

// What the caller chooses about a view.
struct ViewOptions {
    // The palette the pattern tables are drawn with: 0-3 the background's,
    // 4-7 the sprites'. The caller cycles it.
    int patternPalette = 0;
};
constexpr int viewPaletteCount = 8;

// ---- the views' sizes, in view pixels ----
// The four logical nametables, 2 x 2, as the board mirrors them.
constexpr int nametablesWidth = 512, nametablesHeight = 480;
// Both pattern tables side by side, $0000 left, 16 x 16 tiles each.
constexpr int patternsWidth = 256, patternsHeight = 128;
// 16 swatches a row: the background's 16 cells, then the sprites'.
constexpr int paletteCellWidth = 40, paletteCellHeight = 40;
constexpr int palettesWidth = 16 * paletteCellWidth, palettesHeight = 2 * paletteCellHeight;
// The last picture with the sprites' boxes, then the 64 entries in 8 rows.
constexpr int spriteListLeft = 264;
constexpr int spriteCellWidth = 60, spriteCellHeight = 30;
constexpr int spritesWidth = spriteListLeft + 8 * spriteCellWidth, spritesHeight = 240;

// ---- drawing ----
// The four nametables with the tiles of the background pattern table and
// their attribute palettes, and the 256 x 240 the next frame starts from
// outlined (wrapping at the edges): the scroll in t and fine X, which the
// pre-render line copies into v. At a frame's end with rendering on, v holds
// the same; inside a frame or with rendering off, v is a position on the way
// or a data port address, and t is still what the next frame will start at.
void drawNametables(const Machine& machine, ViewPicture& out);
// Both pattern tables in palette `palette` (0-7; colour 0 is the backdrop).
void drawPatterns(const Machine& machine, int palette, ViewPicture& out);
// The 32 palette cells, each with its index and the value it holds.
void drawPalettes(const Machine& machine, ViewPicture& out);
// The last picture with a box around each sprite on screen (sprite 0's in
// red), and each OAM entry's tile (8x8 or 8x16 as PPUCTRL says, flipped as
// shown) with its slot, tile number, position and attribute byte.
void drawSpriteTable(const Machine& machine, ViewPicture& out);
// One of the four; false (and `out` untouched) for None and Plot.
bool drawView(const Machine& machine, View view, const ViewOptions& options, ViewPicture& out);

// ---- what is under a point ----
// A short line for the window's title: what lies at (x, y) in view pixels,
// "" outside anything. Nametables: the nametable address, its tile, the
// attribute byte and the palette; patterns: the tile and its address;
// palettes: the cell, its address and value; sprites: the OAM slot under the
// point (on the picture, the lowest slot whose box holds it) and its entry.
std::string describeView(const Machine& machine, View view, const ViewOptions& options, int x, int y);

// ---- writing on a view ----
// Text in the 6x8 font at (x, y), clipped to the picture.
