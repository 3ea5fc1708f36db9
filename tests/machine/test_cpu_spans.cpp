// The frame loop (CPU::runFrame) runs the CPU in spans: registers in locals,
// RAM and cartridge ROM read in place, quiet PPUSTATUS reads answered
// without the PPU, IRQs and wait-loop passes taken in the loop, and the
// other chips handed their cycles only at their events and before an access
// to them. It is a shortcut only: these tests hold it to the plain way,
// CPU::clock() with each step's cycles handed to the bus (Bus::clock) at
// once, frame by frame, on the shared cartridges and on random programs that
// reach every device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "BootedMachine.h"
#include "RomImage.h"
#include "TestRoms.h"
#include "machine/Machine.h"

namespace {

void plainFrame(Machine& m) {
    while (!m.bus.clock(m.cpu.clock())) {
    }
}

// Where two machines differ after a frame, or "" when they agree. The
// snapshot holds every chip's state (the CPU's wait-loop record and the
// bus's change counter too); the picture and the sound are output.
std::string firstDifference(Machine& a, Machine& b) {
    const CPU& x = a.cpu;
    const CPU& y = b.cpu;
    if (x.A != y.A || x.X != y.X || x.Y != y.Y || x.P != y.P || x.SP != y.SP || x.PC != y.PC) return "registers";
    if (x.cycles != y.cycles) return "cycle counter";
    if (x.jammed != y.jammed || x.irqLine != y.irqLine || x.irqDelay != y.irqDelay) return "interrupt inputs or jam";
    if (std::memcmp(a.bus.ram, b.bus.ram, sizeof a.bus.ram) != 0) return "RAM";
    if (a.bus.changes != b.bus.changes) return "bus change counter";
    if (std::memcmp(a.composite.buffer, b.composite.buffer, sizeof a.composite.buffer) != 0) return "picture";
    if (std::memcmp(a.apu.frontBuffer, b.apu.frontBuffer, APU::samplesPerFrame) != 0) return "sound";
    const std::vector<uint8_t> sa = a.saveState(), sb = b.saveState();
    if (sa != sb) {
        size_t at = 0;
        while (at < sa.size() && at < sb.size() && sa[at] == sb[at]) ++at;
        return "snapshot, from byte " + std::to_string(at);
    }
    return "";
}

// Runs the two machines side by side for `frames` frames with the same pad
// input, the first through runFrame and the second the plain way, and
// reports the first frame after which they differ ("" when none).
template <class Pad>
std::string compareRuns(Machine& spans, Machine& plain, int frames, Pad pad) {
    for (int frame = 0; frame < frames; ++frame) {
        for (Machine* m : {&spans, &plain}) m->setPad(1, pad(frame));
        spans.cpu.runFrame();
        plainFrame(plain);
        spans.apu.swapBuffers();
        plain.apu.swapBuffers();
        const std::string difference = firstDifference(spans, plain);
        if (!difference.empty()) return difference + " after frame " + std::to_string(frame);
    }
    return "";
}

// ---- shared cartridges

struct Cartridge {
    const char* path;  // under the shared test cartridges
    int frames;
    bool idleSkip;
    bool eventProofWrites = true;     // CPU::eventProofWrites
    bool writesBeforeCatchUp = true;  // CPU::writesBeforeCatchUp
    bool ramCodeWindow = true;        // CPU::ramCodeWindow
};

void PrintTo(const Cartridge& c, std::ostream* out) {
    *out << c.path << (c.idleSkip ? "" : ", no idle skip") << (c.eventProofWrites ? "" : ", every write plans anew")
         << (c.writesBeforeCatchUp ? "" : ", every write catches up")
         << (c.ramCodeWindow ? "" : ", code in RAM read");
}

class Spans : public ::testing::TestWithParam<Cartridge> {};

// Start and other buttons now and then, so that menus (nestest) run their
// tests and games move.
uint8_t padAt(int frame) {
    static const uint8_t pattern[] = {0x00, 0x08, 0x00, 0x01, 0x81, 0x80, 0x41, 0x10, 0x20, 0x02};
    return pattern[(frame / 9) % sizeof pattern];
}

TEST_P(Spans, SameStateFrameByFrameAsThePlainLoop) {
    REQUIRE_TEST_ROM(path, GetParam().path);
    auto spans = bootMachine(path);
    auto plain = bootMachine(path);
    ASSERT_NE(spans, nullptr);
    spans->cpu.idleSkip = plain->cpu.idleSkip = GetParam().idleSkip;
    spans->cpu.eventProofWrites = GetParam().eventProofWrites;
    spans->cpu.writesBeforeCatchUp = GetParam().writesBeforeCatchUp;
    spans->cpu.ramCodeWindow = GetParam().ramCodeWindow;
    ASSERT_TRUE(spans->cpu.spansAllowed()) << "the frame loop would not run spans: nothing compared";
    EXPECT_EQ(compareRuns(*spans, *plain, GetParam().frames, padAt), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cartridges, Spans,
    ::testing::Values(
        Cartridge{"instr_test-v5/official_only.nes", 1200, true},  // CPU-bound, MMC1 bank switching
        Cartridge{"other/nestest.nes", 300, true},                 // every opcode, unofficial ones too
        Cartridge{"other/nestest.nes", 300, false},
        Cartridge{"spritecans-2011/spritecans.nes", 300, true},  // NMI-driven, with music
        Cartridge{"stomper/smwstomp.nes", 300, true},
        Cartridge{"mmc3_test_2/rom_singles/4-scanline_timing.nes", 300, true},  // scanline IRQs
        Cartridge{"mmc3_test_2/rom_singles/5-MMC3.nes", 300, true},
        Cartridge{"dmc_tests/status_irq.nes", 300, true},  // DMC fetches and IRQs
        Cartridge{"cpu_interrupts_v2/rom_singles/2-nmi_and_brk.nes", 300, true},
        Cartridge{"cpu_interrupts_v2/rom_singles/4-irq_and_dma.nes", 300, false},
        Cartridge{"apu_test/rom_singles/4-jitter.nes", 300, true},  // frame IRQs
        Cartridge{"ppu_vbl_nmi/rom_singles/02-vbl_set_time.nes", 300, true},  // PPUSTATUS to the cycle
        Cartridge{"sprite_hit_tests_2005.10.05/03.corners.nes", 300, true},  // polling for the hit
        Cartridge{"full_palette/flowing_palette.nes", 120, true},  // palette writes on every line
        Cartridge{"full_palette/flowing_palette.nes", 120, true, false},
        Cartridge{"full_palette/flowing_palette.nes", 120, true, true, false},
        Cartridge{"stomper/smwstomp.nes", 300, true, true, false},  // scroll and VRAM writes while rendering
        Cartridge{"full_palette/flowing_palette.nes", 120, true, true, true, false},  // its code runs in RAM
        Cartridge{"instr_test-v5/official_only.nes", 600, true, true, true, false},
        Cartridge{"stars_se/StarsSE.NES", 300, true}),  // frame IRQs into a lone RTI
    [](const ::testing::TestParamInfo<Cartridge>& info) {
        return testNameOf(std::string(info.param.path) + (info.param.idleSkip ? "" : "_no_idle_skip") +
                          (info.param.eventProofWrites ? "" : "_plan_every_write") +
                          (info.param.writesBeforeCatchUp ? "" : "_catch_up_every_write") +
                          (info.param.ramCodeWindow ? "" : "_code_in_ram_read"));
    });

// The demo polls PPUSTATUS for the sprite 0 hit and for its flag to clear,
// and plays all five channels when its buttons are pressed.
TEST(SpansDemo, SameStateFrameByFrameAsThePlainLoop) {
    REQUIRE_DEMO(demo);
    auto spans = bootMachine(demo);
    auto plain = bootMachine(demo);
    ASSERT_NE(spans, nullptr);
    EXPECT_EQ(compareRuns(*spans, *plain, 600, [](int frame) { return frame % 8 < 4 ? 0x0F : 0x80; }), "");
}

// ---- an IRQ storm

// The frame IRQ, never acknowledged by the IRQ handler (a lone RTI), enters
// it again right after each return, until the NMI handler reads $4015; then
// the main loop runs until the next frame IRQ. The NMI comes every 29780.5
// cycles and the frame IRQ every 29830, so the storm's passes meet the NMI
// at every offset.
RomImage::Layout irqStorm() {
    RomImage::Layout layout;  // NROM, 32 KB at $8000
    const auto put = [&](uint16_t at, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), layout.prg.begin() + (at - 0x8000));
    };
    put(0x8000, {0xA9, 0x80, 0x8D, 0x00, 0x20,  // LDA #$80, STA $2000: NMI on
                 0x58,                          // CLI
                 0xE6, 0x11, 0x4C, 0x06, 0x80});  // loop: INC $11, JMP loop
    put(0x8020, {0xE6, 0x10, 0xAD, 0x15, 0x40, 0x40});  // NMI: INC $10, LDA $4015, RTI
    put(0x8030, {0x40});                                // IRQ: RTI
    put(0xFFFA, {0x20, 0x80, 0x00, 0x80, 0x30, 0x80});
    return layout;
}

