#pragma once
#include <cstdint>

#include "snapshot/State.h"

class Cart;

// How the PPU's four logical nametables ($2000, $2400, $2800, $2C00) share
// nametable memory. The console has two 1 KB pages; the board decides which
// one each table reaches by what it drives onto CIRAM A10, or brings memory
// of its own for four distinct tables.
enum class Mirroring : uint8_t {
    Horizontal,   // $2000 = $2400, $2800 = $2C00
    Vertical,     // $2000 = $2800, $2400 = $2C00
    SingleLower,  // all four on the first page
    SingleUpper,  // all four on the second page
    FourScreen,   // four pages, two of them on the board
};

// The logic on a cartridge board: PRG and CHR banking, nametable mirroring
// and, on some boards, a scanline interrupt. A board decodes its registers
// and publishes the banks they select as windows (mapPrg, mapChr); the
// windows alone decide what the CPU and the PPU read from the image.
class Mapper {
public:
    Mapper(Cart* cart, int id);
    virtual ~Mapper() = default;

    // $8000-$FFFF through the PRG windows. Nothing answers below that unless
    // the board has PRG RAM: the bus then reads 0.
    virtual uint8_t read(uint16_t address);
    // Plain ROM ignores writes; boards with registers decode them.
    virtual void write(uint16_t, uint8_t) {}
    // The pattern tables through the CHR windows; CHR RAM is written through
    // them too, CHR ROM ignores writes.
    virtual uint8_t readChr(uint16_t address);
    virtual void writeChr(uint16_t address, uint8_t value);
    // The byte readChr would return, for displays that look at pattern
    // memory from outside the console: never a clock, a latch or a counter.
    // A board whose CHR reads do act on something (a latch that switches
    // banks on certain tiles) must override this to leave it alone.
    virtual uint8_t peekChr(uint16_t address) const;
    // Which of the PPU's 1 KB nametable pages logical table 0-3 uses. Only
    // looks: the wiring never changes on a read.
    virtual int mirrorNametable(int table) const = 0;
    virtual void clockIRQ() {}
    // Power-on registers. Boards without registers have nothing to put back.
    virtual void reset() {}

    // The board's registers, counters and PRG RAM. A board without any has
    // nothing to save. Loading is all or nothing: after a snapshot that is
    // cut short or out of range the board is as it was, and after a good one
    // the windows show what the loaded registers select.
    virtual void saveState(StateWriter&) {}
    virtual void loadState(StateReader&) {}
    virtual void describeState(StateLayout&) {}

    int id;
    int prgBanks;
    int chrBanks;
    Cart* cart;

protected:
    static constexpr uint32_t prgWindowSize = 0x2000;
    static constexpr uint32_t chrWindowSize = 0x400;

    // Shows bank `bank` of `size` bytes (a multiple of 8 KB) of the PRG image
    // in the `slot`th `size`-byte part of $8000-$FFFF. A negative bank counts
    // from the end of the image (-1 is the last). A board wires only as many
    // bank bits as its ROM has address lines, so numbers past the image wrap
    // around it; so does a window that runs past the end of an image that is
    // not a whole number of banks.
    void mapPrg(uint32_t size, int slot, int bank);
    // The same for `size` bytes (a multiple of 1 KB) of CHR at $0000-$1FFF.
    void mapChr(uint32_t size, int slot, int bank);

    // Page of logical table `table` (0-3) under `mirroring`.
    static int nametablePage(Mirroring mirroring, int table) {
        static constexpr int pages[5][4] = {
            {0, 0, 1, 1},  // horizontal
            {0, 1, 0, 1},  // vertical
            {0, 0, 0, 0},  // single, lower page
            {1, 1, 1, 1},  // single, upper page
            {0, 1, 2, 3},  // four-screen
        };
        return pages[static_cast<int>(mirroring)][table & 3];
    }

    // Reads a board's fields (its `serialize`) all or nothing: when the
    // snapshot turns out short or out of range, the fields read so far are
    // put back from a copy taken first.
    template <class Serialize>
    static void readWhole(StateReader& in, Serialize serialize) {
        StateWriter before;
        serialize(before);
        serialize(in);
        if (in.ok) return;
        StateReader back(before.bytes.data(), before.bytes.size());
        serialize(back);
    }

    // Every instruction byte and every pattern row is a read through the
    // board, so the banks are published as four 8 KB and eight 1 KB windows
    // that the Cart reads without a virtual call. A null window (a board that
    // maps nothing) leaves the read to read() or readChr(), as do all other
    // addresses.
    const uint8_t* prgWindows[4] = {};
    uint8_t* chrWindows[8] = {};

private:
    friend class Cart;
};
