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
};
