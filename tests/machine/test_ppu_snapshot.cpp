// PPU::serialize: a PPU loaded from a snapshot mid-frame draws the same
// pictures and answers its registers the same as the one that was saved.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RomImage.h"
#include "cartridge/Cart.h"
#include "snapshot/State.h"
#include "ppu/Composite.h"
#include "ppu/PPU.h"

namespace {

constexpr int dotsPerLine = 341;

// NROM with CHR RAM and vertical mirroring.
RomImage::Layout verticalNrom() {
    RomImage::Layout image;
    image.flags6Low = 1;
    return image;
}

// A PPU with its cartridge and renderer. The pattern tables are the
// cartridge's, so every PPU gets the same ones.
struct Video {
    RomImage rom{verticalNrom()};
    Cart cart{rom.path()};
    PPU ppu;
    Composite composite;

    Video() {
        ppu.connectCart(&cart);
        ppu.connectComposite(&composite);
        composite.connectCart(&cart);
        composite.connectPPU(&ppu);
        for (int address = 0; address < 0x2000; ++address)
            cart.writeChr(static_cast<uint16_t>(address), static_cast<uint8_t>(address * 37 + (address >> 4) * 11));
    }
    void setAddress(uint16_t address) {
        ppu.ADDRwrite(static_cast<uint8_t>(address >> 8));
        ppu.ADDRwrite(static_cast<uint8_t>(address));
    }
    std::vector<uint8_t> save() {
        StateWriter w;
        ppu.serialize(w);
        return w.bytes;
    }
};

// Drives a PPU through everything it keeps and stops it mid-frame, with the
// register toggle after a first write and a byte in the read buffer.
void driveIntoTheMiddleOfAFrame(Video& v) {
    PPU& p = v.ppu;
    p.CTRLwrite(PPU::CTRL_SPRITE_TABLE | 0x01);
    p.MASKwrite(PPU::MASK_BACKGROUND | PPU::MASK_SPRITES | PPU::MASK_BACKGROUND_LEFT);
    v.setAddress(0x2000);
    for (int i = 0; i < 0x800; ++i) p.write(static_cast<uint8_t>(i * 13 + (i >> 5)));
    // Background palette 1 colour 2 and sprite palette 0 colour 3 are never
    // written: the renderer draws them clear and black.
    for (int entry = 0; entry < 32; ++entry) {
        if (entry == 6 || entry == 19) continue;
        v.setAddress(static_cast<uint16_t>(0x3F00 + entry));
        p.write(static_cast<uint8_t>(entry * 5 + 1));
    }
    p.OAMADDRwrite(0);
    for (int i = 0; i < 256; ++i) p.OAMDATAwrite(static_cast<uint8_t>(i * 29 + 7));
    p.OAMADDRwrite(0x41);
    v.setAddress(0x2345);
    p.read();  // primes the read buffer
    p.STATread();
    p.SCRLwrite(13);
    p.SCRLwrite(70);
    p.step(100 * dotsPerLine + 200);
    p.SCRLwrite(50);  // a first write: the toggle is left at the second
}

// The lines [firstLine, screenHeight) of the picture.
std::vector<uint32_t> picture(const Composite& c, int firstLine) {
    return std::vector<uint32_t>(&c.buffer[firstLine][0], &c.buffer[0][0] + screenWidth * screenHeight);
}

size_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

TEST(PpuSnapshot, LoadedPpuDrawsAndAnswersAsTheSavedOne) {
    Video saved;
    driveIntoTheMiddleOfAFrame(saved);
    ASSERT_EQ(saved.ppu.scanline, 100);
    ASSERT_FALSE(saved.ppu.firstWrite);

    Video loaded;
    const std::vector<uint8_t> bytes = saved.save();
    StateReader r(bytes.data(), bytes.size());
    loaded.ppu.serialize(r);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    loaded.ppu.refreshAfterLoad();
    EXPECT_EQ(std::memcmp(loaded.ppu.paletteARGB, saved.ppu.paletteARGB, sizeof saved.ppu.paletteARGB), 0);
    EXPECT_EQ(loaded.save(), bytes);

    // The same writes, reads and steps from here on, frame by frame.
    for (Video* v : {&saved, &loaded}) v->ppu.SCRLwrite(77);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        while (!saved.ppu.step(3 * 113)) {
            ASSERT_FALSE(loaded.ppu.step(3 * 113)) << "the loaded PPU finished its frame early";
        }
        ASSERT_TRUE(loaded.ppu.step(3 * 113));
        // The frame the snapshot was taken in is drawn by the loaded PPU from
        // the line it was on.
        const int firstLine = frame == 0 ? 100 : 0;
        EXPECT_EQ(picture(loaded.composite, firstLine), picture(saved.composite, firstLine));
        EXPECT_EQ(loaded.ppu.STATread(), saved.ppu.STATread());
        EXPECT_EQ(loaded.ppu.read(), saved.ppu.read());
        EXPECT_EQ(loaded.ppu.OAMDATAread(), saved.ppu.OAMDATAread());
        EXPECT_EQ(loaded.save(), saved.save());
    }
}

TEST(PpuSnapshot, FrontEndSettingIsNotPartOfTheState) {
    Video a, b;
    b.ppu.skipRendering = true;
    EXPECT_EQ(a.save(), b.save());
}

TEST(PpuSnapshot, TruncatedSnapshotIsRefused) {
    Video v;
    driveIntoTheMiddleOfAFrame(v);
    const std::vector<uint8_t> bytes = v.save();
    for (size_t size : {size_t{0}, size_t{1}, bytes.size() / 2, bytes.size() - 4, bytes.size() - 1}) {
        PPU fresh;
        StateReader r(bytes.data(), size);
        fresh.serialize(r);
        EXPECT_FALSE(r.ok) << "cut to " << size << " bytes";
    }
}

// The beam position, fine X and t are read with their bounds: the largest
// value that can occur loads, the next one does not.
TEST(PpuSnapshot, OutOfRangeFieldsAreRefused) {
    struct Case {
        const char* field;
        void (*nudge)(PPU&);  // changes the field's lowest byte
        int width;            // bytes
        uint32_t largest;
    };
    const Case cases[] = {
        {"scanline", [](PPU& p) { p.scanline ^= 1; }, 4, 261},
        {"dot", [](PPU& p) { p.dot ^= 1; }, 4, 340},
        {"fineX", [](PPU& p) { p.fineX ^= 1; }, 1, 7},
        {"t", [](PPU& p) { p.t ^= 1; }, 2, 0x7FFF},
    };
    Video v;
    driveIntoTheMiddleOfAFrame(v);
    const std::vector<uint8_t> bytes = v.save();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Video nudged;
        driveIntoTheMiddleOfAFrame(nudged);
        c.nudge(nudged.ppu);
        const size_t at = firstDifference(bytes, nudged.save());
        ASSERT_LE(at + c.width, bytes.size());
        for (uint32_t value : {c.largest, c.largest + 1}) {
            std::vector<uint8_t> edited = bytes;
            for (int i = 0; i < c.width; ++i) edited[at + i] = static_cast<uint8_t>(value >> (8 * i));
            PPU fresh;
            StateReader r(edited.data(), edited.size());
            fresh.serialize(r);
            EXPECT_EQ(r.ok, value == c.largest) << value;
        }
    }
}
