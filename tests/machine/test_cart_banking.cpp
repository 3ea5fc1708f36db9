// Every board against a reference decoder: after random register writes,
// each CPU address $4020-$FFFF and each pattern address $0000-$1FFF must show
// the byte that the board's bank arithmetic, written out address by address
// below, picks from the image, and each nametable the page it picks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RomImage.h"
#include "cartridge/Cart.h"

namespace {

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Size 0 gives an
// empty vector, which the boards with CHR RAM rely on.
std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// What a board shows where, for images of `prgSize` and `chrSize` bytes.
// Offsets are into the PRG image and CHR memory; PRG RAM is modelled here.
class Reference {
public:
    Reference(uint32_t prgSize, uint32_t chrSize) : prgSize(prgSize), chrSize(chrSize) {}
    // Needed because referenceFor hands out derived objects that are deleted through a Reference
    // pointer.
    virtual ~Reference() = default;
    virtual void write(uint16_t address, uint8_t value) = 0;
    virtual uint32_t prgOffset(uint16_t address) const = 0;  // $8000-$FFFF
    virtual uint32_t chrOffset(uint16_t address) const = 0;  // $0000-$1FFF
    virtual int page(int table) const = 0;
    // $6000-$7FFF: what a read returns, and what a write stores.
    virtual bool ramReadable() const { return false; }
    virtual bool ramWritable() const { return false; }

