// The PPU as the CPU sees it through $2000-$2007 and $4014: the scroll and
// address latches, the buffered data port, palette RAM with its mirrors, OAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "RomImage.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "cpu/CPU.h"
#include "ppu/PPU.h"

namespace {

// NROM with CHR RAM and horizontal mirroring (logical tables 0,1 -> page 0;
// 2,3 -> page 2), so the nametable tests see a non-trivial page mapping.
RomImage::Layout horizontalNrom() {
    RomImage::Layout image;
    // Bit 0 of the iNES header's flags 6 byte is clear for horizontal mirroring.
    image.flags6Low = 0;
    return image;
}

// Members are built in declaration order, so the ROM image exists before the cart opens its path.
// No CPU or renderer is connected here; the tests drive the registers directly and read the PPU's
// fields.
class PpuRegisters : public ::testing::Test {
protected:
    RomImage rom{horizontalNrom()};
    Cart cart{rom.path()};
    PPU ppu;

    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a cart that
        // did not load.
        ASSERT_EQ(cart.status, Ok);
        ppu.connectCart(&cart);
    }

    // The high byte goes first, which needs the toggle at the first write. The pair leaves it
    // there again, so calls can follow one another.
    void setAddress(uint16_t address) {
        ppu.ADDRwrite(static_cast<uint8_t>(address >> 8));
        ppu.ADDRwrite(static_cast<uint8_t>(address));
    }
    void poke(uint16_t address, uint8_t value) {
        setAddress(address);
        ppu.write(value);
    }
    // A data-port read that skips the buffer delay.
    uint8_t peek(uint16_t address) {
        setAddress(address);
        // This read moves the addressed byte into readBuffer and returns the stale one. The result
        // is taken from the buffer, so for a palette address it would be the nametable byte
        // underneath, not the palette entry.
        ppu.read();
        setAddress(address);
        ppu.read();
        return ppu.readBuffer;
    }
};

TEST_F(PpuRegisters, NewPpuIsAllZeroWithTheToggleAtFirstWrite) {
    // An OR of the fields is zero only when all of them are.
    EXPECT_EQ(ppu.ctrl | ppu.mask | ppu.status | ppu.oamAddr | ppu.fineX | ppu.readBuffer, 0);
    EXPECT_EQ(ppu.v | ppu.t, 0);
    EXPECT_TRUE(ppu.firstWrite);
    for (uint32_t c : ppu.paletteARGB) EXPECT_EQ(c, 0u);
}

TEST_F(PpuRegisters, CtrlWriteCopiesNametableBitsIntoT) {
    // With all 15 bits set, a write that touches more than bits 10 and 11 shows up: $FC clears
    // just those two ($73FF), then $02 sets bit 11 ($7BFF).
    ppu.t = 0x7FFF;
    ppu.CTRLwrite(0xFC);  // nametable bits 0
    EXPECT_EQ(ppu.t, 0x73FF);
    ppu.CTRLwrite(0x02);
    EXPECT_EQ(ppu.t, 0x7BFF);
    EXPECT_EQ(ppu.ctrl, 0x02);
    EXPECT_EQ(ppu.v, 0);
}

TEST_F(PpuRegisters, ScrollPairFillsFineXAndT) {
    ppu.CTRLwrite(0x03);
    // 0x7D is 125 = 15 * 8 + 5. The coarse part joins the nametable bits already in t, giving
    // 0x0C00 | 15, and the fine part goes to fineX.
    ppu.SCRLwrite(0x7D);  // coarse X 15, fine X 5
    EXPECT_FALSE(ppu.firstWrite);
    EXPECT_EQ(ppu.fineX, 5);
    EXPECT_EQ(ppu.t, 0x0C0F);
    // 0x5E is 94 = 11 * 8 + 6. Fine Y lands in bits 12-14, coarse Y in bits 5-9.
    ppu.SCRLwrite(0x5E);  // coarse Y 11, fine Y 6
    EXPECT_TRUE(ppu.firstWrite);
    EXPECT_EQ(ppu.t, 0x6C00 | (11 << 5) | 15);
    EXPECT_EQ(ppu.v, 0);  // only $2006 and the timing move v
}

