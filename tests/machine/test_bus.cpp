#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "RomImage.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "controller/Controller.h"
#include "ppu/PPU.h"

namespace {

// A board that records the CPU's writes and answers reads with a byte made
// from the address, so that any access reaching the cartridge shows.
class RecordingBoard : public Mapper {
public:
    explicit RecordingBoard(Cart* cart) : Mapper(cart, 0) {}
    uint8_t read(uint16_t address) override {
        ++reads;
        return static_cast<uint8_t>((address >> 8) ^ address ^ 0x5A);
    }
    void write(uint16_t address, uint8_t value) override { writes.emplace_back(address, value); }
    uint8_t readChr(uint16_t) override { return 0; }
    void writeChr(uint16_t, uint8_t) override {}
    int mirrorNametable(int table) const override { return table; }
    void reset() override {}

    int reads = 0;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

// A bus with a PPU, a recording cartridge and two pads. There is no APU:
// the registers it decodes belong to its own tests.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto recorder = std::make_unique<RecordingBoard>(&cart);
        board = recorder.get();
        cart.mapper = std::move(recorder);
        bus.connectPPU(&ppu);
        bus.connectCart(&cart);
        port1.plug(Standard);
        port2.plug(Standard);
        bus.connectController1(&port1);
        bus.connectController2(&port2);
    }

    Bus bus;
    PPU ppu;
    Cart cart{""};
    RecordingBoard* board = nullptr;
    Controller port1, port2;
};

}  // namespace

TEST_F(BusTest, RamRepeatsEvery2K) {
    bus.write(0x0801, 0x12);
    EXPECT_EQ(bus.read(0x1801), 0x12);
    uint8_t value = 1;
    for (uint16_t base : {0x0000, 0x0800, 0x1000, 0x1800}) {
        bus.write(static_cast<uint16_t>(base + 0x7FF), ++value);
        for (uint16_t mirror : {0x0000, 0x0800, 0x1000, 0x1800})
            EXPECT_EQ(bus.read(static_cast<uint16_t>(mirror + 0x7FF)), value) << std::hex << base << " " << mirror;
    }
    EXPECT_EQ(bus.ram[0x7FF], value);
    EXPECT_EQ(bus.read(0x0000), 0);
}

TEST_F(BusTest, PpuRegistersRepeatEvery8Bytes) {
    ppu.status = 0xC0;
    ppu.firstWrite = false;
    EXPECT_EQ(bus.read(0x3FFA), 0xC0);
    EXPECT_EQ(ppu.status & 0x80, 0);
    EXPECT_TRUE(ppu.firstWrite);

    bus.write(0x3FFB, 0x44);  // OAMADDR
    EXPECT_EQ(ppu.oamAddr, 0x44);
    bus.write(0x2F0C, 0x99);  // OAMDATA
    EXPECT_EQ(ppu.oam[0x44], 0x99);
    bus.write(0x200B, 0x44);
    EXPECT_EQ(bus.read(0x3FFC), 0x99);

    ppu.status = 0x80;
    bus.write(0x3FFA, 0x00);  // writes to the status register are ignored
    EXPECT_EQ(ppu.status, 0x80);
}

TEST_F(BusTest, WriteOnlyAndUndecodedAddressesReadZero) {
    ppu.ctrl = ppu.mask = ppu.oamAddr = 0xFF;
    ppu.status = 0xFF;
    for (uint16_t address : {0x2000, 0x2001, 0x2003, 0x2005, 0x2006, 0x3FF8, 0x3FFD, 0x4000, 0x4013, 0x4014,
                             0x4018, 0x401F})
        EXPECT_EQ(bus.read(address), 0) << std::hex << address;
    EXPECT_EQ(ppu.status, 0xFF);
    EXPECT_EQ(board->reads, 0);
}

TEST_F(BusTest, CartridgeSpaceGoesToTheMapper) {
    for (uint16_t address : {0x4020, 0x6000, 0x8000, 0xFFFF})
        EXPECT_EQ(bus.read(address), static_cast<uint8_t>((address >> 8) ^ address ^ 0x5A)) << std::hex << address;
    bus.write(0x4020, 1);
    bus.write(0xFFFF, 2);
    EXPECT_EQ(board->writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x4020, 1}, {0xFFFF, 2}}));
}

