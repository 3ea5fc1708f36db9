#pragma once
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ppu/ColourLookup.h"
#include "ppu/PPU.h"

class Cart;

// The picture the PPU puts out, in pixels.
constexpr int screenWidth = 256;
constexpr int screenHeight = 240;

// Draws each finished visible line from the PPU's state into the frame buffer.
//
// A line is drawn in two steps: first each layer as one byte per pixel, the
// palette cell it shows (0 where the layer is clear), eight pixels of a tile
// row at a time; then the two layers are merged and every pixel looked up in
// the line's 32 colours. Bytes keep the per-pixel work to one lookup, and a
// tile row fits one 64-bit word.
class Composite : public LineRenderer {
public:
    Cart* cart = nullptr;
    PPU* ppu = nullptr;
    uint32_t buffer[screenHeight][screenWidth] = {};

    Composite();

    void renderScanline(int line) override;
    uint32_t* getBuffer() { return &buffer[0][0]; }

    void connectCart(Cart* c) {
        cart = c;
        forgetLines();
    }
    void connectPPU(PPU* p) { ppu = p; }
    void disconnectCart() {
        cart = nullptr;
        forgetLines();
    }

    // Whether a background line is copied from the same line of an earlier
    // frame when everything it was drawn from is unchanged. A setting: the
    // picture is the same either way.
    bool reuseLines = true;
    // Whether the lines kept for reuse outlive a snapshot load. A load that
    // leaves pattern RAM as it was changes nothing a kept line was drawn
    // from that the line's inputs do not hold (the board counts a load
    // that changes it as a write: Cart::loadState). Run-ahead loads a
    // snapshot every frame and returns to the frame it saved, so without
    // this every frame ahead would draw all its lines anew. A setting: with
    // it off, every load forgets the kept lines.
    bool keepLinesAcrossLoads = true;
    // Forgets the background lines kept for reuse. Needed whenever pattern
    // memory may have changed without a write through the PPU.
    void forgetLines();
    // Whether a finished line is left as the buffer holds it when it would
    // be drawn the same: the background cells reused from the kept line in
    // the colours they were last drawn in, no sprite pixel on either; or
    // the backdrop alone, the same as last time. A still screen is most
    // lines of most frames, and then the colour lookup, the costliest step
    // of a line, has nothing to do. Whoever else writes the buffer must say
    // so (pictureReplaced, or a snapshot load through serialize), or the
    // line it wrote would stay. A setting: the picture is the same either way.
    bool keepColourLines = true;
    // Whether a line with the background off and no sprite pixel on it is
    // filled with the backdrop instead of looked up cell by cell: every
    // pixel is the backdrop then, and a game that writes the palette on
    // every line changes the lookup's colours on every line too. A setting:
    // the picture is the same either way.
    bool fillBackdropLines = true;

    // Snapshot: the first `rows` lines of the picture, those of the frame
    // under way that are already drawn. The rest of the buffer is the last
    // frame's, which the frame under way draws over before it is complete:
    // the machine never reads its picture back. A line is drawn whole from
    // the PPU's state when it ends, so no drawing is ever half done.
    template <class Archive>
    void serialize(Archive& ar, int rows) {
        for (int row = 0; row < rows && row < screenHeight; ++row) {
            ar(buffer[row]);
            lineReplaced(row);
        }
    }

    // A count per line of the picture that moves on whenever the line's
    // pixels may have changed, for whoever copies the picture every frame:
    // most frames change few lines, and the copy of those alone costs a
    // fraction of the whole picture's. A line counts as changed whenever it
    // is drawn anew or written from outside; a line left as the buffer
    // holds it (keepColourLines), which is most lines of a still screen, is
    // not. Comparing each drawn line with the last one instead would cost
    // more than copying the few lines that are drawn the same. Nothing is
    // counted until the first call of this, which counts every line as
    // changed; from then on it goes on for the Composite's life. Counts are unique to this
    // Composite (they start from its own serial number), so counts kept
    // from another one never match.
    const uint64_t* lineChanges() const;
    // Whoever writes the buffer other than the Composite says so here: the
    // lines it wrote count as changed, and are drawn anew, not kept.
    void pictureReplaced() {
        for (int row = 0; row < screenHeight; ++row) lineReplaced(row);
    }

private:
    bool counting() const { return !changes.empty(); }
    void lineWritten(int line) const { changes[static_cast<size_t>(line)] = ++lastChange; }
    // A line written from outside: the next drawing of it draws it anew
    // and counts as a change whatever it draws.
    void lineReplaced(int line) {
        onScreen[line].held = Held::Unknown;
        if (counting()) lineWritten(line);
    }

    // A line each once counting, else empty: a run that nobody copies
    // keeps it out of the way.
    mutable std::vector<uint64_t> changes;
    mutable uint64_t lastChange;
    // How many times the colours of the line drawn changed from the line
    // before (the lookup keeps them): a line's colours are the same as when
    // it was last drawn while this count is.
    uint64_t colourChanges = 0;

    // A layer line: the 256 pixels, with a tile's width to spare on each
    // side so that whole tile rows can be written at any X.
    static constexpr int layerMargin = 8;
    using Layer = uint8_t[layerMargin + screenWidth + layerMargin];

    // Where a background line's cells came from: drawn and not kept, drawn
    // and kept (in kept[line]), or copied from the kept line, everything
    // they are drawn from being unchanged.
    enum class Cells { Drawn, Kept, Reused };
    Cells drawBackground(int line, uint8_t* pixels);

    // Everything a background line is drawn from, where the board maps its
    // pattern tables in place (Cart::chrBank): most games redraw the same
    // background frame after frame, and comparing these 128 bytes costs a
    // tenth of drawing the line's 33 tiles. The bank pointers stand for the
    // patterns while nothing writes pattern memory (Cart::chrWrites).
    struct LineInputs {
        const uint8_t* banks[4];
        uint32_t chrWrites;
        uint16_t v;
        uint8_t fineX;
        uint8_t showLeft;
        uint8_t pages[2];  // the nametables the two horizontal halves map to
        uint8_t unused[6];
        uint8_t tiles[2][32];
        uint8_t attributes[2][8];
    };
    static_assert(std::has_unique_object_representations_v<LineInputs>, "compared byte by byte: no padding");
    struct KeptLine {
        bool valid = false;
        LineInputs inputs;
        uint8_t cells[screenWidth];
    };
    KeptLine kept[screenHeight];
    bool drawSprites(int line, uint8_t* pixels);

    // What each line of the buffer holds, as far as the Composite drew it:
    // the backdrop alone, or the kept background cells (kept[line]) in the
    // colours the lookup had while colourChanges was `colours`. Unknown
    // after any other drawing and after a writer from outside.
    enum class Held : uint8_t { Unknown, Backdrop, Background };
    struct ShownLine {
        Held held = Held::Unknown;
        uint32_t backdrop = 0;
        uint64_t colours = 0;
    };
    ShownLine onScreen[screenHeight];

    // The colours of the last line drawn, kept split for the lookup: a
    // cache, rebuilt whenever a line's colours differ.
    ColourLookup lookup;
};
