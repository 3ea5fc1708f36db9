// Cartridge snapshots, for every board: a loaded snapshot behaves like the
// cartridge it was taken from; short, out-of-range or arbitrary bytes are
// refused without changing anything, or leave every window inside the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RomImage.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"

namespace {

std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

struct Board {
    const char* name;
    int mapper, prgBanks, chrBanks;
    uint8_t flags6;
};

std::string describe(const Board& b) {
    std::ostringstream out;
    out << b.name << " (" << b.prgBanks << "x16K PRG, " << b.chrBanks << "x8K CHR)";
    return out.str();
}

RomImage::Layout layoutOf(const Board& b) {
    RomImage::Layout layout;
    layout.mapper = b.mapper;
    layout.flags6Low = b.flags6;
    layout.prg = randomBytes(b.prgBanks * 16384, 21);
    layout.chr = randomBytes(b.chrBanks * 8192, 22);
    return layout;
}

// A cartridge on a bus of its own, so that the MMC3's interrupt line shows.
struct Machine {
    explicit Machine(const std::string& path) : cart(path) {
        bus.connectIrqLine(&irqLine);
        cart.bus = &bus;
    }
    Cart cart;
    Bus bus;
    bool irqLine = false;

    std::vector<uint8_t> save() {
        StateWriter out;
        cart.saveState(out);
        return out.bytes;
    }
    bool load(const std::vector<uint8_t>& bytes) {
        StateReader in(bytes.data(), bytes.size());
        cart.loadState(in);
        return in.ok;
    }
};

// One step of a program using the cartridge: a register or PRG RAM write, a
// pattern write, or a scanline clock.
void step(Machine& m, std::mt19937& rng) {
    switch (rng() % 8) {
        case 0: m.cart.writeChr(static_cast<uint16_t>(rng() % 0x2000), static_cast<uint8_t>(rng())); break;
        case 1: m.cart.clockIRQ(); break;
        default: {
            uint8_t value = static_cast<uint8_t>(rng());
            if (rng() % 4) value &= 0x7F;  // keeps MMC1 serial loads going
            m.cart.write(static_cast<uint16_t>(0x6000 + rng() % 0xA000), value);
        }
    }
}

// Everything the CPU and the PPU can see of the cartridge.
std::vector<uint8_t> observe(Machine& m) {
    std::vector<uint8_t> seen;
    for (uint32_t a = 0x4020; a <= 0xFFFF; ++a) seen.push_back(m.cart.read(static_cast<uint16_t>(a)));
    for (uint32_t a = 0; a < 0x2000; ++a) seen.push_back(m.cart.readChr(static_cast<uint16_t>(a)));
    for (int table = 0; table < 4; ++table) seen.push_back(static_cast<uint8_t>(m.cart.mirrorNametable(table)));
    seen.push_back(m.irqLine);
    return seen;
}

// Every 8 KB PRG window shows 8 KB of the image at an 8 KB boundary, and
// every 1 KB pattern window lies inside CHR memory.
bool windowsInsideImage(Cart& cart) {
    for (uint32_t window = 0x8000; window <= 0xFFFF; window += 0x2000) {
        bool found = false;
        for (size_t offset = 0; offset < cart.prgRom.size() && !found; offset += 0x2000) {
            found = true;
            for (uint32_t i = 0; i < 0x2000 && found; ++i)
                found = cart.read(static_cast<uint16_t>(window + i)) == cart.prgRom[offset + i];
        }
        if (!found) return false;
    }
    const uint8_t* begin = cart.chrMemory.data();
    const uint8_t* end = begin + cart.chrMemory.size();
    for (uint16_t window = 0; window < 0x2000; window += 0x400) {
        const uint8_t* row = cart.chrBank(window);
        if (!row || row < begin || row + 0x400 > end) return false;
    }
    return true;
}

const Board boards[] = {
    {"NROM, CHR RAM", 0, 2, 0, 0x01},
    {"AxROM", 7, 8, 1, 0x00},
    {"AxROM, CHR RAM", 7, 3, 0, 0x00},
    {"MMC1", 1, 8, 4, 0x00},
    {"MMC1, CHR RAM", 1, 16, 0, 0x00},
    {"MMC3", 4, 16, 16, 0x00},
    {"MMC3, CHR RAM", 4, 5, 0, 0x00},
};

// A machine driven through `steps` random steps.
struct Driven {
    Driven(const Board& b, int steps, unsigned seed) : image(layoutOf(b)), machine(image.path()) {
        std::mt19937 rng(seed);
        for (int i = 0; i < steps; ++i) step(machine, rng);
    }
    RomImage image;
    Machine machine;
};

}  // namespace

