// whowrote for the picture memory (ppu:, oam:) held to the CPU trace of the
// same run, goto landing where the trace goes on, and `when` held to a
// forward run that stops where the condition first holds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DebugRig.h"
#include "TestRoms.h"
#include "debug/Expression.h"

namespace {

// One executed instruction as the CPU log prints it: its address, up to three bytes (opcode, then
// operands), the registers and the cycle at which it begins. The tests match a found point to an
// instruction by that cycle.
struct TraceLine {
    uint16_t pc = 0;
    std::vector<uint8_t> bytes;
    uint8_t a = 0, x = 0, y = 0;
    uint64_t cycle = 0;
};

// "C391 78       SEI a:00 x:00 y:00 p:00100100 sp:FA cyc:7"
std::vector<TraceLine> readTrace(const std::string& path) {
    std::vector<TraceLine> lines;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        std::istringstream words(text);
        std::string word;
        TraceLine line;
        words >> word;
        // The first word has to be a hexadecimal address, since stoul throws on a word without
        // digits, such as the empty one a blank line gives.
        line.pc = static_cast<uint16_t>(std::stoul(word, nullptr, 16));
        while (words >> word) {
            // An instruction byte is a word of exactly two hex digits, so a three-letter mnemonic
            // such as ADC is not taken for one although its letters are hex digits. Words that fit
            // no branch, such as p: and sp:, are passed over.
            if (word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
                std::isxdigit(static_cast<unsigned char>(word[1])) && line.bytes.size() < 3 && word != "a:")
                line.bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
            else if (word.rfind("a:", 0) == 0)
                line.a = static_cast<uint8_t>(std::stoul(word.substr(2), nullptr, 16));
            else if (word.rfind("x:", 0) == 0)
                line.x = static_cast<uint8_t>(std::stoul(word.substr(2), nullptr, 16));
            else if (word.rfind("y:", 0) == 0)
                line.y = static_cast<uint8_t>(std::stoul(word.substr(2), nullptr, 16));
            else if (word.rfind("cyc:", 0) == 0)
                line.cycle = std::stoull(word.substr(4));
            else if (!line.bytes.empty() && word.size() == 3)
                continue;  // the mnemonic
        }
        lines.push_back(line);
    }
    return lines;
}

// The address a store writes and the value, as the trace shows them.
struct Store {
    bool known = false;
    uint16_t address = 0;
    uint8_t value = 0;
};
// Decodes the 6502's STA, STX and STY in their absolute, zero-page and indexed forms. Other
// opcodes return known as false; among them are the indirect stores 0x81 and 0x91, whose target
// depends on pointer bytes that the trace line does not carry.
Store storeOf(const TraceLine& line) {
    if (line.bytes.empty()) return {};
    const uint8_t op = line.bytes[0];
    // Operands are little-endian: the bytes 8D 07 20 give 0x07 | 0x20 << 8, which is 0x2007.
    const uint16_t abs = line.bytes.size() == 3 ? static_cast<uint16_t>(line.bytes[1] | line.bytes[2] << 8) : 0;
    const uint8_t zp = line.bytes.size() >= 2 ? line.bytes[1] : 0;
    switch (op) {
        case 0x8D: return {true, abs, line.a};
        case 0x9D: return {true, static_cast<uint16_t>(abs + line.x), line.a};
        case 0x99: return {true, static_cast<uint16_t>(abs + line.y), line.a};
        case 0x8E: return {true, abs, line.x};
        case 0x8C: return {true, abs, line.y};
        case 0x85: return {true, zp, line.a};
        // Zero-page indexing wraps inside the page, hence the cast to 8 bits: a base of 0xF0 with
        // X at 0x20 sums to 0x110 and stores at 0x10.
        case 0x95: return {true, static_cast<uint8_t>(zp + line.x), line.a};
        case 0x86: return {true, zp, line.x};
        case 0x96: return {true, static_cast<uint8_t>(zp + line.y), line.x};
        case 0x84: return {true, zp, line.y};
        case 0x94: return {true, static_cast<uint8_t>(zp + line.x), line.y};
        default: return {};
    }
}