TEST_F(BusTest, WritesTo4018Through401FChangeNothing) {
    for (uint16_t address = 0x4018; address <= 0x401F; ++address) bus.write(address, 0xFF);
    EXPECT_TRUE(board->writes.empty());
    for (uint8_t byte : bus.ram) ASSERT_EQ(byte, 0);
    EXPECT_EQ(bus.read(0x4018), 0);
}

TEST_F(BusTest, StrobeReachesBothPorts) {
    port1.handler->setState(0x01);  // A
    port2.handler->setState(0x02);  // B
    bus.write(0x4016, 1);
    bus.write(0x4016, 0);
    EXPECT_EQ(bus.read(0x4016), 1);
    EXPECT_EQ(bus.read(0x4017), 0);
    EXPECT_EQ(bus.read(0x4016), 0);
    EXPECT_EQ(bus.read(0x4017), 1);
}

TEST_F(BusTest, EmptySecondPortReadsZero) {
    Controller empty;
    bus.connectController2(&empty);
    port1.handler->setState(0x01);  // A only
    bus.write(0x4016, 1);
    bus.write(0x4016, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bus.read(0x4017), 0);
    // Port 1's shift register did not move: A comes first.
    EXPECT_EQ(bus.read(0x4016), 1);
    EXPECT_EQ(bus.read(0x4016), 0);
}

TEST_F(BusTest, CheatsOverrideReadsOnly) {
    bus.setCheat(0x0300, 0x42);
    EXPECT_EQ(bus.read(0x0300), 0x42);
    bus.write(0x0300, 0x11);
    EXPECT_EQ(bus.ram[0x300], 0x11);
    EXPECT_EQ(bus.read(0x0300), 0x42);
    EXPECT_EQ(bus.read(0x0B00), 0x11);  // keyed by exact address, not by RAM cell

    bus.setCheat(0x8000, 0x24);
    EXPECT_EQ(bus.read(0x8000), 0x24);
    EXPECT_EQ(board->reads, 0);

    bus.clearCheats();
    EXPECT_EQ(bus.read(0x0300), 0x11);
}

// read() skips the cheat table while cheatsEnabled is false, so the flag
// must follow the table through every change; and each change must count
// in `changes`, or a waiting loop could be skipped past a new cheat.
TEST_F(BusTest, CheatMethodsKeepTheFlagAndTheChangeCounterRight) {
    bus.ram[0x300] = 0x11;
    bus.ram[0x301] = 0x22;
    struct Step {
        const char* what;
        std::function<bool()> act;  // returns what the method returned, or true
        bool returned;
        bool enabled;
        uint8_t at300, at301;
    };
    const Step steps[] = {
        {"set one", [&] { bus.setCheat(0x0300, 0x42); return true; }, true, true, 0x42, 0x22},
        {"set another", [&] { bus.setCheat(0x0301, 0x43); return true; }, true, true, 0x42, 0x43},
        {"set again replaces", [&] { bus.setCheat(0x0300, 0x44); return true; }, true, true, 0x44, 0x43},
        {"remove one of two", [&] { return bus.removeCheat(0x0300); }, true, true, 0x11, 0x43},
        {"remove it again", [&] { return bus.removeCheat(0x0300); }, false, true, 0x11, 0x43},
        {"remove the last", [&] { return bus.removeCheat(0x0301); }, true, false, 0x11, 0x22},
        {"remove from none", [&] { return bus.removeCheat(0x0301); }, false, false, 0x11, 0x22},
        {"set after emptying", [&] { bus.setCheat(0x0301, 0x45); return true; }, true, true, 0x11, 0x45},
        {"clear", [&] { bus.clearCheats(); return true; }, true, false, 0x11, 0x22},
        {"clear when empty", [&] { bus.clearCheats(); return true; }, true, false, 0x11, 0x22},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint32_t before = bus.changes;
        EXPECT_EQ(step.act(), step.returned);
        EXPECT_EQ(bus.changes, before + 1);
        EXPECT_EQ(bus.readsTakeLongWay(), step.enabled);
        EXPECT_EQ(bus.readsTakeLongWay(), !bus.cheatTable().empty());
        EXPECT_EQ(bus.read(0x0300), step.at300);
        EXPECT_EQ(bus.read(0x0301), step.at301);
    }
    // Without cheats RAM reads take the short way, which does not count.
    const uint32_t before = bus.changes;
    bus.read(0x0300);
    EXPECT_EQ(bus.changes, before);
}

