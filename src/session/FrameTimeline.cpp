// `timeline [N]`: a frame of the history as text, by replaying it: every
// write to the PPU's, the APU's and the board's registers with the line
// and dot it came at, the OAM DMAs, the NMI and IRQ entries, the sprite 0
// hit, and the frame's budget: the cycles of the NMI handler, the line at
// which the main loop was done, and whether it was a lag frame. Positions
// are the machine's own: an instruction's accesses are made before the PPU
// catches up with it, so a write shows at the line and dot its instruction
// started at.
#include <optional>
#include <string>
#include <vector>

#include "bus/AccessWatcher.h"
#include "session/Session.h"
#include "session/Text.h"
#include "session/Timeline.h"
#include "session/WriteSpy.h"

namespace {

constexpr size_t shownEvents = 48;  // the messages a frame's timeline takes at most before "and N more"

struct Event {
    int line, dot;
    std::string text;
    uint16_t pc;
};

// Sees every access while set (reads too: a read of the pads says the frame
// was not a lag frame).
class FrameWatch final : public AccessWatcher {
public:
    FrameWatch(Machine& machine) : machine(machine), was(machine.bus.accessWatcher()), reads(machine.bus.watchesReads()) {
        machine.bus.setWatcher(this, true);
    }
    ~FrameWatch() { machine.bus.setWatcher(was, reads); }
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    void busRead(uint16_t address, uint8_t) override {
        if (address == 0x4016 || address == 0x4017) padRead = true;
    }
    void busWrite(uint16_t address, uint8_t value) override {
        if (address >= 0x2000 && address < 0x4000) note("$" + hex4(static_cast<uint16_t>(0x2000 | (address & 7))), value);
        else if (address == 0x4014) note("OAM DMA from $" + hex2(value) + "00, $4014", value);
        else if (address >= 0x4000 && address <= 0x4017) note("$" + hex4(address), value);
        else if (address >= 0x8000 || (address >= 0x4020 && address < 0x6000)) note("board $" + hex4(address), value);
        // The main loop's work is done at its last write: what it waits in
        // writes nothing. The stack is left out: an interrupt's entry
        // pushes before the handler is known to run.
        if (!inHandler && (address < 0x100 || address >= 0x200)) lastMainWrite = std::make_pair(machine.ppu.scanline, machine.ppu.dot);
    }
    void note(const std::string& what, uint8_t value) {
        events.push_back({machine.ppu.scanline, machine.ppu.dot, what + " <- 0x" + hex2(value), pc});
    }

    Machine& machine;
    std::vector<Event> events;
    bool padRead = false;
    bool inHandler = false;
    uint16_t pc = 0;
    std::optional<std::pair<int, int>> lastMainWrite;

private:
    AccessWatcher* was;
    bool reads;
};

}  // namespace

void Session::commandTimeline(const std::string& back) {
    uint32_t n = 0;
    if (!back.empty() && !past::readWholeNumber(back, 100000, n)) {
        addMessage("Invalid frame count for timeline: " + back, colorRed, messageDuration);
        return;
    }
    if (history.capacity() == 0) {
        addMessage("Rewind is off: no history to replay", colorRed, messageDuration);
        return;
    }
    std::optional<PastFrame> chosen;
    for (const PastFrame& frame : pastFrames())
        if (!frame.partial && frame.start == n + 1) chosen = frame;
    if (!chosen) {
        addMessage("No frame " + std::to_string(n) + " back in the history", colorRed, messageDuration);
        return;
    }

    uint16_t nmiVector = 0, irqVector = 0;
    {
        uint8_t lo = 0, hi = 0;
        if (machine.bus.peek(0xFFFA, lo) && machine.bus.peek(0xFFFB, hi)) nmiVector = static_cast<uint16_t>(lo | hi << 8);
        if (machine.bus.peek(0xFFFE, lo) && machine.bus.peek(0xFFFF, hi)) irqVector = static_cast<uint16_t>(lo | hi << 8);
    }
    const past::TraceOff untraced(machine.cpu);
    FrameWatch watch(machine);
    std::optional<uint32_t> nmiStart, nmiEnd;
    uint8_t handlerStack = 0;
    {
        PastReplay replay(*this);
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
                watch.events.push_back({ppu.scanline, ppu.dot, "NMI entry", pc});
                if (!nmiStart) {
                    nmiStart = cycle;
                    handlerStack = previousSp;
                    watch.inHandler = true;
                }
            } else if (entered && pc == irqVector) {
                watch.events.push_back({ppu.scanline, ppu.dot, "IRQ entry", pc});
            }
            if (watch.inHandler && started && cpu.SP == handlerStack && nmiStart && !nmiEnd && cycle != *nmiStart) {
                nmiEnd = cycle;
                watch.inHandler = false;
            }
            if (!sprite0 && ppu.STATsprite0Hit()) {
                sprite0 = true;
                watch.events.push_back({ppu.scanline, ppu.dot, "sprite 0 hit", pc});
            }
            started = true;
            previousPc = pc;
            previousSp = cpu.SP;
            watch.pc = pc;
            return true;
        };
        Machine::Replayed replayed;
        if (!replay.run(*chosen, look, replayed)) {
            addMessage("The frame could not be replayed", colorRed, messageDuration);
            return;
        }
    }

    addMessage("Frame " + std::to_string(n) + " back: " + std::to_string(watch.events.size()) + " events (line dot)",
               colorYellow, messageDuration);
    for (size_t i = 0; i < watch.events.size() && i < shownEvents; ++i) {
        const Event& e = watch.events[i];
        const std::optional<std::string> source = sourceLineAt(e.pc);
        addMessage(std::to_string(e.line) + " " + std::to_string(e.dot) + " " + e.text + " at 0x" + hex4(e.pc) +
                       (source ? " (" + *source + ")" : std::string()),
                   colorYellow, messageDuration);
    }
    if (watch.events.size() > shownEvents)
        addMessage("and " + std::to_string(watch.events.size() - shownEvents) + " more", colorYellow, messageDuration);
    std::string budget = "NMI handler: ";
    budget += nmiStart && nmiEnd ? std::to_string(*nmiEnd - *nmiStart) + " cycles" : nmiStart ? "still running at the frame's end" : "none";
    budget += "; main loop done: ";
    budget += watch.lastMainWrite ? "line " + std::to_string(watch.lastMainWrite->first) : "no write";
    budget += watch.padRead ? "; pads read" : "; lag frame (pads not read)";
    addMessage(budget, colorYellow, messageDuration);
}
