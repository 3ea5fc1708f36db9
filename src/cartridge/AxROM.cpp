#include "cartridge/AxROM.h"

#include "cartridge/Cart.h"

AxROM::AxROM(Cart* cart) : Mapper(cart, 7) {
    for (int i = 0; i < 8; ++i) chrWindows[i] = &cart->chrMemory[i * 0x400];
    reset();
}

void AxROM::reset() { selectBank(0); }

uint8_t AxROM::read(uint16_t address) {
    if (!(address & 0x8000)) return 0;
    return cart->prgRom[(address & 0x3FFF) + (address & 0x4000 ? upperOffset : prgOffset)];
}

void AxROM::write(uint16_t address, uint8_t value) {
    if (address & 0x8000) selectBank(value);
}

void AxROM::selectBank(uint8_t value) {
    int prgSize = cart->prgSize;
    nametablePage = (value >> 4) & 1;
    prgOffset = ((value & 7) * 32768) % prgSize;
    upperOffset = (prgOffset + 16384) % prgSize;
    const uint8_t* prg = cart->prgRom.data();
    prgWindows[0] = prg + prgOffset;
    prgWindows[1] = prg + prgOffset + 0x2000;
    prgWindows[2] = prg + upperOffset;
    prgWindows[3] = prg + upperOffset + 0x2000;
}

uint8_t AxROM::readChr(uint16_t address) {
    return address < 0x2000 ? cart->chrMemory[address] : 0;
}

void AxROM::writeChr(uint16_t address, uint8_t value) {
    if (chrBanks == 0 && address < 0x2000) cart->chrMemory[address] = value;
}
