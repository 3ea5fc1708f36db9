// What drew a pixel of the game's picture (`pixel X Y`, a Ctrl+click on the
// game), and who wrote it; and who wrote what a click on a view points at.
// A line is drawn whole from the PPU's state when the PPU finishes it, and
// a game may change the scroll, the pattern tables or OAM between lines, so
// the line is replayed from the history and read at that moment, the way
// the renderer read it.
#include <optional>
#include <string>

#include "debug/Number.h"
#include "session/PastSearch.h"
#include "session/Session.h"
#include "session/Text.h"
#include "session/Timeline.h"

namespace {

using PixelSource = Session::PixelSource;

// Stands in for the renderer while a line is replayed: reads the pixel when
// its line is finished, and passes every line on, so the replay draws what
// the frame drew.
class LineCatch final : public LineRenderer {
public:
    LineCatch(PPU& ppu, const Cart& cart, int x, int y) : ppu(ppu), cart(cart), inner(ppu.composite), x(x), y(y) {
        ppu.connectComposite(this);
    }
    ~LineCatch() { ppu.connectComposite(inner); }
    LineCatch(const LineCatch&) = delete;
    LineCatch& operator=(const LineCatch&) = delete;

    void renderScanline(int line) override {
        if (line == y && !found) found = read();
        if (inner) inner->renderScanline(line);
    }
    std::optional<PixelSource> found;

private:
    // The pixel as the renderer composes it: the background's tile under v
    // and fine X, the lowest OAM slot with a colour there, and the sprite
    // behind a background pixel that is not clear losing to it.
    PixelSource read() const {
        const PPU& p = ppu;
        PixelSource background;
        background.x = x;
        background.y = y;
        background.cell = 0x3F00;
        int colour = 0;
        if (p.MASKshowBackground() && (x >= 8 || p.MASKshowBackgroundLeft())) {
            const uint16_t v = p.v;
            const int position = (p.fineX & 7) + x;
            int column = PPU::coarseX(v) + position / 8;
            int horizontal = (v & PPU::SCROLL_NAMETABLE_X) >> PPU::SCROLL_NAMETABLE_SHIFT;
            if (column >= 32) {
                column -= 32;
                horizontal ^= 1;
            }
            const int logical = ((v & PPU::SCROLL_NAMETABLE_Y) >> PPU::SCROLL_NAMETABLE_SHIFT) | horizontal;
            const int row = PPU::coarseY(v);
            const uint8_t* page = &p.vram[cart.mirrorNametable(logical) * 1024];
            const int attributeOffset = 0x3C0 + (row >> 2) * 8 + (column >> 2);
            const uint16_t base = static_cast<uint16_t>(0x2000 + logical * 0x400);
            background.nametable = static_cast<uint16_t>(base + row * 32 + column);
            background.attribute = static_cast<uint16_t>(base + attributeOffset);
            background.pattern = page[row * 32 + column];
            background.patternAddress =
                static_cast<uint16_t>((p.CTRLbackgroundPatternTableAddress() ? 0x1000 : 0) + background.pattern * 16);
            background.palette = page[attributeOffset] >> ((column & 2) + ((row & 2) << 1)) & 3;
            const uint16_t address = static_cast<uint16_t>(background.patternAddress + PPU::fineY(v));
            colour = bit(address, 7 - position % 8);
            const int cell = background.palette * 4 + colour;
            // A background cell never written is clear: the backdrop shows.
            if (colour != 0 && (p.paletteWritten >> cell & 1)) {
                background.layer = PixelSource::Layer::Background;
                background.cell = static_cast<uint16_t>(0x3F00 + cell);
            } else {
                colour = 0;
            }
        }
        if (!p.MASKshowSprites() || (x < 8 && !p.MASKshowSpritesLeft())) return background;
        const int height = p.CTRLspriteSize() ? 16 : 8;
        for (int slot = 0; slot < 64; ++slot) {
            const uint8_t* sprite = &p.oam[slot * 4];
            int row = y - (sprite[0] + 1);
            const int column = x - sprite[3];
            if (row < 0 || row >= height || column < 0 || column >= 8) continue;
            const uint8_t attributes = sprite[2];
            if (attributes & PPU::SPRITE_FLIP_V) row = height - 1 - row;
            int table = p.CTRLspritePatternTableAddress() ? 0x1000 : 0, tile = sprite[1];
            if (height == 16) {
                table = 0x1000 * (sprite[1] & 1);
                tile = (sprite[1] & 0xFE) + (row >= 8);
                row &= 7;
            }
            const uint16_t address = static_cast<uint16_t>(table | (tile * 16 + row));
            const int n = bit(address, (attributes & PPU::SPRITE_FLIP_H) ? column : 7 - column);
            if (n == 0) continue;
            // The lowest slot with a colour here wins, whatever its priority.
            if ((attributes & PPU::SPRITE_BEHIND_BACKGROUND) && colour != 0) return background;
            PixelSource source;
            source.layer = PixelSource::Layer::Sprite;
            source.x = x;
            source.y = y;
            source.slot = slot;
            source.pattern = static_cast<uint8_t>(tile);
            source.patternAddress = static_cast<uint16_t>(table + tile * 16);
            source.palette = 4 + (attributes & PPU::SPRITE_PALETTE);
            source.cell = static_cast<uint16_t>(0x3F00 + source.palette * 4 + n);
            return source;
        }
        return background;
    }
    // The colour number (0-3) of the tile row at `address`, bit `b`.
    int bit(uint16_t address, int b) const {
        const uint8_t low = cart.peekChr(address), high = cart.peekChr(static_cast<uint16_t>(address + 8));
        return (low >> b & 1) | (high >> b & 1) << 1;
    }

