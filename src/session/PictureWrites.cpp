// whowrote for the picture's memories and the board: the PPU's address
// space (`ppu:ADDR`), an OAM byte (`oam:N`) and the board's settings
// (`board:prg`, `board:chr`, `board:mirroring`, `board:irq`), each searched
// through the timeline as whowrote searches the CPU's memory, and `goto`
// to just after what was found.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "debug/Number.h"
#include "session/Session.h"
#include "session/Text.h"
#include "session/Timeline.h"
#include "session/PastSearch.h"

namespace {

using past::Match;
using past::WriteSpy;

bool isPpuRegister(uint16_t address, int reg) { return address >= 0x2000 && address < 0x4000 && (address & 7) == reg; }

constexpr uint16_t oamDmaRegister = 0x4014;
constexpr uint16_t boardSpace = 0x4020;  // the cartridge's part of the CPU's address space

}  // namespace

// ---- the searches

// Frames without a match take the plain loop; the newest with one is run
// again instruction by instruction, up to its last match, to name the
// instruction that made it.
std::optional<Session::PastWrite> Session::lastWriteInPast(const std::vector<PastFrame>& frames,
                                                           const WriteMatch& match) {
    WriteSpy spy(machine.bus, match);
    PastReplay replay(timeline);
    for (const PastFrame& frame : frames) {
        spy.count = 0;
        Machine::Replayed replayed;
        if (!replay.run(frame, Machine::Watch{}, replayed)) break;
        if (spy.count == 0) continue;
        const uint32_t wanted = spy.count;
        spy.count = 0;
        Machine::Watch trace;
        trace.before = [&spy, wanted](uint16_t pc, uint32_t cycle) {
            if (spy.count >= wanted) return false;
            spy.pc = pc;
            spy.cycle = cycle;
            return true;
        };
        if (!replay.run(frame, trace, replayed) || spy.count < wanted) break;
        return PastWrite{frame, spy.lastPc, spy.lastCycle, spy.last};
    }
    return std::nullopt;
}

// The board's settings change only by the program's writes to it (a clock
// of its counter leaves what was set alone), so the instruction before the
// first boundary at which the facet differs is the one that changed it.
std::optional<Session::PastWrite> Session::lastChangeInPast(const std::function<void(std::vector<int64_t>&)>& facet) {
    const Match boardWrite = [](uint16_t address, uint8_t, uint8_t&) { return address >= boardSpace; };
    WriteSpy spy(machine.bus, boardWrite);
    PastReplay replay(timeline);
    std::vector<int64_t> previous, now;
    for (const PastFrame& frame : timeline.pastFrames()) {
        std::optional<PastWrite> found;
        bool started = false;
        uint16_t lastPc = 0;
        uint32_t lastCycle = 0;
        auto look = [&] {
            facet(now);
            if (started && now != previous) found = PastWrite{frame, lastPc, lastCycle, spy.last};
            previous.swap(now);
            started = true;
        };
        Machine::Watch watch;
        watch.before = [&](uint16_t pc, uint32_t cycle) {
            look();
            lastPc = pc;
            lastCycle = cycle;
            return true;
        };
        Machine::Replayed replayed;
        if (!replay.run(frame, watch, replayed)) break;
        look();  // the frame's last instruction
        if (found) return found;
    }
    return std::nullopt;
}

// "ppu:0x2041 written by STA $2007 at 0xC0F3 in clear+6 (demo.s:120), 2
// frames ago (value 0x24)", as whowrote says it; goto lands just after it.
void Session::sayPastWrite(const std::string& what, const PastWrite& write, const std::string& detail) {
    foundWrite = FoundWrite{};
    foundPoint = FoundPoint{true, timeline.historyRewrites, timeline.serialOfFrame(write.frame.start), write.cycle, write.pc, true};
    const long ago = timeline.framesAgoOf(write.frame);
    const std::string when = ago == 0 ? " in this frame" : ", " + framesText(ago) + " ago";
    const std::optional<std::string> line = program.sourceLineAt(write.pc);
    const std::string source = line ? program.where(write.pc) + " (" + *line + ")" : std::string();
    messages.add(what + " written by " + program.disassembler().instruction(write.pc) + " at 0x" + hex4(write.pc) + source +
                   when + " (value 0x" + hex2(write.value) + detail + ")",
               colorYellow, messageDuration);
}

// ---- the PPU's memories

bool Session::canSearchPast() {
    foundWrite = FoundWrite{};
    foundPoint = FoundPoint{};
    if (timeline.history.capacity() == 0) {
        messages.add("Rewind is off: no history to search", colorRed, messageDuration);
        return false;
    }
    if (!machine.cart) {
        messages.add("No cartridge", colorRed, messageDuration);
        return false;
    }
    return true;
}

