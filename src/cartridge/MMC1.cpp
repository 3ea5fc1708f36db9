#include "cartridge/MMC1.h"

#include "cartridge/Cart.h"

MMC1::MMC1(Cart* cart) : Mapper(cart, 1) { reset(); }

// Power-on state: PRG mode 3 with the first bank at $8000 and the last at
// $C000, so the reset vector is always in reach. PRG RAM keeps its contents.
void MMC1::reset() {
    shiftRegister = 0;
    writeCount = 0;
    control = 0x0C;
    chrBank0 = chrBank1 = prgBank = 0;
    updateBanks();
}

uint8_t MMC1::read(uint16_t address) {
    if (address >= 0x6000 && address < 0x8000) return prgRamEnabled ? prgRam[address & 0x1FFF] : 0;
    return Mapper::read(address);
}

void MMC1::write(uint16_t address, uint8_t value) {
    if (!(address & 0x8000)) {
        if (address >= 0x6000 && prgRamEnabled) prgRam[address & 0x1FFF] = value;
        return;
    }
    if (value & 0x80) {
        // Bit 7 resets the serial port and forces the fixed-last-bank mode.
        shiftRegister = 0;
        writeCount = 0;
        control |= 0x0C;
        updateBanks();
        return;
    }
    // Bits arrive least significant first, shifting in at bit 4; the address
    // of the fifth write picks the register.
    shiftRegister = static_cast<uint8_t>((shiftRegister >> 1) | ((value & 1) << 4));
    if (++writeCount < 5) return;
    switch ((address >> 13) & 3) {
        case 0: control = shiftRegister; break;
        case 1: chrBank0 = shiftRegister; break;
        case 2: chrBank1 = shiftRegister; break;
        case 3: prgBank = shiftRegister; break;
    }
    shiftRegister = 0;
    writeCount = 0;
    updateBanks();
}

void MMC1::loadState(StateReader& in) {
    readWhole(in, [this](auto& ar) { serialize(ar); });
    updateBanks();
}

void MMC1::updateBanks() {
    prgRamEnabled = !(prgBank & 0x10);

    const uint32_t prg16K = 0x4000;
    switch ((control >> 2) & 3) {
        case 0:
        case 1:  // one 32 KB window; the low bank bit is ignored
            mapPrg(0x8000, 0, (prgBank & 0x0E) >> 1);
            break;
        case 2:  // first bank fixed at $8000
            mapPrg(prg16K, 0, 0);
            mapPrg(prg16K, 1, prgBank & 0x0F);
            break;
        case 3:  // last bank fixed at $C000
            mapPrg(prg16K, 0, prgBank & 0x0F);
            mapPrg(prg16K, 1, -1);
            break;
    }

    const uint32_t chr4K = 0x1000;
    if (control & 0x10) {  // two 4 KB windows
        mapChr(chr4K, 0, chrBank0);
        mapChr(chr4K, 1, chrBank1);
    } else {  // one 8 KB window; the low bank bit is ignored
        mapChr(0x2000, 0, chrBank0 >> 1);
    }
}

int MMC1::mirrorNametable(int table) const {
    static constexpr Mirroring byControl[4] = {
        Mirroring::SingleLower, Mirroring::SingleUpper, Mirroring::Vertical, Mirroring::Horizontal,
    };
    return nametablePage(byControl[control & 3], table);
}
