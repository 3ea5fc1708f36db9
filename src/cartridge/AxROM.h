#pragma once
#include "cartridge/Mapper.h"

// Mapper 7: one switchable 32 KB PRG bank and a single nametable page, both
// chosen by one register at $8000-$FFFF; 8 KB of CHR, fixed.
class AxROM : public Mapper {
public:
    explicit AxROM(Cart* cart);
    void write(uint16_t address, uint8_t value) override;
    int mirrorNametable(int table) const override { return nametablePage(mirroring, table); }
    void reset() override;
    void saveState(StateWriter& out) override { serialize(out); }
    void describeState(StateLayout& out) override { serialize(out); }
    void loadState(StateReader& in) override;

    uint8_t prgBank = 0;  // bits 0-2 of the register
    Mirroring mirroring = Mirroring::SingleLower;  // bit 4

private:
    void updateBanks();

    template <class Archive>
    void serialize(Archive& ar) {
        ar.range(prgBank, uint8_t{0}, uint8_t{7});
        ar.range(mirroring, Mirroring::SingleLower, Mirroring::SingleUpper);
    }
};
