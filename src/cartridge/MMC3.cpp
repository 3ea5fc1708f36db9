#include "cartridge/MMC3.h"

#include "bus/Bus.h"
#include "cartridge/Cart.h"

MMC3::MMC3(Cart* cart) : Mapper(cart, 4), prgSize(cart->prgSize), chrSize(cart->chrSize) {
    reset();
}

// PRG RAM keeps its contents across a reset.
void MMC3::reset() {
    bankSelect = prgMode = chrInversion = 0;
    for (uint8_t& r : bankRegisters) r = 0;
    prgRamProtect = 0x80;
    irqCounter = irqLatch = 0;
    irqEnabled = irqReload = irqPending = false;
    mirroring = 0;
    setIrqLine(false);
    updateBanks();
}

uint8_t MMC3::read(uint16_t address) {
    if (address & 0x8000) return cart->prgRom[(address & 0x1FFF) + prgOffsets[(address >> 13) & 3]];
    if (address >= 0x6000 && (prgRamProtect & 0x80)) return prgRam[address & 0x1FFF];
    return 0;
}

void MMC3::write(uint16_t address, uint8_t value) {
    if (!(address & 0x8000)) {
        // Writable only while enabled (bit 7) and not protected (bit 6).
        if (address >= 0x6000 && (prgRamProtect & 0xC0) == 0x80) prgRam[address & 0x1FFF] = value;
        return;
    }
    bool odd = address & 1;
    switch ((address >> 13) & 3) {
        case 0:  // $8000-$9FFF
            if (odd) {
                bankRegisters[bankSelect] = value;
            } else {
                bankSelect = value & 7;
                prgMode = (value >> 6) & 1;
                chrInversion = (value >> 7) & 1;
            }
            updateBanks();
            break;
        case 1:  // $A000-$BFFF
            if (odd) prgRamProtect = value;
            else mirroring = value & 1;
            break;
        case 2:  // $C000-$DFFF: the counter only reloads on its next clock
            if (odd) irqReload = true;
            else irqLatch = value;
            break;
        case 3:  // $E000-$FFFF
            if (odd) {
                irqEnabled = true;
            } else {
                irqEnabled = false;
                irqPending = false;
                setIrqLine(false);
            }
            break;
    }
}

void MMC3::updateBanks() {
    const uint32_t prgWindow = 8192;
    uint32_t secondLast = ((2u * prgBanks - 2) * prgWindow) % prgSize;
    uint32_t last = ((2u * prgBanks - 1) * prgWindow) % prgSize;
    uint32_t r6 = ((bankRegisters[6] & 0x3F) * prgWindow) % prgSize;
    uint32_t r7 = ((bankRegisters[7] & 0x3F) * prgWindow) % prgSize;
    // Mode 1 swaps the switchable $8000 window with the fixed $C000 one.
    uint32_t first = prgMode ? secondLast : r6;
    uint32_t third = prgMode ? r6 : secondLast;
    prgOffsets[0] = first;
    prgOffsets[1] = r7;
    prgOffsets[2] = third;
    prgOffsets[3] = last;

    // R0 and R1 select 2 KB banks: their low bit is replaced by the window half.
    const uint32_t chrWindow = 1024;
    const uint32_t twoKB[4] = {
        (bankRegisters[0] & 0xFEu) * chrWindow % chrSize,
        (bankRegisters[0] | 1u) * chrWindow % chrSize,
        (bankRegisters[1] & 0xFEu) * chrWindow % chrSize,
        (bankRegisters[1] | 1u) * chrWindow % chrSize,
    };
    const uint32_t oneKB[4] = {
        bankRegisters[2] * chrWindow % chrSize,
        bankRegisters[3] * chrWindow % chrSize,
        bankRegisters[4] * chrWindow % chrSize,
        bankRegisters[5] * chrWindow % chrSize,
    };
    // Inversion swaps the two 4 KB halves of the pattern space.
    const uint32_t* low = chrInversion ? oneKB : twoKB;
    const uint32_t* high = chrInversion ? twoKB : oneKB;
    for (int i = 0; i < 4; ++i) {
        chrOffsets[i] = low[i];
        chrOffsets[i + 4] = high[i];
    }

    for (int i = 0; i < 4; ++i) prgWindows[i] = &cart->prgRom[prgOffsets[i]];
    for (int i = 0; i < 8; ++i) chrWindows[i] = &cart->chrMemory[chrOffsets[i]];
}

uint8_t MMC3::readChr(uint16_t address) {
    return address < 0x2000 ? cart->chrMemory[chrIndex(address)] : 0;
}

void MMC3::writeChr(uint16_t address, uint8_t value) {
    if (chrBanks == 0 && address < 0x2000) cart->chrMemory[chrIndex(address)] = value;
}

int MMC3::mirrorNametable(int table) {
    if (cart->fourScreen) return table & 3;
    return mirroring ? (table >> 1) & 1 : table & 1;
}

// Clocked once per rendered scanline by the PPU (in hardware, by A12 rising
// as the sprite patterns are fetched).
void MMC3::clockIRQ() {
    if (irqCounter == 0 || irqReload) {
        irqCounter = irqLatch;
        irqReload = false;
    } else {
        --irqCounter;
    }
    if (irqCounter == 0 && irqEnabled) {
        irqPending = true;
        setIrqLine(true);
    }
}

// The CPU's single IRQ line is shared with the APU; only reachable once the
// cartridge is connected to a bus.
void MMC3::setIrqLine(bool level) {
    if (cart->bus) cart->bus->setIrqLine(level);
}
