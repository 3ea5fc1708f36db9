// `timeline [N]`: a frame of the history as text, by replaying it: every
// write to the PPU's, the APU's and the board's registers with the line
// and dot it came at, the OAM DMAs, the NMI and IRQ entries, the sprite 0
// hit, and the frame's budget: the cycles of the NMI handler, the line at
// which the main loop was done, and whether it was a lag frame. Positions
// are the machine's own: an instruction's accesses are made before the PPU
// catches up with it, so a write shows at the line and dot its instruction
// started at.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/AccessWatcher.h"
#include "debug/Number.h"
#include "session/Canvas.h"
#include "session/Session.h"
#include "session/Text.h"
#include "session/Timeline.h"
#include "session/PastSearch.h"

namespace {

constexpr size_t shownEvents = 48;  // the messages a frame's timeline takes at most before "and N more"

}  // namespace

// What a replayed frame showed, for the text and the picture.
struct Session::FrameRecord {
    enum class Kind { Ppu, Apu, Board, Dma, Nmi, Irq, Sprite0 };
    struct Event {
        int line, dot;
        Kind kind;
        std::string text;
        uint16_t pc;
    };
    std::vector<Event> events;
    std::optional<uint32_t> nmiStart, nmiEnd;  // the handler's first instruction, and the one after its RTI
    std::optional<std::pair<int, int>> mainDone;
    std::optional<std::pair<int, int>> nmiAt;
    bool padRead = false;
};

namespace {

using Kind = Session::FrameRecord::Kind;
using Event = Session::FrameRecord::Event;

// Sees every access while set (reads too: a read of the pads says the frame
// was not a lag frame).
class FrameWatch final : public AccessWatcher {
public:
    FrameWatch(Machine& machine)
        : machine(machine), was(machine.bus.accessWatcher()), reads(machine.bus.watchesReads()) {
        machine.bus.setWatcher(this, true);
    }
    ~FrameWatch() { machine.bus.setWatcher(was, reads); }
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    void busRead(uint16_t address, uint8_t) override {
        if (address == 0x4016 || address == 0x4017) padRead = true;
    }
    void busWrite(uint16_t address, uint8_t value) override {
        if (address >= 0x2000 && address < 0x4000)
            note(Kind::Ppu, "$" + hex4(static_cast<uint16_t>(0x2000 | (address & 7))), value);
        else if (address == 0x4014)
            note(Kind::Dma, "OAM DMA from $" + hex2(value) + "00, $4014", value);
        else if (address >= 0x4000 && address <= 0x4017)
            note(Kind::Apu, "$" + hex4(address), value);
        else if (address >= 0x8000 || (address >= 0x4020 && address < 0x6000))
            note(Kind::Board, "board $" + hex4(address), value);
        // The main loop's work is done at its last write: what it waits in
        // writes nothing. The stack is left out: an interrupt's entry
        // pushes before the handler is known to run.
        if (!inHandler && !inIrq && (address < 0x100 || address >= 0x200))
            lastMainWrite = std::make_pair(machine.ppu.scanline, machine.ppu.dot);
    }
    void note(Kind kind, const std::string& what, uint8_t value) {
        events.push_back({machine.ppu.scanline, machine.ppu.dot, kind, what + " <- 0x" + hex2(value), pc});
    }

    Machine& machine;
    std::vector<Event> events;
    bool padRead = false;
    bool inHandler = false, inIrq = false;
    uint16_t pc = 0;
    std::optional<std::pair<int, int>> lastMainWrite;

private:
    AccessWatcher* was;
    bool reads;
};

}  // namespace

