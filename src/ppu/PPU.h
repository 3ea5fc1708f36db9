#pragma once
#include <cstdint>

class CPU;
class Cart;

// Draws each visible line when the PPU has finished it (the Composite). The
// PPU only says when; the renderer reads the PPU's registers and memory.
class LineRenderer {
public:
    virtual void renderScanline(int line) = 0;

protected:
    ~LineRenderer() = default;
};

// The fixed master palette, 0xAARRGGBB by 6-bit NES colour number.
extern const uint32_t defaultARGBpal[64];

// The picture processing unit: registers, video memory and frame timing.
class PPU {
public:
    // PPUCTRL ($2000): VPHB SINN.
    static constexpr uint8_t CTRL_NAMETABLE = 0x03;         // NN: base nametable, copied into t
    static constexpr uint8_t CTRL_INCREMENT_32 = 0x04;      // I: the data port steps v by 32 (down a column)
    static constexpr uint8_t CTRL_SPRITE_TABLE = 0x08;      // S: 8x8 sprite patterns at $1000
    static constexpr uint8_t CTRL_BACKGROUND_TABLE = 0x10;  // B: background patterns at $1000
    static constexpr uint8_t CTRL_SPRITE_8X16 = 0x20;       // H: 8x16 sprites
    static constexpr uint8_t CTRL_NMI = 0x80;               // V: NMI at the start of vertical blank
    // PPUMASK ($2001): BGRs bMmG; the colour emphasis bits BGR and greyscale G
    // are not emulated.
    static constexpr uint8_t MASK_BACKGROUND_LEFT = 0x02;  // m: background in the leftmost 8 columns
    static constexpr uint8_t MASK_SPRITES_LEFT = 0x04;     // M: sprites in the leftmost 8 columns
    static constexpr uint8_t MASK_BACKGROUND = 0x08;       // b
    static constexpr uint8_t MASK_SPRITES = 0x10;          // s
    // PPUSTATUS ($2002): VSO- ----.
    static constexpr uint8_t STATUS_OVERFLOW = 0x20;
    static constexpr uint8_t STATUS_SPRITE0_HIT = 0x40;
    static constexpr uint8_t STATUS_VBLANK = 0x80;

    // The scroll registers v and t: .yyy NN YYYYY XXXXX, fine Y, nametable
    // (vertical, horizontal), coarse Y, coarse X. The same 15 bits are the
    // video memory address the data port uses (its low 14 bits).
    static constexpr uint16_t SCROLL_COARSE_X = 0x001F;
    static constexpr uint16_t SCROLL_COARSE_Y = 0x03E0;
    static constexpr uint16_t SCROLL_NAMETABLE_X = 0x0400;
    static constexpr uint16_t SCROLL_NAMETABLE_Y = 0x0800;
    static constexpr uint16_t SCROLL_NAMETABLE = SCROLL_NAMETABLE_X | SCROLL_NAMETABLE_Y;
    static constexpr uint16_t SCROLL_FINE_Y = 0x7000;
    // What the copy at dot 257 of a rendered line takes from t into v.
    static constexpr uint16_t SCROLL_HORIZONTAL = SCROLL_NAMETABLE_X | SCROLL_COARSE_X;
    static constexpr int SCROLL_COARSE_Y_SHIFT = 5;
    static constexpr int SCROLL_NAMETABLE_SHIFT = 10;
    static constexpr int SCROLL_FINE_Y_SHIFT = 12;
    static int coarseX(uint16_t scroll) { return scroll & SCROLL_COARSE_X; }
    static int coarseY(uint16_t scroll) { return (scroll & SCROLL_COARSE_Y) >> SCROLL_COARSE_Y_SHIFT; }
    static int fineY(uint16_t scroll) { return (scroll & SCROLL_FINE_Y) >> SCROLL_FINE_Y_SHIFT; }

    // Byte 2 of a sprite's OAM entry: VPH- --PP.
    static constexpr uint8_t SPRITE_PALETTE = 0x03;
    static constexpr uint8_t SPRITE_BEHIND_BACKGROUND = 0x20;
    static constexpr uint8_t SPRITE_FLIP_H = 0x40;
    static constexpr uint8_t SPRITE_FLIP_V = 0x80;

