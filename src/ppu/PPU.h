#pragma once
#include <cstdint>

class CPU;
class Cart;
class Composite;

// The fixed master palette, 0xAARRGGBB by 6-bit NES colour number.
extern const uint32_t defaultARGBpal[64];

// The picture processing unit: registers, video memory and frame timing.
class PPU {
public:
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
    uint32_t paletteARGB[32] = {};
    int dot = 0;
    int scanline = 0;
    Cart* cart = nullptr;
    Composite* composite = nullptr;
    CPU* cpu = nullptr;
    bool skipRendering = false;

    // CPU-visible registers.
    void CTRLwrite(uint8_t value);
    void MASKwrite(uint8_t value) { mask = value; }
    uint8_t STATread();
    void OAMADDRwrite(uint8_t value) { oamAddr = value; }
    uint8_t OAMDATAread() const { return oam[oamAddr]; }
    void OAMDATAwrite(uint8_t value);
    void SCRLwrite(uint8_t value);
    void ADDRwrite(uint8_t value);
    uint8_t read();
    void write(uint8_t value);
    void OAMDMAwrite(const uint8_t* buffer);

    uint8_t CTRLnametableAddress() const { return ctrl & 3; }
    bool CTRLvramAddressIncrement() const { return ctrl & 0x04; }
    bool CTRLspritePatternTableAddress() const { return ctrl & 0x08; }
    bool CTRLbackgroundPatternTableAddress() const { return ctrl & 0x10; }
    bool CTRLspriteSize() const { return ctrl & 0x20; }
    bool CTRLisMaster() const { return ctrl & 0x40; }
    bool CTRLgenerateNMI() const { return ctrl & 0x80; }
    bool MASKisGrayscale() const { return mask & 0x01; }
    bool MASKshowBackgroundLeft() const { return mask & 0x02; }
    bool MASKshowSpritesLeft() const { return mask & 0x04; }
    bool MASKshowBackground() const { return mask & 0x08; }
    bool MASKshowSprites() const { return mask & 0x10; }
    uint8_t MASKgetEmphasis() const { return mask >> 5; }
    bool STATisInVBlank() const { return status & 0x80; }
    bool STATsprite0Hit() const { return status & 0x40; }
    bool STATspriteOverflow() const { return status & 0x20; }
    bool renderingEnabled() const { return mask & 0x18; }

    uint8_t readNametable(uint16_t address);
    void writeNametable(uint16_t address, uint8_t value);
    uint8_t useBuffer(uint8_t value) { uint8_t old = readBuffer; readBuffer = value; return old; }
    void incrementX();
    void incrementY();
    // Coarse X wraps from 31 to 0 into the horizontally adjacent nametable.
    static void incrementX(uint16_t& addr) {
        addr = (addr & 0x001F) == 31 ? static_cast<uint16_t>((addr & ~0x001F) ^ 0x0400) : static_cast<uint16_t>(addr + 1);
    }

    // Advances by `dots`; true when the pre-render line ended, completing a frame.
    // The PPU acts at a few dots of a line only; a step that reaches none of
    // them, as most steps of an instruction's 6-21 dots do, just counts.
    bool step(int dots) {
        if (dots >= 0 && dot + dots < nextActionDot()) {
            dot += dots;
            return false;
        }
        return stepThroughActions(dots);
    }
    void reset();
    // CPU cycles that can pass before the PPU next does something the CPU or
    // the frame loop could notice: vertical blank with its NMI, the mapper
    // clock and sprite 0 test of a rendered line, the end of the frame.
    uint32_t cyclesBeforeEvent() const;

    void connectCPU(CPU* c) { cpu = c; }
    void connectCart(Cart* c) { cart = c; }
    void connectComposite(Composite* c) { composite = c; }
    void disconnectCPU() { cpu = nullptr; }
    void disconnectCart() { cart = nullptr; }
    void disconnectComposite() { composite = nullptr; }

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
    int nametableOffset(uint16_t address) const;
    bool sprite0OnLine(int line);
};