TEST(SpansIrqStorm, SameStateAsThePlainLoopFrameByFrameAndInCountedSteps) {
    RomImage image(irqStorm());
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "storm skipped" : "storm run");
        auto spans = bootMachine(image.path());
        auto plain = bootMachine(image.path());
        ASSERT_NE(spans, nullptr);
        spans->cpu.irqStormSkip = skip;
        ASSERT_TRUE(spans->cpu.spansAllowed());
        EXPECT_EQ(compareRuns(*spans, *plain, 120, [](int) { return uint8_t{0}; }), "");
        EXPECT_GT(spans->bus.ram[0x10], 100) << "the NMI handler did not run";
        std::mt19937 rng(7);
        for (int call = 0; call < 3000; ++call) {
            const uint32_t steps = 1 + rng() % 9;
            uint32_t left = steps, plainLeft = steps;
            const bool ended = spans->cpu.run(left);
            bool plainEnded = false;
            while (plainLeft != 0 && !plainEnded) {
                --plainLeft;
                plainEnded = plain->bus.clock(plain->cpu.clock());
            }
            ASSERT_EQ(ended, plainEnded) << "call " << call;
            ASSERT_EQ(left, plainLeft) << "call " << call;
            ASSERT_EQ(firstDifference(*spans, *plain), "") << "call " << call;
        }
    }
}

