// The input is the text of an ld65 debug-info file. It is read without an
// image and against one of two image layouts; whatever is read is then asked every
// kind of question, at addresses taken from its own segments and symbols,
// and the answers are checked against each other. The queries of a file are
// capped, so that a large input costs its parse and not a scan of it all.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "debug/DebugInfo.h"
#include "debug/Expression.h"

namespace {

constexpr size_t maxQueries = 256;

void check(bool condition) {
    if (!condition) std::abort();
}

void ask(const DebugInfo& info) {
    std::vector<std::pair<uint16_t, std::optional<uint32_t>>> places = {{0x0000, {}}, {0x8000, {}}, {0xFFFC, {}}, {0xC000, 0}};
    for (size_t i = 0; i < info.segments().size() && places.size() < maxQueries; ++i) {
        const DebugInfo::Segment& s = info.segments()[i];
        for (uint32_t delta : {0u, 1u, s.size - 1, s.size}) {
            const uint16_t address = static_cast<uint16_t>(s.start + delta);
            places.push_back({address, {}});
            if (s.banked) places.push_back({address, s.prgStart + delta});
        }
    }
    for (size_t i = 0; i < info.symbols().size() && places.size() < maxQueries; ++i)
        places.push_back({static_cast<uint16_t>(info.symbols()[i].value), {}});

    for (const auto& [address, prg] : places) {
        const int segment = info.segmentAt(address, prg);
        check(segment >= -1 && segment < static_cast<int>(info.segments().size()));
        if (const std::optional<DebugInfo::SourceLine> line = info.lineAt(address, prg)) {
            check(segment >= 0);
            check(line->file >= 0 && static_cast<size_t>(line->file) < info.files().size());
            // A line of data has a line for its bytes but no code to stop at.
            const std::vector<uint32_t> code = info.codeLines(line->file);
            check(std::binary_search(code.begin(), code.end(), line->line) ==
                  !info.addressesOf(line->file, line->line).empty());
            const DebugInfo::Binding bound = info.bindLine(line->file, line->line);
            check(bound.addresses.empty() == (bound.line == 0));
            const std::vector<DebugInfo::SourceLine> lines = info.linesAt(address, prg);
            check(!lines.empty() && lines.back() == *line);
        }
        info.isCLine(address, prg);
        if (const std::optional<DebugInfo::CFunction> function = info.cFunctionAt(address, prg)) {
            check(function->scope != nullptr);
            for (const DebugInfo::CSymbol* c : info.cLocals(*function)) check(c->scope >= 0);
            info.cStatics(*function);
        }
        // Labels hold the address their segment runs at; a PRG offset may
        // find the segment in another window.
        uint32_t runsAt = address;
        if (segment >= 0 && prg && info.segments()[segment].banked)
            runsAt = info.segments()[segment].start + (*prg - info.segments()[segment].prgStart);
        for (const DebugInfo::Symbol* s : info.labelsAt(address, prg)) check(s->value == runsAt);
        const DebugInfo::Routine r = info.routineAt(address, prg);
        if (r.label) check(r.label->value + r.offset == runsAt);
        if (r.scope) info.qualifiedName(*r.scope);
    }

    size_t queries = 0;
    for (size_t f = 0; f < info.files().size() && queries < maxQueries; ++f) {
        const int found = info.findFile(info.files()[f].name);
        check(found >= 0 && info.files()[found].name == info.files()[f].name);
        for (uint32_t line : info.codeLines(static_cast<int>(f))) {
            if (++queries > maxQueries) break;
            for (const DebugInfo::CodeAddress& a : info.addressesOf(static_cast<int>(f), line)) {
                check(a.segment >= 0 && info.segments()[a.segment].cpu);
                check(a.prgOffset.has_value() == info.segments()[a.segment].banked);
            }
        }
    }

    const Expression::Symbols symbols = Expression::symbolsOf(info);
    for (size_t i = 0; i < info.symbols().size() && i < maxQueries; ++i) {
        const DebugInfo::Symbol& s = info.symbols()[i];
        const std::string name = info.qualifiedName(s);
        const DebugInfo::Lookup l = info.lookup(name);
        check(l.symbol != nullptr || !l.problem.empty());
        info.lookup(s.name);
        info.definedAt(s);
        Expression::parse("[" + name + " + 1] == A", symbols);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const DebugInfo::Image images[] = {
        {"sample.nes", 16 + 0x10000, 16, 0x10000},  // tests/debug's program: four banks, CHR RAM
        {"quilmox-demo.nes", 16 + 0x4000 + 0x2000, 16, 0x4000},
    };
    DebugInfo::Loaded plain = DebugInfo::parse(text);
    check(plain.info != nullptr || plain.error.compare(0, 5, "line ") == 0);
    if (plain.info) ask(*plain.info);
    const DebugInfo::Image& image = images[size % 2];
    DebugInfo::Loaded loaded = DebugInfo::parse(text, &image);
    check(loaded.info != nullptr || loaded.error.compare(0, 5, "line ") == 0);
    // What is wrong without an image is wrong with one too.
    if (!plain.info) check(!loaded.info);
    if (loaded.info) ask(*loaded.info);
    return 0;
}
