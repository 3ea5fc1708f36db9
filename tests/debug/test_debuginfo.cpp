// The ld65 debug-info reader: on the files ld65 writes for tests/debug's
// program (checked against ld65's label file and the source text, not
// against the debug info itself), and on broken files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "debug/DebugInfo.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Binary mode keeps the bytes and offsets as they are on disk. A file that can't be opened gives
// an empty string and no error, so the fixture's size and emptiness checks are what notice a
// missing sample file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using Place = std::pair<uint16_t, std::optional<uint32_t>>;  // address, PRG offset
// Reduces each CodeAddress to a pair that gtest can compare with ==. The order of the list is
// kept, so an expected list must name the addresses in the order addressesOf returns them.
std::vector<Place> places(const std::vector<DebugInfo::CodeAddress>& list) {
    std::vector<Place> out;
    for (const auto& a : list) out.emplace_back(a.address, a.prgOffset);
    return out;
}

#ifdef QUILMOX_DEBUG_SAMPLE
// sampleDir holds the built sample.nes, sample.dbg and sample.lbl, and sourceDir holds the
// assembler sources that lineOf searches. Without the macro neither constant exists, so each use
// of them has to sit inside the same #ifdef.
const std::string sampleDir = QUILMOX_DEBUG_SAMPLE;
const std::string sourceDir = QUILMOX_DEBUG_SOURCES;
#endif

// Fixture for the tests on the real program. gtest builds a new one for each test, so each starts
// from its own parse and can't see another's changes. Expected values come from two sources apart
// from the debug info: label() reads ld65's label file, and lineOf() searches the source text.
class Sample : public ::testing::Test {
protected:
    // Stays null unless SetUp gets through the parse. A fatal failure in SetUp makes gtest skip
    // the test body, so the tests use it without a null check.
    std::unique_ptr<DebugInfo> info;
    DebugInfo::Image image;
    // Kept after the parse because some tests read it again, against a changed image or cut at
    // each line end.
    std::string dbgText;
    // A multimap, because the same name may stand in the label file more than once; label() checks
    // that the entries agree.
    std::multimap<std::string, uint16_t> labels;  // from ld65's label file

    void SetUp() override {
#ifndef QUILMOX_DEBUG_SAMPLE
        GTEST_FAIL() << "ca65 and ld65 were not found when the build was configured (scripts/setup.sh installs cc65)";
#else
        const std::string nes = slurp(sampleDir + "/sample.nes");
        // Guards the read of nes[4] below, and also stops here when the file was missing and slurp
        // returned nothing.
        ASSERT_GT(nes.size(), 16u);
        image.name = sampleDir + "/sample.nes";
        image.fileSize = nes.size();
        image.prgOffset = 16;
        // Byte 4 of an iNES header counts 16 KB PRG banks: 4 * 0x4000 = 0x10000. The cast is
        // needed because char may be signed, and a count of 0x80 or more would then turn negative
        // before the multiplication.
        image.prgSize = static_cast<uint8_t>(nes[4]) * 0x4000u;
        ASSERT_EQ(image.prgSize, 0x10000u) << "the program's header names four PRG banks";

        dbgText = slurp(sampleDir + "/sample.dbg");
        // Passing the image makes the reader check the segments against its layout as well, so a
        // sample whose header and debug info disagree fails here, before any test body runs.
        DebugInfo::Loaded loaded = DebugInfo::parse(dbgText, &image);
        ASSERT_TRUE(loaded.info) << loaded.error;
        info = std::move(loaded.info);

        // Each line of the label file is three words split by white space: a tag, a hexadecimal
        // address, and the name behind a one-character prefix that substr(1) drops. An address
        // such as 00C000 becomes 0xC000.
        std::istringstream lbl(slurp(sampleDir + "/sample.lbl"));
        std::string al, address, name;
        while (lbl >> al >> address >> name) labels.emplace(name.substr(1), static_cast<uint16_t>(std::stoul(address, nullptr, 16)));
        ASSERT_FALSE(labels.empty());
#endif
    }

    // A label's address; ld65 lists an exported one twice, once for its import.
    uint16_t label(const std::string& name) const {
        // The checks are EXPECT, not ASSERT, because gtest's ASSERT macros return without a value
        // and can't stand in a function that returns one. An unknown name therefore records a
        // failure and yields 0, and the test runs on.
        auto range = labels.equal_range(name);
        EXPECT_NE(range.first, range.second) << name;
        for (auto it = range.first; it != range.second; ++it) EXPECT_EQ(it->second, range.first->second) << name;
        return range.first == range.second ? 0 : range.first->second;
    }
    // Returns the index by which SourceLine names a file. An unknown name records a failure and
    // returns the negative index, so a later comparison may fail as well.
    int file(const std::string& name) const {
        const int f = info->findFile(name);
        EXPECT_GE(f, 0) << name;
        return f;
    }
    // The 1-based line of a source file that starts with `text`.
    uint32_t lineOf(const std::string& name, const std::string& text, int skip = 0) const {
#ifdef QUILMOX_DEBUG_SAMPLE
        // Reads the source again on each call, so the expected line follows edits to the sample
        // and no line number is fixed in a test.
        std::istringstream in(slurp(sourceDir + "/" + name));
        uint32_t n = 0;
        for (std::string line; std::getline(in, line);) {
            ++n;
            // The && matters: skip goes down only on lines that match. With skip 1, the first
            // match compares 1 == 0 and leaves skip at 0, and the second match returns. The match
            // is by prefix, so callers add the colon to a label to keep out longer names that
            // start the same way.
            if (line.compare(0, text.size(), text) == 0 && skip-- == 0) return n;
        }
#endif
        ADD_FAILURE() << name << " has no line " << text;
        return 0;
    }
    // Builds the file and line that lineAt should return. If either half isn't found, its helper
    // has already recorded the failure, and the result holds -1 or 0 in that place.
    DebugInfo::SourceLine source(const std::string& name, const std::string& text, int skip = 0) const {
        return {file(name), lineOf(name, text, skip)};
    }
};

