/*
 * Watches a running machine for program behaviour such as reads of unwritten RAM, badly timed PPU
 * writes and stack wraps, and keeps one counted finding per kind and instruction address.
 * beforeInstruction takes a snapshot of the CPU and PPU; the bus hooks and afterInstruction then
 * test what the step did, and report files the result under the snapshot's pc. The hooks therefore
 * rely on beforeInstruction having run first for the same step. The object observes the machine
 * only while at least one kind is enabled. Kinds are chosen by name through parseList, and
 * describeFinding turns a finding into a line of text.
 */
#include "debug/Detectors.h"

#include <cstdio>

#include "machine/Machine.h"

namespace {

constexpr uint8_t opBrk = 0x00, opTxs = 0x9A;
// The PPU ignores writes to its control, mask, scroll and address registers
// until about the end of the second frame after power-on.
constexpr uint32_t ppuWarmupCycles = 29658;

// A step that moved SP by more than a byte's worth in the other direction
// went through the end of the page: a push at $00 lands at $FF.
bool stackWrapped(uint8_t before, uint8_t after) {
    // The difference is taken modulo 256 and read as signed, so it gives the short way round. From
    // $01 to $FF it is -2, a push, yet SP grew: a wrap. From $FF to $FD it is also -2, but SP fell
    // as a push should.
    const int8_t moved = static_cast<int8_t>(static_cast<uint8_t>(after - before));
    return (moved < 0 && after > before) || (moved > 0 && after < before);
}

}  // namespace

const std::array<Detectors::Description, Detectors::kindCount>& Detectors::descriptions() {
    // Rows are indexed by Kind, so their order must follow the enum. The warmup text repeats the
    // value of ppuWarmupCycles and has to change with it.
    static const std::array<Description, kindCount> table = {{
        {"uninit",
         "a read of CPU RAM never written since power-on (on a console RAM then holds noise); "
         "turned on in the console after the first frame, it counts the writes from then on",
         "Read of RAM never written"},
        {"vram-busy",
         "a write to $2004, $2006 or $2007 while rendering is on, on a visible or the pre-render "
         "line (it lands where the PPU is drawing from)",
         "VRAM access while the PPU draws"},
        {"dma-busy", "OAM DMA ($4014) while rendering is on, on a visible or the pre-render line",
         "OAM DMA while the PPU draws"},
        {"brk", "a BRK executed", "BRK executed"},
        {"jam", "the CPU jammed (one of the opcodes that halt it)", "CPU jammed"},
        {"stack", "the stack pointer wrapping: a push at $00 or a pull at $FF", "Stack pointer wrapped"},
        {"rom-write", "a write to $8000-$FFFF on a board with no registers there (NROM), which ignores it",
         "Write to ROM ignored by the board"},
        {"warmup",
         "a write to $2000, $2001, $2005 or $2006 in the PPU's first 29658 CPU cycles after power-on, "
         "which it ignores (a 0 to $2000 or $2001, as they power on, excepted)",
         "PPU write before it warmed up"},
    }};
    return table;
}

bool Detectors::named(const std::string& name, std::vector<Kind>& kinds) {
    if (name == "all") {
        for (int k = 0; k < kindCount; ++k) kinds.push_back(static_cast<Kind>(k));
        return true;
    }
    for (int k = 0; k < kindCount; ++k) {
        if (name != descriptions()[static_cast<size_t>(k)].name) continue;
        kinds.push_back(static_cast<Kind>(k));
        return true;
    }
    return false;
}

// Names are matched exactly, with no trimming, so an empty list or a trailing comma fails with an
// empty unknown. On failure kinds keeps what came before: "brk,foo" leaves Brk in it. Duplicates
// are not removed either.
bool Detectors::parseList(const std::string& list, std::vector<Kind>& kinds, std::string& unknown) {
    size_t pos = 0;
    for (;;) {
        const size_t comma = list.find(',', pos);
        const std::string name = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!named(name, kinds)) {
            unknown = name;
            return false;
        }
        if (comma == std::string::npos) return true;
        pos = comma + 1;
    }
}

Detectors::~Detectors() {
    if (attached) machine.stopObserving(this);
}

void Detectors::enable(Kind kind, bool enable, bool atPowerOn) {
    if (kind == Uninit && enable && !on[Uninit]) written.assign(written.size(), !atPowerOn);
    on[kind] = enable;
    // Observing starts with the first kind enabled and stops with the last one disabled; attached
    // keeps changes in between from registering twice.
    if (anyEnabled() && !attached) machine.observe(this);
    if (!anyEnabled() && attached) machine.stopObserving(this);
    attached = anyEnabled();
}

bool Detectors::anyEnabled() const {
    for (bool b : on)
        if (b) return true;
    return false;
}

// Both go together: seenAt holds indices into found, which would point at nothing after clearing
// found alone.
void Detectors::clearFindings() {
    found.clear();
    seenAt.clear();
}

bool Detectors::ppuDrawing() const {
    const PPU& ppu = machine.ppu;
    return ppu.renderingEnabled() && (ppu.scanline < screenHeight || ppu.scanline == 261);
}

