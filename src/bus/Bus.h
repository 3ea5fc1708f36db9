#pragma once
#include <cstdint>
#include <unordered_map>

#include "bus/AccessWatcher.h"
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
    // Counts the accesses after which a read may return something else, or
    // that have effects of their own: every write, every read that is not
    // plain RAM, cartridge ROM or a PPUSTATUS read that changes nothing (see
    // quietRead), a new cartridge, and each finished frame (after which the
    // front end may poke memory or change cheats). A CPU loop that leaves it
    // unchanged has only read memory that stays as it is until the devices'
    // next event (cyclesBeforeEvent).
    uint32_t changes = 0;

    // The cartridge's PRG windows (Cart::prgWindows), four nulls without one.
    const uint8_t* const* prgWindows = noPrgWindows;

    // Nearly every read is an instruction byte or an operand in RAM or
    // cartridge ROM: without cheats those take the short way here, and
    // readDevice decodes the rest.
    uint8_t read(uint16_t address) {
        if (!cheatsEnabled) {
            if (address < 0x2000) return ram[address & 0x7FF];
            if (address & 0x8000) {
                if (const uint8_t* window = prgWindows[(address >> 13) & 3]) return window[address & 0x1FFF];
                return cart->read(address);
            }
        }
        if (!quietRead(address)) ++changes;
        if (watchingReads) return readWatched(address);
        return readDevice(address);
    }
    // A PPUSTATUS read (at $2002 or a mirror) with the vertical blank flag
    // already clear and the write toggle already reset changes nothing, and
    // what it returns changes only at a PPU event: a game polling it for the
    // sprite 0 hit waits as idly as one polling RAM for its NMI.
    bool quietRead(uint16_t address) const { return (address & 0xE007) == 0x2002 && ppu->statusReadChangesNothing(); }
    void write(uint16_t address, uint8_t value) {
        ++changes;
        if (watcher) noteWrite(address, value);
        if (address < 0x2000) {
            ram[address & 0x7FF] = value;
            return;
        }
        writeDevice(address, value);
    }
    // One of the eight PPU registers, repeated every 8 bytes up to $3FFF.
    void writePpuRegister(uint16_t address, uint8_t value) {
        switch (address & 7) {
            case 0: ppu->CTRLwrite(value); break;
            case 1: ppu->MASKwrite(value); break;
            case 2: break;
            case 3: ppu->OAMADDRwrite(value); break;
            case 4: ppu->OAMDATAwrite(value); break;
            case 5: ppu->SCRLwrite(value); break;
            case 6: ppu->ADDRwrite(value); break;
            case 7: ppu->write(value); break;
        }
    }
    void clearMem();
    // True when no read or write needs more than RAM or the device behind the
    // address: no cheats, nothing watched.
    bool accessesPlain() const { return !cheatsEnabled && !watcher; }

    // A changed cheat changes what reads return, so it counts as a change.
    void setCheat(uint16_t address, uint8_t value) {
        cheats[address] = value;
        cheatsEnabled = true;
        ++changes;
    }
    // True when there was a cheat at the address.
    bool removeCheat(uint16_t address) {
        const bool removed = cheats.erase(address) != 0;
        cheatsEnabled = !cheats.empty() || watchingReads;
        ++changes;
        return removed;
    }
    void clearCheats() {
        cheats.clear();
        cheatsEnabled = watchingReads;
        ++changes;
    }

    // Hands every write (and, with `reads`, every read) to the debugger;
    // null stops that. Watching changes nothing a read returns, so it does
    // not count as a change.
    void setWatcher(AccessWatcher* w, bool reads) {
        watcher = w;
        watchingReads = w && reads;
        cheatsEnabled = !cheats.empty() || watchingReads;
    }

    // The cheats, address to value.
    const std::unordered_map<uint16_t, uint8_t>& cheatTable() const { return cheats; }
    // Whether every read goes the long way (cheats or watched reads).
    bool readsTakeLongWay() const { return cheatsEnabled; }
    AccessWatcher* accessWatcher() const { return watcher; }
    bool watchesReads() const { return watchingReads; }

    // What a CPU read of the address would return (cheats included),
    // without its side effects: false for the PPU, APU and pad registers
    // ($2000-$401F), whose reads change them, and with no cartridge.
    bool peek(uint16_t address, uint8_t& value) const;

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
    void connectPPU(PPU* p) {
        ppu = p;
        p->reportChangesTo(&changes);
    }
    void connectCart(Cart* c) {
        cart = c;
        const uint8_t* const* windows = c ? c->prgWindows() : nullptr;
        prgWindows = windows ? windows : noPrgWindows;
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
        prgWindows = noPrgWindows;
        ++changes;
    }

private:
    static constexpr const uint8_t* noPrgWindows[4] = {};

    // Reads of a cheat's address return its value. cheatsEnabled sends every
    // read the long way (readDevice): it is true exactly when there are
    // cheats or the debugger watches reads, so read() may otherwise skip the
    // lookup. Only setCheat, removeCheat, clearCheats and setWatcher change
    // these four, and each keeps that so.
    bool cheatsEnabled = false;
    std::unordered_map<uint16_t, uint8_t> cheats;
    // The debugger's breakpoints on memory: while set, it is told of every
    // write, and with watchingReads of every read as well. Unset (nothing
    // watched), a write pays one test and a read none.
    AccessWatcher* watcher = nullptr;
    bool watchingReads = false;

    uint8_t readDevice(uint16_t address);
    uint8_t readWatched(uint16_t address);
    void noteWrite(uint16_t address, uint8_t value);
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
