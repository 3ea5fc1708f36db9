#pragma once
#include <cstdint>
#include <unordered_map>

class APU;
class PPU;
class Cart;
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
    bool cheatsEnabled = false;
    std::unordered_map<uint16_t, uint8_t> cheats;

    uint8_t read(uint16_t address);
    void write(uint16_t address, uint8_t value);
    void clearMem();
    // Lets the APU and PPU catch up with `cycles` CPU cycles; true when the
    // PPU finished a frame meanwhile.
    bool clock(int cycles);

    void setIrqLine(bool level) { if (cpuIrqLine) *cpuIrqLine = level; }

    void connectAPU(APU* a) { apu = a; }
    void connectPPU(PPU* p) { ppu = p; }
    void connectCart(Cart* c) { cart = c; }
    void connectController1(Controller* c) { controller1 = c; }
    void connectController2(Controller* c) { controller2 = c; }
    void connectIrqLine(bool* line) { cpuIrqLine = line; }
    void disconnectAPU() { apu = nullptr; }
    void disconnectPPU() { ppu = nullptr; }
    void disconnectCart() { cart = nullptr; }
    void disconnectController1() { controller1 = nullptr; }
    void disconnectController2() { controller2 = nullptr; }

private:
    void oamDma(uint8_t page);
};
