// What an editor changes and asks beyond stepping: a register, a flag or a
// variable set to a value, and where the next statement may be set.
#include <algorithm>
#include <cctype>

#include "debug/Number.h"
#include "session/Debugging.h"
#include "session/Text.h"

namespace {

// Carries out an editor's changes to the machine: a register, a flag or a variable given a new
// value, and PC moved to another source line. assign works out what kind of thing an expression
// names and passes it to setVariable, except for [ADDR], which it writes itself. Values go through
// readValue for their range, and then reach the machine by setRegister or poke. gotoAddress
// accepts only an address that gotoTargets allows for its line. Registers, flags and PC change
// only while the run is paused; a refusal returns false, or no targets, with the reason in
// `problem`.
struct Register {
    const char* name;
    uint64_t most;
};
// In the order of Input::Register.
constexpr Register registers[] = {{"A", 0xFF}, {"X", 0xFF}, {"Y", 0xFF}, {"SP", 0xFF}, {"P", 0xFF}, {"PC", 0xFFFF}};

struct Flag {
    char name;
    uint8_t bit;
};
// Each flag's bit in the status register P. Bits 4 and 5 have no entry, so they cannot be set by a
// flag name.
constexpr Flag flags[] = {{'N', 0x80}, {'V', 0x40}, {'D', 0x08}, {'I', 0x04}, {'Z', 0x02}, {'C', 0x01}};

// RAM and the cartridge's RAM: what a write changes and nothing else. A
// write elsewhere would reach a PPU or APU register or a mapper's bank
// switch, which a variable's value never means.
bool plainData(uint32_t address, uint32_t size) {
    // The last byte counts too: two bytes at 0x1FFF end at 0x2000 and are refused. A size of 0 is
    // taken as 1, and 32-bit sums keep a range near 0xFFFF from wrapping round to low RAM.
    const uint32_t last = address + (size ? size : 1) - 1;
    return last < 0x2000 || (address >= 0x6000 && last < 0x8000);
}

// The value as the grammar reads it, within 0..most; the refusal names the
// variable and the range.
bool readValue(const std::string& name, const std::string& value, uint64_t most, uint64_t& into,
               std::string& problem) {
    const number::Reading reading = number::read(value, most);
    if (reading) {
        into = *reading.value;
        return true;
    }
    // A leading zero keeps the grammar's own explanation; any other refusal states the range, as
    // in: X takes a number from 0 to 255, not "300". `into` is left untouched either way.
    problem = reading.leadingZero ? reading.problem
                                  : name + " takes a number from 0 to " + std::to_string(most) + ", not \"" + value + "\"";
    return false;
}

// Strips spaces and tabs from both ends; text made only of them becomes empty.
std::string trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Each case checks everything before it writes, so a refused value changes nothing. A name that
// its kind does not know breaks out of the switch to the common refusal at the end. Names are
// compared exactly here; it is assign that accepts lower case for registers and flags.
bool Debugging::setVariable(VariableKind kind, const std::string& name, const std::string& value,
                            std::string& problem) {
    const CPU& cpu = machine.cpu;
    uint64_t v = 0;
    switch (kind) {
        case VariableKind::Register: {
            const auto r = std::find_if(std::begin(registers), std::end(registers),
                                        [&](const Register& r) { return name == r.name; });
            if (r == std::end(registers)) break;
            if (!settings.paused) {
                problem = "pause the program to change a register";
                return false;
            }
            if (!readValue(name, value, r->most, v, problem)) return false;
            const auto which = static_cast<Input::Register>(r - std::begin(registers));  // the table's order
            // Bit 5 of P has no latch: it always reads 1.
            machine.setRegister(which, static_cast<uint16_t>(which == Input::P ? v | CPU::FLAG_U : v));
            return true;
        }
        case VariableKind::Flag: {
            const auto f = std::find_if(std::begin(flags), std::end(flags),
                                        [&](const Flag& f) { return name.size() == 1 && name[0] == f.name; });
            if (f == std::end(flags)) break;
            if (!settings.paused) {
                problem = "pause the program to change a flag";
                return false;
            }
            if (!readValue(name, value, 1, v, problem)) return false;
            machine.setRegister(Input::P, static_cast<uint8_t>(v ? cpu.P | f->bit : cpu.P & ~f->bit));
            return true;
        }
        case VariableKind::Symbol: {
            const std::optional<uint16_t> address = program.symbolAddress(name, problem);
            if (!address) return false;
            if (!plainData(*address, 1)) {
                problem = name + " is at 0x" + hex4(*address) + ", outside RAM: only RAM and the cartridge's RAM are written";
                return false;
            }
            if (!readValue(name, value, 0xFF, v, problem)) return false;
            machine.poke(*address, static_cast<uint8_t>(v));
            return true;
        }
        case VariableKind::CLocal: {
            for (const Program::CVariable& c : program.cLocalsAt(machine.cpu.PC)) {
                if (c.name != name) continue;
                // A local without an address has no bytes to write, so the refusal shows the text
                // of its value instead.
                if (!c.address) {
                    problem = name + " is not in memory here: " + c.value;
                    return false;
                }
                const uint32_t size = std::clamp<uint32_t>(c.size, 1, 4);
                if (!plainData(*c.address, size)) {
                    problem = name + " is at 0x" + hex4(*c.address) + ", outside RAM";
                    return false;
                }
                // The range follows the size: one byte takes up to 255, two up to 65535. The
                // 64-bit shift keeps the four-byte case, a shift by 32, well defined.
                if (!readValue(name, value, (uint64_t{1} << (8 * size)) - 1, v, problem)) return false;
                // Writing 0x1234 to a two-byte variable puts 0x34 at its address and 0x12 at the
                // next.
                for (uint32_t i = 0; i < size; ++i)  // cc65 keeps its numbers low byte first
                    machine.poke(static_cast<uint16_t>(*c.address + i), static_cast<uint8_t>(v >> (8 * i)));
                return true;
            }
            break;
        }
    }
    problem = "no variable " + name + " to set";
    return false;
}

// The order of the lookups decides what an ambiguous name means: C local, register, flag, [ADDR],
// then symbol. Locals and symbols are matched as typed, but registers and flags in either case, so
// `a` is the A register even if a symbol has that name, unless a C local `a` is in scope.
bool Debugging::assign(const std::string& target, const std::string& value, std::string& problem) {
    const std::string name = trim(target);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A C function's own names come first, as evaluate reads them: a
    // parameter x is x, not the X register.
    for (const Program::CVariable& c : program.cLocalsAt(machine.cpu.PC))
        if (c.name == name) return setVariable(VariableKind::CLocal, name, value, problem);
    for (const Register& r : registers)
        if (upper == r.name) return setVariable(VariableKind::Register, upper, value, problem);
    for (const Flag& f : flags)
        if (upper.size() == 1 && upper[0] == f.name) return setVariable(VariableKind::Flag, upper, value, problem);
    // The brackets may hold a number or a symbol's name. This write does not pass plainData, so
    // unlike a named variable it can reach a hardware register. An empty [] is too short and is
    // tried as a symbol.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        const number::Reading address = number::address(
            trim(name.substr(1, name.size() - 2)),
            [this](const std::string& n, std::string& why) { return program.symbolAddress(n, why); });
        if (!address) {
            problem = "not an address: " + name + (address.problem.empty() ? "" : " (" + address.problem + ")");
            return false;
        }
        uint64_t v = 0;
        if (!readValue(name, value, 0xFF, v, problem)) return false;
        machine.poke(static_cast<uint16_t>(*address.value), static_cast<uint8_t>(v));
        return true;
    }
    // The lookup's own reason is dropped, because the target need not have been meant as a symbol;
    // the refusal below lists everything that can be set.
    std::string lookupProblem;
    if (program.symbolAddress(name, lookupProblem)) return setVariable(VariableKind::Symbol, name, value, problem);
    problem = "cannot set " + name + ": a register, a flag, [ADDR], a C variable or a symbol can be set";
    return false;
}