// ---- random programs

// The opcodes that stop the CPU; random code avoids them, so that a run goes
// on long enough to reach the devices (a jump may still land on one in RAM).
bool jams(uint8_t opcode) { return std::strcmp(CPU::OPCODE_MNEMONIC_MAP[opcode], "JAM") == 0; }

// An address that an instruction's operand reaches: mostly devices and
// board registers, since those are where the frame loop's shortcuts end.
uint16_t interestingAddress(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0: return static_cast<uint16_t>(rng() % 0x800);                // RAM
        case 1: return static_cast<uint16_t>(0x0800 + rng() % 0x1800);       // RAM mirrors
        case 2: return static_cast<uint16_t>(0x2000 + rng() % 8);            // PPU registers
        case 3: return static_cast<uint16_t>(0x2008 + rng() % 0x1FF8);       // their mirrors
        case 4: return static_cast<uint16_t>(0x4000 + rng() % 0x18);         // APU and pads
        case 5: return static_cast<uint16_t>(0x6000 + rng() % 0x2000);       // PRG RAM
        default: return static_cast<uint16_t>(0x8000 + rng() % 0x8000);     // ROM, the board's registers
    }
}

// An MMC3 image (bank switching, PRG RAM, scanline IRQs, CHR RAM) whose PRG
// is random instructions with operands aimed at interesting addresses, and
// whose vectors point into it. Returns, stacks and jumps soon send the CPU
// to random places: into the middle of instructions, RAM, PRG RAM, even
// device registers, all of which it then runs as code.
RomImage::Layout randomProgram(uint32_t seed) {
    std::mt19937 rng(seed);
    RomImage::Layout layout;
    layout.mapper = 4;
    layout.prg.assign(8 * 16384, 0);
    const auto operandByte = [&] {
        uint8_t b;
        do b = static_cast<uint8_t>(rng());
        while (jams(b));
        return b;
    };
    size_t at = 0;
    while (at + 3 <= layout.prg.size()) {
        uint8_t opcode;
        do opcode = static_cast<uint8_t>(rng());
        while (jams(opcode));
        layout.prg[at] = opcode;
        const AddressingMode mode = CPU::OPCODE_ADDRESSING_MAP[opcode];
        const int length = instructionLength(mode);
        uint16_t address = interestingAddress(rng);
        if (mode == ZERO_PAGE || mode == ZERO_PAGE_X || mode == ZERO_PAGE_Y || mode == INDEXED_INDIRECT ||
            mode == INDIRECT_INDEXED || mode == IMMEDIATE || mode == RELATIVE)
            address = operandByte();
        if (length >= 2) layout.prg[at + 1] = static_cast<uint8_t>(address);
        if (length == 3) layout.prg[at + 2] = static_cast<uint8_t>(address >> 8);
        for (int i = 1; i < length; ++i)
            if (jams(layout.prg[at + i])) layout.prg[at + i] = 0xEA;
        at += length;
    }
    // NMI, reset and IRQ/BRK vectors, in the fixed last bank.
    for (size_t v = layout.prg.size() - 6; v < layout.prg.size(); v += 2) {
        layout.prg[v] = static_cast<uint8_t>(rng());
        layout.prg[v + 1] = static_cast<uint8_t>(0x80 | rng() % 0x80);
    }
    return layout;
}