// The frame that ended `back` frames ago, replayed with everything watched.
bool Session::recordFrameTimeline(uint32_t back, FrameRecord& record, std::string& problem) {
    if (timeline.history.capacity() == 0) {
        problem = "Rewind is off: no history to replay";
        return false;
    }
    std::optional<PastFrame> chosen;
    for (const PastFrame& frame : timeline.pastFrames())
        if (!frame.partial && frame.start == back + 1) chosen = frame;
    if (!chosen) {
        problem = "No frame " + std::to_string(back) + " back in the history";
        return false;
    }
    uint16_t nmiVector = 0, irqVector = 0;
    {
        uint8_t lo = 0, hi = 0;
        if (machine.bus.peek(0xFFFA, lo) && machine.bus.peek(0xFFFB, hi))
            nmiVector = static_cast<uint16_t>(lo | hi << 8);
        if (machine.bus.peek(0xFFFE, lo) && machine.bus.peek(0xFFFF, hi))
            irqVector = static_cast<uint16_t>(lo | hi << 8);
    }
    FrameWatch watch(machine);
    uint8_t handlerStack = 0;
    std::optional<uint8_t> irqStack;
    PastReplay replay(timeline);
    uint16_t previousPc = 0;
    uint8_t previousSp = 0;
    bool started = false, sprite0 = false;
    Machine::Watch look;
    look.before = [&](uint16_t pc, uint32_t cycle) {
        const CPU& cpu = machine.cpu;
        const PPU& ppu = machine.ppu;
        // An interrupt's entry pushes three bytes and lands on its vector
        // with no instruction of the program's own going there.
        uint8_t opcode = 0;
        const bool entered = started && static_cast<uint8_t>(previousSp - cpu.SP) == 3 &&
                             machine.bus.peek(previousPc, opcode) && opcode != 0x20;  // not a JSR
        if (entered && pc == nmiVector) {
            watch.events.push_back({ppu.scanline, ppu.dot, Kind::Nmi, "NMI entry", pc});
            if (!record.nmiStart) {
                record.nmiStart = cycle;
                record.nmiAt = std::make_pair(ppu.scanline, ppu.dot);
                handlerStack = previousSp;
                watch.inHandler = true;
            }
        } else if (entered && pc == irqVector) {
            watch.events.push_back({ppu.scanline, ppu.dot, Kind::Irq, "IRQ entry", pc});
            if (!irqStack) irqStack = previousSp;
        }
        // The IRQ handler's writes are not the main loop's either.
        if (irqStack && cpu.SP == *irqStack && !(entered && pc == irqVector)) irqStack.reset();
        watch.inIrq = irqStack.has_value();
        if (watch.inHandler && cpu.SP == handlerStack && record.nmiStart && !record.nmiEnd &&
            cycle != *record.nmiStart) {
            record.nmiEnd = cycle;
            watch.inHandler = false;
        }
        if (!sprite0 && ppu.STATsprite0Hit()) {
            sprite0 = true;
            watch.events.push_back({ppu.scanline, ppu.dot, Kind::Sprite0, "sprite 0 hit", pc});
        }
        started = true;
        previousPc = pc;
        previousSp = cpu.SP;
        watch.pc = pc;
        return true;
    };
    Machine::Replayed replayed;
    if (!replay.run(*chosen, look, replayed)) {
        problem = "The frame could not be replayed";
        return false;
    }
    record.events = std::move(watch.events);
    record.mainDone = watch.lastMainWrite;
    record.padRead = watch.padRead;
    return true;
}

void Session::commandTimeline(const std::string& back) {
    const number::Reading frames = back.empty() ? number::read("0") : number::read(back, 100000);
    if (!frames) {
        messages.add("Invalid frame count for timeline: " + frames.problem, colorRed, messageDuration);
        return;
    }
    const auto n = static_cast<uint32_t>(*frames.value);
    FrameRecord record;
    std::string problem;
    if (!recordFrameTimeline(n, record, problem)) {
        messages.add(problem, colorRed, messageDuration);
        return;
    }
    messages.add("Frame " + std::to_string(n) + " back: " + std::to_string(record.events.size()) + " events (line dot)",
                 colorYellow, messageDuration);
    for (size_t i = 0; i < record.events.size() && i < shownEvents; ++i) {
        const Event& e = record.events[i];
        const std::optional<std::string> source = program.sourceLineAt(e.pc);
        messages.add(std::to_string(e.line) + " " + std::to_string(e.dot) + " " + e.text + " at 0x" + hex4(e.pc) +
                       (source ? " (" + *source + ")" : std::string()),
                   colorYellow, messageDuration);
    }
    if (record.events.size() > shownEvents)
        messages.add("and " + std::to_string(record.events.size() - shownEvents) + " more", colorYellow, messageDuration);
    std::string budget = "NMI handler: ";
    budget += record.nmiStart && record.nmiEnd ? std::to_string(*record.nmiEnd - *record.nmiStart) + " cycles"
              : record.nmiStart                ? "still running at the frame's end"
                                               : "none";
    budget += "; main loop done: ";
    budget += record.mainDone ? "line " + std::to_string(record.mainDone->first) : "no write";
    budget += record.padRead ? "; pads read" : "; lag frame (pads not read)";
    messages.add(budget, colorYellow, messageDuration);
}