// Each line that starts with a label: the label's address (ld65's label
// file) resolves to that line, and that line to that address alone.
TEST_F(Sample, LabelledLinesResolveBothWays) {
    // A new label fits this table if its source line starts with the label and a colon, and if it
    // lies either in the fixed bank or in RAM. A label in a switched bank doesn't fit, since the
    // loop uses its address as its PRG offset.
    const struct {
        const char* label;
        const char* file;
        bool banked;  // in the fixed bank, at its own PRG offset; else RAM
    } cases[] = {
        {"count_up", "sample.s", true},   {"twice_a", "sample.s", true},    {"deep", "sample.s", true},
        {"twice_b", "sample.s", true},    {"@copy", "sample.s", true},      {"call_helper", "sample.s", true},
        {"nmi", "sample.s", true},        {"helper_body", "helper.s", true}, {"in_ram", "sample.s", false},
        {"greeting", "sample.s", true},  // its arguments' bytes, inside its own, start nowhere else
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const uint16_t address = label(c.label);
        const DebugInfo::SourceLine line = source(c.file, std::string(c.label) + ":");
        // No PRG offset is given here, so the address alone must be enough. That works for the
        // fixed bank and for RAM, because no second bank of the sample runs at these addresses.
        EXPECT_EQ(info->lineAt(address), line);
        // The fixed bank is the last 16 KB: PRG offset 0xC000 at $C000.
        const std::optional<uint32_t> prg = c.banked ? std::optional<uint32_t>(address) : std::nullopt;
        // greeting is data: its line has no code to stop at.
        const bool code = std::string(c.label) != "greeting";
        // The reverse direction returns one place even where the line's code is several bytes
        // long: the address where it starts. For RAM code the PRG offset must be absent, not 0.
        EXPECT_EQ(places(info->addressesOf(line.file, line.line)),
                  code ? (std::vector<Place>{{address, prg}}) : std::vector<Place>{});
        if (c.banked) {
            EXPECT_EQ(info->lineAt(address, address), line);
            // The same byte seen through the lower window: an address of $C010 with PRG offset
            // 0xC010 is also asked for as $8010 with offset 0xC010, and must give the same line.
            EXPECT_EQ(info->lineAt(address - 0x4000, address), line) << "the fixed bank shown at $8000 too";
        }
    }
}

// Two banks run at $8000: the PRG offset the mapper shows there picks the
// line, and without it the reader does not guess.
TEST_F(Sample, BankedCodeIsToldApartByItsPrgOffset) {
    // Both entries have the address $8000. Bank 0 starts at PRG offset 0x0000 and bank 1 at
    // 0x4000, so the second argument of lineAt is the one thing that tells them apart.
    const DebugInfo::SourceLine bank0 = source("sample.s", "bank0_entry:"), bank1 = source("sample.s", "bank1_entry:");
    EXPECT_EQ(info->lineAt(0x8000), std::nullopt);
    EXPECT_EQ(info->lineAt(0x8000, 0x0000), bank0);
    // Offset 0x4001 is one byte past the entry, so this also checks that a byte inside a line's
    // code resolves to that line, not just its first byte.
    EXPECT_EQ(info->lineAt(0x8001, 0x4001), bank1);
    EXPECT_EQ(info->lineAt(0x8000, 0x8000), std::nullopt) << "bank 2 holds no code";
    EXPECT_EQ(places(info->addressesOf(bank1.file, bank1.line)), (std::vector<Place>{{0x8000, 0x4000}}));
    const std::vector<const DebugInfo::Symbol*> at = info->labelsAt(0x8000, 0x4000);
    // ASSERT, because at[0] on the next line would read past the end of an empty vector.
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0]->name, "bank1_entry");
    // Two labels fit $8000 when no offset is given. The list is then empty and does not hold both,
    // in keeping with lineAt's refusal above.
    EXPECT_TRUE(info->labelsAt(0x8000).empty());

    // A mapper may show a bank in another window: the PRG offset still
    // names the byte, and the labels are those of the address it runs at.
    EXPECT_EQ(info->lineAt(0xC000, 0x0000), bank0);
    // Offset 0x4001 is byte 1 of bank 1, which runs at $8001 although it is shown at $C001 here.
    // The nearest label before $8001 is bank1_entry at $8000, which gives an offset of 1.
    const DebugInfo::Routine r = info->routineAt(0xC001, 0x4001);
    ASSERT_NE(r.label, nullptr);
    EXPECT_EQ(r.label->name, "bank1_entry");
    EXPECT_EQ(r.offset, 1u);
}