TEST(CartState, LoadedSnapshotBehavesLikeTheOriginal) {
    for (const Board& b : boards) {
        // Snapshots at several points, so that flags and counters are caught
        // in different combinations.
        for (unsigned seed = 0; seed < 9; ++seed) {
            SCOPED_TRACE(describe(b) + ", seed " + std::to_string(seed));
            Driven original(b, 100 + 50 * static_cast<int>(seed), seed);
            Machine& a = original.machine;
            ASSERT_EQ(a.cart.status, Ok);
            // Ends where only a complete snapshot carries on correctly: the
            // MMC3 interrupt acknowledged and, for even seeds, enabled again,
            // mostly with a counter reload waiting for its clock; two more
            // MMC1 serial bits, which mostly leave a load half done.
            if (b.mapper == 4) {
                if (seed % 3 != 2) a.cart.write(0xC001, 1);
                a.cart.write(0xE000, 0);
                if (seed % 2 == 0) a.cart.write(0xE001, 0);
            }
            if (b.mapper == 1) {
                a.cart.write(0xE000, 1);
                a.cart.write(0xE000, 0);
            }
            const auto snapshot = a.save();

            Machine fresh(original.image.path());
            ASSERT_NE(observe(fresh), observe(a)) << "the drive left nothing to restore";
            StateReader in(snapshot.data(), snapshot.size());
            fresh.cart.loadState(in);
            EXPECT_TRUE(in.ok);
            EXPECT_EQ(in.remaining(), 0u);
            EXPECT_EQ(fresh.save(), snapshot);
            // The line is the CPU's state: it comes back with the CPU's snapshot.
            fresh.irqLine = a.irqLine;
            ASSERT_EQ(observe(fresh), observe(a));

            // Scanlines alone first: when the interrupt is on, the line rises
            // within 256 of them, at a time set by counter, latch and reload.
            for (int line = 0; line < 300; ++line) {
                a.cart.clockIRQ();
                fresh.cart.clockIRQ();
                ASSERT_EQ(fresh.irqLine, a.irqLine) << "scanline " << line;
            }
            // Then the same program on both.
            std::mt19937 rngA(77 + seed), rngB(77 + seed);
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < 20; ++i) {
                    step(a, rngA);
                    step(fresh, rngB);
                    ASSERT_EQ(fresh.irqLine, a.irqLine) << "round " << round << " step " << i;
                }
                ASSERT_EQ(observe(fresh), observe(a)) << "round " << round;
            }
        }
    }
}

TEST(CartState, SnapshotHoldsStateNotRom) {
    struct Case {
        Board board;
        size_t chrBytes;  // CHR RAM in the snapshot
    };
    const Case cases[] = {
        {{"NROM", 0, 2, 1, 0}, 0},       {{"NROM, CHR RAM", 0, 2, 0, 0}, 8192},
        {{"MMC1", 1, 2, 1, 0}, 0},       {{"MMC1, bigger ROMs", 1, 16, 16, 0}, 0},
        {{"MMC1, CHR RAM", 1, 2, 0, 0}, 8192},
        {{"MMC3", 4, 2, 1, 0}, 0},       {{"MMC3, bigger ROMs", 4, 32, 32, 0}, 0},
        {{"MMC3, CHR RAM", 4, 2, 0, 0}, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.board));
        Driven d(c.board, 50, 6);
        const auto snapshot = d.machine.save();
        Board romOnly = c.board;
        romOnly.prgBanks = 1;
        romOnly.chrBanks = 1;
        Driven smallest(romOnly, 50, 6);
        // Image size does not show, and CHR RAM adds exactly its 8 KB.
        EXPECT_EQ(snapshot.size(), smallest.machine.save().size() + c.chrBytes);
        if (c.chrBytes) {
            EXPECT_EQ(std::vector<uint8_t>(snapshot.begin(), snapshot.begin() + 8192), d.machine.cart.chrMemory);
        }
    }
}

TEST(CartState, TruncatedSnapshotIsRefusedAndChangesNothing) {
    std::mt19937 rng(8);
    for (const Board& b : boards) {
        SCOPED_TRACE(describe(b));
        Driven original(b, 300, 9);
        const auto snapshot = original.machine.save();
        std::vector<size_t> lengths = {0, 1, 2, 7, snapshot.size() / 2, snapshot.size() - 2, snapshot.size() - 1};
        for (int i = 0; i < 10; ++i) lengths.push_back(rng() % snapshot.size());

        Machine fresh(original.image.path());
        const auto before = fresh.save();
        const auto seenBefore = observe(fresh);
        for (size_t length : lengths) {
            if (length >= snapshot.size()) continue;
            const std::vector<uint8_t> cut(snapshot.begin(), snapshot.begin() + static_cast<long>(length));
            EXPECT_FALSE(fresh.load(cut)) << length << " of " << snapshot.size() << " bytes";
            ASSERT_EQ(fresh.save(), before) << length << " bytes";
            ASSERT_EQ(observe(fresh), seenBefore) << length << " bytes";
        }
    }
}