// A line can have code at several addresses, so each is filtered by itself, and one that passes is
// enough. Nothing in the machine changes here, so no pause is needed.
std::vector<uint16_t> Debugging::gotoTargets(int file, int64_t line, std::string& problem) const {
    if (!program.debugInfo) {
        problem = "no debug information: no source lines to go to";
        return {};
    }
    const DebugInfo::Binding binding = program.debugInfo->bindLine(
        file, line, [this](const DebugInfo::CodeAddress& at) { return program.instructionLength(at); });
    if (binding.addresses.empty()) {
        problem = binding.message;
        return {};
    }
    // The routine the machine stands in: its C function, its scope (.proc),
    // or without either the stretch after its nearest label.
    const auto routineOf = [this](uint16_t address) -> std::pair<const void*, const void*> {
        // At most one half of the pair is filled: a scope first, or a label when there is no
        // scope. Two addresses are in the same routine when their pairs are equal.
        if (const auto f = program.debugInfo->cFunctionAt(address, program.prgOffsetOf(address))) return {f->scope, nullptr};
        const DebugInfo::Routine r = program.debugInfo->routineAt(address, program.prgOffsetOf(address));
        return r.scope ? std::pair<const void*, const void*>{r.scope, nullptr}
                       : std::pair<const void*, const void*>{nullptr, r.label};
    };
    const auto here = routineOf(machine.cpu.PC);
    std::vector<uint16_t> targets;
    bool elsewhere = false, unmapped = false;
    for (const DebugInfo::CodeAddress& at : binding.addresses) {
        // The same CPU address can hold code from different banks, so the offset mapped there now
        // must be the one the line was bound to. This comes before the routine check, since
        // routineOf looks an address up by the current mapping.
        if (at.prgOffset && program.prgOffsetOf(at.address) != at.prgOffset) {
            unmapped = true;
            continue;
        }
        // If no scope or label is known for PC, both halves are null and every address is refused,
        // rather than letting two unknown places count as the same routine.
        if (here == std::pair<const void*, const void*>{nullptr, nullptr} || routineOf(at.address) != here) {
            elsewhere = true;
            continue;
        }
        targets.push_back(at.address);
    }
    // When some addresses failed for each reason, being outside the routine is the one reported.
    if (targets.empty())
        problem = elsewhere ? "line " + std::to_string(binding.line) + " is outside the routine the program stands in"
                  : unmapped ? "line " + std::to_string(binding.line) + "'s code is in a bank not mapped in now"
                             : "line " + std::to_string(binding.line) + " has no code";
    return targets;
}

// The address is turned into its source line, and that line's targets must include it. An address
// in the middle of a line's code is therefore refused, as is one in another routine.
bool Debugging::gotoAddress(uint16_t address, std::string& problem) {
    if (!settings.paused) {
        problem = "pause the program to set the next statement";
        return false;
    }
    const std::optional<DebugInfo::SourceLine> line =
        program.debugInfo ? program.debugInfo->lineAt(address, program.prgOffsetOf(address)) : std::nullopt;
    if (!line) {
        problem = "0x" + hex4(address) + " is on no source line";
        return false;
    }
    const std::vector<uint16_t> targets = gotoTargets(line->file, line->line, problem);
    if (std::find(targets.begin(), targets.end(), address) == targets.end()) {
        // gotoTargets gives no reason when the line has targets but this address is not among
        // them, so the reason is supplied here.
        if (problem.empty()) problem = "0x" + hex4(address) + " is not where a line's code starts";
        return false;
    }
    machine.setRegister(Input::PC, address);
    return true;
}