// ---- the picture: 341 dots by 262 lines

namespace {

constexpr int frameDots = 341, frameLines = 262;
constexpr uint32_t visibleColour = 0xFF181820, blankColour = 0xFF101010, waitColour = 0xFF303028;

uint32_t colourOf(Kind kind) {
    switch (kind) {
        case Kind::Ppu: return 0xFFFF5050;
        case Kind::Apu: return 0xFF50FF50;
        case Kind::Board: return 0xFF5090FF;
        case Kind::Dma: return 0xFFFFD040;
        case Kind::Nmi: return 0xFFFFFFFF;
        case Kind::Irq: return 0xFFFF50FF;
        case Kind::Sprite0: return 0xFF50FFFF;
    }
    return 0xFFFFFFFF;
}

}  // namespace

// Lines down, dots across; the span from the main loop's last write to the
// NMI (the CPU waiting for the next frame) shaded; a mark of 3 by 3 at each
// event, coloured by kind.
bool Session::drawFrameTimeline(uint32_t back, ViewPicture& out, std::string& problem) {
    FrameRecord record;
    if (!recordFrameTimeline(back, record, problem)) return false;
    paintFrameTimeline(record, out);
    return true;
}

void Session::paintFrameTimeline(const FrameRecord& record, ViewPicture& out) {
    out.setSize(frameDots, frameLines);
    out.cache = ViewCache{};
    for (int line = 0; line < frameLines; ++line)
        std::fill_n(&out.pixels[static_cast<size_t>(line) * frameDots], frameDots,
                    line < 240 ? visibleColour : blankColour);
    if (record.mainDone) {
        const int from = record.mainDone->first * frameDots + record.mainDone->second;
        const int to = record.nmiAt ? record.nmiAt->first * frameDots + record.nmiAt->second : frameDots * frameLines;
        for (int at = from; at < to && at < frameDots * frameLines; ++at)
            out.pixels[static_cast<size_t>(at)] = waitColour;
    }
    for (const Event& e : record.events)
        for (int y = e.line - 1; y <= e.line + 1; ++y)
            for (int x = e.dot - 1; x <= e.dot + 1; ++x)
                if (x >= 0 && x < frameDots && y >= 0 && y < frameLines)
                    out.pixels[static_cast<size_t>(y) * frameDots + x] = colourOf(e.kind);
}

// ---- the timeline view

void Session::followTimeline() {
    if (timelineRecord && timelineSerial == timeline.framesRecorded && timelineRewrites == timeline.historyRewrites) return;
    timelineSerial = timeline.framesRecorded;
    timelineRewrites = timeline.historyRewrites;
    auto record = std::make_shared<FrameRecord>();
    timelineProblem.clear();
    if (!recordFrameTimeline(0, *record, timelineProblem)) record = std::make_shared<FrameRecord>();
    paintFrameTimeline(*record, timelinePicture);
    timelineRecord = std::move(record);
}

// The mark under the point (a mark is 3 by 3, the last drawn on top), else
// the line and dot, and whether the CPU was waiting there.
std::string Session::describeTimelineAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= frameDots || y >= frameLines) return "";
    if (!timelineProblem.empty()) return timelineProblem;
    const std::string at = "line " + std::to_string(y) + " dot " + std::to_string(x);
    if (!timelineRecord) return at;
    const FrameRecord& record = *timelineRecord;
    for (auto e = record.events.rbegin(); e != record.events.rend(); ++e) {
        if (std::abs(e->line - y) > 1 || std::abs(e->dot - x) > 1) continue;
        const std::optional<std::string> source = program.sourceLineAt(e->pc);
        return "line " + std::to_string(e->line) + " dot " + std::to_string(e->dot) + ": " + e->text + " by " +
               program.disassembler().instruction(e->pc) + " at 0x" + hex4(e->pc) + program.where(e->pc) +
               (source ? " (" + *source + ")" : std::string());
    }
    const int here = y * frameDots + x;
    if (record.mainDone && here >= record.mainDone->first * frameDots + record.mainDone->second &&
        (!record.nmiAt || here < record.nmiAt->first * frameDots + record.nmiAt->second))
        return at + " (waiting for the next frame)";
    return at;
}