// Passed as the expected register, this stands for the whole range from 0x4020 up, not for one
// address.
constexpr uint16_t anyBoardRegister = 0x4020;

// The order of arguments matters: a is the address stored to, b the register expected, and only b
// may be anyBoardRegister.
bool sameRegister(uint16_t a, uint16_t b) {
    if (b == anyBoardRegister) return a >= anyBoardRegister;
    // The eight PPU registers repeat through 0x2000-0x3FFF, so only the low three bits count: a
    // store to 0x200F matches 0x2007.
    if (a >= 0x2000 && a < 0x4000 && b >= 0x2000 && b < 0x4000) return (a & 7) == (b & 7);
    return a == b;
}

// Reads the first two-digit value in a message. Without one it records a failure and returns 0, so
// the calling test carries on.
uint8_t valueIn(const std::string& text) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(text, m, std::regex("value 0x([0-9A-F]{2})"))) << text;
    return m.empty() ? 0 : static_cast<uint8_t>(std::stoul(m[1], nullptr, 16));
}

// Holds a session, the messages of the last command, and the trace with the frame ends that
// answers are checked against. Only play() fills trace and ends, so agreesWithTrace() and lineAt()
// are of use only after it; run() needs just an open session whose messages go to shown.
class PicturePast : public ::testing::Test {
protected:
    // Opens the image and plays `frames` frames from power-on with the CPU
    // trace on, noting the cycle each recorded frame ended at.
    void play(const std::string& image, int frames) {
        std::string problem;
        ASSERT_TRUE(session->open(image, "", problem)) << problem;
        session->setController1(Standard);
        session->start();
        session->messages.onMessage = [this](const Message& m) { shown.push_back(m.text); };
        // The trace goes to cpu.log in the working directory: one of its own
        // for each test, as ctest runs them side by side.
        const std::string folder =
            std::string("picture_past_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string name = folder;
        // The name of a parameterized test contains a slash, which mkdir would take as a path
        // separator, so whatever is not a letter or digit becomes an underscore.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        mkdir(name.c_str(), 0755);
        char here[4096];
        // The working directory is kept so that the chdir after the trace is read can return to
        // it; image paths and later tests may depend on it.
        ASSERT_TRUE(getcwd(here, sizeof here));
        ASSERT_EQ(chdir(name.c_str()), 0);
        // A log left by an earlier run is removed first, so that what is read back comes from this
        // one.
        std::remove("cpu.log");
        session->machine.cpu.enableLogging(true);
        for (int f = 0; f < frames; ++f) {
            session->stepFrame();
            // Keyed by the serial of the frame just recorded. The frame that starts from serial 10
            // therefore runs from ends[10] up to, but not including, ends[11].
            ends[session->timeline.framesRecorded - 1] = static_cast<uint32_t>(session->machine.cpu.cycles);
        }
        session->machine.cpu.enableLogging(false);
        trace = readTrace("cpu.log");
        std::remove("cpu.log");
        ASSERT_EQ(chdir(here), 0);
        ASSERT_FALSE(trace.empty());
    }
    // Clearing shown first makes the result the messages of this command alone. It is returned as
    // a copy, so a later run() does not change what a caller holds.
    std::vector<std::string> run(const std::string& line) {
        shown.clear();
        session->parseCommand(line);
        return shown;
    }
    // Matches only the cycle at which an instruction begins, and gives nullptr for one in the
    // middle. The pointer is into trace and holds until trace is changed.
    const TraceLine* lineAt(uint32_t cycle) const {
        for (const TraceLine& line : trace)
            if (line.cycle == cycle) return &line;
        return nullptr;
    }
    // whowrote TARGET: false when nothing in the history wrote it; else
    // the instruction it names is, in the trace, a store to `reg` of the
    // value it names, inside the frame it names.
    bool agreesWithTrace(const std::string& target, uint16_t reg) {
        const std::vector<std::string> said = run("whowrote " + target);
        EXPECT_FALSE(said.empty());
        // A target without a recorded writer is no failure here: false lets someAgree() try its
        // next candidate.
        if (said.empty() || said[0].find(" written by ") == std::string::npos) return false;
        const Session::FoundPoint& found = session->foundPoint;
        EXPECT_TRUE(found.found) << said[0];
        const TraceLine* line = lineAt(found.cycle);
        EXPECT_TRUE(line) << "no instruction at cycle " << found.cycle << ": " << said[0];
        // EXPECT_TRUE records a failure but does not stop, so the null pointer has to be turned
        // away before it is used below.
        if (!line) return false;
        EXPECT_EQ(line->pc, found.pc) << said[0];
        const Store store = storeOf(*line);
        EXPECT_TRUE(store.known && sameRegister(store.address, reg)) << said[0];
        // A copy's value is the byte copied, not the page written.
        if (reg != 0x4014) {
            EXPECT_EQ(store.value, valueIn(said[0])) << said[0];
        }
        // Asked with count() because operator[] on a map inserts 0 for a missing serial, which
        // would turn a missing frame end into a plausible-looking bound.
        EXPECT_TRUE(ends.count(found.startSerial) && ends.count(found.startSerial + 1)) << said[0];
        EXPECT_GE(found.cycle, ends[found.startSerial]) << said[0];
        EXPECT_LT(found.cycle, ends[found.startSerial + 1]) << said[0];
        // Kept apart from shown, which the next run() clears; the DMA check reads the source
        // address and the second message from here.
        lastSaid = said;
        // True means that a writer was named and compared, not that the comparisons held: a
        // mismatch has been recorded by the EXPECT lines above.
        return true;
    }
    // The first target of `candidates` that the history wrote, checked.
    void someAgree(const std::vector<std::string>& candidates, uint16_t reg, const std::string& what) {
        // Stops at the first candidate that has a writer, so the rest are not searched. The
        // failure below is reached only when no candidate gave true.
        for (const std::string& target : candidates)
            if (agreesWithTrace(target, reg)) return;
        ADD_FAILURE() << "no " << what << " written in the history";
    }

    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::vector<std::string> shown, lastSaid;
    std::map<uint64_t, uint32_t> ends;
    std::vector<TraceLine> trace;
};

// Both ends are included and step must be positive. From 0x2000 by 0x35 the targets are
// ppu:0x2000, ppu:0x2035, ppu:0x206A and so on.
std::vector<std::string> ppuTargets(int first, int last, int step) {
    std::vector<std::string> targets;
    for (int a = first; a <= last; a += step) {
        char text[16];
        std::snprintf(text, sizeof text, "ppu:0x%04X", a);
        targets.push_back(text);
    }
    return targets;
}

class PicturePastOf : public PicturePast, public ::testing::WithParamInterface<std::string> {};

TEST_P(PicturePastOf, WhoWroteNamesWhatTheTraceShowsAndGotoLandsWhereItGoesOn) {
    std::string image;
    if (GetParam() == "demo") {
        REQUIRE_DEMO(demo);
        image = demo;
    } else {
        REQUIRE_TEST_ROM(rom, GetParam());
        image = rom;
    }
    play(image, 150);
    // A failed ASSERT inside play() returns from play() only, so the test has to ask before it
    // uses the trace.
    if (HasFatalFailure()) return;
    // State, picture and history size are taken before the searches and compared after them, ahead
    // of goto, which does move the machine.
    const std::vector<uint8_t> state = session->machine.saveState();
    const std::vector<uint32_t> picture(session->machine.composite.getBuffer(),
                                        session->machine.composite.getBuffer() + screenWidth * screenHeight);
    const size_t frames = session->timeline.history.size();

    // A step of 0x35 is 53 bytes, more than a 32-byte row and not a multiple of it, so the 78
    // candidates fall in varying columns across the nametables.
    someAgree(ppuTargets(0x2000, 0x2FFF, 0x35), 0x2007, "nametable byte");
    someAgree(ppuTargets(0x3F00, 0x3F1F, 1), 0x2007, "palette cell");
    if (session->machine.cart->chrIsRam())
        someAgree(ppuTargets(0x0000, 0x1FFF, 0x71), 0x2007, "CHR-RAM byte");
    else
        EXPECT_NE(run("whowrote ppu:0x0010")[0].find("pattern ROM"), std::string::npos);

    // An OAM byte: through $2004, or copied by DMA (the $4014 write, then
    // who wrote what it copied). The demo copies its sprites every frame.
    bool dma = false;
    // A sprite takes four bytes, so a step of 5 goes through its fields in turn: byte 0 of sprite
    // 0, byte 1 of sprite 1, byte 2 of sprite 2. The loop ends at the first DMA copy.
    for (int n = 0; n < 256 && !dma; n += 5) {
        const std::string target = "oam:" + std::to_string(n);
        const std::vector<std::string> said = run("whowrote " + target);
        if (said.empty() || said[0].find(" written by ") == std::string::npos) continue;
        const bool copy = said[0].find("by OAM DMA") != std::string::npos;
        // Asked again through agreesWithTrace(), which checks the writer and sets lastSaid. A byte
        // written through $2004 is checked too, but the loop then goes on looking for a copy.
        if (!agreesWithTrace(target, copy ? 0x4014 : 0x2004) || !copy) continue;
        dma = true;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lastSaid[0], m, std::regex("copied from 0x([0-9A-F]{4})")));
        const uint16_t source = static_cast<uint16_t>(std::stoul(m[1], nullptr, 16));
        // The page is the high byte of the source: a byte copied from 0x0214 needs 0x02 in A. The
        // line is there, as agreesWithTrace() has just returned true for this cycle.
        EXPECT_EQ(lineAt(session->foundPoint.cycle)->a, source >> 8) << "the page written to $4014";
        // Only a source in RAM is followed to the store that wrote it. With dma already true, this
        // continue also ends the loop.
        if (source >= 0x2000) continue;
        ASSERT_EQ(lastSaid.size(), 2u);
        // The trace's last store to that RAM byte before the copy.
        const uint32_t copyCycle = session->foundPoint.cycle;
        uint16_t writer = 0;
        bool any = false;
        // The trace runs in order, so each match replaces the one before and the last store ahead
        // of the copy remains. The 2 KB of RAM repeat below 0x2000, so a store to 0x0A14 counts
        // for 0x0214: both give 0x214 under the mask 0x7FF.
        for (const TraceLine& line : trace) {
            if (line.cycle >= copyCycle) break;
            const Store store = storeOf(line);
            if (store.known && store.address < 0x2000 && (store.address & 0x7FF) == (source & 0x7FF)) {
                writer = line.pc;
                any = true;
            }
        }
        // Without a store that storeOf() can decode there is no expected address, and the second
        // message is left unchecked.
        if (any) {
            EXPECT_NE(lastSaid[1].find(" at 0x" + hex4(writer)), std::string::npos) << lastSaid[1];
        }
    }
    if (GetParam() == "demo") {
        // Required of the demo alone; another cartridge may pass without a DMA copy being found.
        EXPECT_TRUE(dma) << "no OAM byte copied by DMA in the history";
    }

    // The board's settings: the instruction named stores to the board.
    for (const std::string setting : {"prg", "chr", "mirroring", "irq"})
        agreesWithTrace("board:" + setting, anyBoardRegister);

    EXPECT_EQ(session->machine.saveState(), state) << "the searches put the machine back";
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), session->machine.composite.getBuffer()));
    EXPECT_EQ(session->timeline.history.size(), frames);

    // goto: just after the last write found, where the trace goes on.
    ASSERT_TRUE(agreesWithTrace("ppu:0x3F00", 0x2007));
    const uint32_t cycle = session->foundPoint.cycle;
    const TraceLine* next = nullptr;
    // Stopping one short of the end keeps trace[i + 1] in range. If the write were the last line,
    // next would stay null and the assertion below would report it.
    for (size_t i = 0; i + 1 < trace.size(); ++i)
        if (trace[i].cycle == cycle) next = &trace[i + 1];
    ASSERT_TRUE(next);
    run("goto");
    // After whowrote, goto stands one instruction past the write, so PC and cycle are those of the
    // next trace line. After when, it stands at the found instruction itself.
    EXPECT_EQ(session->machine.cpu.PC, next->pc);
    EXPECT_EQ(static_cast<uint32_t>(session->machine.cpu.cycles), next->cycle);
    EXPECT_TRUE(session->settings.paused);
}

