#include "ppu/PPU.h"

#include <algorithm>
#include <cstring>

#include "cartridge/Cart.h"
#include "cpu/CPU.h"

// ---- CPU-visible registers ----

void PPU::CTRLwrite(uint8_t value) {
    ctrl = value;
    t = static_cast<uint16_t>((t & ~SCROLL_NAMETABLE) | ((value & CTRL_NAMETABLE) << SCROLL_NAMETABLE_SHIFT));
}

uint8_t PPU::STATread() {
    uint8_t old = status;
    status &= ~STATUS_VBLANK;
    firstWrite = true;
    return old;
}

void PPU::OAMDATAwrite(uint8_t value) {
    oam[oamAddr] = value;
    oamAddr = static_cast<uint8_t>(oamAddr + 1);
}

// Each scroll byte is a pixel position: its low 3 bits the position within
// a tile, the upper 5 the tile.
void PPU::SCRLwrite(uint8_t value) {
    if (firstWrite) {
        fineX = value & 7;
        t = static_cast<uint16_t>((t & ~SCROLL_COARSE_X) | (value >> 3));
    } else {
        t = static_cast<uint16_t>((t & ~(SCROLL_FINE_Y | SCROLL_COARSE_Y)) | ((value & 7) << SCROLL_FINE_Y_SHIFT) |
                                  ((value >> 3) << SCROLL_COARSE_Y_SHIFT));
    }
    firstWrite = !firstWrite;
}

uint8_t PPU::read() {
    uint16_t a = v & addressBits;
    uint8_t result;
    if (a < 0x2000) {
        result = useBuffer(cart ? cart->readChr(a) : 0);
    } else if (a < 0x3F00) {
        result = useBuffer(readNametable(a & 0x2FFF));
    } else {
        // Palette reads bypass the buffer, but the nametable byte lying under
        // the palette addresses is still latched into it.
        result = palette[paletteIndex(a)];
        readBuffer = readNametable(a & 0x2FFF);
    }
    v = static_cast<uint16_t>(v + (CTRLvramAddressIncrement() ? 32 : 1));
    return result;
}

// Below the palette: pattern memory (the board's) or a nametable.
void PPU::writeMemory(uint16_t a, uint8_t value) {
    if (a < 0x2000) {
        if (cart) cart->writeChr(a, value);
    } else {
        writeNametable(a & 0x2FFF, value);
    }
}

void PPU::OAMDMAwrite(const uint8_t* buffer) {
    for (int i = 0; i < 256; i++) oam[(oamAddr + i) & 0xFF] = buffer[i];
}

// ---- video memory ----

int PPU::nametableOffset(uint16_t address) const {
    int table = (address >> 10) & 3;
    int page = cart ? cart->mirrorNametable(table) : table;
    return page * 1024 + (address & 0x3FF);
}

PPU::Cell PPU::cellAt(uint16_t address) const {
    const uint16_t a = address & addressBits;
    if (a < 0x2000) return {Cell::Memory::Pattern, cart ? cart->chrOffsetAt(a) : -1};
    if (a < 0x3F00) return {Cell::Memory::Nametable, nametableOffset(a & 0x2FFF)};
    return {Cell::Memory::Palette, paletteIndex(a)};
}

uint8_t PPU::readNametable(uint16_t address) { return vram[nametableOffset(address)]; }

void PPU::writeNametable(uint16_t address, uint8_t value) { vram[nametableOffset(address)] = value; }

// ---- scrolling ----

void PPU::incrementX() { incrementX(v); }

void PPU::incrementY() {
    if (fineY(v) != 7) {
        v = static_cast<uint16_t>(v + (1 << SCROLL_FINE_Y_SHIFT));
        return;
    }
    v &= ~SCROLL_FINE_Y;
    int row = coarseY(v);
    if (row == 29) {
        // Row 29 is the last row of tiles; the attribute rows 30-31 are skipped.
        row = 0;
        v ^= SCROLL_NAMETABLE_Y;
    } else if (row == 31) {
        // A coarse Y pointed into the attribute table by a write wraps silently.
        row = 0;
    } else {
        row++;
    }
    v = static_cast<uint16_t>((v & ~SCROLL_COARSE_Y) | (row << SCROLL_COARSE_Y_SHIFT));
}

