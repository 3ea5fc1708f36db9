#pragma once
// What ld65 knows about the program it linked, from the file it writes with
// --dbgfile: the source files, which bytes each source line assembled to,
// the segments and where they run and sit in the image, the scopes (.proc,
// .scope) and the symbols. The debugger reads it to speak in source lines and
// names instead of addresses.
//
// The file is text, one record a line: a keyword (version, info, file, line,
// mod, seg, span, scope, sym, csym, type, lib), whitespace, then key=value
// fields separated by commas. A value is a number (decimal or 0x hex; ld65
// writes 32-bit values), a list of numbers joined by '+', a quoted string or
// a word. Records name each other by id, in any order. A file that breaks
// the format or refers to what it does not hold is refused as a whole, with
// the line at fault; unknown record kinds and keys are passed over, as later
// minor versions of the format may add them.
//
// Addresses on the NES are ambiguous: several PRG banks may run at the same
// CPU address. A segment that sits in the image's PRG ROM and runs at
// $8000-$FFFF is "banked": a lookup at its addresses takes the PRG ROM offset
// the mapper has there (the caller knows it), and without one an address that
// more than one segment covers resolves to nothing rather than to a guess.
// The iNES header and CHR ROM, which ld65 places at address 0, are never
// taken for CPU memory. With the image, PRG ROM is known: what lies outside
// it is not CPU memory, and code stored in it to be copied to RAM is found
// at its RAM address. Without the image, the standard 16-byte header is
// assumed for PRG offsets, and a segment stored in the file counts as CPU
// memory only when it runs at $4020 or above, so that code copied to RAM
// has no lines there.
//
// Everything is read once; the lookups are const and never fail, and the
// memory a file takes is proportional to its size.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

class DebugInfo {
public:
    // The image the debug information should describe.
    struct Image {
        std::string name;         // the file's name; only its last component is compared
        uint64_t fileSize = 0;    // the whole file, header included
        uint64_t prgOffset = 16;  // where PRG ROM starts: after the header (and a trainer)
        uint64_t prgSize = 0;
    };

    struct Loaded;
    // Reads the text of a debug-info file. With an image, also checks that
    // the file describes it (see place() in DebugInfo.cpp): the segments
    // ld65 wrote into the image must lie inside it and not across the edges
    // of PRG ROM, and those that run at $8000-$FFFF inside PRG ROM, at
    // offsets an 8 KB bank can show at their addresses. The file holds no
    // bytes of the program, so no more than that layout can be compared: a
    // rebuilt image with the same layout passes.
    static Loaded parse(std::string_view text, const Image* image = nullptr);
    // The same from a file, refusing one larger than maxFileSize and anything
    // but a regular file.
    static Loaded read(const std::string& path, const Image* image = nullptr);
    static constexpr size_t maxFileSize = size_t{64} << 20;
    // No record is longer or has more fields; ld65's longest lines are
    // symbols' lists of references, some kilobytes long.
    static constexpr size_t maxLineBytes = size_t{1} << 20;
    static constexpr size_t maxFields = 64;
    // Nor are scopes' and symbols' names longer, scopes nested deeper (ca65's
    // .proc and .scope nest a few levels) or their qualified names longer:
    // every symbol repeats its scope's, in the list of labels and in the
    // disassembly, so that list stays a small multiple of the file's size.
    static constexpr size_t maxNameBytes = 256;
    static constexpr int maxScopeDepth = 64;
    static constexpr size_t maxQualifiedBytes = 1024;
    // A linker configuration names a few dozen segments; each lookup by
    // address passes over them all.
    static constexpr size_t maxSegments = 1024;

    struct File {
        std::string name;  // as ca65 was given it: relative or absolute
        uint32_t size = 0;
        uint32_t mtime = 0;
    };
    struct Segment {
        std::string name;
        uint32_t start = 0;  // the address it runs at
        uint32_t size = 0;
        bool writable = false;  // type=rw
        std::string output;     // the file ld65 wrote it to; empty: none (RAM)
        uint32_t outputOffset = 0;
        bool cpu = false;      // the CPU sees it at start..start+size-1
        bool banked = false;   // in PRG ROM, at $8000-$FFFF: told apart by PRG offset
        uint32_t prgStart = 0;  // its PRG ROM offset, when banked
    };
    enum class ScopeKind { Module, Scope, Struct, Enum, Other };
    struct Scope {
        std::string name;  // empty for a module's outermost scope
        ScopeKind kind = ScopeKind::Other;
        int parent = -1;  // index into scopes()
        int symbol = -1;  // the label that names it (.proc), index into symbols()
        int module = -1;
        uint32_t size = 0;
    };
    enum class SymbolKind { Label, Equate, Import, Other };
    struct Symbol {
        std::string name;  // as written: "ship_x", "@loop"
        SymbolKind kind = SymbolKind::Other;
        uint32_t value = 0;  // an address for labels; ld65 writes 32 bits (-1 is 0xFFFFFFFF)
        uint32_t size = 0;   // 0: not given
        int segment = -1;    // labels: the segment it is in
        int scope = -1;      // the scope it is defined in (a cheap local's: its owner's)
        int owner = -1;      // a cheap local (@name): the label it belongs to
        int definition = -1; // internal line index of its first definition; see definedAt
    };
    struct SourceLine {
        int file = -1;  // index into files()
        uint32_t line = 0;
        bool operator==(const SourceLine& o) const { return file == o.file && line == o.line; }
        bool operator!=(const SourceLine& o) const { return !(*this == o); }
    };
    struct CodeAddress {
        uint16_t address = 0;
        int segment = -1;
        std::optional<uint32_t> prgOffset;  // for banked segments
        bool operator==(const CodeAddress& o) const {
            return address == o.address && segment == o.segment && prgOffset == o.prgOffset;
        }
    };