    uint8_t ctrl = 0;
    uint8_t mask = 0;
    uint8_t status = 0;
    uint8_t oamAddr = 0;
    uint16_t v = 0;
    uint16_t t = 0;
    uint8_t fineX = 0;
    bool firstWrite = true;
    uint8_t vram[4096] = {};
    uint8_t oam[256] = {};
    uint8_t palette[32] = {};
    uint8_t readBuffer = 0;
    // Bit i is set once palette cell i has been written. The renderer draws
    // a cell never written as clear (background) or black (sprites), so this
    // is state, not a cache; paletteARGB is derived from it and palette.
    uint32_t paletteWritten = 0;
    // The colour of each palette cell, 0 for a cell never written.
    uint32_t paletteARGB[32] = {};
    int dot = 0;
    int scanline = 0;
    Cart* cart = nullptr;
    LineRenderer* composite = nullptr;
    CPU* cpu = nullptr;
    bool skipRendering = false;

    // CPU-visible registers.
    void CTRLwrite(uint8_t value);
    void MASKwrite(uint8_t value) { mask = value; }
    uint8_t STATread();
    // A STATread now would return what a next one does and change nothing.
    bool statusReadChangesNothing() const { return !(status & STATUS_VBLANK) && firstWrite; }
    void OAMADDRwrite(uint8_t value) { oamAddr = value; }
    uint8_t OAMDATAread() const { return oam[oamAddr]; }
    void OAMDATAwrite(uint8_t value);
    void SCRLwrite(uint8_t value);
    void ADDRwrite(uint8_t value) {
        if (firstWrite) {
            // The high address byte: only six address lines are latched by the
            // first write, so bit 14 (the top bit of fine Y) drops.
            t = static_cast<uint16_t>((t & 0x80FF) | ((value & 0x3F) << 8));
        } else {
            t = static_cast<uint16_t>((t & 0xFF00) | value);
            v = t;
        }
        firstWrite = !firstWrite;
    }
    uint8_t read();
    // The data port. Palette cells, what a game streams most, are written
    // here; pattern and nametable memory go through the board (writeMemory).
    void write(uint8_t value) {
        const uint16_t a = v & addressBits;
        if (a >= 0x3F00) {
            const int i = paletteIndex(a);
            palette[i] = value;
            paletteWritten |= 1u << i;
            paletteARGB[i] = paletteColour(value);
        } else {
            writeMemory(a, value);
        }
        v = static_cast<uint16_t>(v + (CTRLvramAddressIncrement() ? 32 : 1));
    }
    // The data port reaches the 14-bit video address space, the low bits of v.
    static constexpr uint16_t addressBits = 0x3FFF;
    // A palette cell's colour as the renderer uses it: opaque, from the 6-bit
    // colour number (the cell keeps all 8 bits written to it).
    static uint32_t paletteColour(uint8_t value) { return defaultARGBpal[value & 0x3F] | 0xFF000000; }
    // Palette RAM has 32 cells, but the backdrop slots of the sprite
    // palettes ($3F10/$14/$18/$1C) are the same cells as those of the
    // background palettes: the cell behind a palette address.
    static int paletteIndex(uint16_t a) { return (a & 0xFFF3) == 0x3F10 ? a & 0x0F : a & 0x1F; }
    void OAMDMAwrite(const uint8_t* buffer);

    bool CTRLvramAddressIncrement() const { return ctrl & CTRL_INCREMENT_32; }
    bool CTRLspritePatternTableAddress() const { return ctrl & CTRL_SPRITE_TABLE; }
    bool CTRLbackgroundPatternTableAddress() const { return ctrl & CTRL_BACKGROUND_TABLE; }
    bool CTRLspriteSize() const { return ctrl & CTRL_SPRITE_8X16; }
    bool CTRLgenerateNMI() const { return ctrl & CTRL_NMI; }
    bool MASKshowBackgroundLeft() const { return mask & MASK_BACKGROUND_LEFT; }
    bool MASKshowSpritesLeft() const { return mask & MASK_SPRITES_LEFT; }
    bool MASKshowBackground() const { return mask & MASK_BACKGROUND; }
    bool MASKshowSprites() const { return mask & MASK_SPRITES; }
    bool STATisInVBlank() const { return status & STATUS_VBLANK; }
    bool STATsprite0Hit() const { return status & STATUS_SPRITE0_HIT; }
    bool renderingEnabled() const { return mask & (MASK_BACKGROUND | MASK_SPRITES); }

    // Where a data-port access at `address` lands, as read() and write()
    // decide it: pattern memory (the board's byte of CHR memory, see
    // Cart::chrOffsetAt), a nametable page's byte, or a palette cell.
    struct Cell {
        enum class Memory { Pattern, Nametable, Palette } memory;
        int64_t index;  // -1: pattern memory the board decodes itself
    };
    Cell cellAt(uint16_t address) const;

