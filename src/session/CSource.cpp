// Sources found wherever the build ran, and C programs seen as C: cc65's
// functions name the frames, their parameters and locals are read from
// cc65's software stack, and stepping by line keeps to lines with source.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cpu/Disassembler.h"
#include "debug/DebugInfo.h"
#include "session/Program.h"
#include "session/Text.h"

namespace {

bool isFile(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// "/a/b/c/" -> "/a/b/", "/" -> "", "build/" -> "", "../x/" -> "../"
std::string parentOf(const std::string& folder) {
    if (folder.empty() || folder == "/") return {};
    const size_t slash = folder.find_last_of('/', folder.size() - 2);
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// The bytes of a C type as cc65 lays it out: char 1, long 4, pointers and
// the rest (int, short, unsigned, enums) 2.
uint32_t bytesOfType(const std::string& declaration) {
    const auto has = [&](const char* word) {
        const size_t n = std::strlen(word);
        for (size_t at = declaration.find(word); at != std::string::npos; at = declaration.find(word, at + 1)) {
            const bool before = at == 0 || !(std::isalnum(static_cast<unsigned char>(declaration[at - 1])) || declaration[at - 1] == '_');
            const bool after = at + n >= declaration.size() ||
                               !(std::isalnum(static_cast<unsigned char>(declaration[at + n])) || declaration[at + n] == '_');
            if (before && after) return true;
        }
        return false;
    };
    if (declaration.find('*') != std::string::npos) return 2;
    if (has("long")) return 4;
    if (has("char")) return 1;
    return 2;
}

// The first parameter's declaration in a C function's definition: the text
// from "name(" to the first ',' or ')', where a '{' follows the ')' (not a
// ';', as in a declaration or a call). "" when it is not found.
std::string firstParameter(const std::string& source, const std::string& name) {
    for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_')) continue;
        size_t open = at + name.size();
        while (open < source.size() && std::isspace(static_cast<unsigned char>(source[open]))) ++open;
        if (open >= source.size() || source[open] != '(') continue;
        const size_t close = source.find(')', open);
        if (close == std::string::npos) return {};
        size_t next = close + 1;
        while (next < source.size() && std::isspace(static_cast<unsigned char>(source[next]))) ++next;
        if (next >= source.size() || source[next] != '{') continue;
        const size_t end = std::min(source.find(',', open), close);
        return source.substr(open + 1, end - open - 1);
    }
    return {};
}

}  // namespace

// ld65 writes each file's name as the build was given it, relative to the
// folder the build ran in: the launch's source root when one is given and
// holds the file (an editor may send its workspace folder, which need not
// be that folder), else the debug information's folder and then each
// folder above it, whichever first holds the file.
std::string Program::resolveSource(int file) const {
    if (!debugInfo || file < 0 || file >= static_cast<int>(debugInfo->files().size())) return {};
    if (resolvedSources.size() != debugInfo->files().size()) resolvedSources.assign(debugInfo->files().size(), std::nullopt);
    std::optional<std::string>& known = resolvedSources[static_cast<size_t>(file)];
    if (known) return *known;
    const std::string& name = debugInfo->files()[static_cast<size_t>(file)].name;
    known = std::string();
    if (!name.empty() && name[0] == '/') {
        if (isFile(name)) known = name;
        return *known;
    }
    if (!sourceRoot.empty() && isFile(withSlash(sourceRoot) + name)) {
        known = withSlash(sourceRoot) + name;
        return *known;
    }
    for (std::string folder = debugInfoFolder; ; folder = parentOf(folder)) {
        if (isFile(folder + name)) {
            known = folder + name;
            break;
        }
        if (folder.empty()) break;
    }
    return *known;
}

// The bytes of the program where the CPU sees them now: for banked code,
// only while its bank is the one shown there; code that runs in RAM is not
// there before it is copied.
int Program::instructionLength(const DebugInfo::CodeAddress& at) const {
    if (at.prgOffset ? prgOffsetOf(at.address) != at.prgOffset : at.address < 0x8000) return 0;
    return Disassembler(machine.bus).line(at.address).length;
}

bool Program::hasSource(uint16_t address) const {
    if (!debugInfo) return false;
    const std::optional<DebugInfo::SourceLine> line = debugInfo->lineAt(address, prgOffsetOf(address));
    return line && !resolveSource(line->file).empty();
}

std::optional<std::string> Program::cFunctionName(uint16_t address) const {
    if (!debugInfo) return std::nullopt;
    const std::optional<DebugInfo::CFunction> f = debugInfo->cFunctionAt(address, prgOffsetOf(address));
    if (!f) return std::nullopt;
    return f->name;
}

// cc65 keeps a function's parameters and locals on its own stack, which
// the zero-page word `sp` points at; their offsets count from the frame's
// base, where sp stood once the function had pushed its last parameter
// (cc65 passes it in A and X and the function pushes it first thing).
// The function's first instructions push that parameter and make room for
// the locals: calls to the runtime, between loads of the initial values.
// Before them nothing is on the stack; after them, between statements, the
// base is sp plus the room the locals take (cc65 leaves no temporaries on
// the stack from one statement to the next). The runtime has no debug
// information, so its helpers are not known by name. cc65 writes no types
// either: each variable reaches up to the next one, and the first
// parameter, with none above it, takes the size of its type in the
// function's definition in the source (a byte when that cannot be read).
std::vector<Program::CVariable> Program::cLocalsAt(uint16_t pc) const {
    std::vector<CVariable> out;
    if (!debugInfo) return out;
    const std::optional<DebugInfo::CFunction> function = debugInfo->cFunctionAt(pc, prgOffsetOf(pc));
    if (!function || function->entry > 0xFFFF) return out;
    std::string problem;
    std::optional<uint16_t> spAt = symbolAddress("sp", problem);
    // cc65's library comes without debug information, so sp, which its
    // runtime/zeropage.s defines, is only an import. That module holds the
    // whole of the runtime's zero page, sp first, and is the first (most
    // often the only) one in ZEROPAGE, unless the program's own modules
    // have spans there.
    if (!spAt) {
        for (const DebugInfo::Segment& segment : debugInfo->segments())
            if (segment.name == "ZEROPAGE" && segment.size >= 2 && segment.start < 0xFF &&
                !debugInfo->lineAt(static_cast<uint16_t>(segment.start)))
                spAt = static_cast<uint16_t>(segment.start);
    }
    uint8_t low = 0, high = 0;
    const bool haveSp = spAt && machine.bus.peek(*spAt, low) && machine.bus.peek(static_cast<uint16_t>(*spAt + 1), high);
    const uint16_t sp = static_cast<uint16_t>(low | high << 8);

    const std::vector<const DebugInfo::CSymbol*> locals = debugInfo->cLocals(*function);
    int32_t room = 0;  // the locals' bytes, below the base
    bool hasParameters = false;
    for (const DebugInfo::CSymbol* c : locals) {
        if (c->storage != DebugInfo::Storage::Auto) continue;
        if (c->offset < 0) room = std::max(room, -c->offset);
        else hasParameters = true;
    }
    // The prologue: from the entry, calls and immediate loads.
    const Disassembler disassembler(machine.bus);
    const uint16_t entry = static_cast<uint16_t>(function->entry);
    uint16_t firstCallEnd = entry, prologueEnd = entry;
    for (uint16_t at = entry; static_cast<uint16_t>(at - entry) < 64;) {
        uint8_t opcode = 0;
        machine.bus.peek(at, opcode);
        const bool call = opcode == 0x20, load = opcode == 0xA9 || opcode == 0xA2 || opcode == 0xA0;
        if (!call && !load) break;
        at = static_cast<uint16_t>(at + disassembler.line(at).length);
        if (call) {
            if (firstCallEnd == entry) firstCallEnd = at;
            prologueEnd = at;
        }
    }
    uint32_t firstSize = 1;
    if (const std::optional<DebugInfo::SourceLine> line = debugInfo->lineAt(entry, prgOffsetOf(entry))) {
        std::ifstream file(resolveSource(line->file));
        std::stringstream text;
        text << file.rdbuf();
        const std::string declaration = firstParameter(text.str(), function->name);
        if (!declaration.empty()) firstSize = bytesOfType(declaration);
    }
    const bool atEntry = pc == entry;
    const bool inPrologue = static_cast<uint16_t>(pc - entry) < static_cast<uint16_t>(prologueEnd - entry);
    const bool pushed = hasParameters && !atEntry && static_cast<uint16_t>(pc - entry) >= static_cast<uint16_t>(firstCallEnd - entry);
    const uint16_t base = static_cast<uint16_t>(sp + (inPrologue ? 0 : room));

    for (const DebugInfo::CSymbol* c : locals) {
        CVariable v;
        v.name = c->name;
        if (c->storage == DebugInfo::Storage::Auto) {
            v.parameter = c->offset >= 0;
            const uint32_t size = c->size ? c->size : firstSize;
            const bool there = v.parameter ? pushed || (!atEntry && !hasParameters) : !inPrologue;
            if (atEntry && c->offset == 0) {
                // Not pushed yet: still in A (and X).
                const unsigned value = size == 1 ? machine.cpu.A : machine.cpu.A | machine.cpu.X << 8;
                char shown[48];
                std::snprintf(shown, sizeof shown, size == 1 ? "%u ($%02X) in A" : "%u ($%04X) in A and X", value, value);
                v.value = shown;
            } else if (!haveSp || !there) {
                v.value = !haveSp ? "(no sp: " + problem + ")" : "(not on the stack yet)";
            } else {
                v.address = static_cast<uint16_t>(base + c->offset);
                v.size = size;
                uint32_t value = 0;
                bool readable = true;
                for (uint32_t i = 0; i < size && i < 4; ++i) {
                    uint8_t b = 0;
                    readable = readable && machine.bus.peek(static_cast<uint16_t>(*v.address + i), b);
                    value |= uint32_t{b} << (8 * i);
                }
                char shown[48];
                std::snprintf(shown, sizeof shown, size == 1 ? "%u ($%02X)" : "%u ($%04X)", value, value);
                v.value = readable ? shown : "(unreadable)";
            }
        } else if (c->storage == DebugInfo::Storage::Register) {
            v.value = "(in cc65's register bank)";
        } else if (c->symbol >= 0) {
            const DebugInfo::Symbol& s = debugInfo->symbols()[static_cast<size_t>(c->symbol)];
            if (s.value <= 0xFFFF) {
                v.address = static_cast<uint16_t>(s.value);
                v.value = symbolValue(*v.address);
            }
        }
        out.push_back(v);
    }
    for (const auto& [name, symbol] : debugInfo->cStatics(*function)) {
        if (symbol->value > 0xFFFF) continue;
        CVariable v;
        v.name = name;
        v.address = static_cast<uint16_t>(symbol->value);
        v.value = symbolValue(*v.address);
        v.isStatic = true;
        out.push_back(v);
    }
    return out;
}
