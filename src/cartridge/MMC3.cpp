#include "cartridge/MMC3.h"

#include "bus/Bus.h"
#include "cartridge/Cart.h"

MMC3::MMC3(Cart* cart) : Mapper(cart, 4) { reset(); }

// PRG RAM keeps its contents across a reset.
void MMC3::reset() {
    bankSelect = 0;
    prgMode = chrInversion = false;
    for (uint8_t& r : bankRegisters) r = 0;
    prgRamProtect = 0x80;
    irqCounter = irqLatch = 0;
    irqEnabled = irqReload = irqPending = false;
    mirroring = Mirroring::Vertical;
    setIrqLine(false);
    updateBanks();
}

uint8_t MMC3::read(uint16_t address) {
    if (address >= 0x6000 && address < 0x8000) return (prgRamProtect & 0x80) ? prgRam[address & 0x1FFF] : 0;
    return Mapper::read(address);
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
                prgMode = value & 0x40;
                chrInversion = value & 0x80;
            }
            updateBanks();
            break;
        case 1:  // $A000-$BFFF
            if (odd) prgRamProtect = value;
            else mirroring = (value & 1) ? Mirroring::Horizontal : Mirroring::Vertical;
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

// The interrupt line is not driven here: the CPU's snapshot holds its level.
void MMC3::loadState(StateReader& in) {
    readWhole(in, [this](auto& ar) { serialize(ar); });
    updateBanks();
}

void MMC3::updateBanks() {
    // R6 and R7 have six bank bits. Mode 1 swaps the switchable $8000 window
    // with the one fixed to the second-to-last bank at $C000.
    const uint32_t prg8K = 0x2000;
    mapPrg(prg8K, prgMode ? 2 : 0, bankRegisters[6] & 0x3F);
    mapPrg(prg8K, 1, bankRegisters[7] & 0x3F);
    mapPrg(prg8K, prgMode ? 0 : 2, -2);
    mapPrg(prg8K, 3, -1);

    // R0 and R1 select 2 KB banks, R2-R5 1 KB ones; inversion swaps the two
    // 4 KB halves of the pattern space.
    const uint32_t chr2K = 0x800, chr1K = 0x400;
    const int twoKBSlot = chrInversion ? 2 : 0;  // in 2 KB units
    const int oneKBSlot = chrInversion ? 0 : 4;  // in 1 KB units
    mapChr(chr2K, twoKBSlot, bankRegisters[0] >> 1);
    mapChr(chr2K, twoKBSlot + 1, bankRegisters[1] >> 1);
    for (int i = 0; i < 4; ++i) mapChr(chr1K, oneKBSlot + i, bankRegisters[2 + i]);
}

int MMC3::mirrorNametable(int table) const {
    // A four-screen board wires its own memory in and ignores the register.
    if (cart->mirroring == Mirroring::FourScreen) return nametablePage(Mirroring::FourScreen, table);
    return nametablePage(mirroring, table);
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
