#pragma once
// A profiler by routine: the CPU cycles spent in each routine over a run,
// exclusive (its own instructions) and inclusive (with what it calls), and
// how often it was entered. It observes the run (Machine::observe) and
// changes nothing in it.
//
// A routine is what the debug information says an address is in (the
// owner's routineName: "move_ship", "nmi"); without debug information, the
// stretch of addresses from one entry point to the next, the entry points
// being the vectors' targets and every JSR target seen so far ("$C0F3").
// The calls are followed on the stack: a JSR or an interrupt opens a call,
// and it is over once SP is back above the return address it pushed, so
// that an RTS used as a jump does not end one. An interrupt's handler is not
// counted in what the code it interrupted calls.
//
// Names are looked up with the banks mapped when the code runs; code at the
// same address in two banks with the same name is one routine.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/RunObserver.h"

class Machine;

class Profiler : public RunObserver {
public:
    explicit Profiler(Machine& machine) : machine(machine) {}
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // The routine an address is in, "" for none; unset: ranges between entry points.
    std::function<std::string(uint16_t address)> routineName;

    void start();  // from zero, observing the machine's frames
    void stop();
    // From zero without observing: for a caller that hands it the steps
    // itself (a replay of the history, Machine::runInstructions).
    void reset();

    struct Routine {
        std::string name;
        uint64_t exclusive = 0, inclusive = 0, calls = 0;
    };
    // Every routine that ran, most exclusive cycles first.
    std::vector<Routine> routines() const;
    uint64_t totalCycles() const { return total; }

    void beforeInstruction(uint16_t pc) override;
    void afterInstruction(uint16_t pc) override;
    void busRead(uint16_t, uint8_t) override {}
    void busWrite(uint16_t, uint8_t) override {}

private:
    int routineAt(uint16_t pc);
    int routineNamed(const std::string& name);
    void addEntry(uint16_t address);
    void open(uint16_t entry, int caller, uint8_t spInside, bool interrupt);

    struct Call {
        int caller;        // the routine the call was made from (-1: an interrupt's, which calls nothing)
        uint8_t spInside;  // SP just after the entry pushed its return address
    };

    Machine& machine;
    bool running = false;
    std::vector<Routine> table;
    std::unordered_map<std::string, int> byName;
    std::vector<int> cache = std::vector<int>(0x10000, -1);  // routine at each address, -1: not looked up
    const uint8_t* const* banks = nullptr;                  // the PRG windows the cache was filled with
    const uint8_t* bankCopy[4] = {};
    std::set<uint16_t> entries;  // without debug information
    std::vector<Call> calls;
    std::vector<uint32_t> counted;  // per routine: the step it last got inclusive cycles in
    uint32_t steps = 0;
    uint64_t total = 0;
    // The step under way.
    uint16_t pc = 0;
    int routine = -1;
    uint8_t spBefore = 0, opcode = 0;
    bool irqEntry = false;
    uint32_t cyclesBefore = 0;
};