    // Takes PRG RAM writes out before the board's registers see them. The mask turns $6000-$7FFF
    // into 0-$1FFF, and a write while RAM is locked is dropped without touching the stored bytes.
    void cpuWrite(uint16_t address, uint8_t value) {
        if (address >= 0x6000 && address < 0x8000) {
            if (ramWritable()) ram[address & 0x1FFF] = value;
            return;
        }
        write(address, value);
    }
    // Disabled or absent RAM is expected to read as 0, but its contents are kept and show again
    // once a register enables it.
    uint8_t ramRead(uint16_t address) const { return ramReadable() ? ram[address & 0x1FFF] : 0; }

protected:
    uint32_t prgSize, chrSize;
    uint8_t ram[0x2000] = {};
};

class NromReference : public Reference {
public:
    NromReference(uint32_t prg, uint32_t chr, uint8_t flags6) : Reference(prg, chr), flags6(flags6) {}
    void write(uint16_t, uint8_t) override {}
    // The remainder mirrors a 16K image: $C000 gives 0x4000 % 0x4000 = 0. With 48K nothing wraps,
    // and only the first 32K is ever shown.
    uint32_t prgOffset(uint16_t address) const override { return (address - 0x8000u) % prgSize; }
    uint32_t chrOffset(uint16_t address) const override { return address; }
    int page(int table) const override {
        if (flags6 & 0x08) return table;
        return (flags6 & 0x01) ? (table & 1) : (table & 2);
    }

private:
    uint8_t flags6;
};

class AxromReference : public Reference {
public:
    using Reference::Reference;
    void write(uint16_t address, uint8_t value) override {
        if (address >= 0x8000) reg = value;
    }
    uint32_t prgOffset(uint16_t address) const override {
        // One register value moves the whole 32K window. The remainder is taken on the final
        // offset, not on the bank number, because 48K is not a whole number of windows: bank 1 at
        // $C000 gives 0xC000 % 0xC000 = 0.
        return ((reg & 7u) * 0x8000 + (address & 0x7FFFu)) % prgSize;
    }
    uint32_t chrOffset(uint16_t address) const override { return address; }
    int page(int) const override { return (reg >> 4) & 1; }

private:
    uint8_t reg = 0;
};

// Registers are loaded one bit per write, lowest bit first. shift and count hold the unfinished
// value between writes, whatever address in $8000-$FFFF each one goes to.
class Mmc1Reference : public Reference {
public:
    using Reference::Reference;
    void write(uint16_t address, uint8_t value) override {
        if (address < 0x8000) return;
        // Bit 7 throws away the bits collected so far and forces PRG mode 3, leaving the mirroring
        // and CHR mode bits of control alone.
        if (value & 0x80) {
            shift = count = 0;
            control |= 0x0C;
            return;
        }
        shift |= (value & 1) << count;
        // Only the address of the fifth write picks the register. Writing the bits 1, 0, 1, 0, 0
        // and ending at $E000 sets prg to 5.
        if (++count < 5) return;
        if (address < 0xA000) control = shift;
        else if (address < 0xC000) chr0 = shift;
        else if (address < 0xE000) chr1 = shift;
        else prg = shift;
        shift = count = 0;
    }
    uint32_t prgOffset(uint16_t address) const override {
        uint32_t inHalf = address & 0x3FFFu;
        bool upper = address >= 0xC000;
        uint32_t offset = 0;
        switch ((control >> 2) & 3) {
            // Modes 0 and 1 switch 32K at once, so the low bank bit is dropped and address bit 14
            // takes its place.
            case 0:
            case 1: offset = (prg & 0x0Eu) * 0x4000 + (address & 0x7FFFu); break;
            case 2: offset = upper ? (prg & 0x0Fu) * 0x4000 + inHalf : inHalf; break;
            // The last 16K stays at $C000 whatever prg holds; for 48K that is offset 0x8000.
            case 3: offset = upper ? prgSize - 0x4000 + inHalf : (prg & 0x0Fu) * 0x4000 + inHalf; break;
        }
        return offset % prgSize;
    }
    uint32_t chrOffset(uint16_t address) const override {
        // In 4K mode each half of the pattern space has its own register. In 8K mode chr0 serves
        // both, without its low bit, as the address already supplies that 4K step.
        if (control & 0x10) return ((address < 0x1000 ? chr0 : chr1) * 0x1000u + (address & 0x0FFFu)) % chrSize;
        return ((chr0 & 0x1Eu) * 0x1000 + address) % chrSize;
    }
    int page(int table) const override {
        switch (control & 3) {
            case 0: return 0;
            case 1: return 1;
            case 2: return table & 1;
            default: return table >> 1;
        }
    }
    // Bit 4 of prg is a disable bit, so RAM is open at power-on, and it is masked out of the bank
    // number above.
    bool ramReadable() const override { return !(prg & 0x10); }
    bool ramWritable() const override { return !(prg & 0x10); }

private:
    int shift = 0, count = 0;
    int control = 0x0C, chr0 = 0, chr1 = 0, prg = 0;
};

// Registers come in even and odd pairs. Writes from $C000 up fall through, because on this board
// they drive the IRQ counter and do not change what is mapped.
class Mmc3Reference : public Reference {
public:
    Mmc3Reference(uint32_t prg, uint32_t chr, bool fourScreen) : Reference(prg, chr), fourScreen(fourScreen) {}
    void write(uint16_t address, uint8_t value) override {
        if (address < 0x8000) return;
        bool odd = address & 1;
        if (address < 0xA000) {
            // The odd address stores into whichever register the last even write selected, so the
            // order of the two matters. The even write also sets both swap flags.
            if (odd) {
                r[select] = value;
            } else {
                select = value & 7;
                prgSwap = value & 0x40;
                chrSwap = value & 0x80;
            }
        } else if (address < 0xC000) {
            if (odd) protect = value;
            else horizontal = value & 1;
        }
    }
    uint32_t prgOffset(uint16_t address) const override {
        // Counted in 8K banks, so even a 16K image has two and banks - 2 cannot go below zero.
        const uint32_t banks = prgSize / 0x2000;
        uint32_t bank = 0;
        switch ((address >> 13) & 3) {
            // prgSwap exchanges what $8000 and $C000 show: one gets r[6], the other the
            // second-last bank. $A000 and $E000 are not affected.
            case 0: bank = prgSwap ? banks - 2 : (r[6] & 0x3Fu); break;
            case 1: bank = r[7] & 0x3Fu; break;
            case 2: bank = prgSwap ? (r[6] & 0x3Fu) : banks - 2; break;
            case 3: bank = banks - 1; break;
        }
        return (bank % banks) * 0x2000 + (address & 0x1FFFu);
    }
    uint32_t chrOffset(uint16_t address) const override {
        // Flipping bit 12 swaps the two 4K halves, so the rest can be worked out as if chrSwap
        // were off. With the swap on, $0400 is treated as $1400 and uses r[3].
        uint16_t seen = chrSwap ? address ^ 0x1000 : address;
        // r[0] and r[1] each cover 2K, with the low bit taken from the address: r[1] = 7 at $0C00
        // gives 6 | 1 = 7. The other four registers cover 1K each.
        uint32_t bank = seen < 0x1000 ? ((r[seen >> 11] & 0xFEu) | ((seen >> 10) & 1u)) : r[2 + ((seen >> 10) & 3)];
        return (bank % (chrSize / 0x400)) * 0x400 + (address & 0x3FFu);
    }
    int page(int table) const override {
        if (fourScreen) return table;
        return horizontal ? table >> 1 : table & 1;
    }
    bool ramReadable() const override { return protect & 0x80; }
    // Writing needs bit 7 set and bit 6 clear; with both set, RAM can be read but not changed.
    bool ramWritable() const override { return (protect & 0xC0) == 0x80; }

private:
    bool fourScreen;
    uint8_t r[8] = {};
    int select = 0;
    bool prgSwap = false, chrSwap = false, horizontal = false;
    // Starts enabled and writable, which the power-on comparison depends on.
    uint8_t protect = 0x80;
};

struct Board {
    const char* name;
    int mapper, prgBanks, chrBanks;
    uint8_t flags6;
};

std::string describe(const Board& b) {
    std::ostringstream out;
    out << b.name << " (mapper " << b.mapper << ", " << b.prgBanks << "x16K PRG, " << b.chrBanks
        << "x8K CHR, flags6 " << int(b.flags6) << ")";
    return out.str();
}

// Sizes come from the loaded cart and not from the Board, since chrBanks 0 still means 8K of CHR
// memory. The cart must have loaded successfully.
std::unique_ptr<Reference> referenceFor(const Board& b, const Cart& cart) {
    const uint32_t prg = static_cast<uint32_t>(cart.prgRom.size());
    const uint32_t chr = static_cast<uint32_t>(cart.chrMemory.size());
    switch (b.mapper) {
        case 0: return std::make_unique<NromReference>(prg, chr, b.flags6);
        case 1: return std::make_unique<Mmc1Reference>(prg, chr);
        case 4: return std::make_unique<Mmc3Reference>(prg, chr, b.flags6 & 0x08);
        default: return std::make_unique<AxromReference>(prg, chr);
    }
}

// First address at which the cartridge and the reference disagree, as text;
// empty when they agree everywhere.
std::string firstDifference(Cart& cart, const Reference& ref) {
    std::ostringstream out;
    out << std::hex;
    Mapper& board = *cart.mapper;
    // The counter is 32 bits wide because a 16-bit one would wrap from $FFFF to 0 and never end
    // the loop.
    for (uint32_t a = 0x8000; a <= 0xFFFF; ++a) {
        const uint16_t address = static_cast<uint16_t>(a);
        const uint8_t expected = cart.prgRom[ref.prgOffset(address)];
        // The Cart's inline path and the board's own read() (which a wrapping
        // board reaches) must agree.
        if (cart.read(address) != expected || board.read(address) != expected) {
            out << "PRG $" << a << ": expected image byte " << ref.prgOffset(address);
            return out.str();
        }
    }
    for (uint32_t a = 0x4020; a < 0x8000; ++a) {
        const uint16_t address = static_cast<uint16_t>(a);
        // Below $6000 these boards are expected to answer 0.
        const uint8_t expected = a >= 0x6000 ? ref.ramRead(address) : 0;
        if (cart.read(address) != expected) {
            out << "$" << a << ": read " << int(cart.read(address)) << ", expected " << int(expected);
            return out.str();
        }
    }
    for (uint32_t a = 0; a < 0x2000; ++a) {
        const uint16_t address = static_cast<uint16_t>(a);
        const uint8_t expected = cart.chrMemory[ref.chrOffset(address)];
        // chrBank has to return a pointer to the exact byte for this address, so it is checked at
        // each one and not just at the start of a bank.
        const uint8_t* row = cart.chrBank(address);
        if (cart.readChr(address) != expected || board.readChr(address) != expected || !row || *row != expected) {
            out << "CHR $" << a << ": expected memory byte " << ref.chrOffset(address);
            return out.str();
        }
    }
    for (int table = 0; table < 4; ++table) {
        if (cart.mirrorNametable(table) != ref.page(table)) {
            out << "nametable " << table << ": page " << cart.mirrorNametable(table) << ", expected " << ref.page(table);
            return out.str();
        }
    }
    return "";
}

// Large sizes use all the bank bits, as 512K is 64 banks of 8K for a six-bit register. Odd sizes
// need a true remainder instead of a mask: 80K has ten such banks, so number 63 shows bank 3. The
// 16K images are smaller than the 32K CPU window.
const Board boards[] = {
    {"NROM-128 horizontal", 0, 1, 1, 0x00},
    {"NROM-256 vertical, CHR RAM", 0, 2, 0, 0x01},
    {"NROM four-screen, odd PRG", 0, 3, 1, 0x08},
    {"AxROM 256K, CHR RAM", 7, 16, 0, 0x00},
    {"AxROM 48K", 7, 3, 1, 0x00},
    {"AxROM 16K", 7, 1, 0, 0x00},
    {"MMC1 256K, CHR RAM", 1, 16, 0, 0x00},
    {"MMC1 48K, 24K CHR", 1, 3, 3, 0x00},
    {"MMC1 16K, 128K CHR", 1, 1, 16, 0x00},
    {"MMC3 512K, 256K CHR", 4, 32, 32, 0x00},
    {"MMC3 80K, 24K CHR", 4, 5, 3, 0x00},
    {"MMC3 16K, CHR RAM, four-screen", 4, 1, 0, 0x08},
};

}  // namespace

