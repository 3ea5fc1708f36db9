// The program's debug information (ld65's --dbgfile) in the session: source
// lines and names for addresses, names for addresses in the console, and the
// breakpoints' conditions and hit counts.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>

#include "debug/DebugInfo.h"
#include "debug/Expression.h"
#include "session/Session.h"
#include "session/Text.h"

namespace {

// What a condition reads: the CPU's registers, and memory without side
// effects.
class MachineReader : public Expression::Context {
public:
    explicit MachineReader(const Machine& machine) : machine(machine) {}
    Registers registers() const override {
        const CPU& cpu = machine.cpu;
        return {cpu.A, cpu.X, cpu.Y, cpu.SP, cpu.P, cpu.PC};
    }
    // False means the bus has no value to give for the address without disturbing the machine, and
    // `value` is then not to be relied on.
    bool peek(uint16_t address, uint8_t& value) const override { return machine.bus.peek(address, value); }

private:
    // Only borrowed: the readers below are temporaries made for a single evaluation, so they see
    // the machine as it stands at that moment.
    const Machine& machine;
};

// The slash is kept, so a file name can be appended directly: "a/b/game.dbg" gives "a/b/". A path
// without a slash gives an empty folder, which leaves names relative to the working directory.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// A rule owns its parsed condition through a unique_ptr, so it can be moved into the map but not
// copied.
Session::BreakRule::BreakRule() = default;
Session::BreakRule::~BreakRule() = default;
Session::BreakRule::BreakRule(BreakRule&&) noexcept = default;
Session::BreakRule& Session::BreakRule::operator=(BreakRule&&) noexcept = default;

// A dot counts as an extension only after the last slash: "roms/game.nes" gives "roms/game.dbg",
// while "roms/v1.2/game" keeps its whole name and gives "roms/v1.2/game.dbg".
std::string Session::debugInfoBeside(const std::string& image) {
    const size_t dot = image.find_last_of('.');
    const size_t slash = image.find_last_of('/');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (extension ? image.substr(0, dot) : image) + ".dbg";
}

// The old information is dropped before anything can fail, so a refused file leaves the session
// with none rather than with the previous one. `quietly` silences only the success message; a
// refusal is still said.
bool Session::loadDebugInfo(const std::string& path, bool quietly) {
    debugInfo.reset();
    debugInfoFolder.clear();
    if (!machine.cart) return false;
    const Cart& cart = *machine.cart;
    DebugInfo::Image image;
    image.name = cart.path;
    // PRG ROM follows the 16-byte header and the trainer, if there is one: a trainer of 512 bytes
    // puts it at 528.
    image.prgOffset = 16 + static_cast<uint64_t>(cart.trainerSize);
    image.prgSize = cart.prgRom.size();
    // Opened at its end so that tellg gives the size; an image that cannot be opened counts as
    // size 0.
    std::ifstream file(cart.path, std::ios::binary | std::ios::ate);
    image.fileSize = file ? static_cast<uint64_t>(file.tellg()) : 0;
    DebugInfo::Loaded loaded = DebugInfo::read(path, &image);
    if (!loaded.info) {
        addMessage("Debug info refused: " + loaded.error, colorRed, messageDuration);
        return false;
    }
    debugInfo = std::move(loaded.info);
    debugInfoFolder = folderOf(path);
    if (!quietly)
        addMessage("Debug info loaded: " + path + " (" + std::to_string(debugInfo->symbols().size()) + " symbols)",
                   colorGreen, messageDuration);
    return true;
}

// The rules go along with the information their conditions were parsed against. The debugger's
// hook may stay set, which does no harm: breakpointStops answers true for an address without a
// rule.
void Session::findDebugInfo() {
    breakRules.clear();
    debugInfo.reset();
    if (!machine.cart) return;
    const std::string beside = debugInfoBeside(machine.cart->path);
    // Asked without opening it: a FIFO there would block the open; the
    // reader refuses what is not a regular file, with a message.
    struct stat status;
    if (::stat(beside.c_str(), &status) == 0) loadDebugInfo(beside, true);
}

// With switched banks a CPU address alone does not say which ROM byte is meant, so the lookups
// below pass this offset along with the address. A negative answer from the cartridge becomes
// nullopt.
std::optional<uint32_t> Session::prgOffsetOf(uint16_t address) const {
    if (!machine.cart) return std::nullopt;
    const int64_t offset = machine.cart->prgOffsetAt(address);
    if (offset < 0) return std::nullopt;
    return static_cast<uint32_t>(offset);
}

// ca65 records a source file as it was named on its command line; relative
// names are taken from the folder of the debug information, where ld65 and
// ca65 normally ran.
std::string Session::sourcePath(int file) const {
    if (!debugInfo || file < 0 || file >= static_cast<int>(debugInfo->files().size())) return {};
    const std::string& name = debugInfo->files()[static_cast<size_t>(file)].name;
    return !name.empty() && name[0] == '/' ? name : debugInfoFolder + name;
}

std::optional<std::string> Session::sourceLineAt(uint16_t address) const {
    if (!debugInfo) return std::nullopt;
    const std::optional<DebugInfo::SourceLine> line = debugInfo->lineAt(address, prgOffsetOf(address));
    if (!line) return std::nullopt;
    const std::string path = debugInfo->files()[static_cast<size_t>(line->file)].name;
    return path.substr(path.find_last_of('/') + 1) + ":" + std::to_string(line->line);
}

// Names the routine an address lies in, with the distance in decimal: five bytes after `reset` is
// "reset+5", and `reset` itself has no suffix.
std::string Session::routineName(uint16_t address) const {
    if (!debugInfo) return {};
    const DebugInfo::Routine routine = debugInfo->routineAt(address, prgOffsetOf(address));
    if (!routine.label) return {};
    std::string name = debugInfo->qualifiedName(*routine.label);
    if (routine.offset) name += "+" + std::to_string(routine.offset);
    return name;
}

// Unlike routineName, this answers only for an address that carries a label itself; of several
// labels there, the first is taken.
std::string Session::labelAt(uint16_t address) const {
    if (!debugInfo) return {};
    const std::vector<const DebugInfo::Symbol*> labels = debugInfo->labelsAt(address, prgOffsetOf(address));
    return labels.empty() ? std::string() : debugInfo->qualifiedName(*labels.front());
}

std::optional<uint16_t> Session::symbolAddress(const std::string& name, std::string& problem) const {
    if (!debugInfo) {
        problem = "no debug information to look " + name + " up in";
        return std::nullopt;
    }
    const DebugInfo::Lookup found = debugInfo->lookup(name);
    if (!found.symbol) {
        problem = found.problem;
        return std::nullopt;
    }
    // A symbol's value can be wider than the CPU's address space; 0x10000 is refused here, where
    // the cast below would turn it into 0.
    if (found.symbol->value > 0xFFFF) {
        problem = name + " is not an address";
        return std::nullopt;
    }
    return static_cast<uint16_t>(found.symbol->value);
}

std::vector<std::pair<std::string, uint16_t>> Session::symbolList() const {
    std::vector<std::pair<std::string, uint16_t>> list;
    if (!debugInfo) return list;
    for (const DebugInfo::Symbol& symbol : debugInfo->symbols()) {
        // Keeps labels that fit in 16 bits and have no owner; a symbol with an owner index of 0 or
        // more is left out.
        if (symbol.kind != DebugInfo::SymbolKind::Label || symbol.value > 0xFFFF || symbol.owner >= 0) continue;
        list.emplace_back(debugInfo->qualifiedName(symbol), static_cast<uint16_t>(symbol.value));
    }
    std::sort(list.begin(), list.end());
    return list;
}

// A label in memory the CPU reads without side effects shows its byte; one
// in code or in the registers, its address.
std::string Session::symbolValue(uint16_t address) const {
    uint8_t value = 0;
    const bool data = address < 0x2000 || (address >= 0x6000 && address < 0x8000);
    // A RAM byte of 0x42 at address 0x0010 shows as "0x42 at 0x0010". When the peek fails, the
    // address alone is shown, as for code.
    if (data && machine.bus.peek(address, value)) return "0x" + hex2(value) + " at 0x" + hex4(address);
    return "0x" + hex4(address);
}

// The naming callback captures this session, so the disassembler must not outlive it. Names are
// looked up at each call, and an empty label becomes nullopt.
Disassembler Session::disassembler() const {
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

Expression::Symbols Session::conditionSymbols() const {
    return debugInfo ? Expression::symbolsOf(*debugInfo) : Expression::Symbols();
}

bool Session::checkCondition(const std::string& text, std::string& problem) const {
    // The parsed expression is thrown away: this only tests the text, with the same symbols
    // setBreakRule parses with.
    const Expression::Parsed parsed = Expression::parse(text, conditionSymbols());
    if (parsed.expression) return true;
    problem = parsed.error;
    return false;
}

std::optional<std::string> Session::evaluateExpression(const std::string& text, std::string& problem) const {
    // A symbol alone: its value, as a hover shows it.
    std::string lookupProblem;
    // The failure text of this lookup is dropped on purpose, since text that is no symbol may
    // still be an expression. Only the parser's error reaches the caller.
    if (const std::optional<uint16_t> address = symbolAddress(text, lookupProblem)) return symbolValue(*address);
    const Expression::Parsed parsed = Expression::parse(text, conditionSymbols());
    if (!parsed.expression) {
        problem = parsed.error;
        return std::nullopt;
    }
    const int64_t value = parsed.expression->evaluate(MachineReader(machine));
    char shown[48];
    // The hexadecimal is the 64-bit two's complement, so -1 shows as "-1 (0xFFFFFFFFFFFFFFFF)".
    // The longest result takes 42 bytes with its terminator, within the 48 of the buffer.
    std::snprintf(shown, sizeof shown, "%lld (0x%llX)", static_cast<long long>(value),
                  static_cast<unsigned long long>(value));
    return std::string(shown);
}

bool Session::setBreakRule(uint16_t address, const std::string& condition, std::optional<HitRule> hits,
                           std::string& problem) {
    // Built apart from the map, so a condition that does not parse returns with the address's
    // earlier rule still in force.
    BreakRule rule;
    if (!condition.empty()) {
        Expression::Parsed parsed = Expression::parse(condition, conditionSymbols());
        if (!parsed.expression) {
            problem = parsed.error;
            return false;
        }
        rule.condition = std::make_unique<Expression>(std::move(*parsed.expression));
    }
    rule.hits = hits;
    // A rule that asks for nothing is the same as no rule, so setting one removes what was there.
    if (!rule.condition && !rule.hits) {
        clearBreakRule(address);
        return true;
    }
    breakRules[address] = std::move(rule);
    // The run's own hook counts hits, hence the true; setting it again for a further rule changes
    // nothing.
    machine.debugger.breakCondition = [this](uint16_t pc) { return breakpointStops(pc, true); };
    return true;
}

void Session::clearBreakRule(uint16_t address) {
    breakRules.erase(address);
    // The hook stays as long as one address has a rule, since it serves them all.
    if (breakRules.empty()) machine.debugger.breakCondition = nullptr;
}

// Whether the breakpoint at pc stops the run now: its condition holds and
// its hit count is reached. Searches of the past ask without counting.
bool Session::breakpointStops(uint16_t pc, bool count) {
    const auto it = breakRules.find(pc);
    if (it == breakRules.end()) return true;
    BreakRule& rule = it->second;
    // Tested before the count, so a pass on which the condition fails is not a hit.
    if (rule.condition && !rule.condition->holds(MachineReader(machine))) return false;
    if (!rule.hits) return true;
    // A search replays instructions that already ran; counting them would shift the live count, so
    // for a search the condition alone decides.
    if (!count) return true;
    const uint32_t hit = ++rule.hitCount;
    // With a count of 3, AtLeast stops on the third hit and each later one, Exactly on the third
    // alone, After from the fourth on, and Every on the third, sixth, ninth and so on.
    switch (rule.hits->kind) {
        case HitRule::AtLeast: return hit >= rule.hits->count;
        case HitRule::Exactly: return hit == rule.hits->count;
        case HitRule::After: return hit > rule.hits->count;
        case HitRule::Every: return hit % rule.hits->count == 0;
    }
    return true;
}
