#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "RomImage.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "cartridge/MMC3.h"

namespace {

std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// A cartridge of random PRG (16 KB banks) and CHR (8 KB banks) connected to a
// bus that carries the CPU's interrupt line.
class MMC3Test : public ::testing::Test {
protected:
    void load(int prgBanks, int chrBanks, uint8_t flags6 = 0) {
        RomImage::Layout layout;
        layout.mapper = 4;
        layout.flags6Low = flags6;
        layout.prg = randomBytes(prgBanks * 16384, 5);
        layout.chr = randomBytes(chrBanks * 8192, 6);
        image = std::make_unique<RomImage>(layout);
        cart = std::make_unique<Cart>(image->path());
        ASSERT_EQ(cart->status, Ok);
        mmc3 = static_cast<MMC3*>(cart->mapper.get());
        bus.connectIrqLine(&irqLine);
        cart->bus = &bus;
    }
    void SetUp() override { load(16, 32); }  // 32 PRG banks of 8 KB, 256 CHR banks of 1 KB

    void setBank(int reg, uint8_t value, uint8_t modeBits = 0) {
        cart->write(0x8000, static_cast<uint8_t>(modeBits | reg));
        cart->write(0x8001, value);
    }

    // 8 KB PRG bank shown at `address`.
    int prgBankAt(uint16_t address) {
        for (int bank = 0; bank * 8192 < cart->prgSize; ++bank) {
            bool same = true;
            for (int i = 0; i < 8192 && same; ++i)
                same = cart->read(static_cast<uint16_t>(address + i)) == cart->prgRom[bank * 8192 + i];
            if (same) return bank;
        }
        return -1;
    }
    // 1 KB CHR bank shown at `address`.
    int chrBankAt(uint16_t address) {
        for (int bank = 0; bank * 1024 < cart->chrSize; ++bank) {
            bool same = true;
            for (int i = 0; i < 1024 && same; ++i)
                same = cart->readChr(static_cast<uint16_t>(address + i)) == cart->chrMemory[bank * 1024 + i];
            if (same) return bank;
        }
        return -1;
    }
    std::vector<int> prgLayout() {
        return {prgBankAt(0x8000), prgBankAt(0xA000), prgBankAt(0xC000), prgBankAt(0xE000)};
    }
    std::vector<int> chrLayout() {
        std::vector<int> banks;
        for (int window = 0; window < 8; ++window) banks.push_back(chrBankAt(static_cast<uint16_t>(window * 0x400)));
        return banks;
    }

    // Clock numbers (1-based) at which the interrupt line went high; the
    // handler acknowledges and re-enables after each one.
    std::vector<int> irqClocks(int clocks) {
        std::vector<int> raised;
        for (int n = 1; n <= clocks; ++n) {
            cart->clockIRQ();
            if (irqLine) {
                raised.push_back(n);
                cart->write(0xE000, 0);
                EXPECT_FALSE(irqLine);
                cart->write(0xE001, 0);
            }
        }
        return raised;
    }

    std::unique_ptr<RomImage> image;
    std::unique_ptr<Cart> cart;
    MMC3* mmc3 = nullptr;
    Bus bus;
    bool irqLine = false;
};

}  // namespace

TEST_F(MMC3Test, PowerOnLayout) {
    EXPECT_EQ(prgLayout(), (std::vector<int>{0, 0, 30, 31}));
    EXPECT_EQ(chrLayout(), (std::vector<int>{0, 1, 0, 1, 0, 0, 0, 0}));
    cart->write(0x6000, 0x42);
    EXPECT_EQ(cart->read(0x6000), 0x42);
}

TEST_F(MMC3Test, PrgModes) {
    setBank(7, 9);
    setBank(6, 5);
    EXPECT_EQ(prgLayout(), (std::vector<int>{5, 9, 30, 31}));
    // 0x46 then 0x05: R6 = 5 moves to $C000 and the second-to-last bank to $8000.
    cart->write(0x8000, 0x46);
    cart->write(0x8001, 0x05);
    EXPECT_EQ(prgLayout(), (std::vector<int>{30, 9, 5, 31}));
    // Bits 6-7 of R6/R7 are not bank bits.
    setBank(6, 0xC3, 0x40);
    EXPECT_EQ(prgLayout(), (std::vector<int>{30, 9, 3, 31}));
}

