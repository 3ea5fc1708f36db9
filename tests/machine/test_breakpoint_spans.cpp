// Breakpoints alone let the frame loop run between them (Machine::
// spansToBreakpoints): the stops, the registers and cycle at each, the hit
// counts, the logpoints' messages, the call stack and the pictures must be
// those of the run that goes instruction by instruction.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BootedMachine.h"
#include "RomImage.h"
#include "TestRoms.h"
#include "machine/Machine.h"

namespace {

// Holds when X is even: a condition that is false at some hits and true at others.
struct XEven : Debugger::Condition {
    const CPU& cpu;
    std::string source = "X even";
    explicit XEven(const CPU& c) : cpu(c) {}
    bool holds() const override { return cpu.X % 2 == 0; }
    const std::string& text() const override { return source; }
};

struct Counted : Debugger::Log {
    std::vector<uint64_t>& said;
    const Machine& machine;
    std::string source = "counted";
    Counted(std::vector<uint64_t>& s, const Machine& m) : said(s), machine(m) {}
    void say() const override { said.push_back(machine.cycleCount()); }
    const std::string& text() const override { return source; }
};

// Executed addresses a run of `frames` frames reaches: the tests' breakpoints
// are picked among them, so that they are hit.
struct PcCounter : RunObserver {
    std::map<uint16_t, uint32_t> seen;
    void beforeInstruction(uint16_t pc) override { ++seen[pc]; }
    void afterInstruction(uint16_t) override {}
    void busRead(uint16_t, uint8_t) override {}
    void busWrite(uint16_t, uint8_t) override {}
};

uint8_t padAt(int frame) {
    static const uint8_t pattern[] = {0x00, 0x08, 0x00, 0x01, 0x81, 0x80, 0x41, 0x10, 0x20, 0x02};
    return pattern[(frame / 9) % sizeof pattern];
}

uint16_t vectorOf(Machine& m, uint16_t at) {
    uint8_t low = 0, high = 0;
    m.bus.peek(at, low);
    m.bus.peek(static_cast<uint16_t>(at + 1), high);
    return static_cast<uint16_t>(low | high << 8);
}

// Some addresses run rarely, some often, and (with `handlers`) the entries
// of the NMI and IRQ handlers. Without them a storm of IRQs into a lone RTI
// is counted at once, and the call stack must still be right after it.
std::vector<uint16_t> pickAddresses(const std::string& path, int frames, bool handlers) {
    auto probe = bootMachine(path);
    PcCounter counter;
    probe->observe(&counter);
    for (int f = 0; f < frames; ++f) {
        probe->setPad(1, padAt(f));
        probe->stepFrame(false, false);
    }
    std::vector<std::pair<uint32_t, uint16_t>> byCount;
    for (const auto& [pc, n] : counter.seen) byCount.push_back({n, pc});
    std::sort(byCount.begin(), byCount.end());
    const uint16_t nmi = vectorOf(*probe, 0xFFFA), irq = vectorOf(*probe, 0xFFFE);
    std::vector<uint16_t> picked;
    if (handlers) picked = {nmi, irq};
    // Not the hottest: a breakpoint in a waiting loop stops thousands of times a frame.
    const size_t usable = byCount.size() * 3 / 4;
    for (size_t i = 0; i < 8 && usable != 0; ++i) {
        const uint16_t pc = byCount[i * usable / 8].second;
        if (handlers || (pc != nmi && pc != irq)) picked.push_back(pc);
    }
    return picked;
}

struct Run {
    std::unique_ptr<Machine> machine;
    std::vector<uint64_t> said;
};

void arm(Run& run, const std::vector<uint16_t>& at) {
    Debugger& d = run.machine->debugger;
    std::vector<Debugger::Breakpoint> list;
    for (size_t i = 0; i < at.size(); ++i) {
        Debugger::Breakpoint b;
        b.first = b.last = at[i];
        if (i % 4 == 1) b.condition = std::make_shared<XEven>(run.machine->cpu);
        if (i % 4 == 2) b.hits = Debugger::HitRule{Debugger::HitRule::Every, 5};
        if (i % 4 == 3) b.log = std::make_shared<Counted>(run.said, *run.machine);
        list.push_back(b);
    }
    // A breakpoint that is switched off stops nothing.
    Debugger::Breakpoint off;
    off.first = off.last = at[0];
    off.enabled = false;
    off.hits = Debugger::HitRule{Debugger::HitRule::Exactly, 1};
    list.push_back(off);
    d.replaceGroup("test", list);
}

std::string stopOf(Machine& m) {
    std::ostringstream out;
    const Debugger::Hit& hit = m.debugger.lastStop();
    out << "stop " << static_cast<int>(hit.reason) << " at " << std::hex << hit.address << " "
        << Debugger::registersLine(m.cpu, m.ppu, m.cycleCount()) << " calls";
    const Debugger::CallStack& calls = m.debugger.callStack();
    out << (calls.known ? "" : " unknown");
    for (const Debugger::CallFrame& f : calls.frames)
        out << " " << static_cast<int>(f.kind) << ":" << f.entry << "<" << f.from << "@" << int(f.sp);
    return out.str();
}

// The first difference between the two runs, or "" when there is none.
std::string compare(const std::string& path, int frames, size_t maxStops, const std::vector<uint16_t>& at) {
    Run fast{bootMachine(path), {}}, slow{bootMachine(path), {}};
    slow.machine->spansToBreakpoints = false;
    arm(fast, at);
    arm(slow, at);
    size_t stops = 0;
    for (int f = 0; f < frames && stops <= maxStops; ++f) {
        for (Run* r : {&fast, &slow}) r->machine->setPad(1, padAt(f));
        for (;;) {
            const Machine::Frame a = fast.machine->stepFrame(true, true);
            const Machine::Frame b = slow.machine->stepFrame(true, true);
            const std::string where = " in frame " + std::to_string(f);
            if (a.complete != b.complete) return "one run stopped, the other did not" + where;
            const std::string sa = stopOf(*fast.machine), sb = stopOf(*slow.machine);
            if (sa != sb) return "fast: " + sa + "\nslow: " + sb + where;
            if (a.complete) {
                const uLong pa = crc32(0, reinterpret_cast<const Bytef*>(a.picture), screenWidth * screenHeight * 4);
                const uLong pb = crc32(0, reinterpret_cast<const Bytef*>(b.picture), screenWidth * screenHeight * 4);
                if (pa != pb) return "pictures differ" + where;
                break;
            }
            if (++stops > maxStops) break;
        }
    }
    if (fast.said != slow.said) return "the logpoints said different things";
    const auto& la = fast.machine->debugger.all();
    const auto& lb = slow.machine->debugger.all();
    for (size_t i = 0; i < la.size(); ++i)
        if (la[i].hitCount != lb[i].hitCount) return "hit counts differ at breakpoint " + std::to_string(i);
    if (stops == 0 && fast.said.empty()) return "no breakpoint was hit: nothing compared";
    return "";
}

std::string compare(const std::string& path, int frames, size_t maxStops, bool handlers) {
    return compare(path, frames, maxStops, pickAddresses(path, std::min(frames, 60), handlers));
}

class BreakpointSpans : public ::testing::TestWithParam<const char*> {};

TEST_P(BreakpointSpans, StopsCallsAndPicturesAsInstructionByInstruction) {
    REQUIRE_TEST_ROM(path, GetParam());
    EXPECT_EQ(compare(path, 240, 3000, true), "") << "with breakpoints at the handlers";
    EXPECT_EQ(compare(path, 240, 3000, false), "") << "without";
}

INSTANTIATE_TEST_SUITE_P(Cartridges, BreakpointSpans,
                         ::testing::Values("instr_test-v5/official_only.nes", "other/nestest.nes",
                                           "spritecans-2011/spritecans.nes", "stomper/smwstomp.nes",
                                           "mmc3_test_2/rom_singles/4-scanline_timing.nes",
                                           "cpu_interrupts_v2/cpu_interrupts.nes", "dmc_tests/status_irq.nes",
                                           "apu_test/rom_singles/4-jitter.nes", "full_palette/flowing_palette.nes",
                                           "stars_se/StarsSE.NES", "other/SimpleParallaxDemo.nes",
                                           "other/Retrocoders - Years behind.NES", "scrolltest/scroll.nes",
                                           "other/oam3.nes"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return testNameOf(info.param); });

// TAS moves the stack pointer up past two frames' starts without a return:
// the frames end at the instruction after it, which the frame loop must
// leave to the one-at-a-time run.
RomImage::Layout stackLeftByTas() {
    RomImage::Layout layout;  // NROM, 32 KB at $8000
    const auto put = [&](uint16_t at, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), layout.prg.begin() + (at - 0x8000));
    };
    put(0x8000, {0xA2, 0xFF, 0x9A,                    // LDX #$FF, TXS
                 0xA9, 0x80, 0x8D, 0x00, 0x20,        // LDA #$80, STA $2000: NMI on
                 0x20, 0x10, 0x80,                    // main: JSR outer
                 0x4C, 0x08, 0x80});                  // JMP main
    put(0x8010, {0xE6, 0x10, 0x20, 0x20, 0x80, 0x60});  // outer: INC $10, JSR inner, RTS
    put(0x8020, {0xA9, 0xFF, 0xA2, 0xFF,               // inner: LDA #$FF, LDX #$FF
                 0xA0, 0x00, 0x9B, 0x00, 0x01,         // LDY #0, TAS $0100,Y: SP = $FF
                 0xEA, 0x4C, 0x08, 0x80});             // NOP, JMP main
    put(0x8040, {0xE6, 0x11, 0x40});                   // NMI: INC $11, RTI
    put(0xFFFA, {0x40, 0x80, 0x00, 0x80, 0x40, 0x80});
    return layout;
}

TEST(BreakpointSpansTas, StopsCallsAndPicturesAsInstructionByInstruction) {
    RomImage image(stackLeftByTas());
    // The NMI handler and outer's JSR: nothing between TAS and the next JSR stops.
    EXPECT_EQ(compare(image.path(), 120, 3000, std::vector<uint16_t>{0x8040, 0x8012}), "");
}

TEST(BreakpointSpansDemo, StopsCallsAndPicturesAsInstructionByInstruction) {
    REQUIRE_DEMO(demo);
    EXPECT_EQ(compare(demo, 300, 3000, true), "") << "with breakpoints at the handlers";
    EXPECT_EQ(compare(demo, 300, 3000, false), "") << "without";
}

}  // namespace
