#pragma once
#include <cstdint>

class Cart;

// The logic on a cartridge board: PRG and CHR banking, nametable mirroring
// and, on some boards, a scanline interrupt.
class Mapper {
public:
    Mapper(Cart* cart, int id);
    virtual uint8_t read(uint16_t address) = 0;
    virtual void write(uint16_t address, uint8_t value) = 0;
    virtual uint8_t readChr(uint16_t address) = 0;
    virtual void writeChr(uint16_t address, uint8_t value) = 0;
    virtual int mirrorNametable(int table) = 0;
    virtual void clockIRQ() {}
    virtual void reset() = 0;
    virtual ~Mapper() = default;

    int id;
    int prgBanks;
    int chrBanks;
    Cart* cart;

protected:
    // Every instruction byte and every pattern row is a read through the
    // board. Boards that map $8000-$FFFF and the pattern tables straight onto
    // memory publish their banks here, as four 8 KB and eight 1 KB windows, so
    // that the Cart serves those reads without a virtual call. A null window
    // leaves the read to read() or readChr(), as do all other addresses.
    const uint8_t* prgWindows[4] = {};
    const uint8_t* chrWindows[8] = {};

private:
    friend class Cart;
};
