#include "cartridge/MMC1.h"

#include "cartridge/Cart.h"

MMC1::MMC1(Cart* cart)
    : Mapper(cart, 1), prgSize(cart->prgSize), chrSize(cart->chrSize) {
    reset();
}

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
    if (address & 0x8000)
        return cart->prgRom[(address & 0x3FFF) + (address & 0x4000 ? prgOffset1 : prgOffset0)];
    if (address >= 0x6000 && prgRamEnabled) return prgRam[address & 0x1FFF];
    return 0;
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

void MMC1::updateBanks() {
    prgRamEnabled = !(prgBank & 0x10);

    const uint32_t prgWindow = 16384;
    switch ((control >> 2) & 3) {
        case 0:
        case 1: {  // one 32 KB window; the low bank bit is ignored
            uint32_t base = (prgBank & 0x0E) * prgWindow;
            prgOffset0 = base % prgSize;
            prgOffset1 = (base + prgWindow) % prgSize;
            break;
        }
        case 2:  // first bank fixed at $8000
            prgOffset0 = 0;
            prgOffset1 = ((prgBank & 0x0F) * prgWindow) % prgSize;
            break;
        case 3:  // last bank fixed at $C000
            prgOffset0 = ((prgBank & 0x0F) * prgWindow) % prgSize;
            prgOffset1 = ((cart->prgBanks - 1) * prgWindow) % prgSize;
            break;
    }

    const uint32_t chrWindow = 4096;
    if (control & 0x10) {  // two 4 KB windows
        chrOffset0 = (chrBank0 * chrWindow) % chrSize;
        chrOffset1 = (chrBank1 * chrWindow) % chrSize;
    } else {  // one 8 KB window; the low bank bit is ignored
        uint32_t base = (chrBank0 & 0xFE) * chrWindow;
        chrOffset0 = base % chrSize;
        chrOffset1 = (base + chrWindow) % chrSize;
    }

    const uint8_t* prg = cart->prgRom.data();
    prgWindows[0] = prg + prgOffset0;
    prgWindows[1] = prg + prgOffset0 + 0x2000;
    prgWindows[2] = prg + prgOffset1;
    prgWindows[3] = prg + prgOffset1 + 0x2000;
    for (int i = 0; i < 8; ++i) chrWindows[i] = &cart->chrMemory[chrIndex(static_cast<uint16_t>(i * 0x400))];
}

uint8_t MMC1::readChr(uint16_t address) {
    return address < 0x2000 ? cart->chrMemory[chrIndex(address)] : 0;
}

void MMC1::writeChr(uint16_t address, uint8_t value) {
    if (chrBanks == 0 && address < 0x2000) cart->chrMemory[chrIndex(address)] = value;
}

int MMC1::mirrorNametable(int table) {
    switch (control & 3) {
        case 0: return 0;                   // one-screen, lower page
        case 1: return 1;                   // one-screen, upper page
        case 2: return table & 1;           // vertical
        default: return (table >> 1) & 1;   // horizontal
    }
}
