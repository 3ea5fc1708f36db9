#pragma once
// The program the cartridge holds, as its debug information (ld65's
// --dbgfile) tells it: source lines and routine names for addresses, the
// symbols and their values, a disassembler that names what it can, the C
// functions and their variables, and the expressions of breakpoints'
// conditions, logpoints and an editor's evaluate, read against the machine
// as it stands. The debug information is found beside the image (game.dbg
// for game.nes) when it is loaded, or named with --dbg; refused with the
// line at fault when it is malformed or does not match the image, and the
// session goes on without it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cpu/Disassembler.h"
#include "debug/DebugInfo.h"
#include "debug/Expression.h"
#include "machine/Machine.h"
#include "session/Messages.h"

class Program {
public:
    Program(const Machine& machine, Messages& messages) : machine(machine), messages(messages) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    std::unique_ptr<DebugInfo> debugInfo;
    std::string debugInfoFolder;  // relative source paths are taken from here
    std::string sourceRoot;       // or from here, where the build ran (an editor's launch cwd)
    static std::string debugInfoBeside(const std::string& image);
    bool loadDebugInfo(const std::string& path, bool quietly = false);
    void findDebugInfo();  // the one beside the loaded image, if there is one, quietly
    std::optional<uint32_t> prgOffsetOf(uint16_t address) const;
    std::string sourcePath(int file) const;                           // as the editor opens it
    std::optional<std::string> sourceLineAt(uint16_t address) const;  // "demo.s:210"
    std::string routineName(uint16_t address) const;                  // "move_ship+4", or ""
    std::string where(uint16_t address) const;                        // " in move_ship+4", or ""
    std::string labelAt(uint16_t address) const;
    std::optional<uint16_t> symbolAddress(const std::string& name, std::string& problem) const;
    std::vector<std::pair<std::string, uint16_t>> symbolList() const;  // the labels, by name
    std::string symbolValue(uint16_t address) const;                   // its byte where that reads freely
    Disassembler disassembler() const;                                 // naming what it can
    std::optional<std::string> evaluateExpression(const std::string& text, std::string& problem) const;
    // Sources and C (CSource.cpp): a file of the debug info where it exists
    // ("" where it is found nowhere), whether an address has a line whose
    // source exists, the C function an address is in, its parameters,
    // locals and file-level data as they stand at pc.
    std::string resolveSource(int file) const;
    bool hasSource(uint16_t address) const;
    int instructionLength(const DebugInfo::CodeAddress& at) const;  // 0: not known
    std::optional<std::string> cFunctionName(uint16_t address) const;
    struct CVariable {
        std::string name;
        std::string value;
        std::optional<uint16_t> address;  // where it is in memory, when it is
        uint32_t size = 0;
        bool parameter = false;
        bool isStatic = false;
    };
    std::vector<CVariable> cLocalsAt(uint16_t pc) const;
    mutable std::vector<std::optional<std::string>> resolvedSources;  // by file, once looked for

    // Breakpoints' conditions and hit counts, the console's and an editor's,
    // compiled for the debugger (machine.debugger holds every breakpoint).
    // An empty text is no condition: null, and no problem.
    Expression::Symbols conditionSymbols() const;  // the names an expression may use
    bool checkCondition(const std::string& text, std::string& problem) const;
    std::shared_ptr<const Debugger::Condition> compileCondition(const std::string& text, std::string& problem) const;
    static std::optional<Debugger::HitRule> parseHitRule(const std::string& text, std::string& problem);
    // A logpoint's message: text with {expression} parts, each evaluated when
    // the logpoint is hit as evaluateExpression does (a symbol alone shows as
    // a hover shows it), and said through onLog. Null with the reason for a
    // "{" without its "}" or a part that does not read.
    std::shared_ptr<const Debugger::Log> compileLog(const std::string& message, std::string& problem);
    std::function<void(const std::string& text)> onLog;

    // The .proc (or label) the debug information puts the address in, ""
    // for none: a routine of the profile.
    std::string profileRoutine(uint16_t address) const;

private:
    const Machine& machine;
    Messages& messages;
};