TEST_F(BusTest, CheatOnStatusSuppressesItsSideEffects) {
    ppu.status = 0x80;
    ppu.firstWrite = false;
    bus.setCheat(0x2002, 0x5A);
    EXPECT_EQ(bus.read(0x2002), 0x5A);
    EXPECT_EQ(bus.read(0x200A), 0x5A);  // folds onto the cheated register
    EXPECT_EQ(bus.read(0x3FFA), 0x5A);
    EXPECT_EQ(ppu.status, 0x80);
    EXPECT_FALSE(ppu.firstWrite);
}

TEST_F(BusTest, OamDmaStartsAtOamAddr) {
    for (int i = 0; i < 256; ++i) bus.ram[0x200 + i] = static_cast<uint8_t>(i * 3 + 1);
    bus.setCheat(0x0205, 0x77);
    ppu.oamAddr = 0x10;
    bus.write(0x4014, 0x02);
    EXPECT_EQ(ppu.oam[0x10], bus.ram[0x200]);
    EXPECT_EQ(ppu.oam[0xFF], bus.ram[0x2EF]);
    EXPECT_EQ(ppu.oam[0x00], bus.ram[0x2F0]);
    EXPECT_EQ(ppu.oam[0x0F], bus.ram[0x2FF]);
    EXPECT_EQ(ppu.oam[0x15], 0x77);  // the cheat value, not the RAM byte
    EXPECT_EQ(ppu.oamAddr, 0x10);
    for (int i = 0; i < 256; ++i) {
        if (i == 5) continue;
        ASSERT_EQ(ppu.oam[(0x10 + i) & 0xFF], bus.ram[0x200 + i]) << i;
    }
}

TEST_F(BusTest, OamDmaFromRegisterPageHasSideEffects) {
    ppu.connectCart(&cart);
    ppu.status = 0x80;
    bus.write(0x4014, 0x20);
    // $2002 is read at offsets 2, 10, 18...: only the first sees vertical blank.
    EXPECT_EQ(ppu.oam[2], 0x80);
    EXPECT_EQ(ppu.oam[10], 0x00);
    EXPECT_EQ(ppu.status & 0x80, 0);
}

// Bus::read fetches ROM through the board's PRG windows in place: after any
// bank switch it must read what the cartridge itself reads.
TEST(BusCartridgeReads, FollowTheBoardsBankSwitching) {
    for (const int mapper : {1, 4, 7}) {
        SCOPED_TRACE(testing::Message() << "mapper " << mapper);
        std::mt19937 rng(static_cast<uint32_t>(mapper));
        RomImage::Layout layout;
        layout.mapper = mapper;
        layout.prg.resize(16 * 16384);
        for (uint8_t& b : layout.prg) b = static_cast<uint8_t>(rng());
        RomImage image(layout);
        Cart cart(image.path());
        ASSERT_EQ(cart.status, Ok);
        Bus bus;
        bus.connectCart(&cart);
        int switches = 0;
        for (int round = 0; round < 200; ++round) {
            const uint16_t address = static_cast<uint16_t>(0x8000 + rng() % 0x8000);
            uint8_t value = static_cast<uint8_t>(rng());
            if (rng() % 4) value &= 0x7F;  // MMC1 would mostly reset its shift register otherwise
            const uint8_t* before[4] = {bus.prgWindows[0], bus.prgWindows[1], bus.prgWindows[2], bus.prgWindows[3]};
            bus.write(address, value);
            switches += before[0] != bus.prgWindows[0] || before[1] != bus.prgWindows[1] ||
                        before[2] != bus.prgWindows[2] || before[3] != bus.prgWindows[3];
            for (uint32_t a = 0x8000; a <= 0xFFFF; a += 1 + rng() % 61)
                ASSERT_EQ(bus.read(static_cast<uint16_t>(a)), cart.read(static_cast<uint16_t>(a)))
                    << "$" << std::hex << a << " after writing " << +value << " to $" << address;
        }
        EXPECT_GT(switches, 10) << "too few bank switches to show anything";
    }
}
