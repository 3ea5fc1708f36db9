// The program's debug information (ld65's --dbgfile): source lines and names
// for addresses, names for addresses in the console, and the breakpoints'
// conditions and hit counts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

#include "debug/DebugInfo.h"
#include "debug/Expression.h"
#include "debug/Number.h"
#include "debug/MachineReader.h"
#include "session/Program.h"
#include "session/Text.h"

namespace {

// The trailing slash is kept so a file name can be appended as it is: "out/game.dbg" gives "out/",
// and "game.dbg" gives "", which leaves a relative name relative to the working directory.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// A compiled condition as the debugger asks it: it reads the machine it was
// compiled for.
class MachineCondition : public Debugger::Condition {
public:
    MachineCondition(const Machine& machine, Expression expression)
        : machine(machine), expression(std::move(expression)) {}
    // The reader is made anew for each question, so the answer follows the machine as it stands at
    // that moment.
    bool holds() const override { return expression.holds(MachineReader(machine)); }
    const std::string& text() const override { return expression.text(); }

private:
    // Held by reference: the machine has to outlive every condition compiled for it, however long
    // the debugger shares them.
    const Machine& machine;
    Expression expression;
};

// Only a dot after the last slash starts an extension, so "a/game.nes" gives "a/game.dbg", while
// "v1.2/game" keeps its folder whole and gives "v1.2/game.dbg".
std::string Program::debugInfoBeside(const std::string& image) {
    const size_t dot = image.find_last_of('.');
    const size_t slash = image.find_last_of('/');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (extension ? image.substr(0, dot) : image) + ".dbg";
}

// The earlier information is dropped before anything is read, so a refusal leaves the program with
// none rather than with that of another image. `quietly` silences the message of success alone; a
// refusal is always told.
bool Program::loadDebugInfo(const std::string& path, bool quietly) {
    debugInfo.reset();
    debugInfoFolder.clear();
    if (!machine.cart) return false;
    const Cart& cart = *machine.cart;
    DebugInfo::Image image;
    image.name = cart.path;
    // The PRG data follows the 16-byte header and the trainer, when there is one: with a trainer
    // of 512 bytes it starts at 528.
    image.prgOffset = 16 + static_cast<uint64_t>(cart.trainerSize);
    image.prgSize = cart.prgRom.size();
    image.fileSize = cart.imageSize;
    DebugInfo::Loaded loaded = DebugInfo::read(path, &image);
    if (!loaded.info) {
        messages.add("Debug info refused: " + loaded.error, colorRed, messageDuration);
        return false;
    }
    debugInfo = std::move(loaded.info);
    debugInfoFolder = folderOf(path);
    // The cache goes by file index, and an index means another file in the new information, so the
    // old answers can't be kept.
    resolvedSources.clear();
    if (!quietly)
        messages.add("Debug info loaded: " + path + " (" + std::to_string(debugInfo->symbols().size()) + " symbols)",
                     colorGreen, messageDuration);
    return true;
}

// The reset is needed here too: loadDebugInfo, which does its own, is reached only when there is a
// file beside the image.
void Program::findDebugInfo() {
    debugInfo.reset();
    if (!machine.cart) return;
    const std::string beside = debugInfoBeside(machine.cart->path);
    // Asked without opening it: a FIFO there would block the open; the
    // reader refuses what is not a regular file, with a message.
    struct stat status;
    if (::stat(beside.c_str(), &status) == 0) loadDebugInfo(beside, true);
}

// A negative offset from the cartridge means no PRG byte stands behind the address. The lookups
// take the empty result along with the address, so callers pass it on unchecked.
std::optional<uint32_t> Program::prgOffsetOf(uint16_t address) const {
    if (!machine.cart) return std::nullopt;
    const int64_t offset = machine.cart->prgOffsetAt(address);
    if (offset < 0) return std::nullopt;
    return static_cast<uint32_t>(offset);
}

// ca65 records a source file as it was named on its command line: found
// where the build ran (resolveSource), else named from the folder of the
// debug information.
std::string Program::sourcePath(int file) const {
    if (!debugInfo || file < 0 || file >= static_cast<int>(debugInfo->files().size())) return {};
    const std::string found = resolveSource(file);
    if (!found.empty()) return found;
    const std::string& name = debugInfo->files()[static_cast<size_t>(file)].name;
    return !name.empty() && name[0] == '/' ? name : debugInfoFolder + name;
}

std::optional<std::string> Program::sourceLineAt(uint16_t address) const {
    if (!debugInfo) return std::nullopt;
    const std::optional<DebugInfo::SourceLine> line = debugInfo->lineAt(address, prgOffsetOf(address));
    if (!line) return std::nullopt;
    const std::string path = debugInfo->files()[static_cast<size_t>(line->file)].name;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept;
    // "src/demo.s" is cut to "demo.s".
    return path.substr(path.find_last_of('/') + 1) + ":" + std::to_string(line->line);
}

// The C name wins and is given without an offset. Otherwise it is the label, with the distance
// from it in decimal, left out when the address is the label's own.
std::string Program::routineName(uint16_t address) const {
    if (!debugInfo) return {};
    if (std::optional<std::string> function = cFunctionName(address)) return *function;  // C: by its C name
    const DebugInfo::Routine routine = debugInfo->routineAt(address, prgOffsetOf(address));
    if (!routine.label) return {};
    std::string name = debugInfo->qualifiedName(*routine.label);
    if (routine.offset) name += "+" + std::to_string(routine.offset);
    return name;
}

std::string Program::labelAt(uint16_t address) const {
    if (!debugInfo) return {};
    const std::vector<const DebugInfo::Symbol*> labels = debugInfo->labelsAt(address, prgOffsetOf(address));
    // Several labels can share an address; the first one listed stands for it, here and in the
    // disassembly.
    return labels.empty() ? std::string() : debugInfo->qualifiedName(*labels.front());
}

std::optional<uint16_t> Program::symbolAddress(const std::string& name, std::string& problem) const {
    if (!debugInfo) {
        problem = "no debug information to look " + name + " up in";
        return std::nullopt;
    }
    const DebugInfo::Lookup found = debugInfo->lookup(name);
    if (!found.symbol) {
        problem = found.problem;
        return std::nullopt;
    }
    // The cast below would keep only the low 16 bits: a constant of 0x18000 would pass for address
    // 0x8000.
    if (found.symbol->value > 0xFFFF) {
        problem = name + " is not an address";
        return std::nullopt;
    }
    return static_cast<uint16_t>(found.symbol->value);
}

std::vector<std::pair<std::string, uint16_t>> Program::symbolList() const {
    std::vector<std::pair<std::string, uint16_t>> list;
    if (!debugInfo) return list;
    for (const DebugInfo::Symbol& symbol : debugInfo->symbols()) {
        // Constants, values beyond 16 bits and symbols with an owner (an index of 0 or more) are
        // left out, so what remains can be listed as addresses.
        if (symbol.kind != DebugInfo::SymbolKind::Label || symbol.value > 0xFFFF || symbol.owner >= 0) continue;
        list.emplace_back(debugInfo->qualifiedName(symbol), static_cast<uint16_t>(symbol.value));
    }
    // Pairs compare by name first and then by address, so equal names come in the order of their
    // addresses.
    std::sort(list.begin(), list.end());
    return list;
}

// A label in memory the CPU reads without side effects shows its byte; one
// in code or in the registers, its address.
std::string Program::symbolValue(uint16_t address) const {
    uint8_t value = 0;
    // RAM with its mirrors below 0x2000, and the cartridge's 0x6000 to 0x7FFF. If the peek fails
    // there, the address alone is shown, as for code and registers.
    const bool data = address < 0x2000 || (address >= 0x6000 && address < 0x8000);
    if (data && machine.bus.peek(address, value)) return "0x" + hex2(value) + " at 0x" + hex4(address);
    return "0x" + hex4(address);
}

// " in move_ship+4": the routine an address is in, when the debug
// information names one.
std::string Program::where(uint16_t address) const {
    const std::string routine = routineName(address);
    return routine.empty() ? std::string() : " in " + routine;
}

Disassembler Program::disassembler() const {
    Disassembler disassembler(machine.bus);
    if (debugInfo)
        disassembler.names = [this](uint16_t address) -> std::optional<std::string> {
            std::string name = labelAt(address);
            if (name.empty()) return std::nullopt;
            return name;
        };
    return disassembler;
}

// ---- conditions and hit counts

Expression::Symbols Program::conditionSymbols() const {
    return debugInfo ? Expression::symbolsOf(*debugInfo) : Expression::Symbols();
}

// The text is only parsed, never evaluated, and `problem` is written on failure alone.
bool Program::checkCondition(const std::string& text, std::string& problem) const {
    const Expression::Parsed parsed = Expression::parse(text, conditionSymbols());
    if (parsed.expression) return true;
    problem = parsed.error;
    return false;
}

std::optional<std::string> Program::evaluateExpression(const std::string& text, std::string& problem) const {
    // A symbol alone: its value, as a hover shows it.
    std::string lookupProblem;
    // The lookup's own problem is dropped: a text that is no symbol may still be an expression,
    // and if it is not, the parser's error is the one reported.
    if (const std::optional<uint16_t> address = symbolAddress(text, lookupProblem)) return symbolValue(*address);
    const Expression::Parsed parsed = Expression::parse(text, conditionSymbols());
    if (!parsed.expression) {
        problem = parsed.error;
        return std::nullopt;
    }
    const int64_t value = parsed.expression->evaluate(MachineReader(machine));
    char shown[48];
    // The hexadecimal form shows all 64 bits of a negative value: -1 reads "-1
    // (0xFFFFFFFFFFFFFFFF)". The longest result is 41 characters, which fits the buffer.
    std::snprintf(shown, sizeof shown, "%lld (0x%llX)", static_cast<long long>(value),
                  static_cast<unsigned long long>(value));
    return std::string(shown);
}

std::shared_ptr<const Debugger::Condition> Program::compileCondition(const std::string& text,
                                                                     std::string& problem) const {
    // Null is returned both for no condition and for a bad one; an empty `problem` is how the
    // caller tells the first from the second.
    problem.clear();
    if (text.empty()) return nullptr;
    Expression::Parsed parsed = Expression::parse(text, conditionSymbols());
    if (!parsed.expression) {
        problem = parsed.error;
        return nullptr;
    }
    return std::make_shared<MachineCondition>(machine, std::move(*parsed.expression));
}

namespace {

// A logpoint's message cut into parts. The expressions are kept as text and read again at each hit
// through evaluateExpression, so they use the debug information loaded by then. The program is
// held by reference and must outlive the log.
class ProgramLog : public Debugger::Log {
public:
    struct Part {
        bool expression;
        std::string text;
    };
    ProgramLog(const Program& program, std::string message, std::vector<Part> parts)
        : program(program), message(std::move(message)), parts(std::move(parts)) {}
    void say() const override {
        // With nobody listening nothing is evaluated.
        if (!program.onLog) return;
        std::string said;
        for (const Part& part : parts) {
            std::string problem;
            // A part that could be read when the message was compiled can fail later, for instance
            // once other debug information is loaded; the reason then stands in braces in its
            // place and the rest is still said.
            said += part.expression ? program.evaluateExpression(part.text, problem).value_or("{" + problem + "}")
                                    : part.text;
        }
        program.onLog(said);
    }
    const std::string& text() const override { return message; }

private:
    const Program& program;
    std::string message;
    std::vector<Part> parts;
};

}  // namespace

// Each round takes the plain text up to the next "{" and then the expression up to the first "}"
// after it. "x={a}!" gives the text "x=", the expression "a" and the text "!". A "}" outside
// braces is plain text.
std::shared_ptr<const Debugger::Log> Program::compileLog(const std::string& message, std::string& problem) {
    std::vector<ProgramLog::Part> parts;
    for (size_t at = 0; at < message.size();) {
        const size_t open = message.find('{', at);
        if (open != at) {
            // With no further "{" `open` is npos, and substr cuts the huge length down to the rest
            // of the message.
            parts.push_back({false, message.substr(at, open - at)});
            if (open == std::string::npos) break;
        }
        const size_t close = message.find('}', open);
        if (close == std::string::npos) {
            problem = "a \"{\" without its \"}\" in the log message";
            return nullptr;
        }
        const std::string expression = message.substr(open + 1, close - open - 1);
        std::string unread;
        // A trial run whose value is thrown away, so that a part that does not read is refused
        // when the logpoint is set and not at its first hit.
        if (!evaluateExpression(expression, unread)) {
            problem = "in the log message, {" + expression + "}: " + unread;
            return nullptr;
        }
        parts.push_back({true, expression});
        at = close + 1;
    }
    return std::make_shared<ProgramLog>(*this, message, std::move(parts));
}

// An editor's hit condition: "4" or ">= 4" (at least), "== 4" or "= 4"
// (exactly), "> 4" (more than), "% 4" (every 4th), spaces anywhere between;
// the count in the debugger's number grammar, from 1 to 2^32 - 1.
std::optional<Debugger::HitRule> Program::parseHitRule(const std::string& text, std::string& problem) {
    // The order matters, as the first sign that fits is taken: with ">" ahead of ">=", the text
    // ">= 4" would leave "= 4" as its count. The empty sign fits everything and so comes last, for
    // a bare number.
    static const struct {
        const char* sign;
        Debugger::HitRule::Kind kind;
    } signs[] = {{">=", Debugger::HitRule::AtLeast}, {"==", Debugger::HitRule::Exactly},
                 {"=", Debugger::HitRule::Exactly},  {">", Debugger::HitRule::After},
                 {"%", Debugger::HitRule::Every},    {"", Debugger::HitRule::AtLeast}};
    const size_t start = text.find_first_not_of(' ');
    const std::string rest = start == std::string::npos ? std::string() : text.substr(start);
    for (const auto& sign : signs) {
        if (rest.compare(0, std::strlen(sign.sign), sign.sign) != 0) continue;
        std::string count = rest.substr(std::strlen(sign.sign));
        count.erase(0, count.find_first_not_of(' '));
        // A count of nothing but spaces is already empty here; npos + 1 wraps to 0 and the erase
        // does nothing.
        count.erase(count.find_last_not_of(' ') + 1);
        const number::Reading reading = number::read(count, UINT32_MAX);
        // A sign has fitted, so no other is tried: a count that is unreadable, too large or 0 goes
        // straight to the message below.
        if (!reading || *reading.value == 0) break;
        return Debugger::HitRule{sign.kind, static_cast<uint32_t>(*reading.value)};
    }
    problem = "Invalid hit count: " + text + " (a number, or >= n, == n, > n, % n; n from 1)";
    return std::nullopt;
}

// Named without an offset, unlike routineName, so that the addresses of one routine share one
// name. A scope with a name goes before the nearest label, which may be one inside the routine.
std::string Program::profileRoutine(uint16_t address) const {
    if (!debugInfo) return {};
    const DebugInfo::Routine r = debugInfo->routineAt(address, prgOffsetOf(address));
    if (r.scope && !r.scope->name.empty()) return debugInfo->qualifiedName(*r.scope);
    return r.label ? debugInfo->qualifiedName(*r.label) : "";
}
