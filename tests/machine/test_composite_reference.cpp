// The renderer against a renderer written the slow, obvious way: every pixel
// on its own, its tile fetched through v moved along the line one
// incrementX at a time, sprites searched lowest entry first. Random video
// memory, OAM, palettes, scrolls and PPUCTRL/PPUMASK settings on the boards
// whose pattern memory is mapped in one block, in 1 KB banks out of order,
// and not mapped in place at all.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "RomImage.h"
#include "cartridge/Cart.h"
#include "ppu/ColourLookup.h"
#include "ppu/Composite.h"
#include "ppu/PPU.h"

namespace {

// One pixel as the hardware makes it, from the PPU's state at the end of the line.
uint32_t referencePixel(PPU& ppu, Cart& cart, int line, int x) {
    const uint32_t backdrop = defaultARGBpal[ppu.palette[0] & 0x3F] | 0xFF000000;

    int backgroundCell = 0;
    if (ppu.MASKshowBackground() && (x >= 8 || ppu.MASKshowBackgroundLeft())) {
        uint16_t address = ppu.v;
        const int position = ppu.fineX + x;
        for (int step = 0; step < position / 8; step++) PPU::incrementX(address);
        const int tile = ppu.readNametable(static_cast<uint16_t>(0x2000 | (address & 0x0FFF)));
        const int attribute = ppu.readNametable(
            static_cast<uint16_t>(0x23C0 | (address & 0x0C00) | ((address >> 4) & 0x38) | ((address >> 2) & 0x07)));
        const int palette = (attribute >> (((address >> 4) & 4) | (address & 2))) & 3;
        const uint16_t row = static_cast<uint16_t>((ppu.CTRLbackgroundPatternTableAddress() ? 0x1000 : 0) + tile * 16 +
                                                   PPU::fineY(ppu.v));
        const int bit = 7 - position % 8;
        const int colour = ((cart.readChr(row) >> bit) & 1) | (((cart.readChr(static_cast<uint16_t>(row + 8)) >> bit) & 1) << 1);
        const int cell = palette * 4 + colour;
        // A cell never written draws clear.
        if (colour != 0 && ((ppu.paletteWritten >> cell) & 1)) backgroundCell = cell;
    }

    if (ppu.MASKshowSprites() && (x >= 8 || ppu.MASKshowSpritesLeft())) {
        const int height = ppu.CTRLspriteSize() ? 16 : 8;
        for (int entry = 0; entry < 64; entry++) {
            const uint8_t* sprite = &ppu.oam[entry * 4];
            int row = line - 1 - sprite[0];
            const int column = x - sprite[3];
            if (row < 0 || row >= height || column < 0 || column >= 8) continue;
            if (sprite[2] & PPU::SPRITE_FLIP_V) row = height - 1 - row;
            int table = ppu.CTRLspritePatternTableAddress() ? 0x1000 : 0;
            int tile = sprite[1];
            if (height == 16) {
                table = (tile & 1) * 0x1000;
                tile = (tile & 0xFE) + row / 8;
                row %= 8;
            }
            const int bit = (sprite[2] & PPU::SPRITE_FLIP_H) ? column : 7 - column;
            const uint16_t address = static_cast<uint16_t>(table + tile * 16 + row);
            const int colour = ((cart.readChr(address) >> bit) & 1) | (((cart.readChr(static_cast<uint16_t>(address + 8)) >> bit) & 1) << 1);
            if (colour == 0) continue;  // the next entry may have a pixel here
            // The lowest entry with a pixel here decides, in front of the
            // background or behind it.
            const bool behind = sprite[2] & PPU::SPRITE_BEHIND_BACKGROUND;
            if (behind && backgroundCell != 0) break;
            return ppu.paletteARGB[16 + (sprite[2] & 3) * 4 + colour] | 0xFF000000;
        }
    }
    return backgroundCell != 0 ? ppu.paletteARGB[backgroundCell] : backdrop;
}

// Decodes every pattern read itself, from CHR bytes in an order no window
// could show, and mirrors vertically.
class DecodingBoard : public Mapper {
public:
    explicit DecodingBoard(Cart* cart) : Mapper(cart, 0) {}
    uint8_t readChr(uint16_t address) override { return cart->chrMemory[(address ^ 0x1234) & 0x1FFF]; }
    int mirrorNametable(int table) const override { return table & 1; }
};

struct Board {
    const char* name;
    RomImage::Layout layout;
    void (*setUp)(Cart&, std::mt19937&);
};

RomImage::Layout withChrRom(int mapper, uint8_t flags6, std::mt19937& random) {
    RomImage::Layout layout;
    layout.mapper = mapper;
    layout.flags6Low = flags6;
    layout.chr.resize(0x8000);
    for (uint8_t& byte : layout.chr) byte = static_cast<uint8_t>(random());
    return layout;
}

class CompositeReference : public ::testing::TestWithParam<int> {};

TEST_P(CompositeReference, EveryPixelMatchesThePlainRenderer) {
    std::mt19937 random(1234 + GetParam());
    auto byte = [&] { return static_cast<uint8_t>(random()); };

    std::vector<Board> boards;
    boards.push_back({"NROM, CHR RAM, vertical", {}, [](Cart& cart, std::mt19937& r) {
                          for (int a = 0; a < 0x2000; a++) cart.writeChr(static_cast<uint16_t>(a), static_cast<uint8_t>(r()));
                      }});
    boards.back().layout.flags6Low = 1;
    boards.push_back({"NROM, CHR RAM, horizontal", {}, boards.front().setUp});
    // MMC3 in 1 KB banks: the pattern table's four banks scattered over the ROM.
    boards.push_back({"MMC3, 1 KB banks out of order", withChrRom(4, 0, random), [](Cart& cart, std::mt19937& r) {
                          for (uint8_t reg = 0; reg < 6; reg++) {
                              cart.write(0x8000, static_cast<uint8_t>(reg | (r() & 0x80)));
                              cart.write(0x8001, static_cast<uint8_t>(r()));
                          }
                          cart.write(0xA000, static_cast<uint8_t>(r() & 1));
                      }});
    // A board that publishes no windows: every row is read through readChr.
    boards.push_back({"pattern memory read through the board", withChrRom(0, 1, random), [](Cart& cart, std::mt19937&) {
                          cart.mapper = std::make_unique<DecodingBoard>(&cart);
                      }});

    for (Board& board : boards) {
        SCOPED_TRACE(board.name);
        RomImage rom(board.layout);
        Cart cart(rom.path());
        ASSERT_EQ(cart.status, Ok);
        board.setUp(cart, random);
        for (int state = 0; state < 8; state++) {
            SCOPED_TRACE(testing::Message() << "state " << state);
            PPU ppu;
            Composite composite;
            ppu.connectCart(&cart);
            composite.connectCart(&cart);
            composite.connectPPU(&ppu);
            for (uint8_t& b : ppu.vram) b = byte();
            for (uint8_t& b : ppu.oam) b = byte();
            // Sprites gathered on a few lines too, so that lines carry many.
            for (int entry = 0; entry < 64; entry += 2) ppu.oam[entry * 4] = static_cast<uint8_t>(100 + (byte() & 15));
            for (int cell = 0; cell < 32; cell++) {
                ppu.ADDRwrite(0x3F);
                ppu.ADDRwrite(static_cast<uint8_t>(cell));
                ppu.write(byte());
            }
            // Now and then a few cells never written, which draw clear or black.
            if (state % 3 == 2) {
                ppu.paletteWritten &= ~static_cast<uint32_t>(random());
                ppu.refreshAfterLoad();
            }
            ppu.ctrl = byte();
            ppu.mask = static_cast<uint8_t>(byte() | (state % 4 == 0 ? 0x1E : 0));
            ppu.fineX = static_cast<uint8_t>(byte() & 7);
            for (int line = 0; line < screenHeight; line++) {
                ppu.v = static_cast<uint16_t>(random() & 0x7FFF);
                composite.renderScanline(line);
                for (int x = 0; x < screenWidth; x++) {
                    ASSERT_EQ(composite.buffer[line][x], referencePixel(ppu, cart, line, x))
                        << "line " << line << " x " << x << " ctrl " << int(ppu.ctrl) << " mask " << int(ppu.mask);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CompositeReference, ::testing::Range(0, 3));

// Every way of looking colours up gives the plain loop's colours, for lines
// with and without sprite cells.
TEST(ColourLookup, EveryInstructionSetMatchesThePlainLoop) {
    using Set = ColourLookup::Instructions;
    std::mt19937 random(99);
    ColourLookup lookup;
    for (int round = 0; round < 200; round++) {
        uint32_t colours[32];
        for (uint32_t& colour : colours) colour = static_cast<uint32_t>(random());
        lookup.setColours(colours);
        const bool backgroundOnly = round % 2 == 0;
        uint8_t cells[ColourLookup::width];
        // Bits above the cell number are ignored.
        for (uint8_t& cell : cells) cell = static_cast<uint8_t>(backgroundOnly ? random() & 0xEF : random());
        uint32_t expected[ColourLookup::width];
        for (int x = 0; x < ColourLookup::width; x++) expected[x] = colours[cells[x] & 31];
        for (Set set : {Set::Plain, Set::Ssse3, Set::Avx2}) {
            if (!ColourLookup::supported(set)) continue;
            uint32_t out[ColourLookup::width] = {};
            lookup.lookUpWith(set, cells, out, backgroundOnly);
            for (int x = 0; x < ColourLookup::width; x++) {
                ASSERT_EQ(out[x], expected[x]) << "instructions " << int(set) << " round " << round << " x " << x;
            }
        }
    }
}

}  // namespace
