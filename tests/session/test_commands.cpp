/*
 * Drives a session's operations by direct calls, without typing console lines: the machine's three
 * resets, random memory writes, the CPU kill toggle, frame advance, speed and volume, and opening
 * a cartridge image. The fixture puts a two-bank cartridge into a fresh Session for each test and
 * copies the text and color of each message into a log. The message hook is installed only after
 * loading, so that log starts empty, and tests clear it before a step whose messages they compare
 * whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RomImage.h"
#include "session/Session.h"

namespace {

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

// AxROM, two 32 KB banks of NOPs. Bank 0 resets to $8000, bank 1 to $8100,
// so the reset vector shows which bank the CPU saw. Bank 0 is what the
// board shows after its own reset.
RomImage::Layout twoBankAxrom() {
    // Mapper 7 switches all 32 KB at once, so the vectors at $FFFA-$FFFF change together with the
    // code. For bank 1 the base is 0x8000, and offsets 0xFFFC and 0xFFFD of the image hold 00 81,
    // which is $8100.
    RomImage::Layout layout;
    layout.mapper = 7;
    layout.prg.assign(0x10000, 0xEA);
    for (int bank = 0; bank < 2; ++bank) {
        const size_t base = static_cast<size_t>(bank) * 0x8000;
        layout.prg[base + 0x10] = static_cast<uint8_t>(bank);  // the byte at $8010 names the bank
        layout.prg[base + 0x7FFC] = 0x00;
        layout.prg[base + 0x7FFD] = static_cast<uint8_t>(0x80 + bank);
    }
    return layout;
}

class Commands : public ::testing::Test {
protected:
    // Loading may itself report messages, so the list is emptied and the hook set last. Installing
    // the hook earlier would put load messages into the log that tests compare with an empty one.
    void SetUp() override {
        session->connectCart(rom.cart());
        ASSERT_NE(session->machine.cart, nullptr);
        session->machine.cpu.powerOn();
        session->messages.list.clear();
        session->messages.onMessage = [this](const Message& m) { shown.emplace_back(m.text, m.color); };
    }

    RomImage rom{twoBankAxrom()};
    std::unique_ptr<Session> session = std::make_unique<Session>();
    Log shown;
};

// Tells the three resets apart by what they leave behind. The stack pointer shows the CPU's part:
// a reset takes 3 off the 0x40 set below, giving 0x3D, power-on sets 0xFD, and a full reset does
// both, giving 0xFA. The program counter shows whether the vector was read from bank 1 or from
// bank 0.
TEST_F(Commands, ResetsReachTheirPartsInOrder) {
    struct Case {
        const char* name;
        void (Machine::*run)();
        uint16_t pc;  // $8100: the CPU read the vector before the board was reset
        uint8_t sp;
        bool powerCycle;  // RAM, registers and PPU cleared
    };
    const Case cases[] = {
        {"reset", &Machine::reset, 0x8100, 0x3D, false},
        {"powerOn", &Machine::powerOn, 0x8100, 0xFD, true},
        {"fullReset", &Machine::fullReset, 0x8000, 0xFA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bank 1 must be mapped before each case, because the case before it left the board at
        // bank 0. Without this write both orders of resetting would read $8000, and the PC check
        // would prove nothing.
        session->machine.bus.write(0x8000, 1);
        ASSERT_EQ(session->machine.bus.read(0x8010), 1) << "bank 1 selected";
        session->machine.bus.ram[0x123] = 0x5A;
        session->machine.cpu.PC = 0x1234;
        session->machine.cpu.SP = 0x40;
        session->machine.cpu.A = 7;
        session->machine.cpu.jammed = true;
        session->machine.ppu.ctrl = 0x90;
        shown.clear();

        (session->machine.*c.run)();

        EXPECT_EQ(session->machine.cpu.PC, c.pc);
        EXPECT_EQ(session->machine.cpu.SP, c.sp);
        EXPECT_FALSE(session->machine.cpu.jammed);
        EXPECT_EQ(session->machine.bus.read(0x8010), 0) << "the board was reset";
        EXPECT_EQ(session->machine.bus.ram[0x123], c.powerCycle ? 0 : 0x5A);
        EXPECT_EQ(session->machine.cpu.A, c.powerCycle ? 0 : 7);
        EXPECT_EQ(session->machine.ppu.ctrl, c.powerCycle ? 0 : 0x90);
        EXPECT_EQ(shown, Log{});
    }
}

// A count of zero or below still gives the message but writes nothing. The RAM check relies on the
// fixture's machine starting with zeroed RAM.
TEST_F(Commands, RandomizeWritesOnlyForAPositiveCount) {
    for (int count : {0, -5}) {
        SCOPED_TRACE(count);
        shown.clear();
        session->randomizeMemory(count);
        EXPECT_EQ(shown, (Log{{"Randomized!", colorYellow}}));
        for (uint8_t byte : session->machine.bus.ram) ASSERT_EQ(byte, 0);
        EXPECT_EQ(session->machine.bus.read(0x8010), 0) << "no write reached the board";
    }

    // 4000 writes spread over 64 KB put about 500 into the RAM mirrors; every
    // call draws a fresh seed, so two calls from the same state differ.
    // Either check failing by chance is far less likely than 1 in 2^100.
    session->randomizeMemory(4000);
    // Kept as a copy because the second call below writes to the same RAM.
    uint8_t first[2048];
    std::memcpy(first, session->machine.bus.ram, sizeof first);
    EXPECT_NE(std::count(first, first + 2048, 0), 2048) << "RAM received writes";

    // Starts the second call from cleared memory like the first, so a difference between the two
    // results comes from the writes of the calls themselves.
    session->machine.bus.clearMem();
    session->randomizeMemory(4000);
    EXPECT_NE(std::memcmp(first, session->machine.bus.ram, sizeof first), 0) << "each call seeds anew";
}

// The same call kills and revives. While killed, clock() still returns 1 but the program counter
// does not move, and after revival execution goes on from that address without a reset.
TEST_F(Commands, KillToggleFreezesTheCpuWhereItStands) {
    session->machine.cpu.reset();
    session->machine.cpu.clock();
    session->machine.cpu.clock();
    const uint16_t pc = session->machine.cpu.PC;

    session->commandToggleKill();
    EXPECT_EQ(shown, (Log{{"CPU killed", colorRed}}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(session->machine.cpu.clock(), 1);
    EXPECT_EQ(session->machine.cpu.PC, pc);

    shown.clear();
    session->commandToggleKill();
    EXPECT_EQ(shown, (Log{{"CPU revived??", colorGreen}}));
    session->machine.cpu.clock();
    EXPECT_EQ(session->machine.cpu.PC, pc + 1) << "the NOP where it stopped";
}

// Advancing sets paused rather than toggling it. The flag is cleared by hand to stand for a frame
// already run, and a second advance from the paused state must ask for another frame and stay
// paused.
TEST_F(Commands, FrameAdvancePausesAfterItsFrame) {
    session->settings.advanceFrame();
    EXPECT_TRUE(session->settings.frameAdvance);
    EXPECT_TRUE(session->settings.paused);
    session->settings.frameAdvance = false;
    session->settings.advanceFrame();
    EXPECT_TRUE(session->settings.frameAdvance);
    EXPECT_TRUE(session->settings.paused);
    EXPECT_EQ(shown, Log{});
}

// The stepping calls keep to limits that setSpeed does not: 46 * 1.1 = 50.6 is capped at 50, and
// 0.105 / 1.1 = 0.095 is raised to 0.1, while setSpeed takes 0.05, 100 and even -2 as given.
// Volume steps up from silence to 0.02, since multiplying zero would never leave it, and 0.021 /
// 1.1 = 0.019 drops to silence. setVolume turns a negative number into 0 and lets 3 through.
TEST_F(Commands, SpeedAndVolumeSteps) {
    struct Case {
        const char* name;
        double Settings::*field;
        std::function<void(Session&)> apply;
        double start;
        double result;
        const char* text;
    };
    const Case cases[] = {
        {"speed up", &Settings::speed, [](Session& c) { c.settings.speedUp(1.1); }, 1.0, 1.0 * 1.1, "Emulation speed: 1.100000x"},
        {"speed up to cap", &Settings::speed, [](Session& c) { c.settings.speedUp(1.1); }, 46.0, 50.0, "Emulation speed: 50.000000x"},
        {"slow down", &Settings::speed, [](Session& c) { c.settings.slowDown(1.1); }, 1.1, 1.1 / 1.1, "Emulation speed: 1.000000x"},
        {"slow down to floor", &Settings::speed, [](Session& c) { c.settings.slowDown(1.1); }, 0.105, 0.1, "Emulation speed: 0.100000x"},
        {"set below floor", &Settings::speed, [](Session& c) { c.settings.setSpeed(0.05); }, 1.0, 0.05, "Emulation speed: 0.050000x"},
        {"set above cap", &Settings::speed, [](Session& c) { c.settings.setSpeed(100); }, 1.0, 100.0, "Emulation speed: 100.000000x"},
        {"set negative", &Settings::speed, [](Session& c) { c.settings.setSpeed(-2); }, 1.0, -2.0, "Emulation speed: -2.000000x"},
        {"volume up from silence", &Settings::volume, [](Session& c) { c.settings.volumeUp(1.1); }, 0.0, 0.02, "Volume: 0.020000"},
        {"volume up past one", &Settings::volume, [](Session& c) { c.settings.volumeUp(1.1); }, 2.0, 2.0 * 1.1, "Volume: 2.200000"},
        {"volume down", &Settings::volume, [](Session& c) { c.settings.volumeDown(1.1); }, 0.5, 0.5 / 1.1, "Volume: 0.454545"},
        {"volume down to silence", &Settings::volume, [](Session& c) { c.settings.volumeDown(1.1); }, 0.021, 0.0, "Volume: 0.000000"},
        {"set volume negative", &Settings::volume, [](Session& c) { c.settings.setVolume(-0.5); }, 0.5, 0.0, "Volume: 0.000000"},
        {"set volume loud", &Settings::volume, [](Session& c) { c.settings.setVolume(3); }, 0.5, 3.0, "Volume: 3.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start value is written straight to the field, so the only message logged is that of
        // the step under test. Results are compared exactly, which works because the table
        // computes them with the same double operations.
        session->settings.*c.field = c.start;
        shown.clear();
        c.apply(*session);
        EXPECT_EQ(session->settings.*c.field, c.result);
        EXPECT_EQ(shown, (Log{{c.text, colorYellow}}));
    }
}

TEST_F(Commands, ExtremeSettingsStayFiniteAndPrintInFull) {
    // DBL_MAX * 1.1 would overflow to infinity, so the step has to hold the result to a finite
    // number.
    session->settings.volume = DBL_MAX;
    session->settings.volumeUp(1.1);
    EXPECT_TRUE(std::isfinite(session->settings.volume));

    shown.clear();
    session->settings.setSpeed(1e300);
    ASSERT_EQ(shown.size(), 1u);
    // A reference into the log, valid only as long as nothing more is shown or cleared.
    const std::string& text = shown[0].first;
    EXPECT_EQ(text.substr(0, 18), "Emulation speed: 1");
    // 1e300 has 301 digits before the point; the point with six decimals adds 7 and the "x" adds
    // 1. With the 17 characters of the prefix that makes 326, so a short fixed buffer would cut
    // the text.
    EXPECT_EQ(text.size(), std::string("Emulation speed: ").size() + 301 + 7 + 1);
    EXPECT_EQ(text.substr(text.size() - 8), ".000000x");
}

}  // namespace

namespace {

// An image opens alike from its bytes and from its file, and a session's one
// open puts it in the slot or refuses it whole, keeping the running one.
TEST_F(Commands, AnImageOpensAlikeFromBytesAndFromAFile) {
    const Cart fromBytes(rom.bytes(), "axrom.nes"), fromFile(rom.path());
    EXPECT_EQ(fromBytes.status, Ok);
    EXPECT_EQ(fromBytes.status, fromFile.status);
    EXPECT_EQ(fromBytes.imageCrc, fromFile.imageCrc);
    EXPECT_EQ(fromBytes.imageSize, rom.bytes().size());
    EXPECT_EQ(fromBytes.imageSize, fromFile.imageSize);
    EXPECT_EQ(fromBytes.prgRom, fromFile.prgRom);
    // Cutting the end off keeps the header at the front readable, so the refusal comes from the
    // missing data and not from an unknown format.
    std::vector<uint8_t> cut = rom.bytes();
    cut.resize(cut.size() / 2);
    EXPECT_EQ(Cart(cut, "cut.nes").status, InvalidFormat) << "ends before the sizes its header declares";

    // Only the address is kept, to show that a refused open leaves the same object in place. It
    // must not be used after the successful open below, which replaces that cartridge.
    const Cart* running = session->machine.cart.get();
    std::string problem;
    EXPECT_FALSE(session->open(std::make_unique<Cart>(cut, "cut.nes"), "", problem));
    EXPECT_EQ(problem, "Invalid ROM format: cut.nes");
    EXPECT_EQ(session->machine.cart.get(), running) << "the running cartridge stays";
    EXPECT_TRUE(session->open(std::make_unique<Cart>(rom.bytes(), "again.nes"), "", problem));
    // The string still held the text of the refusal above, so a successful open has to empty it.
    EXPECT_EQ(problem, "");
    EXPECT_EQ(session->machine.cart->path, "again.nes");
    EXPECT_EQ(shown.back().first, "ROM loaded: again.nes");
}

}  // namespace