    PPU& ppu;
    const Cart& cart;
    LineRenderer* inner;
    int x, y;
};

}  // namespace

std::optional<Session::PixelSource> Session::pixelSource(int x, int y, std::string& problem) {
    if (x < 0 || x >= screenWidth || y < 0 || y >= screenHeight) {
        problem = "Invalid pixel (0-255, 0-239)";
        return std::nullopt;
    }
    if (!machine.cart) {
        problem = "No cartridge";
        return std::nullopt;
    }
    if (timeline.history.capacity() == 0) {
        problem = "Rewind is off: no history to replay";
        return std::nullopt;
    }
    // The lines the frame under way has drawn are its own; the rest are
    // the last frame's.
    const bool underWay = machine.midFrame && y < machine.ppu.scanline;
    std::optional<PastFrame> chosen;
    for (const PastFrame& frame : timeline.pastFrames())
        if (underWay ? frame.partial : !frame.partial && frame.start == 1) chosen = frame;
    if (!chosen) {
        problem = "The frame on screen is not in the history";
        return std::nullopt;
    }
    std::optional<PixelSource> found;
    {
        PastReplay replay(timeline);
        LineCatch line(machine.ppu, *machine.cart, x, y);
        Machine::Watch drawn;
        drawn.draw = true;
        Machine::Replayed replayed;
        if (replay.run(*chosen, drawn, replayed)) found = line.found;
    }
    if (!found) {
        problem = "Line " + std::to_string(y) + " was not drawn in the frame replayed";
        return std::nullopt;
    }
    found->framesBack = chosen->start;
    return found;
}