// GoogleTest accepts only letters, digits and underscores in these names, so paths such as
// other/oam3.nes go through testNameOf.
INSTANTIATE_TEST_SUITE_P(Cartridges, PicturePastOf,
                         ::testing::Values("demo", "other/oam3.nes", "other/Retrocoders - Years behind.NES",
                                           "stomper/smwstomp.nes"),
                         [](const auto& info) { return testNameOf(info.param); });

// ---- when

class MachineState final : public Expression::Context {
public:
    // Keeps a reference and copies nothing, so one object shows the machine as it stands at each
    // evaluation. The machine has to outlive it.
    explicit MachineState(const Machine& machine) : machine(machine) {}
    Registers registers() const override {
        return {machine.cpu.A, machine.cpu.X, machine.cpu.Y, machine.cpu.SP, machine.cpu.P, machine.cpu.PC};
    }
    bool peek(uint16_t address, uint8_t& value) const override { return machine.bus.peek(address, value); }

private:
    const Machine& machine;
};

// The cycles at which a forward run from power-on stands where `condition`
// has just become true, over `frames` frames.
std::vector<uint32_t> forwardRises(const std::string& image, const std::string& condition, int frames) {
    // A session of its own, so the expected cycles come from plain forward execution and the
    // fixture's machine and history stay untouched.
    Session forward;
    std::string problem;
    EXPECT_TRUE(forward.open(image, "", problem)) << problem;
    forward.setController1(Standard);
    forward.start();
    const Expression::Parsed parsed = Expression::parse(condition, Expression::symbolsOf(*forward.program.debugInfo));
    EXPECT_TRUE(parsed.expression) << parsed.error;
    const MachineState state(forward.machine);
    // Taken before the first step, so that a condition already true at the start does not count as
    // becoming true.
    bool was = parsed.expression->holds(state);
    std::vector<uint32_t> rises;
    int ended = 0;
    // One instruction at a time, the condition asked after each.
    while (ended < frames) {
        // The request makes stepFrame() return after one instruction; complete is true only when
        // that instruction finished a frame, which is what the loop counts.
        forward.machine.debugger.requestSteps(1);
        if (forward.machine.stepFrame().complete) ++ended;
        const bool now = parsed.expression->holds(state);
        // Only the change from false to true counts: answers of false, true, true, false, true
        // give two rises. The cycle is the one after the instruction that made it true, where the
        // next one begins.
        if (now && !was) rises.push_back(static_cast<uint32_t>(forward.machine.cpu.cycles));
        was = now;
    }
    return rises;
}

