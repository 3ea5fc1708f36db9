// CPU::serialize: a CPU loaded from a snapshot carries on exactly as the one
// that was saved, down to the wait-loop record that decides what is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "RomImage.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "cpu/CPU.h"
#include "snapshot/State.h"
#include "ppu/PPU.h"

namespace {

constexpr uint16_t codeAt = 0x0200;
constexpr uint16_t nmiHandler = 0x0700;

// NROM whose NMI vector points at nmiHandler in RAM.
RomImage::Layout romLayout() {
    RomImage::Layout layout;
    layout.prg[0x7FFA] = nmiHandler & 0xFF;
    layout.prg[0x7FFB] = nmiHandler >> 8;
    return layout;
}

// A program that waits for each NMI in a loop that only reads RAM (so the
// wait-loop skipping takes it), then counts the frame:
//   CLI; wait: LDA $10; BEQ wait; LDA #0; STA $10; INC $11; JMP wait
// and an NMI handler that sets the flag and counts too: INC $10; INC $12; RTI.
const std::vector<uint8_t> program = {0x58, 0xA5, 0x10, 0xF0, 0xFC, 0xA9, 0x00, 0x85,
                                      0x10, 0xE6, 0x11, 0x4C, 0x01, 0x02};
const std::vector<uint8_t> handler = {0xE6, 0x10, 0xE6, 0x12, 0x40};

// CPU, bus and PPU with NMIs on; no APU, so that all state is in these three.
struct Machine {
    RomImage rom{romLayout()};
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
    }
    void start() {
        std::copy(program.begin(), program.end(), bus.ram + codeAt);
        std::copy(handler.begin(), handler.end(), bus.ram + nmiHandler);
        ppu.CTRLwrite(PPU::CTRL_NMI);
        cpu.P |= CPU::FLAG_I;
        cpu.PC = codeAt;
    }
    // One CPU step and the devices' catch-up; the cycles the step took.
    int step() {
        const int cycles = cpu.clock();
        bus.clock(cycles);
        return cycles;
    }

    std::vector<uint8_t> save() {
        bus.syncDevices();
        StateWriter w;
        cpu.serialize(w);
        bus.serialize(w);
        ppu.serialize(w);
        return w.bytes;
    }
    bool load(const std::vector<uint8_t>& bytes) {
        StateReader r(bytes.data(), bytes.size());
        cpu.serialize(r);
        bus.serialize(r);
        ppu.serialize(r);
        ppu.refreshAfterLoad();
        bus.refreshAfterLoad();
        return r.ok && r.remaining() == 0;
    }
};

std::string registers(const CPU& c) {
    char text[96];
    std::snprintf(text, sizeof text, "A=%02X X=%02X Y=%02X P=%02X SP=%02X PC=%04X cycles=%d irqDelay=%d jammed=%d", c.A,
                  c.X, c.Y, c.P, c.SP, c.PC, c.cycles, c.irqDelay, c.jammed);
    return text;
}

std::vector<uint8_t> cpuBytes(CPU& cpu) {
    StateWriter w;
    cpu.serialize(w);
    return w.bytes;
}

// The offset of the first byte in which two snapshots differ.
size_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

// Saved at the start, right after CLI (the IRQ delay pending), inside the
// first wait, and many frames on; each copy must step for step take the same
// cycles (skipped passes included) and reach the same registers and RAM.
TEST(CpuSnapshot, LoadedCpuCarriesOnExactlyAsTheSavedOne) {
    for (int stepsBeforeSave : {0, 1, 2, 40, 25000}) {
        SCOPED_TRACE("saved after " + std::to_string(stepsBeforeSave) + " steps");
        Machine saved;
        saved.start();
        for (int i = 0; i < stepsBeforeSave; ++i) saved.step();
        if (stepsBeforeSave == 1) {
            ASSERT_TRUE(saved.cpu.irqDelay);
        }

        Machine loaded;
        ASSERT_TRUE(loaded.load(saved.save()));
        ASSERT_EQ(registers(loaded.cpu), registers(saved.cpu));

        int skips = 0;
        for (int i = 0; i < 20000; ++i) {
            const int cycles = saved.step();
            ASSERT_EQ(loaded.step(), cycles) << "step " << i;
            ASSERT_EQ(registers(loaded.cpu), registers(saved.cpu)) << "step " << i;
            ASSERT_TRUE(std::equal(saved.bus.ram, saved.bus.ram + 0x800, loaded.bus.ram)) << "step " << i;
            if (cycles > 7) ++skips;  // no instruction of the program takes more
        }
        EXPECT_GT(skips, 0) << "the wait loop was never skipped, so its record went untested";
        EXPECT_GT(saved.bus.ram[0x12], 5) << "NMIs were taken";
    }
}

TEST(CpuSnapshot, EveryFieldIsKept) {
    Machine m;
    m.start();
    for (int i = 0; i < 3000; ++i) m.step();
    m.cpu.A = 0x9A;
    m.cpu.X = 0x3B;
    m.cpu.Y = 0xC4;
    m.cpu.SP = 0x81;
    m.cpu.irqLine = true;
    m.cpu.jammed = true;
    m.cpu.cycles = -123456;
    const std::vector<uint8_t> bytes = cpuBytes(m.cpu);

    CPU fresh;
    StateReader r(bytes.data(), bytes.size());
    fresh.serialize(r);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(registers(fresh), registers(m.cpu));
    EXPECT_TRUE(fresh.irqLine);
    EXPECT_EQ(cpuBytes(fresh), bytes);  // the wait-loop record too
}

TEST(CpuSnapshot, SettingsAreNotPartOfTheState) {
    CPU a, b;
    b.idleSkip = false;
    b.loggingEnabled = true;
    EXPECT_EQ(cpuBytes(a), cpuBytes(b));
}

TEST(CpuSnapshot, TruncatedOrInvalidSnapshotIsRefused) {
    Machine m;
    m.start();
    for (int i = 0; i < 3000; ++i) m.step();
    const std::vector<uint8_t> bytes = cpuBytes(m.cpu);
    for (size_t size = 0; size < bytes.size(); ++size) {
        CPU fresh;
        StateReader r(bytes.data(), size);
        fresh.serialize(r);
        EXPECT_FALSE(r.ok) << "cut to " << size << " bytes";
    }

    // A flag stored as anything but 0 or 1.
    CPU jammed = m.cpu;
    jammed.jammed = !m.cpu.jammed;
    const size_t at = firstDifference(bytes, cpuBytes(jammed));
    ASSERT_LT(at, bytes.size());
    std::vector<uint8_t> bad = bytes;
    bad[at] = 2;
    CPU fresh;
    StateReader r(bad.data(), bad.size());
    fresh.serialize(r);
    EXPECT_FALSE(r.ok);
}
