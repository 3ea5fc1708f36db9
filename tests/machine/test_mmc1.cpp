#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "RomImage.h"
#include "cartridge/Cart.h"
#include "cartridge/MMC1.h"

namespace {

std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// A cartridge with `prgBanks` 16 KB banks of random PRG and `chrBanks` 8 KB
// banks of random CHR (0: CHR RAM).
class MMC1Test : public ::testing::Test {
protected:
    void load(int prgBanks, int chrBanks, uint8_t flags6 = 0) {
        RomImage::Layout layout;
        layout.mapper = 1;
        layout.flags6Low = flags6;
        layout.prg = randomBytes(prgBanks * 16384, 3);
        layout.chr = randomBytes(chrBanks * 8192, 4);
        image = std::make_unique<RomImage>(layout);
        cart = std::make_unique<Cart>(image->path());
        ASSERT_EQ(cart->status, Ok);
        mmc1 = static_cast<MMC1*>(cart->mapper.get());
    }
    void SetUp() override { load(16, 4); }

    // Five serial writes, least significant bit first, all to `address`.
    void loadRegister(uint16_t address, uint8_t value) {
        for (int bit = 0; bit < 5; ++bit) cart->write(address, (value >> bit) & 1);
    }

    int prgBankAt(uint16_t address) {
        for (int bank = 0; bank < cart->prgBanks; ++bank)
            if (windowIs(address, bank * 16384)) return bank;
        return -1;
    }
    bool windowIs(uint16_t address, int offset) {
        for (int i = 0; i < 16384; ++i)
            if (cart->read(static_cast<uint16_t>(address + i)) != cart->prgRom[offset + i]) return false;
        return true;
    }
    // 4 KB CHR bank seen at $0000 or $1000.
    int chrBankAt(uint16_t address) {
        for (int bank = 0; bank * 4096 < cart->chrSize; ++bank) {
            bool same = true;
            for (int i = 0; i < 4096 && same; ++i)
                same = cart->readChr(static_cast<uint16_t>(address + i)) == cart->chrMemory[bank * 4096 + i];
            if (same) return bank;
        }
        return -1;
    }

    std::unique_ptr<RomImage> image;
    std::unique_ptr<Cart> cart;
    MMC1* mmc1 = nullptr;
};

}  // namespace

TEST_F(MMC1Test, PowerOnLayout) {
    EXPECT_EQ(prgBankAt(0x8000), 0);
    EXPECT_EQ(prgBankAt(0xC000), 15);
    EXPECT_EQ(chrBankAt(0x0000), 0);
    EXPECT_EQ(chrBankAt(0x1000), 1);
    cart->write(0x7FFF, 0x3C);
    EXPECT_EQ(cart->read(0x7FFF), 0x3C);
}

TEST_F(MMC1Test, SerialLoadFirstBitLandsInBitZero) {
    for (uint8_t bit : {0, 1, 0, 1, 0}) cart->write(0xE000, bit);
    EXPECT_EQ(mmc1->prgBank, 0x0A);
    EXPECT_EQ(prgBankAt(0x8000), 10);
    // Only bit 0 of each value counts.
    for (uint8_t value : {0x7F, 0x02, 0x7F, 0x00, 0x7E}) cart->write(0xE000, value);
    EXPECT_EQ(mmc1->prgBank, 0x05);
}

TEST_F(MMC1Test, FifthWriteAddressPicksRegister) {
    struct Case {
        uint16_t fifth;
        uint8_t MMC1::*reg;
    };
    const Case cases[] = {
        {0x9FFF, &MMC1::control}, {0xA000, &MMC1::chrBank0}, {0xDFFF, &MMC1::chrBank1}, {0xE000, &MMC1::prgBank},
    };
    for (const Case& c : cases) {
        load(16, 4);
        // 0x13 least significant bit first; the first four writes go to
        // every register's range in turn.
        const uint16_t firstFour[4] = {0x8000, 0xA000, 0xC000, 0xE000};
        const uint8_t bits[5] = {1, 1, 0, 0, 1};
        for (int i = 0; i < 4; ++i) cart->write(firstFour[i], bits[i]);
        cart->write(c.fifth, bits[4]);
        EXPECT_EQ(mmc1->*c.reg, 0x13) << std::hex << c.fifth;
    }
}

TEST_F(MMC1Test, ResetBitDiscardsBitsAndForcesLastBankMode) {
    loadRegister(0x8000, 0x00);  // 32 KB mode
    loadRegister(0xE000, 0x03);
    EXPECT_EQ(prgBankAt(0x8000), 2);
    cart->write(0xE000, 1);
    cart->write(0xE000, 1);
    cart->write(0xA000, 0x80);
    EXPECT_EQ(mmc1->control & 0x0C, 0x0C);
    EXPECT_EQ(mmc1->writeCount, 0);
    EXPECT_EQ(prgBankAt(0x8000), 3);
    EXPECT_EQ(prgBankAt(0xC000), 15);
    // A fresh register after the reset, unaffected by the two discarded bits.
    loadRegister(0xE000, 0x04);
    EXPECT_EQ(mmc1->prgBank, 0x04);
    EXPECT_EQ(prgBankAt(0x8000), 4);
}