// A macro's body line has code in each expansion, a .repeat's in each
// pass; the bytes of a macro's expansion belong to the line that invoked it.
TEST_F(Sample, MacroAndRepeatedLinesListEveryExpansion) {
    const uint16_t a = label("twice_a"), b = label("twice_b");
    // The macro body has two lines that start with the same text; skip 1 picks the second.
    const DebugInfo::SourceLine first = source("sample.inc", "  op"), second = source("sample.inc", "  op", 1);
    // In the fixed bank the address and the PRG offset are the same number, hence the pairs {a,
    // a}. The macro's first line makes one byte, so its second line starts at a + 1 and b + 1.
    EXPECT_EQ(places(info->addressesOf(first.file, first.line)), (std::vector<Place>{{a, a}, {b, b}}));
    EXPECT_EQ(places(info->addressesOf(second.file, second.line)), (std::vector<Place>{{a + 1, a + 1}, {b + 1, b + 1}}));
    // The two directions differ on purpose: addressesOf finds a + 1 from the macro's own line in
    // sample.inc, while lineAt leads from a + 1 back to the line in sample.s that invoked the
    // macro.
    EXPECT_EQ(info->lineAt(a + 1), source("sample.s", "twice_a:"));
    // The message macro's lines are data, whose bytes never run.
    EXPECT_EQ(info->codeLines(first.file), (std::vector<uint32_t>{first.line, second.line}));

    const uint16_t spin = label("spin");
    const DebugInfo::SourceLine dey = source("sample.s", "    dey");
    // The repeated line makes one byte in each of two passes, at spin and spin + 1. Both addresses
    // must lead back to the same source line.
    EXPECT_EQ(places(info->addressesOf(dey.file, dey.line)), (std::vector<Place>{{spin, spin}, {spin + 1, spin + 1}}));
    EXPECT_EQ(info->lineAt(spin + 1), dey);
}

// ld65 puts the iNES header at address 0: the zero page's lines and labels
// must not be taken for it.
TEST_F(Sample, RamIsNotMistakenForTheHeader) {
    EXPECT_EQ(info->lineAt(label("counter")), source("sample.s", "counter:"));
    EXPECT_EQ(info->lineAt(label("table")), source("sample.s", "table:"));
    // The variable counter sits at address 0, where the header's segment also starts. Exactly one
    // label must come back, so a label taken from the header would show up as a second entry.
    const std::vector<const DebugInfo::Symbol*> at = info->labelsAt(0x0000);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0]->name, "counter");
}

// The table fixes the rules of name lookup. A plain name is found in whatever scope it lies, but a
// path must start at the outermost scope: reset::inner::deep works and inner::deep does not. A
// cheap local needs its parent label, and case counts. Equal values under one name are no
// conflict, while different ones are refused with each candidate listed.
TEST_F(Sample, SymbolsByName) {
    const struct {
        const char* name;
        // Signed and 64 bits wide, so that -1 can mark a refusal without clashing with any 32-bit
        // symbol value.
        int64_t value;  // -1: refused with `problem`
        const char* problem;
    } cases[] = {
        {"counter", label("counter"), ""},
        {"LIMIT", 10, ""},  // one in each module, equal
        {"count_up", label("count_up"), ""},
        {"reset::count_up", label("count_up"), ""},
        {"deep", label("deep"), ""},
        {"reset::inner::deep", label("deep"), ""},
        {"Point::ypos", 1, ""},
        {"reset::twice_b@copy", label("@copy"), ""},
        {"helper", label("helper_body"), ""},  // the definition, not sample.s's import
        {"bank1_entry", 0x8000, ""},
        {"pointer", -1, "pointer is ambiguous: pointer = 0x1 in sample.o, pointer = 0x77 in helper.o"},
        {"::pointer", -1, "::pointer is ambiguous: pointer = 0x1 in sample.o, pointer = 0x77 in helper.o"},
        {"@copy", -1, "no symbol @copy"},
        {"inner::deep", -1, "no symbol inner::deep"},
        {"Counter", -1, "no symbol Counter"},
        {"__RAMCODE_LOAD__", -1, "__RAMCODE_LOAD__ is defined by the linker: the debug info holds no value for it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DebugInfo::Lookup l = info->lookup(c.name);
        if (c.value < 0) {
            // A refusal has to give both a null symbol and the reason; the problem text is
            // compared in full because it is what tells the caller how to go on.
            EXPECT_EQ(l.symbol, nullptr);
            EXPECT_EQ(l.problem, c.problem);
        } else {
            ASSERT_NE(l.symbol, nullptr) << l.problem;
            EXPECT_EQ(l.symbol->value, c.value);
        }
    }
    const DebugInfo::Symbol* counter = info->lookup("counter").symbol;
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->size, 1u);
    EXPECT_EQ(info->definedAt(*counter), source("sample.s", "counter:"));
}

