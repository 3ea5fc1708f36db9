#pragma once
#include "cartridge/Mapper.h"

// Mapper 4: 8 KB PRG and 1-2 KB CHR banks, PRG RAM with write protection and
// a scanline counter that interrupts the CPU.
class MMC3 : public Mapper {
public:
    explicit MMC3(Cart* cart);
    uint8_t read(uint16_t address) override;
    void write(uint16_t address, uint8_t value) override;
    int mirrorNametable(int table) const override;
    void clockIRQ() override;
    void reset() override;
    void saveState(StateWriter& out) override { serialize(out); }
    void describeState(StateLayout& out) override { serialize(out); }
    void loadState(StateReader& in) override;

    uint8_t bankSelect = 0;     // register the data port writes, 0-7
    bool prgMode = false;       // swaps $8000 and $C000
    bool chrInversion = false;  // swaps $0000-$0FFF and $1000-$1FFF
    uint8_t bankRegisters[8] = {};
    uint8_t prgRam[8192] = {};
    uint8_t prgRamProtect = 0x80;
    uint8_t irqCounter = 0;
    uint8_t irqLatch = 0;
    bool irqEnabled = false;
    bool irqReload = false;
    bool irqPending = false;
    Mirroring mirroring = Mirroring::Vertical;

private:
    void updateBanks();
    void setIrqLine(bool level);

    // The bank registers hold whole bytes; numbers past the image are valid
    // and wrap when published.
    template <class Archive>
    void serialize(Archive& ar) {
        ar.range(bankSelect, uint8_t{0}, uint8_t{7});
        ar(prgMode);
        ar(chrInversion);
        ar(bankRegisters);
        ar(prgRamProtect);
        ar.range(mirroring, Mirroring::Horizontal, Mirroring::Vertical);
        ar(irqCounter);
        ar(irqLatch);
        ar(irqEnabled);
        ar(irqReload);
        ar(irqPending);
        ar(prgRam);
    }
};
