#pragma once
#include "cartridge/Mapper.h"

// Mapper 0: no registers; 16 or 32 KB of PRG and 8 KB of CHR, fixed.
class NROM : public Mapper {
public:
    explicit NROM(Cart* cart);
    uint8_t read(uint16_t address) override;
    void write(uint16_t address, uint8_t value) override;
    uint8_t readChr(uint16_t address) override;
    void writeChr(uint16_t address, uint8_t value) override;
    int mirrorNametable(int table) override;
    void reset() override {}

    uint16_t prgMask;
};