// "ppu:0x2041", or "ppu:0x1240-0x124F" for a range.
static std::string rangeName(const std::string& memory, uint16_t first, int count, bool hex) {
    auto number = [hex](uint16_t n) { return hex ? "0x" + hex4(n) : std::to_string(n); };
    std::string name = memory + ":" + number(first);
    if (count > 1) name += "-" + number(static_cast<uint16_t>(first + count - 1));
    return name;
}

// The last write through the data port to any of the `count` cells from
// `first` on, by the address as the PPU sees it at the write: v before the
// access steps it, through the mirroring of that moment.
bool Session::whoWrotePpu(uint16_t first, int count) {
    if (!canSearchPast()) return false;
    const std::string what = rangeName("ppu", first, count, true);
    const PPU::Cell cell = machine.ppu.cellAt(first);
    if (cell.memory == PPU::Cell::Memory::Pattern && !machine.cart->chrIsRam()) {
        messages.add(what + " is pattern ROM: nothing writes it", colorYellow, messageDuration);
        return false;
    }
    uint16_t through = 0;
    const WriteMatch match = [this, cell, count, &through](uint16_t address, uint8_t value, uint8_t& shown) {
        if (!isPpuRegister(address, 7)) return false;
        const PPU::Cell at = machine.ppu.cellAt(machine.ppu.v);
        if (at.memory != cell.memory) return false;
        if (count == 1 || cell.index < 0 ? at.index != cell.index : at.index < cell.index || at.index >= cell.index + count)
            return false;
        through = machine.ppu.v & 0x3FFF;
        shown = value;
        return true;
    };
    const std::vector<PastFrame> frames = timeline.pastFrames();
    const std::optional<PastWrite> write = lastWriteInPast(frames, match);
    if (!write) {
        messages.add("No write to " + what + " in the last " + framesText(static_cast<long>(frames.size())), colorYellow,
                     messageDuration);
        return false;
    }
    std::string detail;
    if (count > 1) detail = ", to 0x" + hex4(through);
    else if (through != first) detail = ", through 0x" + hex4(through);
    sayPastWrite(what, *write, detail);
    return true;
}

// The last write to any of the `count` OAM bytes from `first` on, through
// $2004 or by OAM DMA; for a copy, who wrote the byte it copied into OAM
// byte `follow` as well. goto lands after the write to OAM.
bool Session::whoWroteOam(uint8_t first, int count, uint8_t follow) {
    if (!canSearchPast()) return false;
    const std::string what = rangeName("oam", first, count, false);
    bool dma = false;
    uint16_t source = 0;
    uint8_t written = first;
    const WriteMatch match = [this, first, count, follow, &dma, &source, &written](uint16_t address, uint8_t value,
                                                                                 uint8_t& shown) {
        const uint8_t oamAddr = machine.ppu.oamAddr;
        if (isPpuRegister(address, 4)) {
            if (static_cast<uint8_t>(oamAddr - first) >= count) return false;
            dma = false;
            written = oamAddr;
            shown = value;
            return true;
        }
        if (address != oamDmaRegister) return false;
        // The copy starts at OAMADDR: byte n comes from the page's byte n - OAMADDR.
        dma = true;
        written = follow;
        source = static_cast<uint16_t>(value << 8 | static_cast<uint8_t>(follow - oamAddr));
        if (!machine.bus.peek(source, shown)) shown = 0;
        return true;
    };
    const std::vector<PastFrame> frames = timeline.pastFrames();
    const std::string searched = " in the last " + framesText(static_cast<long>(frames.size()));
    const std::optional<PastWrite> write = lastWriteInPast(frames, match);
    if (!write) {
        messages.add("No write to " + what + searched, colorYellow, messageDuration);
        return false;
    }
    const std::string byte = count > 1 ? ", oam:" + std::to_string(written) : "";
    if (!dma) {
        sayPastWrite(what, *write, byte);
        return true;
    }
    sayPastWrite(what, *write, byte + ", copied from 0x" + hex4(source) + " by OAM DMA");
    const FoundPoint dmaPoint = foundPoint;  // goto lands after the copy, not after what it copied
    if (source >= 0x8000 || (source >= 0x2000 && source < boardSpace))
        return true;  // ROM or a register: nobody wrote it
    // Who wrote the byte it copied: the search goes on from the DMA back.
    std::vector<PastFrame> before{{write->frame.start, true, write->cycle}};
    for (const PastFrame& frame : frames)
        if (frame.start > write->frame.start) before.push_back(frame);
    const bool ram = source < 0x2000;
    const WriteMatch toSource = [source, ram](uint16_t address, uint8_t value, uint8_t& shown) {
        shown = value;
        return ram ? address < 0x2000 && (address & 0x7FF) == (source & 0x7FF) : address == source;
    };
    const std::optional<PastWrite> copied = lastWriteInPast(before, toSource);
    if (copied)
        sayPastWrite("0x" + hex4(source), *copied, "");
    else
        messages.add("No write to 0x" + hex4(source) + " before the copy" + searched, colorYellow, messageDuration);
    foundPoint = dmaPoint;
    return true;
}