// routineAt reports two separate things: the innermost scope around the address, and the nearest
// label at or before it with the distance in bytes. An address can have a label and no scope, as
// nmi + 2 does.
TEST_F(Sample, RoutinesAndTheNearestLabel) {
    const struct {
        uint16_t address;
        const char* scope;  // "" none
        const char* label;
        uint32_t offset;
    } cases[] = {
        {uint16_t(label("deep") + 2), "reset::inner", "reset::inner::deep", 2},
        {uint16_t(label("@copy") + 3), "reset", "reset::twice_b@copy", 3},
        {uint16_t(label("twice_b")), "reset", "reset::twice_b", 0},
        {uint16_t(label("nmi") + 2), "", "nmi", 2},
        {uint16_t(label("helper_body") + 1), "helper", "helper", 1},  // outer before inner
        {uint16_t(label("in_ram") + 1), "", "in_ram", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const DebugInfo::Routine r = info->routineAt(c.address);
        // A missing scope is mapped to the empty string so that it can be compared with the table,
        // where an empty string means none.
        EXPECT_EQ(r.scope ? info->qualifiedName(*r.scope) : "", c.scope);
        ASSERT_NE(r.label, nullptr);
        EXPECT_EQ(info->qualifiedName(*r.label), c.label);
        EXPECT_EQ(r.offset, c.offset);
    }
    // Past the last byte of code nothing is claimed.
    const DebugInfo::Routine after = info->routineAt(label("helper_body") + 4);
    // The query was four bytes past helper_body, where the code has ended. Without this limit the
    // last label would claim all the addresses after it.
    EXPECT_EQ(after.scope, nullptr);
    EXPECT_EQ(after.label, nullptr);
}

TEST_F(Sample, FilesByTheirPathsEnd) {
    // The returned index is also the position in files(), which the next lines rely on to read the
    // full name.
    const int sample = info->findFile("sample.s");
    ASSERT_GE(sample, 0);
    EXPECT_EQ(info->files()[sample].name, sourceDir + "/sample.s");
    // This path shares just its ending with the recorded one, as happens when the program was
    // built in a different folder. The lookup must still find the same file.
    EXPECT_EQ(info->findFile("/home/someone/checkout/tests/debug/helper.s"), file("helper.s"));
    EXPECT_EQ(info->findFile("sample.inc"), file(sourceDir + "/sample.inc"));
    EXPECT_EQ(info->findFile("other.s"), -1);
}

// What the image is checked for: the real one passes; each change to its
// layout is refused by the segment it breaks.
TEST_F(Sample, ImageLayoutIsChecked) {
    // Points into the segment list owned by info, so it is valid as long as info is.
    const DebugInfo::Segment* code = nullptr;
    for (const DebugInfo::Segment& s : info->segments())
        if (s.name == "CODE") code = &s;
    ASSERT_NE(code, nullptr);
    char codeFile[40];
    // The range in the message includes its last byte, hence the - 1. Two 32-bit numbers in this
    // form take at most 21 characters and the closing null, which fits the 40 bytes.
    std::snprintf(codeFile, sizeof codeFile, "0x%X-0x%X", code->outputOffset, code->outputOffset + code->size - 1);
    // A named string, because the table below keeps just the pointer from c_str(); a temporary
    // would be gone before the loop reads it.
    const std::string outsidePrg = "segment CODE runs at $C000 but lies outside PRG ROM (file offsets " + std::string(codeFile) + ")";
    // CODE lies at file offset 0xC010. With a trainer PRG starts at 528, and 0xC010 - 0x210 =
    // 0xBE00; with PRG 4 KB later it is 0xC010 - 0x1010 = 0xB000. Neither is a multiple of 0x2000,
    // while $C000 is, so no 8 KB bank can show them there. With two banks PRG ends at 0x8010,
    // before CODE begins. Cut short, the file has 0x10010 - 0x1000 = 0xF010 bytes.
    const struct {
        const char* what;
        uint64_t fileSize, prgOffset, prgSize;
        const char* name;
        const char* error;  // after "line N: "
    } cases[] = {
        {"the image", image.fileSize, 16, 0x10000, "sample.nes", ""},
        {"renamed", image.fileSize, 16, 0x10000, "renamed.nes", ""},
        {"cut short", image.fileSize - 0x1000, 16, 0x10000, "sample.nes",
         "segment VECTORS ends at file offset 0x10010, past the end of the image (0xF010 bytes)"},
        {"with a trainer", image.fileSize + 512, 528, 0x10000, "sample.nes",
         "segment CODE runs at $C000 but sits at PRG ROM offset 0xBE00, which no 8 KB bank shows there"},
        {"PRG ROM 4 KB later", image.fileSize, 16 + 0x1000, 0x10000 - 0x1000, "sample.nes",
         "segment CODE runs at $C000 but sits at PRG ROM offset 0xB000, which no 8 KB bank shows there"},
        {"two banks", image.fileSize, 16, 0x8000, "sample.nes", outsidePrg.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DebugInfo::Image other{c.name, c.fileSize, c.prgOffset, c.prgSize};
        const DebugInfo::Loaded l = DebugInfo::parse(dbgText, &other);
        // Strips the leading line number, which would change with each edit of the sample. The
        // test for an empty error is needed: find would return npos, npos + 2 wraps to 1, and
        // substr(1) on an empty string throws.
        const std::string error = l.error.substr(l.error.empty() ? 0 : l.error.find(": ") + 2);
        EXPECT_EQ(error, c.error);
        // Checks both ways: no info with an error, and no error with info.
        EXPECT_EQ(l.info == nullptr, *c.error != '\0');
        if (*c.error) {
            EXPECT_EQ(l.error.compare(0, 5, "line "), 0) << l.error;
        }
    }
}

// Every proper prefix of a real file lacks records its info line counts.
TEST_F(Sample, AFileCutShortIsRefused) {
    size_t cuts = 0;
    // Each cut falls just after a line end, so the records that remain are whole and the counts
    // are what give the loss away. The condition leaves out the uncut text, which is valid. The
    // first cut leaves the version record alone, refused for its lack of an info record.
    for (size_t end = dbgText.find('\n'); end + 1 < dbgText.size(); end = dbgText.find('\n', end + 1)) {
        const DebugInfo::Loaded l = DebugInfo::parse(std::string_view(dbgText).substr(0, end + 1), &image);
        EXPECT_FALSE(l.info) << "cut after byte " << end;
        EXPECT_NE(l.error.find("(is it cut short?)"), std::string::npos) << l.error;
        ++cuts;
    }
    // Makes sure the loop really ran over a file of some length; with no cuts at all the checks
    // above would pass without testing anything.
    EXPECT_GT(cuts, 100u);
}

// ---- broken files ----

// A small valid file; each case changes one of its lines.
const char* const base[] = {
    "version\tmajor=2,minor=0",
    "info\tcsym=0,file=1,lib=0,line=1,mod=1,scope=1,seg=1,span=1,sym=1,type=0",
    "file\tid=0,name=\"a.s\",size=10,mtime=0x1,mod=0",
    "line\tid=0,file=0,line=3,span=0",
    "mod\tid=0,name=\"a.o\",file=0",
    "seg\tid=0,name=\"CODE\",start=0x8000,size=0x10,addrsize=absolute,type=ro,oname=\"a.nes\",ooffs=16",
    "span\tid=0,seg=0,start=0,size=2",
    "scope\tid=0,name=\"\",mod=0,size=2,span=0",
    "sym\tid=0,name=\"start\",addrsize=absolute,scope=0,def=0,val=0x8000,seg=0,type=lab",
};

std::string edited(int line, const std::string& replacement, const std::string& extra = "") {
    std::string text;
    for (int i = 0; i < static_cast<int>(std::size(base)); ++i) text += (i + 1 == line ? replacement : base[i]) + std::string("\n");
    return text + extra;
}

TEST(DebugInfoText, TheBaseFileIsRead) {
    const DebugInfo::Loaded l = DebugInfo::parse(edited(0, ""));
    ASSERT_TRUE(l.info) << l.error;
    EXPECT_EQ(l.info->lineAt(0x8001), (DebugInfo::SourceLine{0, 3}));
    EXPECT_EQ(l.info->lookup("start").symbol->value, 0x8000u);
}

// Each case has one fault, and the whole message is compared with its line number. Where a record
// is added, the count in the info record must go up too, as in the case of the span id given
// twice; otherwise the count would be a second fault. Example of a range check: a span at 15 with
// size 2 ends at 17, or 0x11, past the segment's 0x10 bytes.
TEST(DebugInfoText, BrokenFilesAreRefusedWithTheLine) {
    const struct {
        // A std::string, because some inputs hold bytes that a C string can't carry: the span case
        // with a null byte passes its length of 16, or the text would end at the null. Messages
        // show such unprintable bytes as question marks.
        std::string text;
        std::string error;  // "" read
    } cases[] = {
        {"", "line 1: the file is empty: no version record"},
        {"\n\n", "line 2: the file is empty: no version record"},
        {"hello there\n", "line 1: not an ld65 debug info file: it starts with 'hello there' instead of a version record"},
        {std::string("\x7F" "ELF\x02\x01", 6), "line 1: not an ld65 debug info file: it starts with '?ELF?\?' instead of a version record"},
        {edited(1, "version\tmajor=3,minor=1"), "line 1: version 3.1: only version 2 files are read"},
        {edited(1, "version\tminor=0"), "line 1: the version record has no 'major'"},
        {"version\tmajor=2,minor=0\n", "line 1: the file has no info record (is it cut short?)"},
        {edited(0, "", "version\tmajor=2\n"), "line 10: a second version record"},
        {edited(2, "info\tcsym=0,file=1,lib=0,line=1,mod=1,scope=1,seg=1,span=2,sym=1,type=0"),
         "line 2: the info record counts 2 span records, the file has 1 (is it cut short?)"},
        // syntax
        {edited(7, "span\tid=0,seg=0,start=0,size=2,"), "line 7: the record ends with a ','"},
        {edited(7, "span\tid=0;seg=0,start=0,size=2"), "line 7: expected ',' after the value of 'id', found ';seg=0,start=0,size=2'"},
        {edited(7, "span\tid=0,seg,start=0,size=2"), "line 7: the field 'seg' has no '=' and value"},
        {edited(7, "span\tid=0,seg=,start=0,size=2"), "line 7: the field 'seg' has an empty value"},
        {edited(7, "span\tid=0,seg=0,seg=0,start=0,size=2"), "line 7: 'seg' is given twice"},
        {edited(7, "span\tid=0,seg=0,start=0x,size=2"), "line 7: the value of 'start' is not a number: '0x'"},
        {edited(7, "span\tid=0,seg=0,start=12ab,size=2"), "line 7: the value of 'start' is not a number: '12ab'"},
        {edited(7, "span\tid=0,seg=0,start=0,size=0x100000000"), "line 7: the value of 'size' is larger than 32 bits"},
        {edited(7, "span\tid=0,seg=0,start=-1,size=2"), "line 7: 'start' must not be negative"},
        {edited(7, "span\tid=0,seg=\"0\",start=0,size=2"), "line 7: 'seg' must be one number"},
        {edited(7, "span\tid=0,seg=0+0,start=0,size=2"), "line 7: 'seg' must be one number"},
        {edited(7, "span\tid=0,seg=0,start=0"), "line 7: the span record has no 'size'"},
        {edited(7, std::string("span\tid=0,\0seg=0", 16)), "line 7: expected a key=value field, found '?seg=0'"},
        {edited(7, "span=id=0"), "line 7: expected a record, found 'span=id=0'"},
        {edited(3, "file\tid=0,name=\"a.s,size=10"), "line 3: the string of 'name' has no closing quote"},
        {edited(3, "file\tid=0,name=a.s"), "line 3: expected ',' after the value of 'name', found '.s'"},
        {edited(3, "file\tid=0,name=a"), "line 3: 'name' must be a quoted string"},
        // ids and references
        {edited(7, "span\tid=4,seg=0,start=0,size=2"), "line 7: span id 4 is out of range: the file has 1 span records"},
        {edited(2, "info\tcsym=0,file=1,lib=0,line=1,mod=1,scope=1,seg=1,span=2,sym=1,type=0",
                "span\tid=0,seg=0,start=2,size=2\n"),
         "line 10: span id 0 is given twice (also on line 7)"},
        {edited(7, "span\tid=0,seg=9,start=0,size=2"), "line 7: span 0 names segment 9, which does not exist"},
        {edited(4, "line\tid=0,file=0,line=3,span=0+1"), "line 4: line record 0 names span 1, which does not exist"},
        {edited(4, "line\tid=0,file=1,line=3,span=0"), "line 4: line record 0 names file 1, which does not exist"},
        {edited(9, "sym\tid=0,name=\"start\",scope=0,def=0+7,val=0x8000,seg=0,type=lab"),
         "line 9: symbol 0 names line record 7, which does not exist"},
        {edited(8, "scope\tid=0,name=\"\",mod=0,size=2,span=0,sym=3"), "line 8: scope 0 names symbol 3, which does not exist"},
        {edited(8, "scope\tid=0,name=\"x\",mod=0,parent=0,span=0"), "line 8: scope 0 is its own ancestor"},
        // facts
        {edited(7, "span\tid=0,seg=0,start=15,size=2"), "line 7: span 0 ends at 0x11, past the end of segment CODE (0x10 bytes)"},
        {edited(6, "seg\tid=0,name=\"CODE\",start=0xFFFFFFF8,size=0x10,type=ro"), "line 6: segment CODE ends past 0xFFFFFFFF"},
        {edited(6, "seg\tid=0,name=\"CODE\",start=0x8000,size=0x10,type=rx"), "line 6: a segment's type is ro or rw, not 'rx'"},
        {edited(6, "seg\tid=0,name=\"CODE\",start=0x8000,size=0x10,oname=\"a.nes\""),
         "line 6: segment CODE has an output file but no output offset"},
        {edited(9, "sym\tid=0,name=\"start\",def=0,val=0x8000,seg=0,type=lab"),
         "line 9: symbol 0 (start) has neither a scope nor a parent"},
        {edited(9, "sym\tid=0,name=\"start\",scope=0,def=0,seg=0,type=lab"), "line 9: symbol 0 (start) has no value"},
        {edited(9, "sym\tid=0,name=\"@here\",parent=0,def=0,val=0x8000,seg=0,type=lab"),
         "line 9: symbol 0 (@here) belongs to symbol 0, itself a cheap local"},
        // what a later minor version may add, and other line ends, are read
        {edited(0, "", "tag\tid=0,colour=\"blue\"\n"), ""},
        {edited(7, "span\tid=0,seg=0,start=0,size=2,colour=blue"), ""},
        {edited(1, "version\tmajor=2,minor=9\r"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const DebugInfo::Loaded l = DebugInfo::parse(c.text);
        EXPECT_EQ(l.error, c.error);
        // Together with the line above, this demands that a refused file yields no partial result,
        // and that a file which is read leaves no message behind.
        EXPECT_EQ(l.info == nullptr, !c.error.empty());
    }
}

TEST(DebugInfoText, ImageWrittenToSeveralFilesIsPickedByName) {
    const std::string chr = "seg\tid=1,name=\"CHARS\",start=0,size=0x2000,type=ro,oname=\"a.chr\",ooffs=0\n";
    // The info record is changed to count two segments, since the added CHARS record must agree
    // with it.
    std::string text = edited(2, "info\tcsym=0,file=1,lib=0,line=1,mod=1,scope=1,seg=2,span=1,sym=1,type=0", chr);
    // The image is given with its folder while the segment's output name is plain a.nes, so the
    // match goes by the last part of the path. CODE lies at file offset 16 and PRG starts at 16,
    // so address 0x8000 is PRG offset 0.
    DebugInfo::Image image{"/games/a.nes", 16 + 0x4000, 16, 0x4000};
    DebugInfo::Loaded l = DebugInfo::parse(text, &image);
    ASSERT_TRUE(l.info) << l.error;
    EXPECT_EQ(l.info->lineAt(0x8000, 0), (DebugInfo::SourceLine{0, 3}));
    // With a single output file a renamed image is accepted, as ImageLayoutIsChecked shows. Here
    // two files are named, so a name that matches neither leaves no way to choose, and the reader
    // refuses.
    image.name = "b.nes";
    l = DebugInfo::parse(text, &image);
    EXPECT_EQ(l.error, "line 6: the segments are written to a.nes, a.chr; none of them is b.nes");
}

TEST(DebugInfoText, ReadingAFileThatIsNotThere) {
    const DebugInfo::Loaded l = DebugInfo::read("/nonexistent/quilmox/game.dbg");
    EXPECT_FALSE(l.info);
    // The message is the path followed by the system's own text for the failed open, with no line
    // number because nothing was parsed.
    EXPECT_EQ(l.error, "/nonexistent/quilmox/game.dbg: No such file or directory");
}

// ---- hostile files: bounded work, short messages ----

// A refusal quotes what is at fault, never the whole of it: a message is
// shown in the window, and a name megabytes long would be wrapped there.
void expectShortRefusal(const DebugInfo::Loaded& l, const std::string& starts) {
    EXPECT_FALSE(l.info);
    // Compares the beginning of the message and leaves the rest free. What is printed on failure
    // is cut to 200 bytes, so that a message which has grown huge doesn't flood the test log.
    EXPECT_EQ(l.error.compare(0, starts.size(), starts), 0) << l.error.substr(0, 200);
    EXPECT_LT(l.error.size(), 300u) << l.error.substr(0, 200);
}

TEST(DebugInfoHostile, ARecordWithManyFieldsIsRefusedAtTheCap) {
    // Keys of two to four letters, all different.
    const auto manyFields = [](int count) {
        std::string fields;
        for (int i = 0; i < count; ++i) {
            fields += ",k";
            // Writes i in base 26, lowest digit first: 0 gives k, 1 gives kb, 26 gives kab. The
            // keys must differ, because a repeated one would be refused as given twice before the
            // cap is reached.
            for (int n = i; n > 0; n /= 26) fields += static_cast<char>('a' + n % 26);
            fields += "=1";
        }
        return fields;
    };
    expectShortRefusal(DebugInfo::parse(edited(7, "span\tid=0,seg=0,start=0,size=2" + manyFields(50000))),
                       "line 7: more than " + std::to_string(DebugInfo::maxFields) + " fields in one record");
    // So many fields take more than 1 MB, past the limit on a line's length too. Either limit may
    // be the one that refuses, so just the line number and the shortness of the message are
    // checked.
    expectShortRefusal(DebugInfo::parse(edited(7, "span\tid=0,seg=0,start=0,size=2" + manyFields(160000))), "line 7: ");
    std::string fields;
    // Up to the cap, unknown keys are passed over as ever.
    fields.clear();
    // Starts at 4 because id, seg, start and size are already there, which brings the record to
    // exactly maxFields. One more field would be refused.
    for (size_t i = 4; i < DebugInfo::maxFields; ++i) fields += ",k" + std::to_string(i) + "=1";
    const DebugInfo::Loaded l = DebugInfo::parse(edited(7, "span\tid=0,seg=0,start=0,size=2" + fields));
    EXPECT_TRUE(l.info) << l.error;
}

TEST(DebugInfoHostile, LongKeysNamesAndLinesAreQuotedCut) {
    const std::string key(400000, 'k');  // twice under the line cap
    // Keys and segment names are quoted up to 64 bytes. Symbol and scope names have a limit of
    // their own, 256 bytes, and that refusal quotes 24. The last case is one line of 4 MB, refused
    // for its length whatever it holds.
    const struct {
        std::string text;
        std::string starts;
    } cases[] = {
        {edited(7, "span\tid=0,seg=0,start=0,size=2," + key), "line 7: the field '" + key.substr(0, 64) + "...' has no '='"},
        {edited(7, "span\tid=0,seg=0,start=0,size=2," + key + "=1," + key + "=2"), "line 7: '" + key.substr(0, 64) + "...' is given twice"},
        {edited(7, "span\tid=0,seg=0,start=0,size=2," + key + "=1+x"), "line 7: the value of '" + key.substr(0, 64) + "...' is not"},
        {edited(6, "seg\tid=0,name=\"" + key + "\",start=0xFFFFFFF8,size=0x10,type=ro"), "line 6: segment " + key.substr(0, 64) + "... ends past"},
        {edited(9, "sym\tid=0,name=\"" + key + "\",scope=0,def=0,seg=0,type=lab"),
         "line 9: the name '" + key.substr(0, 24) + "...' is longer than 256 bytes"},
        {edited(8, "scope\tid=0,name=\"" + key + "\",mod=0,size=2,span=0"), "line 8: the name '" + key.substr(0, 24) + "...' is longer"},
        {edited(7, "span\tid=0,seg=0,start=0,size=2," + std::string(4 << 20, 'k')), "line 7: the line is longer than 1024 KB"},
    };
    for (const auto& c : cases) {
        // The trace shows the expected message, since the input itself may be megabytes long.
        SCOPED_TRACE(c.starts.substr(0, 80));
        expectShortRefusal(DebugInfo::parse(c.text), c.starts);
    }
}

TEST(DebugInfoHostile, NumbersOutOfRangeAreRefusedWithTheLineNeverWrapped) {
    const DebugInfo::Image image{"a.nes", 16 + 0x4000, 16, 0x4000};
    // The values are chosen so that wrapped arithmetic would look harmless. 18446744073709551617
    // is 2^64 + 1 and would become 1 in 64 bits. An output offset of 0xFFFFFFF8 plus 0x10 would
    // become 8 in 32 bits, well inside the image. Sums must be formed in more than 32 bits, as the
    // reported end 0x1FFFFFFFE shows.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {edited(7, "span\tid=0,seg=0,start=0,size=0xFFFFFFFFFFFFFFFFFFFF"), "line 7: the value of 'size' is larger than 32 bits"},
        {edited(7, "span\tid=0,seg=0,start=0,size=18446744073709551617"), "line 7: the value of 'size' is larger than 32 bits"},
        {edited(7, "span\tid=0,seg=0,start=-0xFFFFFFFF,size=2"), "line 7: 'start' must not be negative"},
        {edited(7, "span\tid=0,seg=0,start=0xFFFFFFFF,size=0xFFFFFFFF"),
         "line 7: span 0 ends at 0x1FFFFFFFE, past the end of segment CODE (0x10 bytes)"},
        {edited(7, "span\tid=0xFFFFFFFF,seg=0,start=0,size=2"), "line 7: span id 4294967295 is out of range: the file has 1 span records"},
        {edited(4, "line\tid=0,file=0,line=3,span=4294967295"), "line 4: line record 0 names span 4294967295, which does not exist"},
        {edited(6, "seg\tid=0,name=\"CODE\",start=0x8000,size=0xFFFFFFFF,type=ro,oname=\"a.nes\",ooffs=16"),
         "line 6: segment CODE ends past 0xFFFFFFFF"},
        {edited(6, "seg\tid=0,name=\"CODE\",start=0x8000,size=0x10,type=ro,oname=\"a.nes\",ooffs=0xFFFFFFF8"),
         "line 6: segment CODE ends past file offset 0xFFFFFFFF"},
        {edited(6, "seg\tid=0,name=\"CODE\",start=0x8000,size=0x10,type=ro,oname=\"a.nes\",ooffs=0xFFFFFF00"),
         "line 6: segment CODE ends at file offset 0xFFFFFF10, past the end of the image (0x4010 bytes)"},
        {edited(6, "seg\tid=0,name=\"CODE\",start=0xFFFFFF00,size=0x10,type=ro,oname=\"a.nes\",ooffs=16"),
         "line 6: segment CODE runs at $FFFFFF00 and ends past $FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The image is passed in each case, since the last ones break rules that concern it: its
        // size of 0x4010 bytes, and the 16-bit address space in which PRG code runs.
        EXPECT_EQ(DebugInfo::parse(c.text, &image).error, c.error);
    }
    // Leading zeros are a number's own business: any number of them.
    const DebugInfo::Loaded l = DebugInfo::parse(edited(7, "span\tid=0,seg=0,start=" + std::string(500000, '0') + ",size=2"));
    // So the 32-bit limit applies to the value and not to the number of digits: half a million
    // zeros are still 0.
    EXPECT_TRUE(l.info) << l.error.substr(0, 200);
}

// Each symbol repeats its scope's qualified name, in the list of labels and
// the disassembly: scopes nest at most 64 deep, and name at most 1 KB.
TEST(DebugInfoHostile, ScopesNestedDeepOrNamedLongAreRefused) {
    const auto chain = [](int depth, const std::string& name) {
        std::string text = "version\tmajor=2,minor=0\ninfo\tfile=1,mod=1,scope=" + std::to_string(depth + 1) +
                           "\nfile\tid=0,name=\"a.s\"\nmod\tid=0,name=\"a.o\",file=0\nscope\tid=0,name=\"\",mod=0\n";
        for (int i = 1; i <= depth; ++i)
            text += "scope\tid=" + std::to_string(i) + ",name=\"" + name + "\",mod=0,type=scope,parent=" + std::to_string(i - 1) + "\n";
        return text;
    };
    EXPECT_TRUE(DebugInfo::parse(chain(DebugInfo::maxScopeDepth, "s")).info);
    EXPECT_EQ(DebugInfo::parse(chain(DebugInfo::maxScopeDepth + 1, "s")).error, "line 70: scope 65 is nested deeper than 64 scopes");
    // However deep the chain goes, the refusal names the first scope past the limit and not the
    // last.
    EXPECT_EQ(DebugInfo::parse(chain(100000, "s")).error.substr(0, 8), "line 70:");
    // Four names of 254 bytes and their "::" fill 1 KB; a fifth is past it.
    EXPECT_TRUE(DebugInfo::parse(chain(4, std::string(254, 'n'))).info);
    // Five levels are far below the depth limit, so the length of the joined name is the one thing
    // wrong here.
    EXPECT_EQ(DebugInfo::parse(chain(5, std::string(254, 'n'))).error,
              "line 10: scope 5 has a qualified name longer than 1024 bytes");
}

// Each lookup by address passes over the segments: at most 1024.
TEST(DebugInfoHostile, ManySegmentsAreRefused) {
    std::string text = "version\tmajor=2,minor=0\ninfo\tseg=100000\n";
    for (int i = 0; i < 100000; ++i) text += "seg\tid=" + std::to_string(i) + ",name=\"S\",start=0x8000,size=1,type=ro\n";
    EXPECT_EQ(DebugInfo::parse(text).error, "line 1027: more than 1024 segments");
}

// Every segment written to a file of its own: the image is none of them,
// and the refusal names a few.
TEST(DebugInfoHostile, ManyOutputFilesAreNamedAFew) {
    // Exactly the number allowed, so that the file passes the segment limit and the refusal comes
    // from the output names.
    constexpr int segments = DebugInfo::maxSegments;
    std::string text = "version\tmajor=2,minor=0\ninfo\tseg=" + std::to_string(segments) + "\n";
    for (int i = 0; i < segments; ++i)
        text += "seg\tid=" + std::to_string(i) + ",name=\"S\",start=0x8000,size=1,type=ro,oname=\"o" + std::to_string(i) +
                ".bin\",ooffs=16\n";
    const DebugInfo::Image image{"a.nes", 16 + 0x4000, 16, 0x4000};
    const DebugInfo::Loaded l = DebugInfo::parse(text, &image);
    // Four names are listed and the rest become dots, which keeps the message short with 1024
    // output files. The line is that of the first segment.
    expectShortRefusal(l, "line 3: the segments are written to o0.bin, o1.bin, o2.bin, o3.bin, ...; none of them is a.nes");
}

// Only a regular file is read: a FIFO with no writer, a folder and a device
// are refused at once (a FIFO's open would otherwise wait for a writer).
TEST(DebugInfoHostile, OnlyRegularFilesAreRead) {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
    // characters in place. The paths below must be built after that call.
    char folder[] = "/tmp/quilmox-dbg-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/game.dbg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {fifo, fifo + ": a FIFO, not a regular file"},
        {folder, std::string(folder) + ": a folder, not a regular file"},
        {"/dev/null", "/dev/null: a device, not a regular file"},
    };
    // If the reader opened the FIFO in the ordinary way, this loop would hang instead of failing,
    // as no process ever opens it for writing.
    for (const auto& c : cases) {
        const DebugInfo::Loaded l = DebugInfo::read(c.path);
        EXPECT_FALSE(l.info);
        EXPECT_EQ(l.error, c.error);
    }
    // The FIFO has to go first: rmdir removes a folder only when it is empty.
    std::remove(fifo.c_str());
    rmdir(folder);
}

}  // namespace