TEST_F(PicturePast, WhenFindsWhatAForwardRunStopsAt) {
    REQUIRE_DEMO(demo);
    std::string problem;
    ASSERT_TRUE(session->open(demo, "", problem)) << problem;
    ASSERT_TRUE(session->program.debugInfo) << "the demo's debug information";
    session->setController1(Standard);
    session->start();
    session->messages.onMessage = [this](const Message& m) { shown.push_back(m.text); };
    // The same 90 frames from power-on that forwardRises() is given below, with the same
    // controller, so the cycles of both runs can be compared.
    for (int f = 0; f < 90; ++f) session->stepFrame();
    const std::vector<uint8_t> state = session->machine.saveState();

    // wait_frame + 2 is the top of the demo's waiting loop: true at each of
    // its passes, most of them skipped by the replay.
    for (const std::string condition : {"PC == nmi", "[frame] == 40", "A == 3 && X > 0", "PC == wait_frame + 2"}) {
        SCOPED_TRACE(condition);
        const std::vector<uint32_t> rises = forwardRises(demo, condition, 90);
        // front() and back() on an empty vector are undefined, so a condition that never rises has
        // to stop the test here.
        ASSERT_FALSE(rises.empty());
        // With first, the search has to give the earliest rise; without it, further down, the
        // latest. A condition with a single rise gives the same cycle for both.
        run("when first " + condition);
        ASSERT_TRUE(session->foundPoint.found) << shown[0];
        EXPECT_EQ(session->foundPoint.cycle, rises.front()) << shown[0];
        run("when " + condition);
        ASSERT_TRUE(session->foundPoint.found) << shown[0];
        EXPECT_EQ(session->foundPoint.cycle, rises.back()) << shown[0];
        EXPECT_EQ(session->machine.saveState(), state);
    }
    // One byte cannot be 40 and 41 at once, so this parses but can never hold.
    EXPECT_NE(run("when [frame] == 40 && [frame] == 41")[0].find("Never became true"), std::string::npos);
    EXPECT_NE(run("when first")[0].find("Usage"), std::string::npos);
    // Reading $2002 on a real PPU clears its vertical blank flag; a condition naming it has to be
    // refused, not evaluated.
    EXPECT_NE(run("when [0x2002] == 1")[0].find("Invalid condition"), std::string::npos);

    // goto lands at the instruction, before it runs.
    run("when first [frame] == 40");
    const uint16_t pc = session->foundPoint.pc;
    const uint32_t cycle = session->foundPoint.cycle;
    run("goto");
    EXPECT_EQ(session->machine.cpu.PC, pc);
    EXPECT_EQ(static_cast<uint32_t>(session->machine.cpu.cycles), cycle);
    // The store that made the byte 40 has already run when the machine stands here, so RAM shows
    // the new value.
    EXPECT_EQ(session->machine.bus.ram[session->program.symbolAddress("frame", problem).value_or(0)], 40);
}