void Detectors::beforeInstruction(uint16_t at) {
    const CPU& cpu = machine.cpu;
    pc = at;
    spBefore = cpu.SP;
    jammedBefore = cpu.jammed;
    line = machine.ppu.scanline;
    dot = machine.ppu.dot;
    uint8_t byte = 0xFF;
    // $FF stands in for a byte that can't be peeked; it is neither BRK nor TXS, so it triggers no
    // special case.
    opcode = machine.bus.peek(at, byte) ? byte : 0xFF;
    // The step is an IRQ's entry, not the instruction at PC, when the CPU
    // takes the interrupt (CPU::clock's test).
    const bool irq = cpu.irqLine && !(cpu.P & CPU::FLAG_I) && !cpu.irqDelay;
    // Without this, a BRK waiting at PC would be reported before it ran, and a TXS there would
    // hide a wrap caused by the entry's pushes.
    if (irq) opcode = 0xEA;  // moves SP as an instruction that pushes nothing, plus the entry's three
    if (on[Brk] && opcode == opBrk && !cpu.jammed) report(Brk, at, 0);
}

void Detectors::afterInstruction(uint16_t) {
    const CPU& cpu = machine.cpu;
    // Only the change to jammed counts, or a halted CPU would be reported again on each later
    // step.
    if (on[Jam] && cpu.jammed && !jammedBefore) report(Jam, pc, opcode);
    // TXS loads SP outright, so a jump from $10 to $F0 would look like a wrap of -32.
    if (on[Stack] && opcode != opTxs && stackWrapped(spBefore, cpu.SP)) report(Stack, pc, cpu.SP);
}

void Detectors::busRead(uint16_t address, uint8_t) {
    if (!on[Uninit] || address >= 0x2000) return;
    // RAM's 2 KB repeats up to $1FFF, so $0805 is looked up as $0005. The finding keeps the
    // address as the program used it.
    if (!written[address & 0x7FF]) report(Uninit, address, 0);
}

void Detectors::busWrite(uint16_t address, uint8_t value) {
    if (address < 0x2000) {
        written[address & 0x7FF] = true;
        return;
    }
    if (address < 0x4000) {
        // The eight registers repeat through $3FFF, so $2008 is tested as $2000. A $2006 write can
        // satisfy both tests below and be filed under each kind.
        const uint16_t reg = static_cast<uint16_t>(0x2000 | (address & 7));
        if (on[VramBusy] && (reg == 0x2004 || reg == 0x2006 || reg == 0x2007) && ppuDrawing())
            report(VramBusy, address, value);
        const bool ignored = reg == 0x2005 || reg == 0x2006 || ((reg == 0x2000 || reg == 0x2001) && value != 0);
        if (on[Warmup] && ignored && static_cast<uint32_t>(machine.cpu.cycles) < ppuWarmupCycles)
            report(Warmup, address, value);
        return;
    }
    if (address == 0x4014) {
        if (on[DmaBusy] && ppuDrawing()) report(DmaBusy, address, value);
        return;
    }
    if (on[RomWrite] && address >= 0x8000 && machine.cart && machine.cart->mapperNumber == 0)
        report(RomWrite, address, value);
}

void Detectors::report(Kind kind, uint16_t address, uint8_t value) {
    // Kind 3 at $C012 gives $3C012. The data address is no part of the key, so a loop reading many
    // unwritten bytes makes one finding, which keeps the first occurrence's details while its
    // count rises.
    const uint32_t key = static_cast<uint32_t>(kind) << 16 | pc;
    const auto seen = seenAt.find(key);
    if (seen != seenAt.end()) {
        ++found[seen->second].count;
        if (onOccurrence) onOccurrence(found[seen->second]);
        return;
    }
    Finding f{kind, pc, address, value, frame, line, dot, {}, 1};
    if (describe) f.place = describe(pc);
    // The size before push_back is the new finding's index, so this has to come first.
    seenAt.emplace(key, found.size());
    found.push_back(f);
    // found.back() is read again for onOccurrence, so onFinding must leave the new entry in place.
    if (onFinding) onFinding(found.back());
    if (onOccurrence) onOccurrence(found.back());
}

std::string Detectors::describeFinding(const Finding& f) {
    char what[96];
    switch (f.kind) {
        case Uninit: std::snprintf(what, sizeof what, "read of $%04X, never written,", f.address); break;
        case VramBusy:
        case DmaBusy:
            std::snprintf(what, sizeof what, "write of $%02X to $%04X while the PPU draws,", f.value, f.address);
            break;
        case RomWrite: std::snprintf(what, sizeof what, "write of $%02X to ROM at $%04X,", f.value, f.address); break;
        case Warmup:
            std::snprintf(what, sizeof what, "write of $%02X to $%04X before the PPU warmed up,", f.value, f.address);
            break;
        case Stack: std::snprintf(what, sizeof what, "stack pointer wrapped to $%02X,", f.value); break;
        case Brk: std::snprintf(what, sizeof what, "BRK executed,"); break;
        case Jam: std::snprintf(what, sizeof what, "CPU jammed,"); break;
        default: what[0] = '\0';
    }
    char where[160];
    // The instruction text has no fixed length, and snprintf cuts it to fit; routine and source
    // are appended as strings below, outside that limit.
    std::snprintf(where, sizeof where, " by %s at $%04X", f.place.instruction.empty() ? "the instruction" :
                  f.place.instruction.c_str(), f.pc);
    std::string text = std::string(descriptions()[f.kind].name) + ": " + what + where;
    if (!f.place.routine.empty()) text += " in " + f.place.routine;
    if (!f.place.source.empty()) text += " (" + f.place.source + ")";
    text += ", frame " + std::to_string(f.frame) + " line " + std::to_string(f.line) + " dot " + std::to_string(f.dot);
    return text;
}
