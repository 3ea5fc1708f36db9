// Bus::serialize with syncDevices and refreshAfterLoad: RAM and the change
// counter travel in the snapshot; the APU's lag is settled before a save and
// dropped after a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "RomImage.h"
#include "apu/APU.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "cpu/CPU.h"
#include "snapshot/State.h"
#include "ppu/PPU.h"

namespace {

constexpr uint16_t codeAt = 0x0200;

// Adds the tables at $0300 and $0400 into $0500, then waits on $10 forever:
//   LDX #0; add: LDA $0300,X; CLC; ADC $0400,X; STA $0500,X; INX; BNE add
//   wait: LDA $10; BEQ wait
const std::vector<uint8_t> program = {0xA2, 0x00, 0xBD, 0x00, 0x03, 0x18, 0x7D, 0x00, 0x04, 0x9D,
                                      0x00, 0x05, 0xE8, 0xD0, 0xF3, 0xA5, 0x10, 0xF0, 0xFC};

struct Machine {
    RomImage rom{RomImage::Layout{}};
    Cart cart{rom.path()};
    Bus bus;
    PPU ppu;
    CPU cpu;

    Machine() {
        bus.connectCart(&cart);
        bus.connectPPU(&ppu);
        bus.connectIrqLine(&cpu.irqLine);
        ppu.connectCart(&cart);
        ppu.connectCPU(&cpu);
        cpu.connectBus(&bus);
        cpu.powerOn();
        cpu.PC = codeAt;
    }
    int step() {
        const int cycles = cpu.clock();
        bus.clock(cycles);
        return cycles;
    }
    std::vector<uint8_t> save() {
        bus.syncDevices();
        StateWriter w;
        bus.serialize(w);
        return w.bytes;
    }
};

// A bus with an APU, which it lets fall behind.
struct WithApu {
    Bus bus;
    PPU ppu;
    APU apu;

    WithApu() {
        bus.connectPPU(&ppu);
        bus.connectAPU(&apu);
        apu.connectBus(&bus);
        bus.clock(1);  // the first step brings the APU up and learns how far it may lag
    }
};

}  // namespace

TEST(BusSnapshot, LoadedBusCarriesOnAsTheSavedOne) {
    Machine saved;
    // Everything goes in through the bus, so the change counter moves.
    for (size_t i = 0; i < program.size(); ++i) saved.bus.write(static_cast<uint16_t>(codeAt + i), program[i]);
    for (int i = 0; i < 256; ++i) {
        saved.bus.write(static_cast<uint16_t>(0x0300 + i), static_cast<uint8_t>(i * 7));
        saved.bus.write(static_cast<uint16_t>(0x0C00 + i), static_cast<uint8_t>(i * 3 + 1));  // a mirror of $0400
    }
    saved.bus.read(0x2002);
    ASSERT_GT(saved.bus.changes, 500u);

    Machine loaded;
    const std::vector<uint8_t> bytes = saved.save();
    StateReader r(bytes.data(), bytes.size());
    loaded.bus.serialize(r);
    loaded.bus.refreshAfterLoad();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(loaded.save(), bytes);

    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(loaded.step(), saved.step()) << "step " << i;
        ASSERT_EQ(loaded.cpu.A, saved.cpu.A) << "step " << i;
        ASSERT_EQ(loaded.cpu.PC, saved.cpu.PC) << "step " << i;
        ASSERT_EQ(loaded.bus.changes, saved.bus.changes) << "step " << i;
        ASSERT_TRUE(std::equal(saved.bus.ram, saved.bus.ram + 0x800, loaded.bus.ram)) << "step " << i;
    }
    EXPECT_EQ(loaded.bus.ram[0x5FF], static_cast<uint8_t>(255 * 7 + 255 * 3 + 1));
}

TEST(BusSnapshot, CheatsAreNotPartOfTheState) {
    Machine a, b;
    b.bus.setCheat(0x0300, 0x12);
    b.bus.changes = a.bus.changes;
    EXPECT_EQ(a.save(), b.save());
}

TEST(BusSnapshot, TruncatedSnapshotIsRefused) {
    // RAM and the counter take any value, so only a short snapshot is wrong.
    Machine m;
    const std::vector<uint8_t> bytes = m.save();
    for (size_t size : {size_t{0}, size_t{0x7FF}, size_t{0x800}, bytes.size() - 1}) {
        Bus fresh;
        StateReader r(bytes.data(), size);
        fresh.serialize(r);
        EXPECT_FALSE(r.ok) << "cut to " << size << " bytes";
    }
}

TEST(BusSnapshot, SyncDevicesBringsTheApuUpToDate) {
    WithApu m;
    const uint64_t start = m.apu.cycleCount;
    for (int i = 0; i < 10; ++i) m.bus.clock(2);
    ASSERT_LT(m.apu.cycleCount, start + 20) << "nothing lagged, so nothing is tested";
    m.bus.syncDevices();
    EXPECT_EQ(m.apu.cycleCount, start + 20);
    m.bus.syncDevices();
    EXPECT_EQ(m.apu.cycleCount, start + 20);
}

// After a load the APU holds the saved (synchronised) state: the lag the
// bus had counted before belongs to the state that was replaced.
TEST(BusSnapshot, RefreshAfterLoadDropsTheLagAndAsksTheApuHowLongItMayWait) {
    WithApu m;
    for (int i = 0; i < 10; ++i) m.bus.clock(2);
    const uint64_t loadedAt = m.apu.cycleCount;
    ASSERT_GT(m.bus.cyclesBeforeEvent(), 0u);

    m.bus.refreshAfterLoad();
    EXPECT_EQ(m.apu.cycleCount, loadedAt);
    EXPECT_EQ(m.bus.cyclesBeforeEvent(), std::min(m.ppu.cyclesBeforeEvent(), m.apu.cyclesBeforeBusActivity()));
    m.bus.clock(5);
    m.bus.syncDevices();
    EXPECT_EQ(m.apu.cycleCount, loadedAt + 5);
}