TEST_F(PicturePast, NumbersAndNamesAreReadWholeOrRefused) {
    REQUIRE_DEMO(demo);
    play(demo, 5);
    if (HasFatalFailure()) return;
    for (const std::string bad :
         {"ppu:0x4000", "ppu:010", "ppu:12q", "ppu:", "oam:256", "oam:-1", "board:bank", "vram:3"}) {
        // The slips include values just past the range (0x4000 and 256), a leading zero, trailing
        // letters, an empty number and unknown names. They come before the valid queries, so
        // foundPoint.found must still be false after each.
        const std::vector<std::string> said = run("whowrote " + bad);
        ASSERT_EQ(said.size(), 1u) << bad;
        EXPECT_NE(said[0].find("Invalid"), std::string::npos) << bad << ": " << said[0];
        EXPECT_FALSE(session->foundPoint.found);
    }
    EXPECT_NE(run("whowrote board:irq")[0].find("no scanline interrupt"), std::string::npos);
    // The dollar form is accepted as hexadecimal and the answer names the address in the 0x form.
    EXPECT_NE(run("whowrote ppu:$3F00")[0].find("ppu:0x3F00"), std::string::npos);
    EXPECT_NE(run("whowrote oam:10")[0].find("oam:10"), std::string::npos);
}

}  // namespace