TEST_F(MMC3Test, ChrInversion) {
    const uint8_t values[6] = {0x13, 0x20, 40, 41, 42, 43};
    for (int reg = 0; reg < 6; ++reg) setBank(reg, values[reg]);
    // R0 = 0x13 is a 2 KB bank: 0x12 then 0x13.
    EXPECT_EQ(chrLayout(), (std::vector<int>{0x12, 0x13, 0x20, 0x21, 40, 41, 42, 43}));
    cart->write(0x8000, 0x80);
    EXPECT_EQ(chrLayout(), (std::vector<int>{40, 41, 42, 43, 0x12, 0x13, 0x20, 0x21}));
    // The data port writes the register that the last select chose, in either mode.
    setBank(1, 0x31, 0x80);
    EXPECT_EQ(chrLayout(), (std::vector<int>{40, 41, 42, 43, 0x12, 0x13, 0x30, 0x31}));
}

TEST_F(MMC3Test, BankNumbersWrapInsideTheImage) {
    setBank(6, 0x25);  // 0x25 mod 32
    EXPECT_EQ(prgBankAt(0x8000), 5);

    load(3, 3);  // six 8 KB PRG banks, 24 KB CHR
    EXPECT_EQ(prgLayout(), (std::vector<int>{0, 0, 4, 5}));
    setBank(6, 0x47);  // bits 6-7 dropped before the wrap: 7 mod 6
    setBank(7, 0x3F);
    setBank(0, 0xFF);
    setBank(2, 30);
    EXPECT_EQ(prgLayout(), (std::vector<int>{1, 63 % 6, 4, 5}));
    EXPECT_EQ(chrLayout(), (std::vector<int>{254 % 24, 255 % 24, 0, 1, 30 % 24, 0, 0, 0}));
}

TEST_F(MMC3Test, ChrRamWritesGoThroughWindows) {
    load(2, 0);
    setBank(2, 3);  // $1000 shows 1 KB bank 3
    cart->writeChr(0x1010, 0x99);
    EXPECT_EQ(cart->chrMemory[3 * 1024 + 0x10], 0x99);
    cart->write(0x8000, 0x80);  // now $0000 shows it
    EXPECT_EQ(cart->readChr(0x0010), 0x99);
    EXPECT_EQ(cart->readChr(0x2010), 0);

    load(2, 1);
    const auto chr = cart->chrMemory;
    cart->writeChr(0x0010, static_cast<uint8_t>(~chr[0x10]));
    EXPECT_EQ(cart->chrMemory, chr);
}

TEST_F(MMC3Test, PrgRamEnableAndProtect) {
    struct Case {
        uint8_t protect;
        bool readable, writable;
    };
    const Case cases[] = {
        {0x80, true, true}, {0xBF, true, true}, {0xC0, true, false}, {0x00, false, false}, {0x40, false, false},
    };
    for (const Case& c : cases) {
        cart->write(0xA001, 0x80);
        cart->write(0x7000, 0x11);
        cart->write(0xA001, c.protect);
        EXPECT_EQ(cart->read(0x7000), c.readable ? 0x11 : 0) << "protect " << int(c.protect);
        cart->write(0x7000, 0x22);
        cart->write(0xA001, 0x80);
        EXPECT_EQ(cart->read(0x7000), c.writable ? 0x22 : 0x11) << "protect " << int(c.protect);
    }
    cart->write(0x5000, 0x33);
    EXPECT_EQ(cart->read(0x5000), 0);
}

TEST_F(MMC3Test, Mirroring) {
    cart->write(0xA000, 0);
    EXPECT_EQ(cart->mirrorNametable(0), cart->mirrorNametable(2));
    EXPECT_EQ(cart->mirrorNametable(1), cart->mirrorNametable(3));
    EXPECT_NE(cart->mirrorNametable(0), cart->mirrorNametable(1));
    cart->write(0xBFFE, 0xFF);  // only bit 0 counts
    EXPECT_EQ(cart->mirrorNametable(0), cart->mirrorNametable(1));
    EXPECT_EQ(cart->mirrorNametable(2), cart->mirrorNametable(3));
    EXPECT_NE(cart->mirrorNametable(0), cart->mirrorNametable(2));
}

