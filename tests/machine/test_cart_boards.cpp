/*
 * Builds cartridge images from fixed-seed random bytes and checks which parts of them the CPU and
 * PPU see through different boards. A Board lays out an image and loads a cartridge from its path;
 * a test then writes registers and compares the visible windows with the cartridge's own copy of
 * the image. Because random banks differ from one another, comparing contents is enough to name
 * the bank in a window without looking at the registers. The last test drops exact bank numbers
 * and asks only that each window shows some bank.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "RomImage.h"
#include "cartridge/AxROM.h"
#include "cartridge/Cart.h"
#include "cartridge/NROM.h"

namespace {

std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// Which `size`-byte bank of the PRG image the CPU sees at `address`, or -1
// when the window matches no bank.
int prgBankAt(Cart& cart, uint16_t address, int size) {
    // Banks are tried from the lowest, so of two identical banks the lower number is returned. The
    // size has to divide the image, or the last bank would be compared past its end: a 48 KB image
    // can be searched in 16 KB or 8 KB steps, but not in 32 KB ones.
    for (int bank = 0; bank * size < cart.prgSize; ++bank) {
        bool same = true;
        for (int i = 0; i < size && same; ++i)
            same = cart.read(static_cast<uint16_t>(address + i)) == cart.prgRom[bank * size + i];
        if (same) return bank;
    }
    return -1;
}

int chrBankAt(Cart& cart, uint16_t address, int size) {
    for (int bank = 0; bank * size < cart.chrSize; ++bank) {
        bool same = true;
        for (int i = 0; i < size && same; ++i)
            same = cart.readChr(static_cast<uint16_t>(address + i)) == cart.chrMemory[bank * size + i];
        if (same) return bank;
    }
    return -1;
}

struct Board {
    explicit Board(int mapper, int prgBanks, int chrBanks = 1, uint8_t flags6 = 0)
        : image(layout(mapper, prgBanks, chrBanks, flags6)), cart(image.path()) {}
    // Static, because it runs in the initializer list before any member exists. Zero CHR banks
    // leave the CHR part empty, which is how the tests get 8 KB of CHR RAM.
    static RomImage::Layout layout(int mapper, int prgBanks, int chrBanks, uint8_t flags6) {
        RomImage::Layout s;
        s.mapper = mapper;
        s.flags6Low = flags6;
        s.prg = randomBytes(prgBanks * 16384, 1);
        s.chr = randomBytes(chrBanks * 8192, 2);
        return s;
    }
    // Declared before the cartridge, so that the image exists when the cartridge opens its path
    // and is destroyed after it.
    RomImage image;
    Cart cart;
};

}  // namespace

TEST(NROM, SixteenKilobytesAppearAtBothHalves) {
    for (int banks : {1, 2, 3}) {
        Board board(0, banks);
        Cart& cart = board.cart;
        ASSERT_EQ(cart.status, Ok);
        for (uint32_t address = 0x8000; address <= 0xFFFF; ++address) {
            // One bank repeats every 16 KB, so 0xC123 gives offset 0x0123; with two banks it gives
            // 0x4123. With three the offset still stops at 0x7FFF, so the third bank is never
            // visible.
            uint32_t expected = banks == 1 ? (address & 0x3FFF) : (address & 0x7FFF);
            ASSERT_EQ(cart.read(static_cast<uint16_t>(address)), cart.prgRom[expected])
                << banks << " banks, address " << std::hex << address;
        }
    }
    Board one(0, 1), two(0, 2);
    EXPECT_EQ(one.cart.read(0xC123), one.cart.read(0x8123));
    EXPECT_NE(two.cart.read(0xC123), two.cart.read(0x8123));
}

TEST(NROM, NothingBelowRomAndWritesIgnored) {
    Board board(0, 2);
    Cart& cart = board.cart;
    const auto prg = cart.prgRom;
    for (uint16_t address : {0x4020, 0x5000, 0x6000, 0x7FFF, 0x8000, 0xFFFC}) cart.write(address, 0x5A);
    for (uint16_t address : {0x4020, 0x5000, 0x6000, 0x7FFF}) EXPECT_EQ(cart.read(address), 0) << address;
    EXPECT_EQ(cart.prgRom, prg);
    EXPECT_EQ(cart.read(0x8000), prg[0]);
}

TEST(NROM, ChrRomReadOnlyChrRamWritable) {
    Board rom(0, 1, 1);
    const auto chr = rom.cart.chrMemory;
    // The complement differs from the stored byte in every bit, so a write that got through would
    // have to show.
    rom.cart.writeChr(0x0010, static_cast<uint8_t>(~chr[0x10]));
    EXPECT_EQ(rom.cart.chrMemory, chr);
    EXPECT_EQ(rom.cart.readChr(0x1FFF), chr[0x1FFF]);
    EXPECT_EQ(rom.cart.readChr(0x2000), 0);

    Board ram(0, 1, 0);
    ram.cart.writeChr(0x1FFF, 0x77);
    ram.cart.writeChr(0x2000, 0x66);
    EXPECT_EQ(ram.cart.readChr(0x1FFF), 0x77);
    EXPECT_EQ(ram.cart.readChr(0x2000), 0);
    EXPECT_EQ(ram.cart.chrMemory.size(), 8192u);
}

TEST(NROM, NametablePairingFollowsHeader) {
    Board horizontal(0, 1, 1, 0x00), vertical(0, 1, 1, 0x01), four(0, 1, 1, 0x08);
    auto page = [](Board& b, int table) { return b.cart.mirrorNametable(table); };
    EXPECT_EQ(page(horizontal, 0), page(horizontal, 1));
    EXPECT_EQ(page(horizontal, 2), page(horizontal, 3));
    EXPECT_NE(page(horizontal, 0), page(horizontal, 2));
    EXPECT_EQ(page(vertical, 0), page(vertical, 2));
    EXPECT_EQ(page(vertical, 1), page(vertical, 3));
    EXPECT_NE(page(vertical, 0), page(vertical, 1));
    for (int table = 0; table < 4; ++table) EXPECT_EQ(page(four, table), table);
}

TEST(AxROM, BankAndPageSwitching) {
    Board board(7, 8);  // 128 KB: four 32 KB banks
    Cart& cart = board.cart;
    ASSERT_EQ(cart.status, Ok);
    struct Case {
        uint16_t address;
        uint8_t value;
        int bank, page;
    };
    // The low three bits pick the 32 KB bank, modulo the four present, and bit 4 picks the
    // nametable page: 0x12 gives bank 2 and page 1, 0xE3 gives bank 3 and page 0. The address may
    // be anywhere from 0x8000 up.
    const Case cases[] = {
        {0x8000, 0x01, 1, 0}, {0xFFFF, 0x12, 2, 1}, {0xC000, 0x17, 3, 1},  // 7 wraps to 3
        {0x8000, 0x04, 0, 0}, {0xA000, 0xE3, 3, 0},                        // bits 5-7 unused
    };
    for (const Case& c : cases) {
        cart.write(c.address, c.value);
        EXPECT_EQ(prgBankAt(cart, 0x8000, 32768), c.bank) << "value " << int(c.value);
        for (int table = 0; table < 4; ++table) EXPECT_EQ(cart.mirrorNametable(table), c.page);
    }
    // 0x17 selects the bank starting at byte 98304.
    cart.write(0x8000, 0x17);
    EXPECT_EQ(cart.read(0x8000), cart.prgRom[98304]);
}

TEST(AxROM, WritesBelowRomIgnoredAndResetRestoresFirstBank) {
    Board board(7, 8);
    Cart& cart = board.cart;
    // Selects bank 3 and page 1, both different from what the zeros written next would select, so
    // an accepted write would show in the checks.
    cart.write(0x8000, 0x13);
    cart.write(0x6000, 0x00);
    cart.write(0x4020, 0x00);
    EXPECT_EQ(prgBankAt(cart, 0x8000, 32768), 3);
    EXPECT_EQ(cart.mirrorNametable(0), 1);
    EXPECT_EQ(cart.read(0x6000), 0);
    cart.mapper->reset();
    EXPECT_EQ(prgBankAt(cart, 0x8000, 32768), 0);
    for (int table = 0; table < 4; ++table) EXPECT_EQ(cart.mirrorNametable(table), 0);
}

TEST(AxROM, WindowWrapsInsideImagesNotAMultipleOf32K) {
    struct Case {
        int prgBanks;
        uint8_t value;
        int low, high;  // 16 KB banks at $8000 and $C000
    };
    // The lower half starts at value * 32768 modulo the image size, and the upper half 16384 bytes
    // later, wrapped again. For 48 KB and value 2 that is 65536 mod 49152 = 16384, bank 1, and
    // then 32768, bank 2.
    const Case cases[] = {
        {1, 0, 0, 0}, {1, 3, 0, 0},  // 16 KB: mirrored in both halves
        {3, 1, 2, 0}, {3, 2, 1, 2},  // 48 KB: 32768 and 65536 mod 49152
        {5, 1, 2, 3}, {5, 7, 4, 0},  // 80 KB: 229376 mod 81920 = 65536
    };
    for (const Case& c : cases) {
        Board board(7, c.prgBanks);
        board.cart.write(0x8000, c.value);
        EXPECT_EQ(prgBankAt(board.cart, 0x8000, 16384), c.low) << c.prgBanks << " banks, value " << int(c.value);
        EXPECT_EQ(prgBankAt(board.cart, 0xC000, 16384), c.high) << c.prgBanks << " banks, value " << int(c.value);
    }
}

TEST(AxROM, ChrLikeNrom) {
    Board rom(7, 2, 1), ram(7, 2, 0);
    const auto chr = rom.cart.chrMemory;
    rom.cart.writeChr(0x0100, static_cast<uint8_t>(~chr[0x100]));
    EXPECT_EQ(rom.cart.chrMemory, chr);
    EXPECT_EQ(rom.cart.readChr(0x2000), 0);
    ram.cart.writeChr(0x0100, 0x42);
    EXPECT_EQ(ram.cart.readChr(0x0100), 0x42);
}

// Whatever a program writes, every CPU and PPU window shows bytes of the
// image: no bank number reaches past the end, odd sizes included.
TEST(Boards, RandomRegisterWritesStayInsideTheImage) {
    std::mt19937 rng(99);
    for (int mapper : {0, 1, 4, 7}) {
        for (int prgBanks : {1, 3, 5}) {
            for (int chrBanks : {1, 3}) {
                Board board(mapper, prgBanks, chrBanks);
                Cart& cart = board.cart;
                ASSERT_EQ(cart.status, Ok);
                for (int round = 0; round < 40; ++round) {
                    // Addresses run from 0x6000 to 0xFFFF, so writes below ROM are mixed in with
                    // register writes. The board is kept between rounds, so its state builds up.
                    for (int w = 0; w < 8; ++w)
                        cart.write(static_cast<uint16_t>(0x6000 + rng() % 0xA000), static_cast<uint8_t>(rng()));
                    // Steps of 8 KB divide each of the image sizes used here, 16, 48 and 80 KB, as
                    // prgBankAt needs.
                    for (int window = 0x8000; window < 0x10000; window += 0x2000)
                        ASSERT_NE(prgBankAt(cart, static_cast<uint16_t>(window), 8192), -1)
                            << "mapper " << mapper << ", " << prgBanks << "x16K PRG, window " << std::hex << window;
                    for (int window = 0; window < 0x2000; window += 0x400)
                        ASSERT_NE(chrBankAt(cart, static_cast<uint16_t>(window), 1024), -1)
                            << "mapper " << mapper << ", " << chrBanks << "x8K CHR, window " << std::hex << window;
                }
            }
        }
    }
}