    const std::vector<File>& files() const { return files_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Scope>& scopes() const { return scopes_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }

    // The source file with this path: its index, or -1. An exact match
    // first; else the file whose path ends with the most of the same
    // components (an editor's absolute path against ca65's relative one),
    // -1 when two tie.
    int findFile(const std::string& path) const;

    // ---- address to source ----
    // The segment the CPU sees at the address (-1: none, or several and no
    // PRG offset that picks one). prgOffset is the offset in PRG ROM of the
    // byte the mapper shows there; given, it alone finds a banked segment
    // (whichever window shows the bank), and the address matters only
    // outside PRG ROM.
    int segmentAt(uint16_t address, std::optional<uint32_t> prgOffset = std::nullopt) const;
    // The source line whose code covers the address. Where several do (a
    // macro's body and the line that invoked it), the line of the file being
    // assembled wins over the macro's body, a C line over assembly, and an
    // inner span over an outer one.
    std::optional<SourceLine> lineAt(uint16_t address, std::optional<uint32_t> prgOffset = std::nullopt) const;

    // ---- source to addresses ----
    // Where the code of a source line starts: one address per stretch of
    // bytes the line assembled to (a macro's body line has one per
    // expansion), in CPU-visible segments, sorted.
    std::vector<CodeAddress> addressesOf(int file, uint32_t line) const;
    // The lines of a file that have code the CPU sees, sorted.
    std::vector<uint32_t> codeLines(int file) const;
    // Code is what the CPU can run: bytes of the image (so not .res in RAM,
    // which holds no bytes) in a span that carries no data type and lies in
    // none that does (ca65 types the spans of .byte, .word and the like;
    // instructions have none).

    // Where a breakpoint on a line of a file binds: the line's own code, or
    // when it has none (a comment, a directive, data) the next line with
    // code of the same scope (a .proc, a C function, or the file outside
    // them), said in `message`. No addresses: unverified, `message` says why.
    struct Binding {
        std::vector<CodeAddress> addresses;
        uint32_t line = 0;     // where it bound
        bool moved = false;
        std::string message;
    };
    // Where the spans cannot tell (.res, .incbin and .asciiz in a code
    // segment carry no type), the bytes can: given the length of the
    // instruction at an address (0: not known), a line of the file that
    // stands for one instruction per span but whose span is not one
    // instruction long is data.
    using InstructionLength = std::function<int(const CodeAddress&)>;
    Binding bindLine(int file, int64_t line, const InstructionLength& lengthAt = nullptr) const;

    // The lines of the macros whose expansion covers the address, the
    // deepest first, then the line lineAt gives (the one that invoked them).
    std::vector<SourceLine> linesAt(uint16_t address, std::optional<uint32_t> prgOffset = std::nullopt) const;
    // Whether the line that lineAt gives for the address is a C line.
    bool isCLine(uint16_t address, std::optional<uint32_t> prgOffset = std::nullopt) const;

    // ---- C (cc65's csym records and C scopes) ----
    enum class Storage { Auto, Register, Static, Extern, Other };
    struct CSymbol {
        std::string name;  // as written in C: "ball_x", "step_ball", "next"
        Storage storage = Storage::Other;
        int scope = -1;
        int32_t offset = 0;  // auto: from the frame's base on cc65's stack
        uint32_t size = 0;   // auto: the bytes to the neighbour above (cc65 writes no sizes); 0: none above
        int symbol = -1;     // extern, static: its assembler symbol
    };
    const std::vector<CSymbol>& cSymbols() const { return cSymbols_; }
    // The C function whose code covers the address: the innermost scope
    // that a C symbol of a function names.
    struct CFunction {
        std::string name;          // "step_ball"
        const Scope* scope = nullptr;
        uint32_t entry = 0;        // the address of its first instruction
    };
    std::optional<CFunction> cFunctionAt(uint16_t address, std::optional<uint32_t> prgOffset = std::nullopt) const;
    // Its parameters and locals (offset >= 0: parameters, below 0: locals),
    // highest offset first.
    std::vector<const CSymbol*> cLocals(const CFunction& function) const;
    // The data of its module that C declared at file level (globals and
    // statics): labels named _name in segments that hold no code.
    std::vector<std::pair<std::string, const Symbol*>> cStatics(const CFunction& function) const;

    // ---- symbols ----
    struct Lookup {
        const Symbol* symbol = nullptr;
        std::string problem;  // why there is none: unknown, ambiguous, no value
    };
    // A symbol by name: "ship_x" (the outermost one of that name; several
    // of the same depth must agree on their value), "move_ship::speed"
    // (scoped), "::ship_x" (outermost only), "reset@loop" (a cheap local by
    // its owner). Imports are passed over for what they import. A name C
    // declared ("ball_x", a csym record) means its assembler name
    // ("_ball_x") where no assembler symbol has it.
    Lookup lookup(const std::string& name) const;
    // "reset::inner::deep", "reset@loop", "ship_x".
    std::string qualifiedName(const Symbol& symbol) const;
    std::string qualifiedName(const Scope& scope) const;
    // Where the symbol is defined.
    std::optional<SourceLine> definedAt(const Symbol& symbol) const;

    // The labels at exactly this address (in the segment segmentAt picks;
    // where a mirror shows it, at the address the segment runs at): plain
    // labels before cheap locals, outer before inner.
    std::vector<const Symbol*> labelsAt(uint16_t address, std::optional<uint32_t> prgOffset = std::nullopt) const;
    // The routine an address is in: the innermost scope (.proc, .scope)
    // whose code covers it, and the nearest label at or before it (inside
    // that scope's stretch of code, when there is a scope).
    struct Routine {
        const Scope* scope = nullptr;
        const Symbol* label = nullptr;
        uint32_t offset = 0;  // from the label
    };
    Routine routineAt(uint16_t address, std::optional<uint32_t> prgOffset = std::nullopt) const;

    // Internal records, public for the parser in DebugInfo.cpp.
    struct LineRecord {
        int file = -1;
        uint32_t line = 0;
        uint32_t type = 0;   // 0 assembly, 1 C, 2 macro body, 3 macro argument
        uint32_t count = 0;  // macro nesting
        std::vector<uint32_t> spans;
    };
    struct SpanRecord {
        int segment = -1;
        uint32_t start = 0;  // in the segment
        uint32_t size = 0;
        bool data = false;   // it carries a data type
    };
    // One stretch of a segment with the same answer, up to the next one.
    struct Stretch {
        uint64_t start;
        int32_t value;   // -1: nothing
        uint32_t from;   // scopes: where the span that won starts
    };

private:
    friend class DebugInfoBuilder;
    DebugInfo() = default;

    struct Location {
        int segment = -1;
        uint32_t offset = 0;  // in the segment
    };
    Location locate(uint16_t address, std::optional<uint32_t> prgOffset) const;
    int scopeDepth(int scope) const;
    const Stretch* stretchAt(const std::vector<Stretch>& map, uint32_t offset) const;
    bool isCode(const SpanRecord& span) const;
    bool instructionsOf(int file, uint32_t line, const InstructionLength& lengthAt) const;
    int scopeOfLine(int file, uint32_t line) const;
    bool within(int scope, int ancestor) const;

    std::vector<File> files_;
    std::vector<Segment> segments_;
    std::vector<Scope> scopes_;
    std::vector<Symbol> symbols_;
    std::vector<std::string> modules_;
    std::vector<LineRecord> lines_;
    std::vector<CSymbol> cSymbols_;
    std::vector<int> cFunctionOfScope_;  // by scope: the C symbol of the function it is, or -1
    std::vector<bool> composite_;        // by span: smaller spans start inside it
    std::vector<int> macroLines_;        // the line records of macros' bodies
    std::vector<SpanRecord> spans_;
    std::vector<int> scopeDepths_;
    std::vector<int> namedDepths_;  // how many named scopes enclose each (itself included)

    // Per segment: the winning line and the innermost scope of each stretch,
    // and its labels sorted by value (best first among equals).
    std::vector<std::vector<Stretch>> lineMaps_;
    std::vector<std::vector<Stretch>> scopeMaps_;
    std::vector<std::vector<Stretch>> dataMaps_;  // 1 where a typed (data) span lies
    std::vector<std::vector<std::pair<uint32_t, int>>> labels_;
    std::vector<int> cpuSegments_;
    // (file, line, line record) sorted, for lookups by source line.
    std::vector<std::tuple<int, uint32_t, int>> lineIndex_;
    // Symbols by their own name ("deep", "@copy").
    std::unordered_map<std::string, std::vector<int>> byName_;
    bool inScope(int scope, const std::vector<std::string_view>& path) const;
};

struct DebugInfo::Loaded {
    std::unique_ptr<DebugInfo> info;  // null when refused
    std::string error;                // "line 12: span 7 names segment 9, which does not exist"
};