TEST_F(MMC3Test, FourScreenFromHeaderWins) {
    load(2, 1, 0x08);
    for (uint8_t value : {0, 1}) {
        cart->write(0xA000, value);
        EXPECT_EQ(mmc3->mirroring, value ? Mirroring::Horizontal : Mirroring::Vertical);
        for (int table = 0; table < 4; ++table) EXPECT_EQ(cart->mirrorNametable(table), table);
    }
}

TEST_F(MMC3Test, IrqCounterRaisesEveryLatchPlusOneClocks) {
    struct Case {
        uint8_t latch;
        std::vector<int> raised;
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {1, {2, 4, 6, 8, 10, 12}},
        {3, {4, 8, 12}},
        {5, {6, 12}},
    };
    for (const Case& c : cases) {
        load(2, 1);
        cart->write(0xC000, c.latch);
        cart->write(0xC001, 0);
        cart->write(0xE001, 0);
        EXPECT_EQ(irqClocks(12), c.raised) << "latch " << int(c.latch);
    }
}

TEST_F(MMC3Test, AcknowledgeLowersLineAndDisables) {
    cart->write(0xC000, 1);
    cart->write(0xC001, 0);
    cart->write(0xE001, 0);
    cart->clockIRQ();
    cart->clockIRQ();
    ASSERT_TRUE(irqLine);
    EXPECT_TRUE(mmc3->irqPending);
    cart->write(0xE000, 0);
    EXPECT_FALSE(irqLine);
    EXPECT_FALSE(mmc3->irqPending);
    // Disabled: the counter keeps running but raises nothing.
    for (int n = 0; n < 6; ++n) cart->clockIRQ();
    EXPECT_FALSE(irqLine);
}

TEST_F(MMC3Test, CounterChangesOnlyOnClocks) {
    cart->write(0xC000, 3);
    cart->write(0xC001, 0);
    EXPECT_EQ(mmc3->irqCounter, 0);  // the reload waits for the next clock
    cart->clockIRQ();                // 3
    cart->clockIRQ();                // 2
    cart->write(0xE001, 0);          // enabling leaves the count alone
    cart->write(0xC000, 9);          // so does a new latch value
    EXPECT_EQ(mmc3->irqCounter, 2);
    cart->clockIRQ();  // 1
    EXPECT_FALSE(irqLine);
    cart->clockIRQ();  // 0: raised on the 4th clock after the reload request
    EXPECT_TRUE(irqLine);
    cart->clockIRQ();  // reloads the new latch
    EXPECT_EQ(mmc3->irqCounter, 9);
    cart->clockIRQ();        // 8
    cart->write(0xC001, 0);  // a reload request mid-count...
    EXPECT_EQ(mmc3->irqCounter, 8);
    cart->clockIRQ();  // ...takes effect on the next clock
    EXPECT_EQ(mmc3->irqCounter, 9);
}

TEST_F(MMC3Test, NoBusNoInterruptLine) {
    cart->bus = nullptr;
    cart->write(0xE001, 0);
    cart->clockIRQ();  // latch 0: would raise
    EXPECT_TRUE(mmc3->irqPending);
    EXPECT_FALSE(irqLine);
}

TEST_F(MMC3Test, ResetRestoresPowerOnAndKeepsPrgRam) {
    cart->write(0x6ABC, 0x5D);
    cart->write(0x8000, 0xC6);
    cart->write(0x8001, 0x07);
    setBank(2, 9, 0xC0);
    cart->write(0xA001, 0x00);
    cart->write(0xE001, 0);
    cart->clockIRQ();
    ASSERT_TRUE(irqLine);
    cart->mapper->reset();
    EXPECT_FALSE(irqLine);
    EXPECT_EQ(prgLayout(), (std::vector<int>{0, 0, 30, 31}));
    EXPECT_EQ(chrLayout(), (std::vector<int>{0, 1, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(cart->read(0x6ABC), 0x5D);
    cart->clockIRQ();
    EXPECT_FALSE(irqLine);
}