TEST_F(PpuRegisters, AddressPairSetsVFromTheLastTwoWritesAfterAStatusRead) {
    ppu.ADDRwrite(0x21);
    // The status read puts the toggle back, so $3F is taken as a high byte. Without it $3F would
    // complete the first pair and v would become $213F.
    ppu.STATread();
    ppu.ADDRwrite(0x3F);
    ppu.ADDRwrite(0x10);
    EXPECT_EQ(ppu.v, 0x3F10);
    EXPECT_EQ(ppu.t, 0x3F10);
    EXPECT_TRUE(ppu.firstWrite);
}

TEST_F(PpuRegisters, FirstAddressWriteDropsBit14) {
    ppu.ADDRwrite(0xFF);
    EXPECT_EQ(ppu.t >> 8, 0x3F);
    EXPECT_EQ(ppu.v, 0);
}

TEST_F(PpuRegisters, ScrollAndAddressShareOneToggle) {
    ppu.SCRLwrite(0x08);   // first write: coarse X 1
    // The low byte replaces the coarse X just written to t. With separate toggles $34 would be
    // taken as a high byte and v would stay 0.
    ppu.ADDRwrite(0x34);   // second write: low byte, v = t
    EXPECT_EQ(ppu.v, 0x0034);
    EXPECT_TRUE(ppu.firstWrite);
}

TEST_F(PpuRegisters, StatusReadReturnsOldValueClearsVblankOnly) {
    ppu.status = 0xC0;
    ppu.firstWrite = false;
    EXPECT_EQ(ppu.STATread(), 0xC0);
    EXPECT_EQ(ppu.status, 0x40);
    EXPECT_TRUE(ppu.firstWrite);
    EXPECT_EQ(ppu.STATread(), 0x40);
}

TEST_F(PpuRegisters, DataPortReadsAreDelayedByTheBuffer) {
    poke(0x2400, 0xAB);
    poke(0x2401, 0xCD);
    // A marker value shows that the first read returns what was in the buffer before, while the
    // byte at $2400 waits for the second read.
    ppu.readBuffer = 0x11;
    setAddress(0x2400);
    EXPECT_EQ(ppu.read(), 0x11);
    EXPECT_EQ(ppu.read(), 0xAB);
    EXPECT_EQ(ppu.read(), 0xCD);

    cart.writeChr(0x0123, 0x5A);
    setAddress(0x0123);
    // Pattern bytes pass through the buffer too, so the first result is discarded.
    ppu.read();
    EXPECT_EQ(ppu.read(), 0x5A);
}

TEST_F(PpuRegisters, NametablesGoThroughTheCartridgeMirroring) {
    // vramIndex is the place in the PPU's own memory, page * 1024 + offset, so $2C07 in table 3 is
    // found at 2 * 1024 + 7.
    struct Case { uint16_t written; uint16_t alias; int vramIndex; };
    const Case cases[] = {
        {0x2005, 0x2405, 0x0005},           // tables 0 and 1 share page 0
        {0x2C07, 0x2807, 2 * 1024 + 0x07},  // tables 2 and 3 share page 2
        {0x23FF, 0x27FF, 0x03FF},           // last attribute byte
        {0x3123, 0x2123, 0x0123},           // $3000-$3EFF folds onto $2000
        {0x3EFF, 0x2EFF, 2 * 1024 + 0x2FF},
    };
    uint8_t value = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // The value changes with each case, so a byte left by an earlier one cannot satisfy the
        // checks.
        poke(c.written, ++value);
        EXPECT_EQ(ppu.vram[c.vramIndex], value);
        EXPECT_EQ(peek(c.alias), value);
        EXPECT_EQ(ppu.readNametable(c.alias & 0x2FFF), value);
    }
}

