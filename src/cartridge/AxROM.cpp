/*
 * A register write, a reset and a loaded state each end in updateBanks(), which points the PRG
 * windows at the chosen bank.
 */
#include "cartridge/AxROM.h"

#include "cartridge/Cart.h"

AxROM::AxROM(Cart* cart) : Mapper(cart, 7) {
    mapChr(0x2000, 0, 0);
    reset();
}

void AxROM::reset() { write(0x8000, 0); }

void AxROM::write(uint16_t address, uint8_t value) {
    if (!(address & 0x8000)) return;
    prgBank = value & 7;
    mirroring = (value & 0x10) ? Mirroring::SingleUpper : Mirroring::SingleLower;
    updateBanks();
}

void AxROM::loadState(StateReader& in) {
    readWhole(in, [this](auto& ar) { serialize(ar); });
    // The windows are not in the snapshot, so they are rebuilt from prgBank.
    updateBanks();
}

void AxROM::updateBanks() { mapPrg(0x8000, 0, prgBank); }
