#pragma once
#include "cartridge/Mapper.h"

// Mapper 7: one switchable 32 KB PRG bank and a single nametable page.
class AxROM : public Mapper {
public:
    explicit AxROM(Cart* cart);
    uint8_t read(uint16_t address) override;
    void write(uint16_t address, uint8_t value) override;
    uint8_t readChr(uint16_t address) override;
    void writeChr(uint16_t address, uint8_t value) override;
    int mirrorNametable(int) override { return nametablePage; }
    void reset() override;

    uint8_t nametablePage = 0;
    int prgOffset = 0;

private:
    void selectBank(uint8_t value);
    // Offset of the window's upper 16 KB: prgOffset + 16 KB, except that it
    // wraps to the start of an image that is not a whole number of 32 KB banks.
    int upperOffset = 0;
};
