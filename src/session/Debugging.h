#pragma once
// The debugger's side of the session: the console's commands around the
// machine's debugger (breakpoints, watchpoints, steps, registers,
// disassembly, dumps; DebugCommands.cpp), what is said and handed on when
// the debugger stops a run, an editor's changes and questions (Editing.cpp),
// and the hardware-misuse detectors with the editor's exception stops
// (Detect.cpp). The tables of breakpoints are the machine's `debugger`;
// conditions and source lines are the program's. Running a frame and the
// picture at a stop belong to the session, which hands them in as hooks.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "debug/Detectors.h"
#include "machine/Machine.h"
#include "session/Messages.h"
#include "session/Program.h"
#include "session/Settings.h"
#include "session/Timeline.h"

class Debugging {
public:
    // What only the session can do.
    struct Hooks {
        std::function<void()> runFrame;        // one frame of the frame loop, up to its end or a stop
        std::function<void()> showOwnPicture;  // the machine's own picture, not a frame run ahead
    };
    Debugging(Machine& machine, Messages& messages, Settings& settings, const Program& program,
              const Timeline& timeline, Hooks hooks);
    Debugging(const Debugging&) = delete;
    Debugging& operator=(const Debugging&) = delete;

    // ---- breakpoints, watchpoints, steps ----
    std::function<void(const std::string& registers)> onBreak;  // a breakpoint or watchpoint paused the run
    void commandBreak(uint16_t address, const std::string& condition = "");
    std::string breakpointText(uint16_t address) const;
    void commandRemoveBreak(uint16_t address);
    void commandEnableBreak(uint16_t address, bool enabled);
    void commandWatch(uint16_t address, uint8_t access);  // Debugger::watchRead / watchWrite / both
    void commandRemoveWatch(uint16_t address);
    void commandListBreaks();
    void commandStep(uint32_t count);
    // The steps the console and the editor share (the debugger runs them):
    // into, over a call, out of the routine, by instruction or by source
    // line. The run goes on in the frame loop until the debugger stops it.
    void requestStep(Debugger::StepKind kind, bool byLine);
    // The console's: by instruction, run here for up to maxStepFrames
    // frames, then left to the frame loop; the position is shown at the stop.
    void commandStepOver();
    void commandStepOut();
    static constexpr int maxStepFrames = 120;
    void commandRegisters();
    void commandDisassemble(uint16_t address, int lines);
    void commandDump(uint16_t address, int length);
    void reportStop();  // after the debugger stopped a run: pauses, and says where and why
    // Where the machine stands, then where each caller stands (the debugger's
    // call stack, followed from the stack page when no run followed it).
    std::vector<uint16_t> callers();
    void showPosition();  // the registers and the next instruction
    static constexpr uint32_t maxSteps = 1000000;
    static constexpr int maxDisassemblyLines = 24;
    static constexpr int maxDumpBytes = 128;

    // Whether a breakpoint at pc would stop the run there now, its
    // condition asked: for the searches of the past, which count no hit
    // whatever countHit says (the run's own counting is the debugger's).
    bool breakpointStops(uint16_t pc, bool countHit);
    // Every stop of the debugger, as it is reported (an editor is told).
    std::function<void(const Debugger::Hit& hit)> onStop;

    // ---- an editor's changes and questions (Editing.cpp) ----
    // A variable as the editor's scopes list it: a register (A X Y SP P PC)
    // or a flag (N V D I Z C), set directly and only while paused; a
    // symbol's byte, or a C variable's bytes, written through the bus as
    // setmem writes (Machine::poke, so the timeline has it), and only in
    // RAM or the cartridge's RAM. The value is a number of the one grammar
    // (debug/Number.h) within the variable's range. False with the reason.
    enum class VariableKind { Register, Flag, Symbol, CLocal };
    bool setVariable(VariableKind kind, const std::string& name, const std::string& value, std::string& problem);
    // The same for what an expression names: a C local (before a register
    // of the same name, as evaluate reads it), a register, a flag, [ADDR]
    // (one byte anywhere the CPU writes), or a symbol.
    bool assign(const std::string& target, const std::string& value, std::string& problem);
    // Where the next statement may be set: the code addresses of a source
    // line (as a breakpoint binds it) inside the routine the machine stands
    // in, mapped in now. None, with the reason, otherwise.
    std::vector<uint16_t> gotoTargets(int file, int64_t line, std::string& problem) const;
    // PC moved to such an address, while paused; false with the reason.
    bool gotoAddress(uint16_t address, std::string& problem);

    // ---- hardware-misuse detectors (see Detectors; Detect.cpp) ----
    // The console's `detect` and `findings`; the headless runner's --detect.
    // Each new finding is said as a message, unless onFinding was set first.
    Detectors detectors;
    void commandDetect(const std::string& names, bool on);
    void commandListDetectors();
    void commandFindings();
    Detectors::Place placeOf(uint16_t pc) const;  // the instruction, its routine and source line
    // The editor's exception filters: the detectors named are on, and each
    // of their findings (a repeat too) stops the run as a breakpoint does,
    // after the instruction at fault (Debugger::Stop::Exception), with
    // exceptionFound saying what was found. A detector turned on only for
    // this is turned off again when it is no longer named.
    void stopOnFindings(const std::vector<Detectors::Kind>& kinds);
    std::string exceptionFound;
    std::array<bool, Detectors::kindCount> stopsOnFinding{};
    std::array<bool, Detectors::kindCount> onForStops{};

private:
    Machine& machine;
    Messages& messages;
    Settings& settings;
    const Program& program;
    const Timeline& timeline;
    Hooks hooks;

    void runConsoleStep();
};