void Session::commandPixel(const std::string& xText, const std::string& yText) {
    const number::Reading x = number::read(xText, screenWidth - 1), y = number::read(yText, screenHeight - 1);
    if (!x || !y) {
        messages.add("Invalid pixel (0-255, 0-239): " + (x ? y.problem : x.problem), colorRed, messageDuration);
        return;
    }
    std::string problem;
    const std::optional<PixelSource> source = pixelSource(static_cast<int>(*x.value), static_cast<int>(*y.value), problem);
    if (!source) {
        messages.add(problem, colorRed, messageDuration);
        return;
    }
    const std::string at = "Pixel " + std::to_string(source->x) + "," + std::to_string(source->y) + ": ";
    const std::string cell = "palette " + std::to_string(source->palette) + ", cell 0x" + hex4(source->cell);
    bool found = false;
    switch (source->layer) {
        case PixelSource::Layer::Sprite:
            messages.add(at + "sprite in OAM slot " + std::to_string(source->slot) + " (oam:" +
                           std::to_string(source->slot * 4) + "-" + std::to_string(source->slot * 4 + 3) + "), tile 0x" +
                           hex2(source->pattern) + " at ppu:0x" + hex4(source->patternAddress) + ", " + cell,
                       colorYellow, messageDuration);
            found = whoWroteOam(static_cast<uint8_t>(source->slot * 4), 4, static_cast<uint8_t>(source->slot * 4 + 1));
            break;
        case PixelSource::Layer::Background:
            messages.add(at + "background tile 0x" + hex2(source->pattern) + " at ppu:0x" + hex4(source->nametable) +
                           " (pattern ppu:0x" + hex4(source->patternAddress) + ", attribute ppu:0x" +
                           hex4(source->attribute) + "), " + cell,
                       colorYellow, messageDuration);
            found = whoWrotePpu(source->nametable, 1);
            break;
        case PixelSource::Layer::Backdrop:
            messages.add(at + "the backdrop, cell 0x3F00", colorYellow, messageDuration);
            found = whoWrotePpu(0x3F00, 1);
            break;
    }
    if (found) messages.add("F12 (or goto in the console) lands just after it", colorGreen, messageDuration);
}

bool Session::whoWroteInView(View view, int x, int y) {
    const PPU& p = machine.ppu;
    bool found = false;
    switch (view) {
        case View::Nametables: {
            if (x < 0 || y < 0 || x >= nametablesWidth || y >= nametablesHeight) return false;
            const int logical = (y / 240) * 2 + x / 256;
            found = whoWrotePpu(static_cast<uint16_t>(0x2000 + logical * 0x400 + (y % 240 / 8) * 32 + x % 256 / 8), 1);
            break;
        }
        case View::Patterns: {
            if (x < 0 || y < 0 || x >= patternsWidth || y >= patternsHeight) return false;
            const int tile = (y / 8) * 16 + x % 128 / 8;
            found = whoWrotePpu(static_cast<uint16_t>(x / 128 * 0x1000 + tile * 16), 16);
            break;
        }
        case View::Palettes: {
            if (x < 0 || y < 0 || x >= palettesWidth || y >= palettesHeight) return false;
            found = whoWrotePpu(static_cast<uint16_t>(0x3F00 + (y / paletteCellHeight) * 16 + x / paletteCellWidth), 1);
            break;
        }
        case View::Sprites: {
            if (x < 0 || y < 0 || y >= spritesHeight) return false;
            int slot = -1;
            if (x < screenWidth) {
                // On the picture, the lowest slot whose box holds the point, as the hover says.
                const int height = p.CTRLspriteSize() ? 16 : 8;
                for (int s = 0; s < 64 && slot < 0; ++s) {
                    const uint8_t* e = &p.oam[s * 4];
                    if (e[0] < 0xEF && x >= e[3] && x < e[3] + 8 && y >= e[0] + 1 && y < e[0] + 1 + height) slot = s;
                }
            } else if (x >= spriteListLeft && x < spritesWidth) {
                slot = (y / spriteCellHeight) * 8 + (x - spriteListLeft) / spriteCellWidth;
            }
            if (slot < 0 || slot >= 64) return false;
            found = whoWroteOam(static_cast<uint8_t>(slot * 4), 4, static_cast<uint8_t>(slot * 4 + 1));
            break;
        }
        case View::None:
        case View::Timeline:
        case View::Plot: return false;
    }
    if (found) messages.add("F12 (or goto in the console) lands just after it", colorGreen, messageDuration);
    return true;
}