// ---- timeline

namespace {

struct TimelineEvent {
    int line, dot;
    std::string text;
};
std::vector<TimelineEvent> eventsIn(const std::vector<std::string>& said) {
    std::vector<TimelineEvent> events;
    const std::regex event("^(\\d+) (\\d+) (.*) at 0x[0-9A-F]{4}.*$");
    for (const std::string& text : said) {
        std::smatch m;
        if (std::regex_match(text, m, event)) events.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3]});
    }
    return events;
}

}  // namespace

// Borrows the session and run() from PicturePast but opens without the CPU log, so trace and ends
// stay empty here.
class FrameTimeline : public PicturePast {
protected:
    void open(const std::string& image, int frames) {
        std::string problem;
        ASSERT_TRUE(session->open(image, "", problem)) << problem;
        session->setController1(Standard);
        session->start();
        session->messages.onMessage = [this](const Message& m) { shown.push_back(m.text); };
        for (int f = 0; f < frames; ++f) session->stepFrame();
    }
};

TEST_F(FrameTimeline, TheDemosNmiBudgetIsWhatSteppingThroughItsHandlerCounts) {
    REQUIRE_DEMO(demo);
    open(demo, 60);
    const std::vector<uint8_t> state = session->machine.saveState();
    const std::vector<std::string> said = run("timeline");
    EXPECT_EQ(session->machine.saveState(), state) << "the replay puts the machine back";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said.back(), m, std::regex("NMI handler: (\\d+) cycles"))) << said.back();
    const uint32_t budget = static_cast<uint32_t>(std::stoul(m[1]));
    bool entry = false, dma = false;
    for (const TimelineEvent& e : eventsIn(said)) {
        entry = entry || (e.text == "NMI entry" && e.line == 241);
        dma = dma || e.text.find("OAM DMA from $0200") != std::string::npos;
    }
    EXPECT_TRUE(entry && dma);
    EXPECT_NE(said.back().find("pads read"), std::string::npos);

    // Forward: stopped at the handler's first instruction, stepped to the end of its RTI.
    run("break nmi");
    // Whole frames run until the breakpoint cuts one short, which is when complete comes back
    // false.
    while (session->stepFrame().complete) {
    }
    const uint32_t start = static_cast<uint32_t>(session->machine.cpu.cycles);
    // The breakpoint goes before the stepping starts, so it cannot interfere with the count.
    run("rmbreak nmi");
    for (int i = 0; i < 1000; ++i) {
        uint8_t opcode = 0;
        // The opcode is read before the step, as PC has moved on afterwards. Leaving the loop only
        // after 0x40, the RTI, has run puts its cycles into the count; the limit of 1000 keeps a
        // handler without one from looping forever.
        session->machine.bus.peek(session->machine.cpu.PC, opcode);
        session->debugging.commandStep(1);
        if (opcode == 0x40) break;
    }
    // The start was taken at the handler's first instruction, so the budget has to leave out the
    // cycles the CPU spends entering the interrupt.
    EXPECT_EQ(static_cast<uint32_t>(session->machine.cpu.cycles) - start, budget);
}