// ---- timing ----

// The hit is decided from sprite 0's pattern row alone, without comparing it
// against the background pixels.
bool PPU::sprite0OnLine(int line) {
    int top = oam[0] + 1;
    int height = CTRLspriteSize() ? 16 : 8;
    if (line < top || line >= top + height) return false;
    int row = line - top;
    if (oam[2] & SPRITE_FLIP_V) row = height - 1 - row;
    int table, tile;
    if (height == 8) {
        table = CTRLspritePatternTableAddress() ? 0x1000 : 0x0000;
        tile = oam[1];
    } else {
        table = 0x1000 * (oam[1] & 1);
        tile = oam[1] & 0xFE;
        if (row >= 8) {
            tile++;
            row -= 8;
        }
    }
    uint8_t low = cart->readChr(static_cast<uint16_t>(table | (tile * 16 + row)));
    uint8_t high = cart->readChr(static_cast<uint16_t>(table | (tile * 16 + row + 8)));
    return (low | high) != 0;
}

bool PPU::stepThroughActions(int dots) {
    const uint8_t statusBefore = status;
    bool frameComplete = false;
    while (dots > 0) {
        int prev = dot;
        int chunk = dots < dotsPerLine - prev ? dots : dotsPerLine - prev;
        dot = prev + chunk;
        dots -= chunk;
        int line = scanline;

        if (line <= lastVisibleLine || line == preRenderLine) {
            if (prev < scrollCopyDot && dot >= scrollCopyDot && renderingEnabled()) {
                v = static_cast<uint16_t>((v & ~SCROLL_HORIZONTAL) | (t & SCROLL_HORIZONTAL));
            }
            if (prev < mapperClockDot && dot >= mapperClockDot && renderingEnabled() && cart) {
                cart->clockIRQ();
                if (MASKshowSprites() && line <= lastVisibleLine && sprite0OnLine(line)) status |= STATUS_SPRITE0_HIT;
            }
        }
        if (line == vblankLine && prev == 0 && dot >= 1) {
            // Starting vertical blank clears a sprite 0 hit here, as well as
            // at the end of the pre-render line.
            status = static_cast<uint8_t>((status & ~STATUS_SPRITE0_HIT) | STATUS_VBLANK);
            if (CTRLgenerateNMI() && cpu) cpu->triggerNMI();
        }
        if (dot == dotsPerLine) {
            dot = 0;
            if (line == preRenderLine) {
                if (renderingEnabled()) v = t;
                status &= ~(STATUS_VBLANK | STATUS_SPRITE0_HIT | STATUS_OVERFLOW);
                scanline = 0;
                frameComplete = true;
            } else if (line <= lastVisibleLine) {
                if (!skipRendering && composite) composite->renderScanline(line);
                if (renderingEnabled()) incrementY();
                scanline = line + 1;
            } else {
                scanline = line + 1;
            }
        }
    }
    if (status != statusBefore && changeCount) ++*changeCount;
    return frameComplete;
}

uint32_t PPU::cyclesBeforeEvent() const {
    const int position = scanline * dotsPerLine + dot;
    int next = (preRenderLine + 1) * dotsPerLine;
    if (position <= vblankLine * dotsPerLine) next = vblankLine * dotsPerLine + 1;
    if (renderingEnabled() && cart) {
        int line = dot < mapperClockDot ? scanline : scanline + 1;
        if (line > lastVisibleLine && line < preRenderLine) line = preRenderLine;
        if (line <= preRenderLine) next = std::min(next, line * dotsPerLine + mapperClockDot);
    }
    // A step of n cycles covers 3n dots and acts on the dots it reaches.
    return next > position ? static_cast<uint32_t>(next - position - 1) / 3 : 0;
}

void PPU::refreshAfterLoad() {
    for (int i = 0; i < 32; i++) paletteARGB[i] = (paletteWritten >> i) & 1 ? paletteColour(palette[i]) : 0;
}

void PPU::reset() {
    ctrl = 0;
    mask = 0;
    status = 0;
    oamAddr = 0;
    std::memset(vram, 0, sizeof vram);
    std::memset(oam, 0, sizeof oam);
    readBuffer = 0;
    firstWrite = true;
    dot = 0;
    scanline = 0;
}
