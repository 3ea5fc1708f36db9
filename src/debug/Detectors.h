#pragma once
// Hardware-misuse detectors: faults that an emulator forgives and a console
// does not (a read of RAM nobody wrote, which holds noise on power-on; a VRAM
// write while the PPU is drawing, which lands at the wrong address; ...).
// Each has a name and is off until turned on. While any is on they observe
// the run (Machine::observe) and record a finding per detector and
// instruction: the first one in full, the rest only counted. They never
// change what the game does.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/RunObserver.h"

class Machine;

class Detectors : public RunObserver {
public:
    enum Kind { Uninit, VramBusy, DmaBusy, Brk, Jam, Stack, RomWrite, Warmup, kindCount };
    // The detectors' names and what each catches, in this order: the one
    // table the runner's --detect, the console and the documentation read.
    struct Description {
        const char* name;
        const char* catches;
        const char* label;  // the editor's exception filter: "BRK executed"
    };
    static const std::array<Description, kindCount>& descriptions();
    // A name ("uninit") or "all"; false for any other word.
    static bool named(const std::string& name, std::vector<Kind>& kinds);
    // "uninit,stack" or "all": every name known, or false and `unknown` set.
    static bool parseList(const std::string& list, std::vector<Kind>& kinds, std::string& unknown);

    explicit Detectors(Machine& machine) : machine(machine) {}
    ~Detectors();
    Detectors(const Detectors&) = delete;
    Detectors& operator=(const Detectors&) = delete;

    // Turning the first one on attaches them to the machine; the last one
    // off detaches them. `uninit` counts the writes from the moment it is
    // turned on: at power-on (the runner), every byte is unwritten; later
    // (the console), every byte counts as written then, so that it reports
    // only what it can know.
    void enable(Kind kind, bool on, bool atPowerOn = false);
    bool enabled(Kind kind) const { return on[kind]; }
    bool anyEnabled() const;

    // Where a finding was made, in the program's terms; the owner names it
    // (the routine and the source line come from the debug information).
    struct Place {
        std::string instruction;  // "LDA $0300"
        std::string routine;      // "move_ship+4", or ""
        std::string source;       // "demo.s:210", or ""
    };
    std::function<Place(uint16_t pc)> describe;

    struct Finding {
        Kind kind;
        uint16_t pc = 0;       // where the instruction starts
        uint16_t address = 0;  // what it read or wrote (uninit, vram-busy, dma-busy, rom-write, warmup)
        uint8_t value = 0;     // the byte written (vram-busy, dma-busy, rom-write, warmup); SP (stack)
        uint64_t frame = 0;    // counted from 1 since the detectors were attached
        int line = 0, dot = 0;  // the PPU's at the instruction's start
        Place place;
        uint64_t count = 1;  // times it happened at this instruction
    };
    // In the order they were first found.
    const std::vector<Finding>& findings() const { return found; }
    void clearFindings();
    // Told of each new finding (the first of its detector at its instruction).
    std::function<void(const Finding&)> onFinding;
    // Told of every occurrence, a repeat at the same instruction too (the
    // finding with its count so far): the editor's exception stops, which
    // stop each time, as a breakpoint does.
    std::function<void(const Finding&)> onOccurrence;
    // "uninit: read of $0300, never written, by LDA $0300 at $C123 in
    //  move_ship+4 (demo.s:210), frame 3 line 12 dot 40"
    static std::string describeFinding(const Finding& finding);

    // The frame the detectors count (the owner may set it to its own count).
    uint64_t frame = 1;

    void beforeInstruction(uint16_t pc) override;
    void afterInstruction(uint16_t pc) override;
    void frameEnded() override { ++frame; }
    void busRead(uint16_t address, uint8_t value) override;
    void busWrite(uint16_t address, uint8_t value) override;

private:
    void report(Kind kind, uint16_t address, uint8_t value);
    bool ppuDrawing() const;

    Machine& machine;
    std::array<bool, kindCount> on{};
    bool attached = false;
    std::vector<bool> written = std::vector<bool>(2048, true);  // CPU RAM, since uninit was turned on
    // The instruction under way.
    uint16_t pc = 0;
    uint8_t spBefore = 0;
    uint8_t opcode = 0;
    bool jammedBefore = false;
    int line = 0, dot = 0;
    std::vector<Finding> found;
    // The finding of each detector at each instruction: kind << 16 | pc.
    std::unordered_map<uint32_t, size_t> seenAt;
};