TEST_F(FrameTimeline, SmwstompsIrqComesAtTheLineItsCounterWasLoadedFor) {
    REQUIRE_TEST_ROM(rom, "stomper/smwstomp.nes");
    open(rom, 300);
    const std::vector<TimelineEvent> events = eventsIn(run("timeline"));
    std::optional<int> latch, due;
    int checked = 0;
    for (const TimelineEvent& e : events) {
        std::smatch m;
        if (std::regex_match(e.text, m, std::regex("board \\$C000 <- 0x([0-9A-F]{2})")))
            latch = std::stoi(m[1], nullptr, 16);
        // Reloaded at the next clock of the counter (dot 260 of a rendered
        // line), it reaches 0 that many lines on.
        if (e.text.rfind("board $C001", 0) == 0 && latch) due = e.line + (e.dot > 260 ? 1 : 0) + *latch;
        if (e.text == "IRQ entry" && due) {
            EXPECT_EQ(e.line, *due);
            ++checked;
            // Cleared so that a later interrupt is checked only after another reload. The latch
            // stays, because a reload may use the same value again.
            due.reset();
        }
    }
    EXPECT_GT(checked, 0) << "no IRQ after a load of the counter in the frame";
}

TEST_F(FrameTimeline, RefusesWhatIsNotAFrameOfTheHistory) {
    REQUIRE_DEMO(demo);
    open(demo, 10);
    EXPECT_NE(run("timeline 012")[0].find("Invalid"), std::string::npos);
    EXPECT_NE(run("timeline 9999")[0].find("No frame 9999 back"), std::string::npos);
    // The capital F matters: a refusal reading "No frame 8 back" would not contain this text, so 8
    // has to be accepted with ten frames played.
    EXPECT_NE(run("timeline 8")[0].find("Frame 8 back"), std::string::npos);
}