    uint8_t readNametable(uint16_t address);
    void writeNametable(uint16_t address, uint8_t value);
    uint8_t useBuffer(uint8_t value) { uint8_t old = readBuffer; readBuffer = value; return old; }
    void incrementX();
    void incrementY();
    // Coarse X wraps from 31 to 0 into the horizontally adjacent nametable.
    static void incrementX(uint16_t& addr) {
        addr = coarseX(addr) == 31 ? static_cast<uint16_t>((addr & ~SCROLL_COARSE_X) ^ SCROLL_NAMETABLE_X)
                                   : static_cast<uint16_t>(addr + 1);
    }

    // Advances by `dots`; true when the pre-render line ended, completing a frame.
    // The PPU acts at a few dots of a line only; a step that reaches none of
    // them, as most steps of an instruction's 6-21 dots do, just counts.
    bool step(int dots) {
        if (onlyCounts(dots)) {
            dot += dots;
            return false;
        }
        return stepThroughActions(dots);
    }
    // Whether stepping `dots` now would only count them: no line's end (with
    // its picture), scroll copy, mapper clock, sprite 0 test, vertical blank
    // or frame's end among them. Then nothing a register write touches or
    // depends on (v, t, the latch, the memories, OAM, PPUCTRL) is looked at
    // or changed by those dots, so such a write may come before them.
    bool onlyCounts(int dots) const { return dots >= 0 && dot + dots < nextActionDot(); }
    // How many dots from here a write to $2002-$2007 may come before, with
    // the same end as after them (at least 1): up to the next dot at which
    // the PPU looks at or changes what such a write touches. The scroll copy
    // and the mapper clock of a line act only while rendering, which these
    // writes cannot turn on ($2001 can); a line's end, with its picture, and
    // vertical blank always count.
    int dotsBeforeRegistersMatter() const {
        if (!renderingEnabled() && scanline != vblankLine) return dotsPerLine - dot;
        return nextActionDot() - dot;
    }
    void reset();
    // CPU cycles that can pass before the PPU next does something the CPU or
    // the frame loop could notice: vertical blank with its NMI, the mapper
    // clock and sprite 0 test of a rendered line, the end of the frame.
    uint32_t cyclesBeforeEvent() const;

    // The bus's count of changes a polling loop could see (Bus::changes): a
    // change of the status flags at a vertical blank, a sprite 0 hit or the
    // pre-render line is one, since a loop reading PPUSTATUS sees it.
    void reportChangesTo(uint32_t* counter) { changeCount = counter; }
    void connectCPU(CPU* c) { cpu = c; }
    void connectCart(Cart* c) { cart = c; }
    void connectComposite(LineRenderer* c) { composite = c; }
    void disconnectCPU() { cpu = nullptr; }
    void disconnectCart() { cart = nullptr; }

    // Snapshot: every register and latch, the memories and the beam
    // position. The beam is range-checked since the stepping code assumes a
    // dot inside a line and a line inside the frame; t never has bit 15 set,
    // fine X is three bits. paletteARGB is derived: after loading, call
    // refreshAfterLoad(). skipRendering is the front end's choice per frame.
    template <class Archive>
    void serialize(Archive& ar) {
        ar(ctrl);
        ar(mask);
        ar(status);
        ar(oamAddr);
        ar(v);
        ar.range(t, uint16_t{0}, uint16_t{0x7FFF});
        ar.range(fineX, uint8_t{0}, uint8_t{7});
        ar(firstWrite);
        ar(readBuffer);
        ar(vram);
        ar(oam);
        ar(palette);
        ar(paletteWritten);
        ar.range(dot, 0, dotsPerLine - 1);
        ar.range(scanline, 0, preRenderLine);
    }
    // Recomputes what is derived from the loaded state: the palette colours.
    void refreshAfterLoad();

private:
    static constexpr int dotsPerLine = 341;
    static constexpr int lastVisibleLine = 239;
    static constexpr int vblankLine = 241;
    static constexpr int preRenderLine = 261;
    static constexpr int scrollCopyDot = 257;
    static constexpr int mapperClockDot = 260;

    // The first dot of the current line at which stepping has something to
    // do: dot 257 (horizontal scroll copy), 260 (mapper clock, sprite 0) on
    // rendered lines, dot 1 of line 241 (vertical blank), or the line's end.
    int nextActionDot() const {
        if (scanline <= lastVisibleLine || scanline == preRenderLine)
            return dot < scrollCopyDot ? scrollCopyDot : dot < mapperClockDot ? mapperClockDot : dotsPerLine;
        if (scanline == vblankLine && dot == 0) return 1;
        return dotsPerLine;
    }
    bool stepThroughActions(int dots);
    void writeMemory(uint16_t address, uint8_t value);
    uint32_t* changeCount = nullptr;
    int nametableOffset(uint16_t address) const;
    bool sprite0OnLine(int line);
};