// Values no register can hold are refused; values a register can hold are
// taken even where they name banks past the image, which the board wraps.
TEST(CartState, OutOfRangeValuesAreRefused) {
    struct Case {
        Board board;  // CHR ROM: the board's fields start the snapshot
        size_t offset;
        uint8_t value;
        bool accepted;
        const char* what;
    };
    const Case cases[] = {
        {{"AxROM", 7, 8, 1, 0}, 0, 7, true, "bank 7 of 4: wraps"},
        {{"AxROM", 7, 8, 1, 0}, 0, 8, false, "bank register has three bits"},
        {{"AxROM", 7, 8, 1, 0}, 1, 3, true, "upper page"},
        {{"AxROM", 7, 8, 1, 0}, 1, 0, false, "horizontal is no AxROM wiring"},
        {{"AxROM", 7, 8, 1, 0}, 1, 9, false, "no such mirroring"},
        {{"MMC1", 1, 2, 1, 0}, 0, 0x20, false, "shift register has five bits"},
        {{"MMC1", 1, 2, 1, 0}, 1, 4, true, "four bits shifted in"},
        {{"MMC1", 1, 2, 1, 0}, 1, 5, false, "the fifth bit loads a register"},
        {{"MMC1", 1, 2, 1, 0}, 2, 0x20, false, "control has five bits"},
        {{"MMC1", 1, 2, 1, 0}, 3, 0x1F, true, "CHR bank 31 of 4: wraps"},
        {{"MMC1", 1, 2, 1, 0}, 3, 0x20, false, "CHR bank 0 has five bits"},
        {{"MMC1", 1, 2, 1, 0}, 4, 0x80, false, "CHR bank 1 has five bits"},
        {{"MMC1", 1, 2, 1, 0}, 5, 0xFF, false, "PRG bank has five bits"},
        {{"MMC3", 4, 2, 1, 0}, 0, 8, false, "bank select has three bits"},
        {{"MMC3", 4, 2, 1, 0}, 1, 2, false, "PRG mode is one bit"},
        {{"MMC3", 4, 2, 1, 0}, 2, 2, false, "CHR inversion is one bit"},
        {{"MMC3", 4, 2, 1, 0}, 9, 0xFF, true, "R6 = 255 of 4 banks: wraps"},
        {{"MMC3", 4, 2, 1, 0}, 12, 2, false, "single-page mirroring is no MMC3 wiring"},
        {{"MMC3", 4, 2, 1, 0}, 17, 2, false, "interrupt pending is one bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.board.name) + ": " + c.what);
        Driven original(c.board, 100, 10);
        auto snapshot = original.machine.save();
        ASSERT_LT(c.offset, snapshot.size());
        snapshot[c.offset] = c.value;

        Machine fresh(original.image.path());
        const auto before = fresh.save();
        EXPECT_EQ(fresh.load(snapshot), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(fresh.save(), snapshot);
            EXPECT_TRUE(windowsInsideImage(fresh.cart));
        } else {
            EXPECT_EQ(fresh.save(), before);
        }
    }
}

// Whatever bytes arrive, a load either changes nothing or leaves a board
// whose windows all show the image.
TEST(CartState, ArbitraryBytesNeverLeaveAWindowOutsideTheImage) {
    std::mt19937 rng(12);
    for (const Board& b : boards) {
        SCOPED_TRACE(describe(b));
        Driven original(b, 200, 13);
        const auto snapshot = original.machine.save();
        Machine fresh(original.image.path());
        int accepted = 0;
        for (int trial = 0; trial < 150; ++trial) {
            std::vector<uint8_t> bytes;
            if (trial % 3 == 0) {
                bytes = randomBytes(rng() % (snapshot.size() + 16), static_cast<unsigned>(rng()));
            } else {
                // A few bytes changed, where the board's registers are; a
                // board without registers has its CHR RAM changed instead.
                bytes = snapshot;
                size_t start = b.chrBanks == 0 ? 8192 : 0;
                if (start >= bytes.size()) start = 0;
                const size_t span = std::min<size_t>(24, bytes.size() - start);
                // Small values as often as any, so that some pass the checks.
                for (int flips = 1 + rng() % 4; flips > 0; --flips)
                    bytes[start + rng() % span] = static_cast<uint8_t>(rng() % 2 ? rng() : rng() % 8);
            }
            const auto before = fresh.save();
            if (fresh.load(bytes)) {
                ++accepted;
                ASSERT_TRUE(windowsInsideImage(fresh.cart)) << "trial " << trial;
            } else {
                ASSERT_EQ(fresh.save(), before) << "trial " << trial;
            }
        }
        // Both outcomes were exercised.
        EXPECT_GT(accepted, 0);
        EXPECT_LT(accepted, 150);
    }
}