TEST_F(MMC1Test, PrgModes) {
    struct Case {
        uint8_t control, prgBank;
        int at8000, atC000;
    };
    const Case cases[] = {
        {0x00, 3, 2, 3},   // 32 KB: low bit ignored
        {0x04, 6, 6, 7},   // 32 KB as well
        {0x08, 5, 0, 5},   // first bank fixed
        {0x0C, 5, 5, 15},  // last bank fixed
        {0x0C, 0x1E, 14, 15},  // bit 4 is the RAM switch, not a bank bit
    };
    for (const Case& c : cases) {
        loadRegister(0x8000, c.control);
        loadRegister(0xE000, c.prgBank);
        EXPECT_EQ(prgBankAt(0x8000), c.at8000) << "control " << int(c.control) << " bank " << int(c.prgBank);
        EXPECT_EQ(prgBankAt(0xC000), c.atC000) << "control " << int(c.control) << " bank " << int(c.prgBank);
    }
}

TEST_F(MMC1Test, ChrModes) {
    load(2, 4);  // 32 KB CHR: eight 4 KB banks
    struct Case {
        uint8_t control, chr0, chr1;
        int at0000, at1000;
    };
    const Case cases[] = {
        {0x00, 5, 2, 4, 5},   // 8 KB: low bit ignored, chrBank1 unused
        {0x10, 5, 2, 5, 2},   // two 4 KB windows
        {0x10, 9, 15, 1, 7},  // beyond the image: wraps
        {0x00, 0x1F, 0, 6, 7},
    };
    for (const Case& c : cases) {
        loadRegister(0x8000, c.control);
        loadRegister(0xA000, c.chr0);
        loadRegister(0xC000, c.chr1);
        EXPECT_EQ(chrBankAt(0x0000), c.at0000) << "control " << int(c.control) << " chr0 " << int(c.chr0);
        EXPECT_EQ(chrBankAt(0x1000), c.at1000) << "control " << int(c.control) << " chr1 " << int(c.chr1);
    }
}

TEST_F(MMC1Test, ChrRamIsWrittenThroughTheWindows) {
    load(2, 0);
    loadRegister(0x8000, 0x10);
    loadRegister(0xC000, 0x00);  // $1000 shows the first 4 KB as well
    cart->writeChr(0x1005, 0xAB);
    EXPECT_EQ(cart->chrMemory[5], 0xAB);
    EXPECT_EQ(cart->readChr(0x0005), 0xAB);
    cart->writeChr(0x2005, 0xCD);
    EXPECT_EQ(cart->readChr(0x2005), 0);

    load(2, 1);  // CHR ROM ignores pattern writes
    const auto chr = cart->chrMemory;
    cart->writeChr(0x0005, static_cast<uint8_t>(~chr[5]));
    EXPECT_EQ(cart->chrMemory, chr);
}

TEST_F(MMC1Test, Mirroring) {
    load(2, 1, 0x09);  // the header's four-screen and vertical bits are not consulted
    struct Case {
        uint8_t control;
        int pages[4];
    };
    const Case cases[] = {
        {0x00, {0, 0, 0, 0}}, {0x01, {1, 1, 1, 1}}, {0x02, {0, 1, 0, 1}}, {0x03, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        loadRegister(0x8000, c.control);
        for (int table = 0; table < 4; ++table)
            EXPECT_EQ(cart->mirrorNametable(table), c.pages[table]) << "control " << int(c.control) << " table " << table;
    }
}

TEST_F(MMC1Test, PrgRamEnableBit) {
    cart->write(0x6000, 0x5A);
    loadRegister(0xE000, 0x10);
    EXPECT_EQ(cart->read(0x6000), 0);
    cart->write(0x6000, 0x33);
    loadRegister(0xE000, 0x00);
    EXPECT_EQ(cart->read(0x6000), 0x5A);
    // Nothing is decoded between the APU registers and PRG RAM.
    cart->write(0x5FFF, 0x11);
    EXPECT_EQ(cart->read(0x5FFF), 0);
}

TEST_F(MMC1Test, BankNumbersWrapInsideTheImage) {
    struct Case {
        int prgBanks;
        uint8_t control, prgBank;
        int at8000, atC000;
    };
    const Case cases[] = {
        {8, 0x0C, 0x0F, 7, 7},  // 15 mod 8
        {3, 0x0C, 0x04, 1, 2},  // odd bank count
        {3, 0x00, 0x02, 2, 0},  // 32 KB window wraps past the end
        {3, 0x08, 0x0E, 0, 2},
        {1, 0x00, 0x0E, 0, 0},
    };
    for (const Case& c : cases) {
        load(c.prgBanks, 1);
        loadRegister(0x8000, c.control);
        loadRegister(0xE000, c.prgBank);
        EXPECT_EQ(prgBankAt(0x8000), c.at8000) << c.prgBanks << " banks, prgBank " << int(c.prgBank);
        EXPECT_EQ(prgBankAt(0xC000), c.atC000) << c.prgBanks << " banks, prgBank " << int(c.prgBank);
    }
}

TEST_F(MMC1Test, ResetRestoresLayoutAndKeepsPrgRam) {
    cart->write(0x6123, 0x77);
    loadRegister(0x8000, 0x12);  // 32 KB PRG, 4 KB CHR, vertical
    loadRegister(0xA000, 0x03);
    loadRegister(0xE000, 0x15);  // PRG RAM off
    cart->write(0x8000, 0);      // a half-loaded register
    ASSERT_EQ(cart->mirrorNametable(1), 1);
    ASSERT_EQ(chrBankAt(0x0000), 3);
    cart->mapper->reset();
    EXPECT_EQ(mmc1->writeCount, 0);
    EXPECT_EQ(prgBankAt(0x8000), 0);
    EXPECT_EQ(prgBankAt(0xC000), 15);
    EXPECT_EQ(chrBankAt(0x0000), 0);
    EXPECT_EQ(chrBankAt(0x1000), 1);
    EXPECT_EQ(cart->mirrorNametable(1), 0);
    EXPECT_EQ(cart->read(0x6123), 0x77);
}