TEST(BoardBanking, EveryAddressMatchesTheReferenceDecoderAfterRandomWrites) {
    // One generator runs through all the boards, so adding a board or an extra draw changes the
    // writes that later boards receive.
    std::mt19937 rng(2024);
    for (const Board& b : boards) {
        SCOPED_TRACE(describe(b));
        RomImage::Layout layout;
        layout.mapper = b.mapper;
        layout.flags6Low = b.flags6;
        layout.prg = randomBytes(b.prgBanks * 16384, 11);
        layout.chr = randomBytes(b.chrBanks * 8192, 12);
        RomImage image(layout);
        Cart cart(image.path());
        // Has to stop here on failure, because firstDifference dereferences the mapper.
        ASSERT_EQ(cart.status, Ok);
        auto ref = referenceFor(b, cart);

        // Compared before any write, so the reference's initial register values are tested as
        // well.
        ASSERT_EQ(firstDifference(cart, *ref), "") << "at power-on";
        for (int round = 0; round < 60; ++round) {
            for (int w = 0; w < 12; ++w) {
                // Covers $6000-$FFFF, so about one write in five goes to PRG RAM.
                const uint16_t address = static_cast<uint16_t>(0x6000 + rng() % 0xA000);
                uint8_t value = static_cast<uint8_t>(rng());
                // MMC1 would spend most writes on serial resets otherwise.
                if (rng() % 4) value &= 0x7F;
                // Both sides must get the same writes in the same order. A half-filled serial
                // register carries over into the next round.
                cart.write(address, value);
                ref->cpuWrite(address, value);
            }
            // Pattern writes land where the windows show, when CHR is RAM.
            const auto chrBefore = cart.chrMemory;
            const uint16_t chrAddress = static_cast<uint16_t>(rng() % 0x2000);
            const uint8_t chrValue = static_cast<uint8_t>(rng());
            cart.writeChr(chrAddress, chrValue);
            auto chrExpected = chrBefore;
            // For CHR ROM the expected copy stays as it was, so the comparison demands that the
            // write had no effect. Comparing the whole memory also catches a byte stored at the
            // wrong place.
            if (b.chrBanks == 0) chrExpected[ref->chrOffset(chrAddress)] = chrValue;
            ASSERT_EQ(cart.chrMemory, chrExpected) << "pattern write to $" << std::hex << chrAddress;

            ASSERT_EQ(firstDifference(cart, *ref), "") << "after round " << round;
        }
    }
}
