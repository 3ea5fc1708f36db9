#pragma once
#include "cartridge/Mapper.h"

// Mapper 1: four 5-bit registers loaded serially through $8000-$FFFF, and
// 8 KB of PRG RAM at $6000-$7FFF.
class MMC1 : public Mapper {
public:
    explicit MMC1(Cart* cart);
    uint8_t read(uint16_t address) override;
    void write(uint16_t address, uint8_t value) override;
    int mirrorNametable(int table) const override;
    void reset() override;
    void saveState(StateWriter& out) override { serialize(out); }
    void describeState(StateLayout& out) override { serialize(out); }
    void loadState(StateReader& in) override;

    uint8_t shiftRegister = 0;
    uint8_t writeCount = 0;
    uint8_t control = 0x0C;
    uint8_t chrBank0 = 0;
    uint8_t chrBank1 = 0;
    uint8_t prgBank = 0;
    uint8_t prgRam[8192] = {};
    bool prgRamEnabled = true;  // bit 4 of prgBank, clear

private:
    void updateBanks();

    // Every register is five bits wide; bank numbers past the image are
    // valid and wrap when published.
    template <class Archive>
    void serialize(Archive& ar) {
        ar.range(shiftRegister, uint8_t{0}, uint8_t{0x1F});
        ar.range(writeCount, uint8_t{0}, uint8_t{4});
        ar.range(control, uint8_t{0}, uint8_t{0x1F});
        ar.range(chrBank0, uint8_t{0}, uint8_t{0x1F});
        ar.range(chrBank1, uint8_t{0}, uint8_t{0x1F});
        ar.range(prgBank, uint8_t{0}, uint8_t{0x1F});
        ar(prgRam);
    }
};
