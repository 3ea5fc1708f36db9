#pragma once
#include "cartridge/Mapper.h"

// Mapper 1: four 5-bit registers loaded serially through $8000-$FFFF.
class MMC1 : public Mapper {
public:
    explicit MMC1(Cart* cart);
    uint8_t read(uint16_t address) override;
    void write(uint16_t address, uint8_t value) override;
    uint8_t readChr(uint16_t address) override;
    void writeChr(uint16_t address, uint8_t value) override;
    int mirrorNametable(int table) override;
    void reset() override;

    uint8_t shiftRegister = 0;
    int writeCount = 0;
    uint8_t control = 0x0C;
    uint8_t chrBank0 = 0;
    uint8_t chrBank1 = 0;
    uint8_t prgBank = 0;
    uint32_t prgOffset0 = 0;
    uint32_t prgOffset1 = 0;
    uint32_t chrOffset0 = 0;
    uint32_t chrOffset1 = 0;
    uint8_t prgRam[8192] = {};
    bool prgRamEnabled = true;
    uint32_t prgSize;
    uint32_t chrSize;

private:
    void updateBanks();
    uint32_t chrIndex(uint16_t address) const {
        return (address & 0x0FFF) + (address & 0x1000 ? chrOffset1 : chrOffset0);
    }
};
