/*
 * Decodes the accesses that the inline read() and write() do not finish themselves and routes them
 * to the PPU, the APU, the pads or the cartridge. The APU runs behind the CPU, so its registers
 * are touched only after syncApu() has run the owed cycles. cyclesBeforeEvent() builds on the same
 * two counters, apuLag and apuQuiet, to tell how long nothing will happen.
 */
#include "bus/Bus.h"

#include <algorithm>
#include <cstring>

#include "apu/APU.h"
#include "cartridge/Cart.h"
#include "controller/Controller.h"
#include "ppu/PPU.h"

static uint8_t readPort(Controller* port) {
    return port && port->handler ? port->handler->read() : 0;
}

// Any read, cheats first: the whole decoding that read() short-cuts.
uint8_t Bus::readDevice(uint16_t address) {
    if (cheatsEnabled) {
        // The lookup takes the address unfolded, so a cheat at $0010 does not apply to its RAM
        // mirror at $0810.
        auto it = cheats.find(address);
        if (it != cheats.end()) return it->second;
    }
    if (address < 0x2000) return ram[address & 0x7FF];
    if (address < 0x4000) {
        // The eight PPU registers repeat every 8 bytes; a cheat on the
        // folded register applies to all of its mirrors.
        if (address > 0x2007) return readDevice(0x2000 | (address & 7));
        switch (address) {
            case 0x2002: return ppu->STATread();
            case 0x2004: return ppu->OAMDATAread();
            case 0x2007: return ppu->read();
            default: return 0;  // write-only registers, no open bus
        }
    }
    if (address < 0x4020) {
        switch (address) {
            case 0x4015:
                if (!apu) return 0;
                syncApu();
                return apu->read(address);
            case 0x4016: return readPort(controller1);
            case 0x4017: return readPort(controller2);
            default: return 0;
        }
    }
    return cart->read(address);
}

uint8_t Bus::readWatched(uint16_t address) {
    // Reads first, so the watcher is told the value the CPU gets, cheats included.
    const uint8_t value = readDevice(address);
    watcher->busRead(address, value);
    return value;
}

void Bus::noteWrite(uint16_t address, uint8_t value) { watcher->busWrite(address, value); }

bool Bus::peek(uint16_t address, uint8_t& value) const {
    if (address >= 0x2000 && address < 0x4020) return false;
    if (cheatsEnabled) {
        auto it = cheats.find(address);
        if (it != cheats.end()) {
            value = it->second;
            return true;
        }
    }
    if (address < 0x2000) {
        value = ram[address & 0x7FF];
        return true;
    }
    if (!cart) return false;
    value = cart->read(address);
    return true;
}

// Everything above RAM, which write() stores itself.
void Bus::writeDevice(uint16_t address, uint8_t value) {
    if (address < 0x4000) {
        writePpuRegister(address, value);
        return;
    }
    if (address < 0x4020) {
        // $4014 and $4016 are picked out before the APU's branch, whose range would include them;
        // writes to $4018-$401F are dropped.
        if (address == 0x4014) {
            oamDma(value);
        } else if (address == 0x4016) {
            // The strobe line is wired to both ports.
            if (controller1 && controller1->handler) controller1->handler->write(value);
            if (controller2 && controller2->handler) controller2->handler->write(value);
        } else if (address <= 0x4017 && apu) {
            syncApu();
            apu->write(address, value);
            // The write may have moved the APU's next bus activity, so the figure syncApu() just
            // stored is replaced.
            apuQuiet = apu->cyclesBeforeBusActivity();
        }
        return;
    }
    cart->write(address, value);
}

void Bus::oamDma(uint8_t page) {
    // Whole bus reads, so cheats and register side effects apply; the
    // transfer itself takes no emulated time.
    uint8_t buffer[256];
    // Page $02 copies $0200-$02FF.
    uint16_t base = static_cast<uint16_t>(page << 8);
    for (int i = 0; i < 256; ++i) buffer[i] = read(static_cast<uint16_t>(base + i));
    ppu->OAMDMAwrite(buffer);
}

void Bus::clearMem() { std::memset(ram, 0, sizeof ram); }

uint32_t Bus::cyclesBeforeEvent() const {
    if (!ppu) return 0;
    uint32_t quiet = ppu->cyclesBeforeEvent();
    // clock() syncs as soon as the lag exceeds apuQuiet, so this cannot wrap below 0: with 100
    // quiet cycles and a lag of 30, 70 remain.
    if (apu) quiet = std::min(quiet, apuQuiet - apuLag);
    return quiet;
}

void Bus::refreshAfterLoad() {
    // Cycles owed before the load belong to the replaced state and must not be run on the loaded
    // one.
    apuLag = 0;
    apuQuiet = apu ? apu->cyclesBeforeBusActivity() : 0;
}

void Bus::syncApu() {
    if (!apu) return;
    uint32_t lag = apuLag;
    // Cleared before the step, so a sync reached from within it would not run the same cycles
    // twice.
    apuLag = 0;
    apu->step(static_cast<int32_t>(lag));
    apuQuiet = apu->cyclesBeforeBusActivity();
}