TEST(SpansRandomPrograms, SameStateFrameByFrameAsThePlainLoop) {
    constexpr int seeds = 24;
    constexpr int frames = 60;
    // What the runs reached, to show they were not idle ones.
    int jammedRuns = 0, framesWithIrqLine = 0, framesWithNmiEnabled = 0;
    bool banksSwitched = false;
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        RomImage image(randomProgram(seed));
        auto spans = bootMachine(image.path());
        auto plain = bootMachine(image.path());
        ASSERT_NE(spans, nullptr);
        // Half the runs without the wait-loop skip, which the loop also does,
        // and a third with code in RAM read rather than fetched in place.
        spans->cpu.idleSkip = plain->cpu.idleSkip = seed % 2 == 0;
        spans->cpu.ramCodeWindow = seed % 3 != 0;
        ASSERT_TRUE(spans->cpu.spansAllowed());
        const uint8_t* const firstWindow = spans->bus.prgWindows[0];
        std::mt19937 pads(seed);
        std::vector<uint8_t> input(frames);
        for (uint8_t& b : input) b = static_cast<uint8_t>(pads());
        for (int frame = 0; frame < frames; ++frame) {
            ASSERT_EQ(compareRuns(*spans, *plain, 1, [&](int) { return input[frame]; }), "") << "frame " << frame;
            framesWithIrqLine += spans->cpu.irqLine;
            framesWithNmiEnabled += spans->ppu.CTRLgenerateNMI();
            banksSwitched = banksSwitched || spans->bus.prgWindows[0] != firstWindow;
        }
        jammedRuns += spans->cpu.jammed;
    }
    EXPECT_GT(framesWithIrqLine, 0);
    EXPECT_GT(framesWithNmiEnabled, 0);
    EXPECT_TRUE(banksSwitched);
    EXPECT_LT(jammedRuns, seeds / 2) << "most runs should go on to the end";
}

// CPU::run counts steps (what one clock() does) and stops after the one that
// ends a frame; in between it runs spans as runFrame does, and leaves the
// devices up to date. Runs of random lengths, from one step to a few frames,
// must leave the machine as that many plain steps do.
TEST(SpansRun, CountedStepsMatchThePlainStepsOnRandomPrograms) {
    int framesEnded = 0, calls = 0, stoppedInsideAFrame = 0;
    for (uint32_t seed = 101; seed <= 108; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        RomImage image(randomProgram(seed));
        auto spans = bootMachine(image.path());
        auto plain = bootMachine(image.path());
        ASSERT_NE(spans, nullptr);
        spans->cpu.idleSkip = plain->cpu.idleSkip = seed % 2 == 0;
        std::mt19937 rng(seed);
        for (int frame = 0; frame < 40;) {
            const uint32_t steps = rng() % 4 == 0 ? 1 + rng() % 4 : 1 + rng() % 12000;
            uint32_t left = steps, plainLeft = steps;
            const bool ended = spans->cpu.run(left);
            bool plainEnded = false;
            while (plainLeft != 0 && !plainEnded) {
                --plainLeft;
                plainEnded = plain->bus.clock(plain->cpu.clock());
            }
            ++calls;
            ASSERT_EQ(ended, plainEnded) << "call " << calls << " of " << steps << " steps";
            ASSERT_EQ(left, plainLeft) << "call " << calls << " of " << steps << " steps";
            stoppedInsideAFrame += !ended;
            if (ended) {
                ++frame;
                ++framesEnded;
                spans->apu.swapBuffers();
                plain->apu.swapBuffers();
            }
            ASSERT_EQ(firstDifference(*spans, *plain), "") << "call " << calls << " of " << steps << " steps";
        }
    }
    EXPECT_EQ(framesEnded, 8 * 40);
    EXPECT_GT(stoppedInsideAFrame, framesEnded) << "too few runs stopped inside a frame";
}

}  // namespace
