#pragma once
#include <cstdint>
#include <unordered_map>

#include "cartridge/Cart.h"
#include "ppu/PPU.h"

class APU;
class Controller;

// The CPU's 16-bit address space. Devices are owned elsewhere; the bus only
// routes to them.
class Bus {
public:
    uint8_t ram[2048] = {};
    APU* apu = nullptr;
    PPU* ppu = nullptr;
    Cart* cart = nullptr;
    Controller* controller1 = nullptr;
    Controller* controller2 = nullptr;
    bool* cpuIrqLine = nullptr;
    // Reads of a cheat's address return its value. cheatsEnabled is true
    // exactly when there are cheats, so read() may skip the lookup: change
    // the table through setCheat, removeCheat and clearCheats only.
    bool cheatsEnabled = false;
    std::unordered_map<uint16_t, uint8_t> cheats;
    // Counts the accesses after which a read may return something else, or
    // that have effects of their own: every write, every read that is not
    // plain RAM or cartridge ROM, a new cartridge, and each finished frame
    // (after which the front end may poke memory or change cheats). A CPU loop
    // that leaves it unchanged has only read memory that stayed as it was.
    uint32_t changes = 0;

    // Nearly every read is an instruction byte or an operand in RAM or
    // cartridge ROM: without cheats those take the short way here, and
    // readDevice decodes the rest.
    uint8_t read(uint16_t address) {
        if (!cheatsEnabled) {
            if (address < 0x2000) return ram[address & 0x7FF];
            if (address & 0x8000) return cart->read(address);
        }
        ++changes;
        return readDevice(address);
    }
    void write(uint16_t address, uint8_t value) {
        ++changes;
        if (address < 0x2000) {
            ram[address & 0x7FF] = value;
            return;
        }
        writeDevice(address, value);
    }
    void clearMem();

    // A changed cheat changes what reads return, so it counts as a change.
    void setCheat(uint16_t address, uint8_t value) {
        cheats[address] = value;
        cheatsEnabled = true;
        ++changes;
    }
    // True when there was a cheat at the address.
    bool removeCheat(uint16_t address) {
        const bool removed = cheats.erase(address) != 0;
        cheatsEnabled = !cheats.empty();
        ++changes;
        return removed;
    }
    void clearCheats() {
        cheats.clear();
        cheatsEnabled = false;
        ++changes;
    }

    // Lets the APU and PPU catch up with `cycles` CPU cycles; true when the
    // PPU finished a frame meanwhile. The APU's share may wait (see apuLag).
    bool clock(int cycles) {
        if (apu) {
            apuLag += static_cast<uint32_t>(cycles);
            if (apuLag > apuQuiet) syncApu();
        }
        if (!ppu->step(cycles * 3)) return false;
        syncApu();  // the frame's sound is complete with the frame
        ++changes;
        return true;
    }
    // CPU cycles that can pass before another device could next do anything
    // the CPU or the frame loop would notice: an interrupt, a change of the
    // IRQ line, a memory read by the APU, a status flag, the end of a frame.
    uint32_t cyclesBeforeEvent() const;

    void setIrqLine(bool level) { if (cpuIrqLine) *cpuIrqLine = level; }

    // Brings the devices that run behind the CPU (the APU, see apuLag) up to
    // date. Call it before saving a snapshot, so that none is behind.
    void syncDevices() { syncApu(); }

    // Snapshot: RAM and the change counter (the CPU's wait-loop record
    // compares against it). apuLag and apuQuiet are not kept: after
    // syncDevices() the lag is 0, and how long the APU may lag is worked out
    // from the APU's own state by refreshAfterLoad(). Cheats are the user's
    // settings, not the machine's state.
    template <class Archive>
    void serialize(Archive& ar) {
        ar(ram);
        ar(changes);
    }
    // After every device has loaded: the APU is up to date, and the cycles it
    // may lag behind are taken from its loaded state.
    void refreshAfterLoad();

    void connectAPU(APU* a) {
        syncApu();
        apu = a;
        apuQuiet = 0;
    }
    void connectPPU(PPU* p) { ppu = p; }
    void connectCart(Cart* c) {
        cart = c;
        ++changes;
    }
    void connectController1(Controller* c) { controller1 = c; }
    void connectController2(Controller* c) { controller2 = c; }
    void connectIrqLine(bool* line) { cpuIrqLine = line; }
    void disconnectAPU() {
        syncApu();
        apu = nullptr;
    }
    void disconnectCart() {
        cart = nullptr;
        ++changes;
    }

private:
    uint8_t readDevice(uint16_t address);
    void writeDevice(uint16_t address, uint8_t value);
    void oamDma(uint8_t page);
    void syncApu();

    // The APU is handed its cycles in batches: between its own bus activity
    // (raising the IRQ line, DMC fetches) nothing can observe it except
    // through its registers and the finished frame's sound, and before each of
    // those it is brought up to date. apuLag counts the cycles it is behind;
    // apuQuiet is how far it may fall behind before its next bus activity.
    uint32_t apuLag = 0;
    uint32_t apuQuiet = 0;
};