TEST_F(PpuRegisters, PaletteWritesFoldOnlyTheFourSpriteBackdropAddresses) {
    struct Case { uint16_t address; int entry; };
    // The entry is the low five bits of the address, so $3FE1 gives 1. The fold to the backdrop
    // entries applies to $3F10, $3F14, $3F18 and $3F1C themselves: $3F30 stays at entry 16.
    const Case cases[] = {
        {0x3F00, 0}, {0x3F10, 0}, {0x3F14, 4}, {0x3F18, 8}, {0x3F1C, 12},
        {0x3F11, 17}, {0x3F1F, 31}, {0x3F30, 16}, {0x3F34, 20}, {0x3FE1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A new PPU per case starts with an empty palette, so the loop below can require that the
        // other 31 entries are untouched.
        PPU fresh;
        fresh.connectCart(&cart);
        fresh.ADDRwrite(static_cast<uint8_t>(c.address >> 8));
        fresh.ADDRwrite(static_cast<uint8_t>(c.address));
        fresh.write(0xE6);  // the whole byte is kept, the colour uses 6 bits
        for (int i = 0; i < 32; i++) {
            EXPECT_EQ(fresh.palette[i], i == c.entry ? 0xE6 : 0) << "entry " << i;
            // 0xE6 & 0x3F is 0x26. Entries never written keep colour 0 instead of the colour for
            // palette value 0.
            EXPECT_EQ(fresh.paletteARGB[i], i == c.entry ? defaultARGBpal[0x26] : 0u) << "entry " << i;
        }
        EXPECT_EQ(fresh.paletteWritten, 1u << c.entry);
        // The colours are derived from the cells and which were written.
        uint32_t cached[32];
        std::copy(std::begin(fresh.paletteARGB), std::end(fresh.paletteARGB), cached);
        // Spoiling all the cached colours proves that refreshAfterLoad rebuilds the whole table,
        // including the zeros of unwritten entries.
        std::fill(std::begin(fresh.paletteARGB), std::end(fresh.paletteARGB), 0x12345678u);
        fresh.refreshAfterLoad();
        EXPECT_TRUE(std::equal(std::begin(cached), std::end(cached), fresh.paletteARGB));
        fresh.ADDRwrite(static_cast<uint8_t>(c.address >> 8));
        fresh.ADDRwrite(static_cast<uint8_t>(c.address));
        EXPECT_EQ(fresh.read(), 0xE6);
    }
}

TEST_F(PpuRegisters, PaletteReadIsImmediateAndLatchesTheNametableByteUnderIt) {
    poke(0x2F01, 0x77);  // table 3 -> page 2
    poke(0x3F01, 0x2A);
    ppu.readBuffer = 0x99;
    setAddress(0x3F01);
    EXPECT_EQ(ppu.read(), 0x2A);
    EXPECT_EQ(ppu.readBuffer, 0x77);
    // A pattern address returns the buffer first, which makes the latched nametable byte visible
    // through the port.
    setAddress(0x0000);
    EXPECT_EQ(ppu.read(), 0x77);
}

TEST_F(PpuRegisters, DataPortStepsVByOneOr32AndCarriesPastBit13) {
    // Bit 2 of ctrl selects the step of 32. v is kept wider than the 14-bit bus address, so $3FF0
    // + 32 is $4010 and not $0010.
    struct Case { uint8_t ctrl; uint16_t start; uint16_t after; };
    const Case cases[] = {
        {0x00, 0x2000, 0x2001},
        {0x04, 0x2000, 0x2020},
        {0x00, 0x3FFF, 0x4000},
        {0x04, 0x3FF0, 0x4010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ppu.CTRLwrite(c.ctrl);
        setAddress(c.start);
        ppu.read();
        EXPECT_EQ(ppu.v, c.after);
        // The read has already moved v, so the address is set again before the write is measured.
        setAddress(c.start);
        ppu.write(0);
        EXPECT_EQ(ppu.v, c.after);
    }
}

TEST_F(PpuRegisters, AccessAfterTheCarryUsesTheLow14Bits) {
    ppu.CTRLwrite(0x04);
    setAddress(0x3FF0);
    ppu.write(0x21);  // palette entry 16
    ASSERT_EQ(ppu.v, 0x4010);
    ppu.write(0x5C);  // lands at pattern byte $0010
    EXPECT_EQ(cart.readChr(0x0010), 0x5C);
    EXPECT_EQ(ppu.palette[16], 0x21);
}

TEST_F(PpuRegisters, OamDataWriteAdvancesAndWrapsReadDoesNot) {
    // Starting at the last byte makes the 8-bit address wrap to 0 on the first write.
    ppu.OAMADDRwrite(0xFF);
    ppu.OAMDATAwrite(0x12);
    EXPECT_EQ(ppu.oam[0xFF], 0x12);
    EXPECT_EQ(ppu.oamAddr, 0);
    ppu.OAMDATAwrite(0x34);
    EXPECT_EQ(ppu.oam[0], 0x34);
    ppu.OAMADDRwrite(0xFF);
    EXPECT_EQ(ppu.OAMDATAread(), 0x12);
    EXPECT_EQ(ppu.OAMDATAread(), 0x12);
    EXPECT_EQ(ppu.oamAddr, 0xFF);
}

TEST_F(PpuRegisters, OamDmaStartsAtOamAddrAndWraps) {
    uint8_t page[256];
    // XOR with a constant gives 256 distinct bytes, so a copy shifted by any amount would be
    // noticed.
    for (int i = 0; i < 256; i++) page[i] = static_cast<uint8_t>(i ^ 0xA5);
    ppu.OAMADDRwrite(0x10);
    ppu.OAMDMAwrite(page);
    EXPECT_EQ(ppu.oam[0x10], page[0x00]);
    // Byte i lands at (0x10 + i) & 0xFF: 0xEF reaches the end of OAM and 0xF0 starts again at 0.
    // After 256 bytes the address is back at 0x10.
    EXPECT_EQ(ppu.oam[0xFF], page[0xEF]);
    EXPECT_EQ(ppu.oam[0x00], page[0xF0]);
    EXPECT_EQ(ppu.oam[0x0F], page[0xFF]);
    EXPECT_EQ(ppu.oamAddr, 0x10);
}

TEST_F(PpuRegisters, EnablingNmiDuringVblankRaisesNoNmi) {
    Bus bus;
    bus.connectCart(&cart);
    CPU cpu;
    cpu.connectBus(&bus);
    // Entering an NMI would push three bytes and load PC from the vector, so unchanged SP and PC
    // show that none was taken.
    cpu.SP = 0xFD;
    cpu.PC = 0x1234;
    ppu.connectCPU(&cpu);
    ppu.status = 0x80;
    ppu.CTRLwrite(0x80);
    EXPECT_EQ(cpu.SP, 0xFD);
    EXPECT_EQ(cpu.PC, 0x1234);
}

TEST_F(PpuRegisters, PowerCycleResetKeepsScrollAndPalette) {
    poke(0x3F05, 0x16);
    poke(0x2123, 0x99);
    ppu.CTRLwrite(0x84);
    ppu.MASKwrite(0x1E);
    ppu.OAMADDRwrite(0x20);
    ppu.OAMDATAwrite(0x55);
    // 0x0D is coarse X 1 and fine X 5. This single write also leaves the toggle at the second
    // write, so the reset has something to put back.
    ppu.SCRLwrite(0x0D);
    ppu.status = 0xC0;
    ppu.readBuffer = 0x42;
    ppu.dot = 100;
    ppu.scanline = 200;
    uint16_t v = ppu.v, t = ppu.t;

    ppu.reset();

    EXPECT_EQ(ppu.ctrl | ppu.mask | ppu.status | ppu.oamAddr | ppu.readBuffer, 0);
    EXPECT_EQ(ppu.oam[0x20], 0);
    EXPECT_EQ(ppu.vram[0x123], 0);
    EXPECT_TRUE(ppu.firstWrite);
    EXPECT_EQ(ppu.dot, 0);
    EXPECT_EQ(ppu.scanline, 0);
    EXPECT_EQ(ppu.v, v);
    EXPECT_EQ(ppu.t, t);
    EXPECT_EQ(ppu.fineX, 5);
    EXPECT_EQ(ppu.palette[5], 0x16);
    EXPECT_EQ(ppu.paletteARGB[5], defaultARGBpal[0x16]);
}

TEST_F(PpuRegisters, DataPortWithoutCartridgeDoesNotCrash) {
    PPU bare;
    bare.ADDRwrite(0x00);
    bare.ADDRwrite(0x10);
    bare.write(0x33);
    bare.ADDRwrite(0x00);
    bare.ADDRwrite(0x10);
    // The first read returns the old buffer; the second returns what was fetched with no cartridge
    // present, which must be 0 and not the 0x33 written.
    bare.read();
    EXPECT_EQ(bare.read(), 0);
}

}  // namespace