// Every replay of the past, whatever asked for it, is kept out of the trace.
TEST_F(FrameTimeline, SearchesAndReplaysLeaveTheTraceAlone) {
    REQUIRE_DEMO(demo);
    open(demo, 20);
    mkdir("picture_past_trace", 0755);
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(chdir("picture_past_trace"), 0);
    // The file must be absent beforehand, as its mere existence afterwards is the failure.
    std::remove("cpu.log");
    session->machine.cpu.enableLogging(true);
    // Logging stays on throughout, so a replay that did not suspend it would create the file. The
    // commands that move the machine, stepback and rewind, come last.
    for (const std::string line :
         {"timeline", "when first PC == nmi", "whowrote oam:0", "whowrote ppu:0x3F00", "whowrote board:prg",
          "whowrote $0000", "plot $0000", "stepback", "rewind 2"})
        run(line);
    session->machine.cpu.enableLogging(false);
    struct stat st;
    // A nonzero result means there is no such file. Turning logging on must therefore not create
    // it either, until an instruction is logged.
    EXPECT_NE(stat("cpu.log", &st), 0) << "a search wrote to the CPU trace";
    std::remove("cpu.log");
    ASSERT_EQ(chdir(here), 0);
}

TEST_F(FrameTimeline, ThePictureMarksTheNmiAtItsLineAndDot) {
    REQUIRE_DEMO(demo);
    open(demo, 30);
    const std::vector<uint8_t> state = session->machine.saveState();
    const std::vector<std::string> said = run("timeline");
    int line = -1, dot = -1;
    // If the frame holds several entries the last one is kept; if none, line stays -1 and the
    // assertion below stops before it is used as a coordinate.
    for (const TimelineEvent& e : eventsIn(said))
        if (e.text == "NMI entry") line = e.line, dot = e.dot;
    ASSERT_GE(line, 0);
    ViewPicture picture;
    std::string problem;
    ASSERT_TRUE(session->drawFrameTimeline(0, picture, problem)) << problem;
    // One pixel per dot and one row per scanline, 341 by 262, so an event's dot and line serve
    // directly as x and y.
    EXPECT_EQ(picture.width, 341);
    EXPECT_EQ(picture.height, 262);
    EXPECT_EQ(picture.at(dot, line), 0xFFFFFFFFu) << "the NMI's mark is white";
    // A point away from the mark must differ, or a wholly white picture would pass the check
    // above.
    EXPECT_NE(picture.at(200, 100), 0xFFFFFFFFu);
    EXPECT_FALSE(session->drawFrameTimeline(500, picture, problem));
    EXPECT_NE(problem.find("No frame 500 back"), std::string::npos);
    EXPECT_EQ(session->machine.saveState(), state);
}
