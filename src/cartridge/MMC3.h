#pragma once
#include "cartridge/Mapper.h"

// Mapper 4: 8 KB PRG and 1-2 KB CHR banks, PRG RAM with write protection and
// a scanline counter that interrupts the CPU.
class MMC3 : public Mapper {
public:
    explicit MMC3(Cart* cart);
    uint8_t read(uint16_t address) override;
    void write(uint16_t address, uint8_t value) override;
    uint8_t readChr(uint16_t address) override;
    void writeChr(uint16_t address, uint8_t value) override;
    int mirrorNametable(int table) override;
    void clockIRQ() override;
    void reset() override;

    uint8_t bankSelect = 0;
    uint8_t prgMode = 0;
    uint8_t chrInversion = 0;
    uint8_t bankRegisters[8] = {};
    uint32_t prgOffsets[4] = {};
    uint32_t chrOffsets[8] = {};
    uint8_t prgRam[8192] = {};
    uint8_t prgRamProtect = 0x80;
    uint32_t prgSize;
    uint32_t chrSize;
    uint8_t irqCounter = 0;
    uint8_t irqLatch = 0;
    bool irqEnabled = false;
    bool irqReload = false;
    bool irqPending = false;
    uint8_t mirroring = 0;

private:
    void updateBanks();
    void setIrqLine(bool level);
    uint32_t chrIndex(uint16_t address) const {
        return (address & 0x3FF) + chrOffsets[address >> 10];
    }
};