// ---- the command

void Session::commandWhoWrotePicture(const std::string& target) {
    foundWrite = FoundWrite{};
    foundPoint = FoundPoint{};
    const size_t colon = target.find(':');
    const std::string memory = target.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : target.substr(colon + 1);
    if (timeline.history.capacity() == 0) {
        messages.add("Rewind is off: no history to search", colorRed, messageDuration);
        return;
    }
    if (!machine.cart) {
        messages.add("No cartridge", colorRed, messageDuration);
        return;
    }
    const std::string searched = " in the last " + framesText(static_cast<long>(timeline.pastFrames().size()));

    if (memory == "ppu") {
        const number::Reading reading = number::read(rest, 0x3FFF);
        if (!reading) {
            messages.add("Invalid PPU address (0 to 0x3FFF): " + reading.problem, colorRed, messageDuration);
            return;
        }
        whoWrotePpu(static_cast<uint16_t>(*reading.value), 1);
        return;
    }

    if (memory == "oam") {
        const number::Reading reading = number::read(rest, 255);
        if (!reading) {
            messages.add("Invalid OAM byte (0 to 255): " + reading.problem, colorRed, messageDuration);
            return;
        }
        const uint8_t n = static_cast<uint8_t>(*reading.value);
        whoWroteOam(n, 1, n);
        return;
    }

    if (memory == "board") {
        Cart& cart = *machine.cart;
        std::function<void(std::vector<int64_t>&)> facet;
        if (rest == "prg") {
            facet = [&cart](std::vector<int64_t>& out) {
                out.clear();
                for (uint32_t window = 0x8000; window <= 0xFFFF; window += 0x2000)
                    out.push_back(cart.prgOffsetAt(static_cast<uint16_t>(window)));
            };
        } else if (rest == "chr") {
            facet = [&cart](std::vector<int64_t>& out) {
                out.clear();
                for (uint16_t bank = 0; bank < 0x2000; bank += 0x400) out.push_back(cart.chrOffsetAt(bank));
            };
        } else if (rest == "mirroring") {
            facet = [&cart](std::vector<int64_t>& out) {
                out.clear();
                for (int table = 0; table < 4; ++table) out.push_back(cart.mirrorNametable(table));
            };
        } else if (rest == "irq") {
            if (cart.mapper->irqSetting() < 0) {
                messages.add("This board has no scanline interrupt", colorYellow, messageDuration);
                return;
            }
            facet = [&cart](std::vector<int64_t>& out) { out.assign(1, cart.mapper->irqSetting()); };
        } else {
            messages.add("Invalid board setting (prg, chr, mirroring or irq): " + rest, colorRed, messageDuration);
            return;
        }
        const std::string what = "board:" + rest;
        const std::optional<PastWrite> change = lastChangeInPast(facet);
        if (!change) {
            messages.add("No change of " + what + searched, colorYellow, messageDuration);
            return;
        }
        sayPastWrite(what, *change, "");
        return;
    }
    messages.add("Invalid memory (ppu:ADDR, oam:N or board:prg|chr|mirroring|irq): " + target, colorRed, messageDuration);
}

// ---- goto

bool Session::gotoFoundPoint() {
    if (!foundPoint.found) return false;
    const FoundPoint target = foundPoint;
    foundPoint = FoundPoint{};
    const uint64_t oldest = timeline.framesRecorded - timeline.history.size();
    if (target.rewrites != timeline.historyRewrites || target.startSerial < oldest) {
        messages.add("The history changed since the search: search again", colorRed, messageDuration);
        return true;
    }
    const size_t start = static_cast<size_t>(timeline.framesRecorded - 1 - target.startSerial);
    Machine::Watch stop;
    const uint32_t cycle = target.cycle;
    if (target.after)
        stop.before = [cycle](uint16_t, uint32_t now) { return !timeline::reached(now, cycle + 1); };
    else
        stop.before = [cycle](uint16_t, uint32_t now) { return now != cycle; };
    if (!timeline.landIn(start, stop)) {
        messages.add("The frame could not be loaded", colorRed, messageDuration);
        return true;
    }
    settings.paused = true;
    machine.debugger.standAt(Debugger::Stop::Step, machine.cpu.PC);
    messages.add(std::string(target.after ? "Back just after " : "Back at ") + program.disassembler().instruction(target.pc) +
                   " at 0x" + hex4(target.pc),
               colorGreen, messageDuration);
    debugging.showPosition();
    return true;
}
