/*
 * Parses the text debug info that ld65 writes and answers questions that link CPU addresses,
 * source lines, symbols and C functions. DebugInfo::read loads the file and hands its text to
 * parse, which runs a DebugInfoBuilder through read, check, place and index; the order matters,
 * since check makes every id an index, place marks the segments the CPU sees, and index builds
 * sorted tables from both. A fault throws a Refusal, which parse turns into an error text, so a
 * half-built DebugInfo does not get out. Lookups by address go through locate, which finds a
 * segment and an offset in it, and then search that segment's stretch maps or labels.
 */
#include "debug/DebugInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole file is refused with the first fault found.
struct Refusal {
    std::string message;
};

// Throws and so does not return: callers use a pointer or optional right after the test that
// guards it, with no else branch. The line is one of the debug info file, counted from 1, not a
// line of the program's source.
[[noreturn]] void refuse(size_t line, const std::string& what) {
    throw Refusal{"line " + std::to_string(line) + ": " + what};
}

std::string hex(uint64_t v) {
    // "0x", at most 16 digits and the terminator make 19 bytes, so the buffer holds any 64-bit
    // value.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

std::string cpuAddress(uint64_t v) {
    char text[24];
    // The 4 is a least width and cuts nothing: 0x80 prints as $0080, and a segment start of
    // 0x12000 still shows in full as $12000.
    std::snprintf(text, sizeof text, "$%04llX", static_cast<unsigned long long>(v));
    return text;
}

// Foreign text in a message, cut with a mark past `most` bytes (at the
// start of a character), so that a 4 MB name is not quoted whole.
std::string shown(std::string_view s, size_t most = 64) {
    if (s.size() <= most) return std::string(s);
    // s[cut] is the first byte left out. When it is a UTF-8 continuation byte, the cut moves back
    // to that character's first byte and drops the character whole: with a two-byte character at
    // 63 and 64, 63 bytes are kept. Reading s[cut] is in range because the text is longer than
    // `most`.
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut)) + "...";
}

// A key as quoted in a message.
std::string quoted(std::string_view key) { return "'" + shown(key) + "'"; }

// A short, printable quote of foreign text for a message.
std::string excerpt(std::string_view s) {
    constexpr size_t most = 24;
    std::string out = "'";
    // Control bytes and bytes from 0x7F up become one '?' each, so a binary file or a stray line
    // break cannot disturb the message. Since the result is plain ASCII, cutting at a byte count
    // cannot split a character, unlike in shown().
    for (size_t i = 0; i < s.size() && i < most; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (s.size() > most) out += "...";
    return out + "'";
}

bool isWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Digits count here but not as a start, which is how readFields tells a word from a number. A
// number token is also collected with this test, so "0x1F" is taken whole, and so is "12zz", which
// readNumber then refuses with the full text in its message.
bool isWordChar(char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }

std::string lastComponent(const std::string& path) {
    // Both separators count, whatever system the program was linked on: "build\game.nes" and
    // "build/game.nes" both give "game.nes". A path that ends in a separator gives an empty name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- one record: a keyword and its key=value fields ----

// A field's value: numbers (one, or several joined by '+'), a quoted string
// or a word. The numbers of all fields of a record share one buffer, which
// is kept from record to record: reading a line allocates nothing.
struct Field {
    enum class Kind { Numbers, String, Word } kind = Kind::Numbers;
    // Both views point into the text being parsed, not at copies, so a field must not outlive that
    // text; what the builder keeps is copied into strings by the getters of Record.
    std::string_view key;
    std::string_view text;  // a string's contents or a word
    // Positions rather than pointers, because the shared buffer may move while it grows. In
    // "id=5,span=3+7" the buffer is 5, 3, 7, and span has first 1 and count 2.
    size_t first = 0, count = 0;  // its numbers in Record::numbers
};

// One parsed line, with getters that check as they read. A required key that is missing, or a
// value of the wrong kind, is refused with the record's line. The optional getters forgive only a
// missing key: a value that is present but of the wrong kind is still refused. A well-formed field
// that no getter asks for has no effect.
class Record {
public:
    size_t line = 0;
    std::string_view keyword;
    std::vector<Field> fields;
    std::vector<int64_t> numbers;

    // Empties the vectors but keeps their memory for the next record. The line and keyword are
    // left as they are, and DebugInfoBuilder::read sets both anew before it reads the fields.
    void clear() {
        fields.clear();
        numbers.clear();
    }
    // A plain search, cheap because readFields caps the number of fields. The pointer leads into
    // `fields`, so it holds only until the next field is added or the record is cleared.
    const Field* find(std::string_view key) const {
        for (const Field& f : fields)
            if (f.key == key) return &f;
        return nullptr;
    }

    uint32_t number(std::string_view key) const {
        const Field* f = find(key);
        if (!f) refuse(line, "the " + std::string(keyword) + " record has no " + quoted(key));
        return single(*f);
    }
    std::optional<uint32_t> optionalNumber(std::string_view key) const {
        const Field* f = find(key);
        if (!f) return std::nullopt;
        return single(*f);
    }
    // The one getter that lets a negative number through, needed for C variables that lie below
    // the frame's zero point: "offs=-2" gives -2, where optionalNumber would refuse it.
    std::optional<int64_t> optionalSigned(std::string_view key) const {
        const Field* f = find(key);
        if (!f) return std::nullopt;
        if (f->kind != Field::Kind::Numbers || f->count != 1) refuse(line, quoted(key) + " must be one number");
        return numbers[f->first];
    }
    // A missing field gives an empty list instead of a refusal, so a line without code and a line
    // without a "span" field look the same to the builder.
    std::vector<uint32_t> list(std::string_view key) const {
        const Field* f = find(key);
        if (!f) return {};
        if (f->kind != Field::Kind::Numbers) refuse(line, quoted(key) + " must be numbers");
        std::vector<uint32_t> out;
        out.reserve(f->count);
        for (size_t i = 0; i < f->count; ++i) {
            const int64_t n = numbers[f->first + i];
            if (n < 0) refuse(line, quoted(key) + " must not be negative");
            // readNumber holds the magnitude within 32 bits and the sign was tested just above, so
            // the cast loses nothing.
            out.push_back(static_cast<uint32_t>(n));
        }
        return out;
    }
    std::string string(std::string_view key) const {
        const Field* f = find(key);
        if (!f) refuse(line, "the " + std::string(keyword) + " record has no " + quoted(key));
        if (f->kind != Field::Kind::String) refuse(line, quoted(key) + " must be a quoted string");
        return std::string(f->text);
    }
    std::optional<std::string> optionalString(std::string_view key) const {
        if (!find(key)) return std::nullopt;
        return string(key);
    }
    std::optional<std::string_view> optionalWord(std::string_view key) const {
        const Field* f = find(key);
        if (!f) return std::nullopt;
        if (f->kind != Field::Kind::Word) refuse(line, quoted(key) + " must be a word");
        return f->text;
    }

private:
    uint32_t single(const Field& f) const {
        // Joined numbers are refused here rather than added up or cut to the first: "size=3+4" is
        // an error, not 7 and not 3.
        if (f.kind != Field::Kind::Numbers || f.count != 1) refuse(line, quoted(f.key) + " must be one number");
        if (numbers[f.first] < 0) refuse(line, quoted(f.key) + " must not be negative");
        return static_cast<uint32_t>(numbers[f.first]);
    }
};

// A number as ld65 writes it: decimal or 0x hexadecimal, with an optional
// minus sign; the magnitude fits 32 bits.
int64_t readNumber(std::string_view token, size_t line, std::string_view key) {
    const auto bad = [&] {
        refuse(line, "the value of " + quoted(key) + " is not a number: " + excerpt(token));
    };
    size_t i = 0;
    const bool negative = !token.empty() && token[0] == '-';
    if (negative) ++i;
    int base = 10;
    // Asks for at least one character after the prefix. A bare "0x" therefore stays decimal, and
    // its 'x' is then refused as a digit. The offset i leaves room for the sign, so "-0x10" reads
    // as -16.
    if (token.size() - i > 2 && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches an empty token and a lone '-'. The lambda ends in refuse, which throws, so the code
    // after a call to bad() does not run; in the loop below that keeps `digit` from being used
    // without a value.
    if (i >= token.size()) bad();
    uint64_t v = 0;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else bad();
        // The limit is tested after each digit, so v is at most 0xFFFFFFFF before it is
        // multiplied, and the largest step, times 16 plus 15, fits 64 bits with ease. "4294967295"
        // passes and "4294967296" is refused at its last digit.
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (v > UINT32_MAX) refuse(line, "the value of " + quoted(key) + " is larger than 32 bits");
    }
    return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

// The fields after the keyword: key=value, separated by commas.
void readFields(std::string_view s, Record& record) {
    const size_t line = record.line;
    size_t i = 0;
    // At the top of each round i stands at the first character of a key. The views put into the
    // field are cut from s, and the field is added only once its value and the comma after it have
    // been checked.
    while (i < s.size()) {
        const size_t keyStart = i;
        if (!isWordStart(s[i])) refuse(line, "expected a key=value field, found " + excerpt(s.substr(i)));
        while (i < s.size() && isWordChar(s[i])) ++i;
        Field field;
        field.key = s.substr(keyStart, i - keyStart);
        if (i >= s.size() || s[i] != '=') refuse(line, "the field " + quoted(field.key) + " has no '=' and value");
        ++i;
        // ld65 writes at most a dozen fields a record; the cap keeps the
        // search for a repeated key to a constant cost per field.
        if (record.fields.size() == DebugInfo::maxFields)
            refuse(line, "more than " + std::to_string(DebugInfo::maxFields) + " fields in one record");
        if (record.find(field.key)) refuse(line, quoted(field.key) + " is given twice");
        // Refuses "size=" and "size=,". It also guarantees that s[i] exists for the tests below. A
        // quoted string with nothing between its quotes passes, as its value starts with a quote.
        if (i >= s.size() || s[i] == ',') refuse(line, "the field " + quoted(field.key) + " has an empty value");
        if (s[i] == '"') {
            // The string runs to the very next quote, with no escapes, and commas inside it belong
            // to it: name="a,b" is one field with the text a,b.
            const size_t close = s.find('"', i + 1);
            if (close == std::string_view::npos)
                refuse(line, "the string of " + quoted(field.key) + " has no closing quote");
            field.kind = Field::Kind::String;
            field.text = s.substr(i + 1, close - i - 1);
            i = close + 1;
        } else if (isWordStart(s[i])) {
            const size_t start = i;
            while (i < s.size() && isWordChar(s[i])) ++i;
            field.kind = Field::Kind::Word;
            field.text = s.substr(start, i - start);
        } else {
            field.kind = Field::Kind::Numbers;
            field.first = record.numbers.size();
            // Takes one number a round and goes on after a '+', so "1+2+3" adds three. After a
            // last '+', as in "1+", the token is empty and readNumber refuses it; a value that
            // starts with some other sign, such as '(', ends there too.
            for (;;) {
                const size_t start = i;
                if (i < s.size() && s[i] == '-') ++i;
                while (i < s.size() && isWordChar(s[i])) ++i;
                record.numbers.push_back(readNumber(s.substr(start, i - start), line, field.key));
                if (i < s.size() && s[i] == '+') {
                    ++i;
                    continue;
                }
                break;
            }
            field.count = record.numbers.size() - field.first;
        }
        if (i < s.size()) {
            if (s[i] != ',')
                refuse(line, "expected ',' after the value of " + quoted(field.key) + ", found " + excerpt(s.substr(i)));
            ++i;
            // Without this the loop would end quietly at "id=1," and a record cut off after a
            // comma would pass as complete.
            if (i == s.size()) refuse(line, "the record ends with a ','");
        }
        record.fields.push_back(field);
    }
}

// ---- the kinds of records ----

enum Kind { KFile, KLine, KMod, KSeg, KSpan, KScope, KSym, KCsym, KType, KLib, kinds };
// Indexed by Kind, so the order here and in `nouns` must follow the enum. The info record uses the
// same words as its keys, which is how read() collects the counts.
const char* const keywords[kinds] = {"file", "line", "mod", "seg", "span", "scope", "sym", "csym", "type", "lib"};
// How messages call one of each.
const char* const nouns[kinds] = {"file",   "line record", "module",   "segment", "span",
                                  "scope",  "symbol",      "C symbol", "type",    "library"};

// Gives -1 for "version" and "info" as well as for unknown words; read() tells those apart itself.
int kindOf(std::string_view keyword) {
    for (int k = 0; k < kinds; ++k)
        if (keyword == keywords[k]) return k;
    return -1;
}

// A scope's or symbol's name: an assembler's identifier, short. The cap
// keeps what the lookups build from names (a symbol's qualified name, the
// list of every label's) within a small multiple of the file's size.
std::string identifier(const Record& r) {
    std::string name = r.string("name");
    if (name.size() > DebugInfo::maxNameBytes)
        refuse(r.line, "the name " + excerpt(name) + " is longer than " + std::to_string(DebugInfo::maxNameBytes) + " bytes");
    return name;
}

}  // namespace

// Reads the records, checks every reference and fact the lookups rely on,
// then builds the lookup tables.
class DebugInfoBuilder {
public:
    explicit DebugInfoBuilder(DebugInfo& d) : info(d) {}

    void read(std::string_view text);
    void check();
    void place(const DebugInfo::Image* image);
    void index();

private:
    // Filled in place by check(), place() and index(). The caller owns it, and it must outlive the
    // builder.
    DebugInfo& info;

    // Records of each kind in file order, with their ids and lines.
    struct Meta {
        uint32_t id;
        size_t line;
    };
    // meta[k] runs parallel to the raw table of kind k: the same position means the same record,
    // before and after sorting. Types and libraries have no raw table, and only their ids and
    // lines are kept here.
    std::vector<Meta> meta[kinds];

    struct RawFile {
        DebugInfo::File file;
        std::vector<uint32_t> mods;
    };
    struct RawLine {
        uint32_t file;
        DebugInfo::LineRecord record;
    };
    struct RawMod {
        std::string name;
        uint32_t file;
        std::optional<uint32_t> lib;
    };
    struct RawSeg {
        DebugInfo::Segment segment;
        // Tells "ooffs=0" from no offset at all, since outputOffset is 0 in both cases; check()
        // needs the difference.
        bool hasOffset = false;
    };
    struct RawSpan {
        // The start counts from the beginning of the segment, not from address 0: in a segment
        // that runs at $8000, the byte at $8010 has start 0x10.
        uint32_t seg, start, size;
        std::optional<uint32_t> type;
    };
    struct RawScope {
        DebugInfo::Scope scope;
        uint32_t mod;
        std::optional<uint32_t> parent, sym;
        // index() still reads these from the raw table after check() has moved the scope itself
        // into the DebugInfo, so they must stay in place until then.
        std::vector<uint32_t> spans;
    };
    struct RawSym {
        DebugInfo::Symbol symbol;
        // A plain symbol has a scope, a cheap local has a parent symbol instead; check() insists
        // on exactly one of the two.
        std::optional<uint32_t> scope, parent, seg, exp, value;
        std::vector<uint32_t> defs, refs;
    };
    struct RawCsym {
        uint32_t scope = 0;
        std::optional<uint32_t> sym, type;
        std::string name;
        DebugInfo::Storage kind = DebugInfo::Storage::Other;
        int64_t offset = 0;
    };
    std::vector<RawFile> rawFiles;
    std::vector<RawLine> rawLines;
    std::vector<RawMod> rawMods;
    std::vector<RawSeg> rawSegs;
    std::vector<RawSpan> rawSpans;
    std::vector<RawScope> rawScopes;
    std::vector<RawSym> rawSyms;
    std::vector<RawCsym> rawCsyms;

    // Zero means no info record has been seen, which works because lines count from 1.
    size_t infoLine = 0;
    std::optional<uint32_t> infoCounts[kinds];

    void readRecord(const Record& r, int kind);
    template <class T>
    void orderById(int kind, std::vector<T>& items);
    size_t lineOf(int kind, size_t index) const { return meta[kind][index].line; }
    // Valid only once orderById has run for the target kind. The ids are then exactly 0 to n-1, so
    // comparing with the count proves that the record exists: with 5 spans, 4 passes and 5 is
    // refused. It must come before the reference is used as an index.
    void reference(int kind, size_t index, int target, uint32_t ref) const {
        if (ref >= meta[target].size())
            refuse(lineOf(kind, index), std::string(nouns[kind]) + " " + std::to_string(index) + " names " +
                                            nouns[target] + " " + std::to_string(ref) + ", which does not exist");
    }
    void computeScopeDepths();
};

void DebugInfoBuilder::read(std::string_view text) {
    size_t lineNumber = 0;
    bool sawVersion = false;
    size_t pos = 0;
    Record r;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Steps past the line break. For a last line without one, pos ends beyond the text and the
        // loop stops; a file that does end in a line break yields no extra empty line.
        pos = end + 1;
        ++lineNumber;
        // Tested before the trailing blanks are cut off, so they count towards the limit, and
        // before the line is parsed at all.
        if (line.size() > DebugInfo::maxLineBytes)
            refuse(lineNumber, "the line is longer than " + std::to_string(DebugInfo::maxLineBytes >> 10) + " KB");
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // Blank lines still count in lineNumber, so messages match what an editor shows.
        if (line.empty()) continue;

        r.clear();
        r.line = lineNumber;
        size_t i = 0;
        while (i < line.size() && isWordChar(line[i])) ++i;
        r.keyword = line.substr(0, i);
        // Has to come before unknown keywords are skipped. Otherwise some unrelated text file
        // would be passed over line by line and refused only at its end, with a less useful
        // message.
        if (!sawVersion && r.keyword != "version")
            refuse(lineNumber, "not an ld65 debug info file: it starts with " + excerpt(line) +
                                   " instead of a version record");
        // The keyword must be followed by a blank or the end of the line, so "file,id=0" is
        // refused instead of being read as a file record.
        if (r.keyword.empty() || (i < line.size() && line[i] != ' ' && line[i] != '\t'))
            refuse(lineNumber, "expected a record, found " + excerpt(line));
        const int kind = kindOf(r.keyword);
        const bool known = kind >= 0 || r.keyword == "version" || r.keyword == "info";
        // The rest of the line is not parsed at all, so such a record may even use a syntax that
        // readFields would refuse.
        if (!known) continue;  // a later minor version's record
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        readFields(line.substr(i), r);

        if (r.keyword == "version") {
            if (sawVersion) refuse(lineNumber, "a second version record");
            sawVersion = true;
            const uint32_t major = r.number("major");
            const uint32_t minor = r.optionalNumber("minor").value_or(0);
            // The minor number is used in the message only: 2.0 and 2.9 are both read, and what a
            // later minor version adds is skipped as unknown records or unasked fields.
            if (major != 2)
                refuse(lineNumber, "version " + std::to_string(major) + "." + std::to_string(minor) +
                                       ": only version 2 files are read");
        } else if (r.keyword == "info") {
            if (infoLine) refuse(lineNumber, "a second info record");
            infoLine = lineNumber;
            for (int k = 0; k < kinds; ++k) infoCounts[k] = r.optionalNumber(keywords[k]);
        } else {
            readRecord(r, kind);
        }
    }
    if (!sawVersion) refuse(lineNumber ? lineNumber : 1, "the file is empty: no version record");
    // ld65 writes it right after the version; its counts catch a file cut short.
    if (!infoLine) refuse(lineNumber, "the file has no info record (is it cut short?)");
}

void DebugInfoBuilder::readRecord(const Record& r, int kind) {
    // Done first for all kinds, so that meta and the raw table grow together. If a field below is
    // then refused, the exception discards the whole build, and the two being one apart does no
    // harm.
    meta[kind].push_back({r.number("id"), r.line});
    switch (kind) {
    case KFile: {
        RawFile f;
        f.file.name = r.string("name");
        f.file.size = r.optionalNumber("size").value_or(0);
        f.file.mtime = r.optionalNumber("mtime").value_or(0);
        f.mods = r.list("mod");
        rawFiles.push_back(std::move(f));
        break;
    }
    case KLine: {
        RawLine l;
        l.file = r.number("file");
        l.record.line = r.number("line");
        l.record.type = r.optionalNumber("type").value_or(0);
        l.record.count = r.optionalNumber("count").value_or(0);
        l.record.spans = r.list("span");
        rawLines.push_back(std::move(l));
        break;
    }
    case KMod:
        rawMods.push_back({r.string("name"), r.number("file"), r.optionalNumber("lib")});
        break;
    case KSeg: {
        // Every lookup by address passes over the segments the CPU sees.
        if (rawSegs.size() == DebugInfo::maxSegments)
            refuse(r.line, "more than " + std::to_string(DebugInfo::maxSegments) + " segments");
        RawSeg s;
        s.segment.name = r.string("name");
        s.segment.start = r.number("start");
        s.segment.size = r.number("size");
        const std::optional<std::string_view> type = r.optionalWord("type");
        if (type && *type != "ro" && *type != "rw")
            refuse(r.line, "a segment's type is ro or rw, not " + excerpt(*type));
        // A segment without a type counts as read-only. cStatics later uses this flag to tell
        // variables from constants.
        s.segment.writable = type && *type == "rw";
        s.segment.output = r.optionalString("oname").value_or("");
        const std::optional<uint32_t> offset = r.optionalNumber("ooffs");
        s.hasOffset = offset.has_value();
        s.segment.outputOffset = offset.value_or(0);
        rawSegs.push_back(std::move(s));
        break;
    }
    case KSpan:
        rawSpans.push_back({r.number("seg"), r.number("start"), r.number("size"), r.optionalNumber("type")});
        break;
    case KScope: {
        RawScope s;
        s.scope.name = identifier(r);
        s.mod = r.number("mod");
        s.scope.size = r.optionalNumber("size").value_or(0);
        s.parent = r.optionalNumber("parent");
        s.sym = r.optionalNumber("sym");
        s.spans = r.list("span");
        const std::optional<std::string_view> type = r.optionalWord("type");
        using SK = DebugInfo::ScopeKind;
        // A scope with no type word is taken as a module's own. This choice matters later: index()
        // leaves Module scopes out of the scope maps, so they do not show up as an enclosing
        // routine. An unknown word becomes Other instead of a refusal.
        if (!type || *type == "global" || *type == "file") s.scope.kind = SK::Module;
        else if (*type == "scope" || *type == "proc") s.scope.kind = SK::Scope;
        else if (*type == "struct") s.scope.kind = SK::Struct;
        else if (*type == "enum") s.scope.kind = SK::Enum;
        else s.scope.kind = SK::Other;
        rawScopes.push_back(std::move(s));
        break;
    }
    case KSym: {
        RawSym s;
        s.symbol.name = identifier(r);
        s.symbol.size = r.optionalNumber("size").value_or(0);
        s.scope = r.optionalNumber("scope");
        s.parent = r.optionalNumber("parent");
        s.seg = r.optionalNumber("seg");
        s.exp = r.optionalNumber("exp");
        s.value = r.optionalNumber("val");
        s.defs = r.list("def");
        s.refs = r.list("ref");
        const std::optional<std::string_view> type = r.optionalWord("type");
        using SK = DebugInfo::SymbolKind;
        if (!type) refuse(r.line, "the sym record has no 'type'");
        // A type word other than these three is kept as Other, and lookup() then passes over the
        // symbol. Only a missing type is refused.
        s.symbol.kind = *type == "lab" ? SK::Label : *type == "equ" ? SK::Equate : *type == "imp" ? SK::Import : SK::Other;
        rawSyms.push_back(std::move(s));
        break;
    }
    case KCsym: {
        RawCsym c;
        c.scope = r.number("scope");
        c.sym = r.optionalNumber("sym");
        c.type = r.optionalNumber("type");
        c.name = r.string("name");
        c.offset = r.optionalSigned("offs").value_or(0);
        const std::string_view sc = r.optionalWord("sc").value_or("");
        using ST = DebugInfo::Storage;
        c.kind = sc == "auto" ? ST::Auto : sc == "reg" ? ST::Register : sc == "static" ? ST::Static
                 : sc == "ext" ? ST::Extern : ST::Other;
        rawCsyms.push_back(std::move(c));
        break;
    }
    case KType:
        // The result is dropped on purpose: the call is there to refuse a record without a quoted
        // "val". Later steps need only the id, to check that references to a type lead somewhere.
        r.string("val");
        break;
    case KLib:
        r.string("name");
        break;
    default:
        break;
    }
}

// Puts the records of a kind in the order of their ids, which must be
// 0..n-1, each once.
template <class T>
void DebugInfoBuilder::orderById(int kind, std::vector<T>& items) {
    std::vector<Meta>& m = meta[kind];
    const size_t n = m.size();
    // at[id] is the file position of the record with that id. With n records, each id below n and
    // none twice, every slot must be filled, so the second loop needs no test for gaps. Ids 2, 0,
    // 1 in file order give at = 1, 2, 0, and the sorted table takes the second record, then the
    // third, then the first.
    std::vector<size_t> at(n, SIZE_MAX);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t id = m[i].id;
        if (id >= n)
            refuse(m[i].line, std::string(nouns[kind]) + " id " + std::to_string(id) + " is out of range: the file has " +
                                  std::to_string(n) + " " + keywords[kind] + " records");
        if (at[id] != SIZE_MAX)
            refuse(m[i].line, std::string(nouns[kind]) + " id " + std::to_string(id) + " is given twice (also on line " +
                                  std::to_string(m[at[id]].line) + ")");
        at[id] = i;
    }
    std::vector<Meta> orderedMeta(n);
    std::vector<T> ordered;
    ordered.reserve(items.size());
    for (size_t id = 0; id < n; ++id) {
        orderedMeta[id] = m[at[id]];
        // The list is empty for types and libraries, where check() passes `none` and only the
        // metadata is sorted. Otherwise it has as many entries as the metadata, so the same
        // position fits both.
        if (!items.empty()) ordered.push_back(std::move(items[at[id]]));
    }
    m = std::move(orderedMeta);
    if (!items.empty()) items = std::move(ordered);
}

void DebugInfoBuilder::check() {
    // The counts of the info record catch a file cut short. Not the count of
    // files: ld65 counts a source file once for each module that used it
    // (a program linked with cc65's library declares hundreds it lists once).
    if (infoLine) {
        for (int k = 0; k < kinds; ++k) {
            // A count that the info record leaves out is not compared.
            if (k != KFile && infoCounts[k] && *infoCounts[k] != meta[k].size())
                refuse(infoLine, "the info record counts " + std::to_string(*infoCounts[k]) + " " + keywords[k] +
                                     " records, the file has " + std::to_string(meta[k].size()) +
                                     " (is it cut short?)");
        }
    }
    std::vector<int> none;
    // All kinds are sorted before the first reference is tested, because records refer forwards as
    // well as backwards and in circles: scopes name symbols and symbols name scopes.
    orderById(KFile, rawFiles);
    orderById(KLine, rawLines);
    orderById(KMod, rawMods);
    orderById(KSeg, rawSegs);
    orderById(KSpan, rawSpans);
    orderById(KScope, rawScopes);
    orderById(KSym, rawSyms);
    orderById(KCsym, rawCsyms);
    orderById(KType, none);
    orderById(KLib, none);

    for (size_t i = 0; i < rawFiles.size(); ++i)
        for (uint32_t m : rawFiles[i].mods) reference(KFile, i, KMod, m);
    for (size_t i = 0; i < rawMods.size(); ++i) {
        reference(KMod, i, KFile, rawMods[i].file);
        if (rawMods[i].lib) reference(KMod, i, KLib, *rawMods[i].lib);
    }
    for (size_t i = 0; i < rawSegs.size(); ++i) {
        const RawSeg& s = rawSegs[i];
        const std::string name = "segment " + shown(s.segment.name);
        // Added in 64 bits, because a 32-bit sum would wrap and pass: start 0xFFFFFFF0 with size
        // 0x20 ends at 0x100000010, which is refused, and not at 0x10. Ending exactly at
        // 0x100000000 is allowed, as the last byte is then 0xFFFFFFFF.
        if (uint64_t{s.segment.start} + s.segment.size > uint64_t{UINT32_MAX} + 1)
            refuse(lineOf(KSeg, i), name + " ends past 0xFFFFFFFF");
        // True when just one of the two is present. Segments with neither are legal: they are RAM
        // that no file holds, and place() treats them so.
        if (s.segment.output.empty() != !s.hasOffset)
            refuse(lineOf(KSeg, i), name + (s.hasOffset ? " has an output offset but no output file"
                                                        : " has an output file but no output offset"));
        if (uint64_t{s.segment.outputOffset} + s.segment.size > uint64_t{UINT32_MAX} + 1)
            refuse(lineOf(KSeg, i), name + " ends past file offset 0xFFFFFFFF");
    }
    for (size_t i = 0; i < rawSpans.size(); ++i) {
        const RawSpan& s = rawSpans[i];
        reference(KSpan, i, KSeg, s.seg);
        if (s.type) reference(KSpan, i, KType, *s.type);
        // Indexing with s.seg relies on the reference test above having passed.
        const DebugInfo::Segment& seg = rawSegs[s.seg].segment;
        // A span may end exactly at the segment's end: in 0x10 bytes, start 8 with size 8 passes
        // and size 9 does not. The lookups add a span's start to its segment's without testing
        // again.
        if (uint64_t{s.start} + s.size > seg.size)
            refuse(lineOf(KSpan, i), "span " + std::to_string(i) + " ends at " + hex(uint64_t{s.start} + s.size) +
                                         ", past the end of segment " + shown(seg.name) + " (" + hex(seg.size) + " bytes)");
    }
    for (size_t i = 0; i < rawLines.size(); ++i) {
        reference(KLine, i, KFile, rawLines[i].file);
        for (uint32_t s : rawLines[i].record.spans) reference(KLine, i, KSpan, s);
    }
    for (size_t i = 0; i < rawScopes.size(); ++i) {
        const RawScope& s = rawScopes[i];
        reference(KScope, i, KMod, s.mod);
        if (s.parent) reference(KScope, i, KScope, *s.parent);
        if (s.sym) reference(KScope, i, KSym, *s.sym);
        for (uint32_t span : s.spans) reference(KScope, i, KSpan, span);
    }
    for (size_t i = 0; i < rawSyms.size(); ++i) {
        const RawSym& s = rawSyms[i];
        const size_t line = lineOf(KSym, i);
        const std::string name = "symbol " + std::to_string(i) + " (" + shown(s.symbol.name) + ")";
        if (s.scope) reference(KSym, i, KScope, *s.scope);
        if (s.parent) reference(KSym, i, KSym, *s.parent);
        if (s.seg) reference(KSym, i, KSeg, *s.seg);
        if (s.exp) reference(KSym, i, KSym, *s.exp);
        for (uint32_t d : s.defs) reference(KSym, i, KLine, d);
        for (uint32_t d : s.refs) reference(KSym, i, KLine, d);
        // Equal means both or neither. The assignment of scopes further down depends on this, as
        // it reads the parent's scope whenever the symbol has none.
        if (s.scope.has_value() == s.parent.has_value())
            refuse(line, name + (s.scope ? " has both a scope and a parent" : " has neither a scope nor a parent"));
        // Keeps ownership one level deep. An owner therefore has a scope that its cheap locals can
        // take over, and the recursion in qualifiedName for a symbol ends after one step.
        if (s.parent && !rawSyms[*s.parent].scope)
            refuse(line, name + " belongs to symbol " + std::to_string(*s.parent) + ", itself a cheap local");
        using SK = DebugInfo::SymbolKind;
        // Imports and symbols of other kinds may lack a value. They are stored with 0, which
        // lookup() does not hand out because it leaves those kinds out.
        if ((s.symbol.kind == SK::Label || s.symbol.kind == SK::Equate) && !s.value) refuse(line, name + " has no value");
    }
    for (size_t i = 0; i < rawCsyms.size(); ++i) {
        reference(KCsym, i, KScope, rawCsyms[i].scope);
        if (rawCsyms[i].sym) reference(KCsym, i, KSym, *rawCsyms[i].sym);
        if (rawCsyms[i].type) reference(KCsym, i, KType, *rawCsyms[i].type);
    }

    // Everything refers to what exists: into the tables the lookups use.
    for (RawFile& f : rawFiles) info.files_.push_back(std::move(f.file));
    // The tables are filled in id order, so an id from the file is from now on an index into the
    // matching table, and -1 stands for a reference that is absent. Names are moved out of the raw
    // records here, which is why this follows the checks that quote them.
    for (RawMod& m : rawMods) info.modules_.push_back(std::move(m.name));
    for (RawSeg& s : rawSegs) info.segments_.push_back(std::move(s.segment));
    // The type's id is not kept. That a span has one is enough to mark its bytes as data.
    for (const RawSpan& s : rawSpans) info.spans_.push_back({static_cast<int>(s.seg), s.start, s.size, s.type.has_value()});
    for (RawLine& l : rawLines) {
        l.record.file = static_cast<int>(l.file);
        info.lines_.push_back(std::move(l.record));
    }
    for (RawScope& s : rawScopes) {
        s.scope.parent = s.parent ? static_cast<int>(*s.parent) : -1;
        s.scope.symbol = s.sym ? static_cast<int>(*s.sym) : -1;
        s.scope.module = static_cast<int>(s.mod);
        info.scopes_.push_back(std::move(s.scope));
    }
    // Needs scopes_ complete and must run before anything walks up the parents: it refuses loops
    // of parents, which qualifiedName would follow without end.
    computeScopeDepths();
    for (RawSym& s : rawSyms) {
        DebugInfo::Symbol& sym = s.symbol;
        sym.value = s.value.value_or(0);
        sym.segment = s.seg ? static_cast<int>(*s.seg) : -1;
        sym.owner = s.parent ? static_cast<int>(*s.parent) : -1;
        // A cheap local takes the scope of the symbol that owns it, so later code can ask any
        // symbol for its scope without looking at the owner first.
        sym.scope = s.scope ? static_cast<int>(*s.scope) : static_cast<int>(*rawSyms[*s.parent].scope);
        sym.definition = s.defs.empty() ? -1 : static_cast<int>(s.defs.front());
        info.symbols_.push_back(std::move(sym));
    }
    // cc65 writes no sizes: an auto variable reaches up to the next one
    // above it (a local below 0 at most to 0, where the parameters begin).
    for (const RawCsym& c : rawCsyms) {
        DebugInfo::CSymbol out;
        out.name = c.name;
        out.storage = c.kind;
        out.scope = static_cast<int>(c.scope);
        // The clamp makes the value fit the 32-bit field and keeps the subtraction that gives the
        // size below within a small range.
        out.offset = static_cast<int32_t>(std::clamp<int64_t>(c.offset, -0x10000, 0x10000));
        out.symbol = c.sym ? static_cast<int>(*c.sym) : -1;
        info.cSymbols_.push_back(std::move(out));
    }
    std::vector<size_t> autos;
    for (size_t i = 0; i < info.cSymbols_.size(); ++i)
        if (info.cSymbols_[i].storage == DebugInfo::Storage::Auto) autos.push_back(i);
    // Sorting by scope and then by offset puts the variables of one scope side by side, lowest
    // first, so the next one above is found by looking ahead.
    const auto key = [&](size_t i) { return std::make_pair(info.cSymbols_[i].scope, info.cSymbols_[i].offset); };
    std::sort(autos.begin(), autos.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    for (size_t k = 0; k < autos.size(); ++k) {
        DebugInfo::CSymbol& c = info.cSymbols_[autos[k]];
        // For offsets -4, -2, 0 and 2 in one scope the sizes come out as 2, 2, 2 and 0. The start
        // value makes -2 end at 0 even when there are no parameters, and the 0 for the highest
        // means that its size is unknown.
        int64_t above = c.offset < 0 ? 0 : INT64_MAX;
        for (size_t n = k + 1; n < autos.size() && info.cSymbols_[autos[n]].scope == c.scope; ++n) {
            // Variables that share an offset are passed over, so both reach up to the next
            // different offset instead of one of them getting size 0.
            if (info.cSymbols_[autos[n]].offset == c.offset) continue;
            above = std::min<int64_t>(above, info.cSymbols_[autos[n]].offset);
            break;
        }
        // The highest parameter (the first declared) has nothing above it.
        c.size = above == INT64_MAX ? 0 : static_cast<uint32_t>(above - c.offset);
    }
}

// Depth of every scope below its module's; a chain of parents that comes
// back on itself is refused. Iterative, so a long chain cannot exhaust the
// stack, and linear.
void DebugInfoBuilder::computeScopeDepths() {
    const size_t n = info.scopes_.size();
    // A scope goes from unknown to visiting while it is on the current path, and then to its
    // depth, which is 0 or more. Meeting a visiting scope that has a parent means the walk has
    // come back on its own path.
    constexpr int unknown = -1, visiting = -2;
    std::vector<int>& depth = info.scopeDepths_;
    depth.assign(n, unknown);
    std::vector<size_t> path;
    for (size_t i = 0; i < n; ++i) {
        path.clear();
        size_t at = i;
        while (depth[at] == unknown) {
            depth[at] = visiting;
            path.push_back(at);
            if (info.scopes_[at].parent < 0) break;
            at = static_cast<size_t>(info.scopes_[at].parent);
        }
        // The walk ended at a scope of known depth, at a module's scope (the
        // last one on the path), or back on the path.
        int next;
        // A known depth is tested first because a module's scope has no parent either: once it has
        // depth 0, a child that arrives there must start at 1, not at 0. In a loop 3, 4, 3 the
        // walk stops at 3, still visiting and with a parent, and is refused.
        if (depth[at] >= 0) next = depth[at] + 1;
        else if (info.scopes_[at].parent < 0) next = 0;
        else refuse(lineOf(KScope, at), "scope " + std::to_string(at) + " is its own ancestor");
        // Numbers the path from its outer end inwards. If scope 0 lies in 1, and 1 in the module
        // scope 2, the path is 0, 1, 2 and the depths become 2, 1 and 0. Each scope joins a path
        // once in the whole run, which keeps the work linear.
        for (size_t k = path.size(); k-- > 0;) depth[path[k]] = next++;
    }
    // Every question about a scope walks up its parents.
    for (size_t i = 0; i < n; ++i)
        if (depth[i] > DebugInfo::maxScopeDepth)
            refuse(lineOf(KScope, i), "scope " + std::to_string(i) + " is nested deeper than " +
                                          std::to_string(DebugInfo::maxScopeDepth) + " scopes");
    // The same in named scopes, now that the parents are known to end.
    // And the length of each one's qualified name ("a::b::c"), which every
    // symbol in it repeats.
    std::vector<int>& named = info.namedDepths_;
    // Counts only scopes with a name, because that is what a path such as "a::b" spells out. For
    // nested scopes called nothing, "a", nothing and "b", the counts are 0, 1, 1, 2 and the
    // lengths 0, 3, 3, 6, each name being counted with its "::". inScope compares these counts
    // with the length of a path.
    named.assign(n, -1);
    std::vector<size_t> length(n, 0);
    for (size_t i = 0; i < n; ++i) {
        path.clear();
        size_t at = i;
        while (named[at] < 0) {
            path.push_back(at);
            if (info.scopes_[at].parent < 0) break;
            at = static_cast<size_t>(info.scopes_[at].parent);
        }
        // Below zero means the walk ended at a module's scope that is itself on the path, so
        // counting starts from nothing; otherwise it goes on from the finished scope that was
        // reached, which is not on the path.
        int above = named[at] >= 0 ? named[at] : 0;
        size_t chars = named[at] >= 0 ? length[at] : 0;
        for (size_t k = path.size(); k-- > 0;) {
            const std::string& name = info.scopes_[path[k]].name;
            above += name.empty() ? 0 : 1;
            chars += name.empty() ? 0 : name.size() + 2;
            named[path[k]] = above;
            length[path[k]] = chars;
            if (chars > DebugInfo::maxQualifiedBytes)
                refuse(lineOf(KScope, path[k]), "scope " + std::to_string(path[k]) + " has a qualified name longer than " +
                                                    std::to_string(DebugInfo::maxQualifiedBytes) + " bytes");
        }
    }
}

// Which segments the CPU sees, which are banked, and whether they fit the
// image. See the header for the rules; the checks, with an image:
//  - the segments are written to one file, or one of the files they are
//    written to has the image's name;
//  - each segment in it ends inside the image;
//  - each lies inside PRG ROM or outside it (the header, CHR ROM), not across
//    its edge;
//  - each that runs at $8000-$FFFF lies in PRG ROM, ends by $FFFF and sits
//    at a PRG offset an 8 KB bank can show at its address (every board here
//    switches PRG ROM in 8 KB steps or multiples of them).
void DebugInfoBuilder::place(const DebugInfo::Image* image) {
    std::string imageOutput;
    if (image) {
        std::vector<std::string> outputs;
        std::unordered_set<std::string> seen;
        size_t firstLine = 1;
        for (size_t i = 0; i < info.segments_.size(); ++i) {
            const std::string& o = info.segments_[i].output;
            if (o.empty()) continue;
            if (outputs.empty()) firstLine = lineOf(KSeg, i);
            // The set weeds out repeats while the vector keeps the order of the segments, so the
            // names in a message come out the same on each run.
            if (seen.insert(o).second) outputs.push_back(o);
        }
        if (outputs.empty()) refuse(firstLine, "no segment is written to a file, so none describes the image");
        if (outputs.size() == 1) {
            // A single output file is taken whatever it is called, so an image that was renamed
            // after linking still matches. The name decides only when there are several.
            imageOutput = outputs[0];
        } else {
            const std::string want = lastComponent(image->name);
            int matches = 0;
            std::string names;
            constexpr size_t namesShown = 4;
            for (size_t k = 0; k < outputs.size(); ++k) {
                const std::string& o = outputs[k];
                if (k < namesShown) names += (names.empty() ? "" : ", ") + shown(o);
                else if (k == namesShown) names += ", ...";
                if (lastComponent(o) == want) {
                    imageOutput = o;
                    ++matches;
                }
            }
            // Two outputs in different folders can share a last component, and then it is unclear
            // which one is the image. That is refused, just as no match is.
            if (matches != 1)
                refuse(firstLine, "the segments are written to " + names + "; " +
                                      (matches ? "more than one" : "none") + " of them is " + want);
        }
    }
    for (size_t i = 0; i < info.segments_.size(); ++i) {
        DebugInfo::Segment& s = info.segments_[i];
        const size_t line = lineOf(KSeg, i);
        const uint64_t fileEnd = uint64_t{s.outputOffset} + s.size;
        if (s.output.empty()) {
            s.cpu = true;  // RAM
        } else if (image && s.output == imageOutput) {
            const uint64_t prgBegin = image->prgOffset, prgEnd = image->prgOffset + image->prgSize;
            // An empty segment has no byte to place, so the tests below do not apply to it and its
            // flags stay as they were.
            if (s.size == 0) continue;
            if (fileEnd > image->fileSize)
                refuse(line, "segment " + shown(s.name) + " ends at file offset " + hex(fileEnd) + ", past the end of the image (" +
                                 hex(image->fileSize) + " bytes)");
            // Ends are exclusive. With PRG ROM of 0x8000 bytes at file offset 0x10, the range is
            // 0x10 to 0x8010: a segment at 0x10 with 0x8000 bytes lies inside, one at 0 with 0x10
            // bytes lies outside, and one at 0 with 0x20 bytes overlaps both and is refused.
            const bool inPrg = s.outputOffset >= prgBegin && fileEnd <= prgEnd;
            if (!inPrg && s.outputOffset < prgEnd && fileEnd > prgBegin)
                refuse(line, "segment " + shown(s.name) + " (file offsets " + hex(s.outputOffset) + "-" + hex(fileEnd - 1) +
                                 ") crosses the edge of PRG ROM (" + hex(prgBegin) + "-" + hex(prgEnd - 1) + ")");
            s.cpu = inPrg;
            if (!inPrg && s.start >= 0x8000)
                refuse(line, "segment " + shown(s.name) + " runs at " + cpuAddress(s.start) + " but lies outside PRG ROM (file offsets " +
                                 hex(s.outputOffset) + "-" + hex(fileEnd - 1) + ")");
            // A segment stored in PRG ROM that runs below $8000 is code copied to RAM. It stays
            // visible to the CPU but is not banked, so locate finds it by its CPU address and not
            // by a PRG offset.
            if (inPrg && s.start >= 0x8000) {
                // Ending at exactly 0x10000 is fine, as the last byte is then $FFFF.
                if (uint64_t{s.start} + s.size > 0x10000)
                    refuse(line, "segment " + shown(s.name) + " runs at " + cpuAddress(s.start) + " and ends past $FFFF");
                s.banked = true;
                s.prgStart = static_cast<uint32_t>(s.outputOffset - prgBegin);
                // The low 13 bits are the place inside an 8 KB bank, which switching cannot
                // change. $C000 at PRG offset 0x4000 agrees, both being 0 there; $8100 at offset
                // 0x2000 has 0x100 against 0 and is refused.
                if ((s.start & 0x1FFF) != (s.prgStart & 0x1FFF))
                    refuse(line, "segment " + shown(s.name) + " runs at " + cpuAddress(s.start) + " but sits at PRG ROM offset " +
                                     hex(s.prgStart) + ", which no 8 KB bank shows there");
            }
        } else {
            // No image to compare with: ld65 places the header and CHR ROM
            // at address 0, where the CPU has RAM and registers and never
            // ROM. Code copied from ROM to run in RAM is lost with them here
            // (with an image it is told apart by lying in PRG ROM), as a
            // mistaken CHR ROM would put its lines on the zero page.
            s.cpu = s.start >= 0x4020;
            constexpr uint32_t header = 16;
            if (s.start >= 0x8000 && uint64_t{s.start} + s.size <= 0x10000 && s.outputOffset >= header) {
                s.banked = true;
                s.prgStart = s.outputOffset - header;
            }
        }
    }
}

namespace {

// Paints stretches of one segment, later paint over earlier.
class Painter {
public:
    // The map holds, for each position where the paint changes, the value from there up to the
    // next key. Painting 0 to 10 with 1 and then 4 to 6 with 2 leaves 0:1, 4:2, 6:1, 10:-1, where
    // -1 means unpainted.
    void paint(uint64_t begin, uint64_t end, int32_t value, uint32_t from) {
        if (begin >= end) return;
        // Read before the erase, which removes the boundaries it depends on. Putting it back at
        // `end` restores whatever was in force beyond the new paint.
        const Entry atEnd = at(end);
        map.erase(map.lower_bound(begin), map.upper_bound(end));
        map[begin] = {value, from};
        map[end] = atEnd;
    }
    std::vector<DebugInfo::Stretch> stretches() const {
        std::vector<DebugInfo::Stretch> out;
        out.reserve(map.size());
        for (const auto& [start, e] : map) {
            // Neighbours with the same value and origin become one stretch. Pieces of one scope
            // that begin in different spans keep apart, because their `from` differs and routineAt
            // needs it. The result is sorted by start and closes with a stretch of value -1, where
            // the paint ends.
            if (!out.empty() && out.back().value == e.value && out.back().from == e.from) continue;
            out.push_back({start, e.value, e.from});
        }
        return out;
    }

private:
    struct Entry {
        int32_t value = -1;
        uint32_t from = 0;
    };
    std::map<uint64_t, Entry> map;
    Entry at(uint64_t x) const {
        auto it = map.upper_bound(x);
        // Before the first boundary nothing has been painted, and a default entry says so with -1.
        if (it == map.begin()) return {};
        return std::prev(it)->second;
    }
};

// Which kind of line wins a byte that several cover: C over the assembly
// of the file being assembled, over a macro's argument, over a macro's body.
int lineRank(uint32_t type) {
    switch (type) {
    case 1: return 4;
    case 0: return 3;
    case 3: return 2;
    case 2: return 1;
    // A line of an unknown type loses to the known kinds but still shows where it alone covers a
    // byte.
    default: return 0;
    }
}

}  // namespace

void DebugInfoBuilder::index() {
    const size_t segs = info.segments_.size();
    // locate searches this list and no other, so a segment left out here, because it is empty or
    // hidden from the CPU, has no address that leads to it.
    for (size_t i = 0; i < segs; ++i)
        if (info.segments_[i].cpu && info.segments_[i].size) info.cpuSegments_.push_back(static_cast<int>(i));

    // Lines: every (line, span) pair, painted from the weakest claim to the
    // strongest.
    struct Claim {
        int rank;
        uint32_t count, size;
        uint32_t line, span;
    };
    // Later paint covers earlier, so the sort must put the claim that should win last. A macro
    // call of 6 bytes and body lines of 2 bytes each show the call's line for all 6, because its
    // rank is higher; the body lines are found through macroLines_ instead.
    std::vector<Claim> claims;
    for (size_t l = 0; l < info.lines_.size(); ++l) {
        const DebugInfo::LineRecord& line = info.lines_[l];
        for (uint32_t s : line.spans)
            claims.push_back({lineRank(line.type), line.count, info.spans_[s].size, static_cast<uint32_t>(l), s});
    }
    std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.count != b.count) return a.count < b.count;  // deeper macro nesting is more specific
        // The larger span goes first so that a smaller one inside it paints over it. The two
        // comparisons after this one only settle ties, so that the outcome does not depend on how
        // std::sort leaves equal claims.
        if (a.size != b.size) return a.size > b.size;
        if (a.line != b.line) return a.line < b.line;
        return a.span < b.span;
    });
    std::vector<Painter> painters(segs);
    for (const Claim& c : claims) {
        const DebugInfo::SpanRecord& span = info.spans_[c.span];
        painters[span.segment].paint(span.start, uint64_t{span.start} + span.size, static_cast<int32_t>(c.line), 0);
    }
    info.lineMaps_.resize(segs);
    for (size_t i = 0; i < segs; ++i) info.lineMaps_[i] = painters[i].stretches();

    // Data: the spans ca65 gave a type (.byte, .word, ...). The pieces of a
    // data line that a macro's arguments filled in have none of their own,
    // but lie inside the typed span of the whole.
    painters.assign(segs, Painter());
    // The 1 carries no meaning of its own; isCode asks only whether a byte is painted.
    for (const DebugInfo::SpanRecord& span : info.spans_)
        if (span.data) painters[span.segment].paint(span.start, uint64_t{span.start} + span.size, 1, 0);
    info.dataMaps_.resize(segs);
    for (size_t i = 0; i < segs; ++i) info.dataMaps_[i] = painters[i].stretches();

    // Scopes other than the modules', outer ones first so inner ones win.
    struct ScopeClaim {
        uint32_t size;
        uint32_t scope, span;
    };
    std::vector<ScopeClaim> scopeClaims;
    for (size_t i = 0; i < rawScopes.size(); ++i) {
        if (info.scopes_[i].kind == DebugInfo::ScopeKind::Module) continue;
        for (uint32_t s : rawScopes[i].spans) scopeClaims.push_back({info.spans_[s].size, static_cast<uint32_t>(i), s});
    }
    std::sort(scopeClaims.begin(), scopeClaims.end(), [&](const ScopeClaim& a, const ScopeClaim& b) {
        if (a.size != b.size) return a.size > b.size;
        // When an inner scope covers exactly the bytes of its outer one, the sizes tie, and the
        // deeper scope is painted later and wins.
        const int da = info.scopeDepths_[a.scope], db = info.scopeDepths_[b.scope];
        if (da != db) return da < db;
        if (a.scope != b.scope) return a.scope < b.scope;
        return a.span < b.span;
    });
    painters.assign(segs, Painter());
    for (const ScopeClaim& c : scopeClaims) {
        const DebugInfo::SpanRecord& span = info.spans_[c.span];
        // The last argument records where this piece of the scope begins, so that routineAt does
        // not name a label that lies before it.
        painters[span.segment].paint(span.start, uint64_t{span.start} + span.size, static_cast<int32_t>(c.scope),
                                     span.start);
    }
    info.scopeMaps_.resize(segs);
    for (size_t i = 0; i < segs; ++i) info.scopeMaps_[i] = painters[i].stretches();

    // Labels by segment: by value, then plain before cheap, outer before
    // inner, then by id.
    info.labels_.resize(segs);
    for (size_t i = 0; i < info.symbols_.size(); ++i) {
        const DebugInfo::Symbol& s = info.symbols_[i];
        if (s.kind == DebugInfo::SymbolKind::Label && s.segment >= 0)
            info.labels_[s.segment].push_back({s.value, static_cast<int>(i)});
    }
    for (auto& list : info.labels_) {
        std::sort(list.begin(), list.end(), [&](const std::pair<uint32_t, int>& a, const std::pair<uint32_t, int>& b) {
            if (a.first != b.first) return a.first < b.first;
            const DebugInfo::Symbol &sa = info.symbols_[a.second], &sb = info.symbols_[b.second];
            // When just one of the two is a cheap local, it goes second. The order shows in the
            // result: routineAt names the first label of a value, so "main" is preferred to
            // "@loop" at the same address.
            if ((sa.owner >= 0) != (sb.owner >= 0)) return sb.owner >= 0;
            const int da = info.scopeDepth(sa.scope), db = info.scopeDepth(sb.scope);
            if (da != db) return da < db;
            return a.second < b.second;
        });
    }

    // Kinds are not sorted out here. lookup() does that, since it wants to know about imports for
    // its message. The indices under a name ascend, which fixes which of several equal symbols it
    // returns.
    for (size_t i = 0; i < info.symbols_.size(); ++i) info.byName_[info.symbols_[i].name].push_back(static_cast<int>(i));

    for (size_t l = 0; l < info.lines_.size(); ++l)
        if (!info.lines_[l].spans.empty())
            info.lineIndex_.emplace_back(info.lines_[l].file, info.lines_[l].line, static_cast<int>(l));
    // The tuples are (file, line, record), and a record without spans has no entry. Record numbers
    // start at 0, so a search for (file, line, -1) lands on the first record of that line, or on
    // where it would be.
    std::sort(info.lineIndex_.begin(), info.lineIndex_.end());

    // Spans that smaller ones start inside (a macro's expansion, made of
    // its lines' instructions): by segment and start, a span is followed by
    // those that start with it or inside it.
    std::vector<uint32_t> order(info.spans_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    const auto key = [&](uint32_t i) {
        const DebugInfo::SpanRecord& span = info.spans_[i];
        return std::make_tuple(span.segment, span.start, span.size);
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    info.composite_.assign(info.spans_.size(), false);
    for (size_t k = 0; k < order.size(); ++k) {
        const DebugInfo::SpanRecord& span = info.spans_[order[k]];
        const bool smallerAtStart = k > 0 && info.spans_[order[k - 1]].segment == span.segment &&
                                    info.spans_[order[k - 1]].start == span.start &&
                                    info.spans_[order[k - 1]].size < span.size;
        size_t next = k + 1;
        while (next < order.size() && info.spans_[order[next]].segment == span.segment &&
               info.spans_[order[next]].start == span.start)
            ++next;
        // `next` has passed the spans with the same start, so it is the nearest later one, and
        // testing it is enough because others start no nearer. A span at 0 with 6 bytes and
        // another at 2: 2 is less than 6, so the first is composite. A span at 0 with 2 bytes is
        // not, as the one at 2 only touches it.
        const bool smallerInside = next < order.size() && info.spans_[order[next]].segment == span.segment &&
                                   info.spans_[order[next]].start - span.start < span.size;
        info.composite_[order[k]] = smallerAtStart || smallerInside;
    }

    // Body lines of macros, kept in a list of their own because the line map mostly shows the line
    // that called the macro. linesAt goes through them to report the body as well.
    for (size_t l = 0; l < info.lines_.size(); ++l)
        if (info.lines_[l].type == 2) info.macroLines_.push_back(static_cast<int>(l));

    // The C function each scope is, if it is one: the C symbol in it that
    // names the scope's own label.
    info.cFunctionOfScope_.assign(info.scopes_.size(), -1);
    for (size_t c = 0; c < info.cSymbols_.size(); ++c) {
        const DebugInfo::CSymbol& symbol = info.cSymbols_[c];
        // The test for 0 or more is needed because a scope without a label and a C symbol without
        // one both hold -1, and would otherwise match as if the symbol named a function. The first
        // match in id order is kept.
        if (symbol.symbol >= 0 && info.scopes_[symbol.scope].symbol == symbol.symbol &&
            info.cFunctionOfScope_[symbol.scope] < 0)
            info.cFunctionOfScope_[symbol.scope] = static_cast<int>(c);
    }
}

// ---- reading ----

DebugInfo::Loaded DebugInfo::parse(std::string_view text, const Image* image) {
    Loaded out;
    std::unique_ptr<DebugInfo> info(new DebugInfo());
    try {
        // Inside the try block so that this refusal, too, comes back as an error text and not as
        // an exception.
        if (text.size() > maxFileSize)
            refuse(1, "the file is larger than " + std::to_string(maxFileSize >> 20) + " MB");
        DebugInfoBuilder builder(*info);
        builder.read(text);
        builder.check();
        builder.place(image);
        builder.index();
    } catch (const Refusal& r) {
        out.error = r.message;
        return out;
    }
    // Reached only when all four steps have passed. A result therefore has either the info or an
    // error, and on an error the unfinished object is destroyed with its pointer.
    out.info = std::move(info);
    return out;
}

DebugInfo::Loaded DebugInfo::read(const std::string& path, const Image* image) {
    Loaded out;
    // Only a regular file is debug info, as only a regular file is an image:
    // a FIFO or a terminal would wait for a writer and freeze the program.
    // Asked before it is opened (opening a device may do something), and
    // again once it is open without waiting (as a FIFO's open would), in
    // case it was replaced in between.
    const auto irregular = [&](const struct stat& status) {
        if (S_ISREG(status.st_mode)) return false;
        const char* kind = S_ISDIR(status.st_mode) ? "a folder" : S_ISFIFO(status.st_mode) ? "a FIFO"
                         : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device" : "a special file";
        out.error = path + ": " + kind + ", not a regular file";
        return true;
    };
    struct stat status;
    // A failing stat is ignored here, since open then fails as well, as a rule, and reports the
    // reason through errno.
    if (::stat(path.c_str(), &status) == 0 && irregular(status)) return out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.error = path + ": " + std::strerror(errno);
        return out;
    }
    if (::fstat(fd, &status) != 0 || irregular(status)) {
        // An empty error means that fstat itself failed and errno holds the reason; otherwise the
        // lambda has already written a better message.
        if (out.error.empty()) out.error = path + ": " + std::strerror(errno);
        ::close(fd);
        return out;
    }
    // Once this succeeds the stream owns the descriptor and fclose closes both; until then each
    // way out has to close fd itself.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        out.error = path + ": " + std::strerror(errno);
        return out;
    }
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Tested before the piece is added, so the text does not grow past the limit even if the
        // file is still being written to while it is read.
        if (text.size() + got > maxFileSize) {
            std::fclose(f);
            out.error = path + ": larger than " + std::to_string(maxFileSize >> 20) + " MB, not a debug info file";
            return out;
        }
        text.append(buffer, got);
    }
    // fread returns 0 at the end of the file and on an error alike. The stream's flag tells them
    // apart and has to be asked before fclose.
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) {
        out.error = path + ": cannot be read";
        return out;
    }
    out = parse(text, image);
    if (!out.info) out.error = path + ": " + out.error;
    return out;
}

// ---- lookups ----

int DebugInfo::scopeDepth(int scope) const {
    // An index outside the table, -1 among them, counts as depth 0, the same as a module's scope.
    return scope >= 0 && static_cast<size_t>(scope) < scopeDepths_.size() ? scopeDepths_[scope] : 0;
}

const DebugInfo::Stretch* DebugInfo::stretchAt(const std::vector<Stretch>& map, uint32_t offset) const {
    // Finds the last stretch that starts at or before the offset. With stretches 0:1, 4:2, 6:1 and
    // 10:-1, offset 5 gives the one at 4, and offset 10 gives null because it is unpainted. The
    // pointer leads into the map that was passed in.
    auto it = std::upper_bound(map.begin(), map.end(), uint64_t{offset},
                               [](uint64_t v, const Stretch& s) { return v < s.start; });
    if (it == map.begin()) return nullptr;
    --it;
    return it->value >= 0 ? &*it : nullptr;
}

// An exact name wins at once. Otherwise the file that shares the most path components, counted
// from the end, is taken: for "/work/game/src/main.s", "src/main.s" scores 2 and "lib/main.s"
// scores 1. If two files share the best score the answer is -1, as either could be meant.
int DebugInfo::findFile(const std::string& path) const {
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].name == path) return static_cast<int>(i);
    const auto components = [](const std::string& p) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t i = 0; i <= p.size(); ++i) {
            if (i == p.size() || p[i] == '/' || p[i] == '\\') {
                // Empty parts and "." are dropped, so "./src//main.s" equals "src/main.s". A ".."
                // is kept as a component like any other.
                if (i > start && p.compare(start, i - start, ".") != 0) parts.push_back(p.substr(start, i - start));
                start = i + 1;
            }
        }
        return parts;
    };
    const std::vector<std::string> want = components(path);
    int best = -1;
    size_t bestScore = 0;
    bool tie = false;
    for (size_t i = 0; i < files_.size(); ++i) {
        const std::vector<std::string> have = components(files_[i].name);
        size_t score = 0;
        while (score < want.size() && score < have.size() &&
               want[want.size() - 1 - score] == have[have.size() - 1 - score])
            ++score;
        if (score == 0) continue;
        if (score > bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
            tie = false;
        } else if (score == bestScore) {
            tie = true;
        }
    }
    return tie ? -1 : best;
}

// With a PRG offset, a banked segment is found by it alone: the byte is
// known, whichever window the mapper shows it in (a bank assembled for $8000
// switched in at $C000, NROM-128's mirror at $8000). Without one, or for
// memory outside PRG ROM, by the CPU address; several answers are none.
DebugInfo::Location DebugInfo::locate(uint16_t address, std::optional<uint32_t> prgOffset) const {
    Location found;
    if (prgOffset) {
        for (int i : cpuSegments_) {
            const Segment& s = segments_[i];
            // Compares before subtracting, since the numbers are unsigned and would wrap. With a
            // segment at PRG offset 0 that runs at $C000, a query for $8010 with PRG offset 0x10
            // gives offset 0x10 in it, whatever the address says.
            if (!s.banked || *prgOffset < s.prgStart || *prgOffset - s.prgStart >= s.size) continue;
            if (found.segment >= 0) return {};
            found = {i, *prgOffset - s.prgStart};
        }
        if (found.segment >= 0) return found;
    }
    for (int i : cpuSegments_) {
        const Segment& s = segments_[i];
        // With a PRG offset, banked segments are out of the running here: the first pass has shown
        // that none of them holds the byte, and a match by address alone would name code of
        // another bank.
        if (address < s.start || address - s.start >= s.size || (prgOffset && s.banked)) continue;
        if (found.segment >= 0) return {};  // several: which one the CPU sees is unknown
        found = {i, address - s.start};
    }
    return found;
}

int DebugInfo::segmentAt(uint16_t address, std::optional<uint32_t> prgOffset) const {
    return locate(address, prgOffset).segment;
}

std::optional<DebugInfo::SourceLine> DebugInfo::lineAt(uint16_t address, std::optional<uint32_t> prgOffset) const {
    const Location at = locate(address, prgOffset);
    if (at.segment < 0) return std::nullopt;
    const Stretch* s = stretchAt(lineMaps_[at.segment], at.offset);
    if (!s) return std::nullopt;
    const LineRecord& l = lines_[s->value];
    return SourceLine{l.file, l.line};
}

std::vector<DebugInfo::CodeAddress> DebugInfo::addressesOf(int file, uint32_t line) const {
    std::vector<CodeAddress> out;
    // Spans are gathered from all records of the line, since one line may have several, such as a
    // C line and its pieces of assembly, and are sorted by segment before being merged.
    auto it = std::lower_bound(lineIndex_.begin(), lineIndex_.end(), std::make_tuple(file, line, -1));
    std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> bySegment;
    for (; it != lineIndex_.end() && std::get<0>(*it) == file && std::get<1>(*it) == line; ++it) {
        for (uint32_t s : lines_[std::get<2>(*it)].spans) {
            const SpanRecord& span = spans_[s];
            if (!isCode(span)) continue;
            bySegment[span.segment].push_back({span.start, uint64_t{span.start} + span.size});
        }
    }
    for (auto& [seg, list] : bySegment) {
        std::sort(list.begin(), list.end());
        const Segment& s = segments_[seg];
        uint64_t end = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            // Stretches that overlap are one piece of code (a macro's
            // argument inside the line that passed it); touching ones are
            // not (the same body line expanded twice in a row).
            if (i > 0 && list[i].first < end) {
                // For stretches 0 to 6, 2 to 4 and 6 to 8, the second starts before 6 and joins
                // the first, while the third starts at 6 and opens a new piece, so the line gets
                // two addresses. Taking the larger end keeps a short inner stretch from shrinking
                // the piece.
                end = std::max(end, list[i].second);
                continue;
            }
            end = list[i].second;
            const uint64_t address = s.start + list[i].first;
            // A segment may be placed anywhere in 32 bits, but the CPU reaches 16, so the piece is
            // dropped before the cast would cut its address.
            if (address > 0xFFFF) continue;
            CodeAddress a;
            a.address = static_cast<uint16_t>(address);
            a.segment = seg;
            if (s.banked) a.prgOffset = static_cast<uint32_t>(s.prgStart + list[i].first);
            out.push_back(a);
        }
    }
    std::sort(out.begin(), out.end(), [](const CodeAddress& a, const CodeAddress& b) {
        if (a.address != b.address) return a.address < b.address;
        if (a.prgOffset != b.prgOffset) return a.prgOffset < b.prgOffset;
        return a.segment < b.segment;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<uint32_t> DebugInfo::codeLines(int file) const {
    std::vector<uint32_t> out;
    auto it = std::lower_bound(lineIndex_.begin(), lineIndex_.end(), std::make_tuple(file, uint32_t{0}, -1));
    for (; it != lineIndex_.end() && std::get<0>(*it) == file; ++it) {
        const uint32_t line = std::get<1>(*it);
        // Records of one line are neighbours in the index, so comparing with the last entry is
        // enough to list a line once. The result ascends, which bindLine needs for its binary
        // search.
        if (!out.empty() && out.back() == line) continue;
        for (uint32_t s : lines_[std::get<2>(*it)].spans) {
            const SpanRecord& span = spans_[s];
            // Code the CPU can reach, as addressesOf gives it: a segment
            // placed past $FFFF has none.
            if (isCode(span) && uint64_t{segments_[span.segment].start} + span.start <= 0xFFFF) {
                out.push_back(line);
                break;
            }
        }
    }
    return out;
}

std::string DebugInfo::qualifiedName(const Scope& scope) const {
    std::vector<const std::string*> names;
    // Collects the names from the inside out, and the loop below joins them in reverse. Unnamed
    // scopes are left out: "move" inside "player" inside an unnamed module scope gives
    // "player::move".
    for (const Scope* s = &scope; s; s = s->parent >= 0 ? &scopes_[s->parent] : nullptr)
        if (!s->name.empty()) names.push_back(&s->name);
    std::string out;
    for (size_t i = names.size(); i-- > 0;) out += (out.empty() ? "" : "::") + *names[i];
    return out;
}

std::string DebugInfo::qualifiedName(const Symbol& symbol) const {
    // A cheap local's name begins with its '@', so it is put straight after its owner without a
    // separator: "main" and "@loop" give "main@loop", a form that lookup() takes apart again.
    if (symbol.owner >= 0) return qualifiedName(symbols_[symbol.owner]) + symbol.name;
    const std::string scope = symbol.scope >= 0 ? qualifiedName(scopes_[symbol.scope]) : "";
    return scope.empty() ? symbol.name : scope + "::" + symbol.name;
}

std::optional<DebugInfo::SourceLine> DebugInfo::definedAt(const Symbol& symbol) const {
    if (symbol.definition < 0) return std::nullopt;
    const LineRecord& l = lines_[symbol.definition];
    return SourceLine{l.file, l.line};
}

// True when the named scopes around `scope`, outermost first, are `path`.
bool DebugInfo::inScope(int scope, const std::vector<std::string_view>& path) const {
    // Comparing the counts first rejects paths that are too long or too short, so "b" alone does
    // not match a scope "a::b". The loop then compares from the innermost name outwards and passes
    // over unnamed scopes, which the count leaves out as well.
    const int have = scope >= 0 ? namedDepths_[scope] : 0;
    if (have != static_cast<int>(path.size())) return false;
    size_t k = path.size();
    for (int s = scope; s >= 0 && k > 0; s = scopes_[s].parent) {
        if (scopes_[s].name.empty()) continue;
        if (scopes_[s].name != path[--k]) return false;
    }
    return true;
}

DebugInfo::Lookup DebugInfo::lookup(const std::string& name) const {
    Lookup out;
    std::string_view want = name;
    const bool outermost = want.substr(0, 2) == "::";
    if (outermost) want.remove_prefix(2);
    // "a::b::c" or "a::b@c": the scopes, the owner of a cheap local, the name.
    std::vector<std::string_view> path;
    // "::a::b@c" is taken apart into the path "a", the owner "b" and the name "@c". A leading "::"
    // adds nothing to the path but makes the name qualified, so "::x" finds x only outside all
    // named scopes.
    for (size_t colon; (colon = want.find("::")) != std::string_view::npos;) {
        path.push_back(want.substr(0, colon));
        want.remove_prefix(colon + 2);
    }
    std::string_view owner;
    const size_t at = want.find('@');
    // An '@' at the very start belongs to the name and gives no owner. Such a name is not
    // qualified, and as cheap locals count only when their owner is given, "@loop" alone finds
    // none.
    if (at != std::string_view::npos && at > 0) {
        owner = want.substr(0, at);
        want.remove_prefix(at);
    }
    const bool qualified = outermost || !path.empty() || !owner.empty();

    std::vector<const Symbol*> candidates;
    bool imported = false;
    int bestDepth = INT32_MAX;
    static const std::vector<int> none;
    const auto found = byName_.find(std::string(want));
    for (int i : found == byName_.end() ? none : found->second) {
        const Symbol& s = symbols_[i];
        // An import is noted for the message below but is no candidate, because it carries no
        // value of its own here.
        if (s.kind == SymbolKind::Import) imported = true;
        if (s.kind == SymbolKind::Import || s.kind == SymbolKind::Other) continue;
        if (!owner.empty()) {
            if (s.owner < 0 || symbols_[s.owner].name != owner || !inScope(symbols_[s.owner].scope, path)) continue;
            candidates.push_back(&s);
        } else if (qualified) {
            if (s.owner < 0 && inScope(s.scope, path)) candidates.push_back(&s);
        } else if (s.owner < 0) {
            const int depth = scopeDepth(s.scope);
            // For a bare name the shallowest scope wins, and a shallower find throws out the ones
            // collected so far: with symbols at depths 2, 0 and 2 only the middle one is left.
            // Several at the same depth are all kept and compared by value later.
            if (depth < bestDepth) {
                candidates.clear();
                bestDepth = depth;
            }
            if (depth == bestDepth) candidates.push_back(&s);
        }
    }
    if (candidates.empty()) {
        if (!qualified) {
            for (const CSymbol& c : cSymbols_) {
                if (c.name != want) continue;
                // cc65 puts an underscore before the label of a C variable or function, so "score"
                // is looked up again as "_score".
                if (c.storage == Storage::Extern || c.storage == Storage::Static) return lookup("_" + name);
                out.problem = name + " is a C local: it is in the Locals of its function's frame";
                return out;
            }
        }
        out.problem = imported && !qualified ? name + " is defined by the linker: the debug info holds no value for it"
                                             : "no symbol " + name;
        return out;
    }
    for (const Symbol* s : candidates) {
        // Several symbols with one value are no ambiguity, since each gives the same answer, and
        // the first in id order is returned. One differing value is enough to refuse, with at most
        // four of the candidates listed.
        if (s->value != candidates[0]->value) {
            out.problem = name + " is ambiguous:";
            for (size_t i = 0; i < candidates.size() && i < 4; ++i) {
                const Symbol& c = *candidates[i];
                const int module = c.scope >= 0 ? scopes_[c.scope].module : -1;
                out.problem += std::string(i ? "," : "") + " " + qualifiedName(c) + " = " + hex(c.value);
                if (module >= 0 && static_cast<size_t>(module) < modules_.size()) out.problem += " in " + modules_[module];
            }
            if (candidates.size() > 4) out.problem += ", ...";
            return out;
        }
    }
    out.symbol = candidates[0];
    return out;
}

std::vector<const DebugInfo::Symbol*> DebugInfo::labelsAt(uint16_t address, std::optional<uint32_t> prgOffset) const {
    std::vector<const Symbol*> out;
    const Location at = locate(address, prgOffset);
    if (at.segment < 0) return out;
    // Labels hold the address the segment runs at, which a mirror differs from.
    const uint32_t value = segments_[at.segment].start + at.offset;
    const auto& list = labels_[at.segment];
    // Equal values are neighbours in the sorted list, so the loop after this search gathers them
    // in the order index() gave them: plain before cheap, outer before inner.
    auto it = std::lower_bound(list.begin(), list.end(), value,
                               [](const std::pair<uint32_t, int>& e, uint32_t v) { return e.first < v; });
    for (; it != list.end() && it->first == value; ++it) out.push_back(&symbols_[it->second]);
    return out;
}

DebugInfo::Routine DebugInfo::routineAt(uint16_t address, std::optional<uint32_t> prgOffset) const {
    Routine out;
    const Location at = locate(address, prgOffset);
    if (at.segment < 0) return out;
    const Segment& s = segments_[at.segment];
    const uint32_t here = s.start + at.offset;
    // The lowest address a label may have to count: the segment's start, or the start of the
    // scope's piece when the byte lies in a scope. Without it, code in a scope with no label of
    // its own would be credited to the routine before it. In that case the scope is still
    // returned, without a label.
    uint32_t from = s.start;
    if (const Stretch* scope = stretchAt(scopeMaps_[at.segment], at.offset)) {
        out.scope = &scopes_[scope->value];
        from = s.start + scope->from;
    }
    const auto& list = labels_[at.segment];
    auto it = std::upper_bound(list.begin(), list.end(), here,
                               [](uint32_t v, const std::pair<uint32_t, int>& e) { return v < e.first; });
    if (it == list.begin()) return out;
    const uint32_t value = std::prev(it)->first;
    if (value < from) return out;
    // Several labels can share the nearest value, and this steps back to the first of them, the
    // one index() ranks highest. With "main" at $8010 and a query for $8015 the result is "main"
    // with offset 5.
    it = std::lower_bound(list.begin(), it, value,
                          [](const std::pair<uint32_t, int>& e, uint32_t v) { return e.first < v; });
    out.label = &symbols_[it->second];
    out.offset = here - value;
    return out;
}

// ---- code, breakpoints on lines, and C ----

bool DebugInfo::isCode(const SpanRecord& span) const {
    const Segment& segment = segments_[span.segment];
    // Code must be visible to the CPU, stored in a file and not empty, which rules out space
    // reserved in RAM, and it must be neither a typed span nor start inside one.
    return segment.cpu && !segment.output.empty() && span.size && !span.data &&
           !stretchAt(dataMaps_[span.segment], span.start);
}

bool DebugInfo::within(int scope, int ancestor) const {
    // A scope counts as within itself. The limit on steps, one more than there are scopes, bounds
    // the walk on its own, whatever the parents hold.
    for (int s = scope, steps = 0; s >= 0 && steps <= static_cast<int>(scopes_.size()); s = scopes_[s].parent, ++steps)
        if (s == ancestor) return true;
    return false;
}

// The innermost scope (other than a module's) whose lines in the file reach
// around the line: from its first line (the .proc line, where its label is
// defined) to its last line with code.
int DebugInfo::scopeOfLine(int file, uint32_t line) const {
    // The start values describe an empty range: the first line found replaces both, and a second
    // value still at 0 marks a scope for which no line was found.
    std::vector<std::pair<uint32_t, uint32_t>> range(scopes_.size(), {UINT32_MAX, 0});
    const auto extend = [&](int scope, uint32_t at) {
        range[scope].first = std::min(range[scope].first, at);
        range[scope].second = std::max(range[scope].second, at);
    };
    auto it = std::lower_bound(lineIndex_.begin(), lineIndex_.end(), std::make_tuple(file, uint32_t{0}, -1));
    for (; it != lineIndex_.end() && std::get<0>(*it) == file; ++it) {
        for (uint32_t s : lines_[std::get<2>(*it)].spans) {
            const SpanRecord& span = spans_[s];
            if (!isCode(span)) continue;
            if (const Stretch* scope = stretchAt(scopeMaps_[span.segment], span.start))
                extend(scope->value, std::get<1>(*it));
        }
    }
    for (size_t i = 0; i < scopes_.size(); ++i) {
        if (scopes_[i].symbol < 0 || range[i].second == 0) continue;
        const std::optional<SourceLine> at = definedAt(symbols_[scopes_[i].symbol]);
        if (at && at->file == file) extend(static_cast<int>(i), at->line);
    }
    // An outer scope reaches around its inner ones: merged innermost first
    // (a parent is shallower than its children, so it comes after them).
    std::vector<int> byDepth(scopes_.size());
    for (size_t i = 0; i < scopes_.size(); ++i) byDepth[i] = static_cast<int>(i);
    std::sort(byDepth.begin(), byDepth.end(), [&](int a, int b) { return scopeDepth(a) > scopeDepth(b); });
    for (int scope : byDepth) {
        const int parent = scopes_[scope].parent;
        if (parent < 0 || range[scope].second == 0) continue;
        extend(parent, range[scope].first);
        extend(parent, range[scope].second);
    }
    int best = -1;
    for (size_t i = 0; i < scopes_.size(); ++i) {
        if (scopes_[i].kind == ScopeKind::Module || line < range[i].first || line > range[i].second) continue;
        // Among the scopes that reach around the line the deepest wins; between equals the lower
        // id stays.
        if (best < 0 || scopeDepth(static_cast<int>(i)) > scopeDepth(best)) best = static_cast<int>(i);
    }
    return best;
}

// A line of assembly is one instruction; a span made of smaller ones is a
// macro's expansion (its lines say the rest), or a C line's code.
bool DebugInfo::instructionsOf(int file, uint32_t line, const InstructionLength& lengthAt) const {
    // Without a way to measure instructions no line can be ruled out, so each counts as code.
    if (!lengthAt) return true;
    auto it = std::lower_bound(lineIndex_.begin(), lineIndex_.end(), std::make_tuple(file, line, -1));
    for (; it != lineIndex_.end() && std::get<0>(*it) == file && std::get<1>(*it) == line; ++it) {
        const LineRecord& record = lines_[std::get<2>(*it)];
        // Only plain assembly and macro body lines are measured, because a C line's code may be
        // many instructions long.
        if (record.type != 0 && record.type != 2) return true;
        for (uint32_t s : record.spans) {
            const SpanRecord& span = spans_[s];
            if (!isCode(span)) continue;
            if (composite_[s]) return true;
            const uint64_t address = uint64_t{segments_[span.segment].start} + span.start;
            if (address > 0xFFFF) continue;
            CodeAddress at;
            at.address = static_cast<uint16_t>(address);
            at.segment = span.segment;
            if (segments_[span.segment].banked) at.prgOffset = segments_[span.segment].prgStart + span.start;
            const int length = lengthAt(at);
            // An instruction fills its span exactly: 2 bytes that decode as a 2-byte instruction
            // pass, while 3 bytes of a table whose first byte decodes as a 2-byte instruction do
            // not. A length of 0 is accepted too. One span that passes settles it for the line.
            if (length == 0 || static_cast<uint32_t>(length) == span.size) return true;
        }
    }
    return false;
}

DebugInfo::Binding DebugInfo::bindLine(int file, int64_t line, const InstructionLength& lengthAt) const {
    Binding out;
    if (file < 0 || file >= static_cast<int>(files_.size())) {
        out.message = "not a source file of the program's debug information";
        return out;
    }
    // Tested in 64 bits before the line is narrowed, so a negative or huge number from a client
    // cannot turn into some valid line.
    if (line < 1 || line > int64_t{UINT32_MAX}) {
        out.message = "line " + std::to_string(line) + " is not a line of the file: lines count from 1";
        return out;
    }
    const uint32_t asked = static_cast<uint32_t>(line);
    const std::vector<uint32_t> lines = codeLines(file);
    auto next = std::lower_bound(lines.begin(), lines.end(), asked);
    bool askedIsData = false;  // its bytes are not instructions
    while (next != lines.end() && !instructionsOf(file, *next, lengthAt)) {
        askedIsData = askedIsData || *next == asked;
        ++next;
    }
    if (askedIsData) {
        out.message = "line " + std::to_string(asked) + " is data or reserved space, not code: it never runs";
        return out;
    }
    // An exact hit: the breakpoint stays where it was asked for, with no message and without being
    // marked as moved.
    if (next != lines.end() && *next == asked) {
        out.addresses = addressesOf(file, asked);
        out.line = asked;
        return out;
    }
    // Bytes that are not code: data, or space (.res) that holds none.
    auto it = std::lower_bound(lineIndex_.begin(), lineIndex_.end(), std::make_tuple(file, asked, -1));
    // The line has bytes but was not among the code lines, so it is not moved to the next one. A
    // line without bytes has no entry in the index and falls through to the search below.
    if (it != lineIndex_.end() && std::get<0>(*it) == file && std::get<1>(*it) == asked) {
        out.message = "line " + std::to_string(asked) + " is data or reserved space, not code: it never runs";
        return out;
    }
    const int scope = scopeOfLine(file, asked);
    const std::string where = scope >= 0 ? " in " + qualifiedName(scopes_[scope]) : "";
    if (next == lines.end()) {
        out.message = "no code at or after line " + std::to_string(asked) + where;
        return out;
    }
    const std::vector<CodeAddress> addresses = addressesOf(file, *next);
    if (scope >= 0) {
        // The list cannot be empty: codeLines names a line only if it has a code span at or below
        // $FFFF, and addressesOf returns at least one address for such a line.
        const CodeAddress& first = addresses.front();
        const Location at = locate(first.address, first.prgOffset);
        const Stretch* s = at.segment >= 0 ? stretchAt(scopeMaps_[at.segment], at.offset) : nullptr;
        // Moving must not leave the scope around the line asked for. Otherwise a breakpoint on a
        // comment at the end of one routine would quietly stop in the next. Landing in a scope
        // nested inside it is allowed.
        if (!s || !within(s->value, scope)) {
            out.message = "line " + std::to_string(asked) + " has no code, and the next line with code (" +
                          std::to_string(*next) + ") is past the end of " + qualifiedName(scopes_[scope]);
            return out;
        }
    }
    out.addresses = addresses;
    out.line = *next;
    out.moved = true;
    out.message = "moved from line " + std::to_string(asked) + " to line " + std::to_string(*next) + ": line " +
                  std::to_string(asked) + " has no code (a comment, a blank line or a directive)";
    return out;
}

std::vector<DebugInfo::SourceLine> DebugInfo::linesAt(uint16_t address, std::optional<uint32_t> prgOffset) const {
    std::vector<SourceLine> out;
    const Location at = locate(address, prgOffset);
    if (at.segment < 0) return out;
    std::vector<std::pair<uint32_t, size_t>> bodies;  // (nesting, line record)
    for (const int l : macroLines_) {
        for (uint32_t s : lines_[l].spans) {
            const SpanRecord& span = spans_[s];
            if (span.segment != at.segment || at.offset < span.start || at.offset - span.start >= span.size) continue;
            bodies.push_back({lines_[l].count, l});
            // One span that covers the byte is enough; going on could list the same record twice.
            break;
        }
    }
    // Deepest nesting first, so inside a macro called by another the inner body line leads, then
    // the outer one, and the line that lineAt reports comes last. Repeats are dropped without
    // changing that order.
    std::sort(bodies.begin(), bodies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& body : bodies) {
        const SourceLine line{lines_[body.second].file, lines_[body.second].line};
        if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
    }
    if (const std::optional<SourceLine> line = lineAt(address, prgOffset))
        if (std::find(out.begin(), out.end(), *line) == out.end()) out.push_back(*line);
    return out;
}

bool DebugInfo::isCLine(uint16_t address, std::optional<uint32_t> prgOffset) const {
    const Location at = locate(address, prgOffset);
    if (at.segment < 0) return false;
    const Stretch* s = stretchAt(lineMaps_[at.segment], at.offset);
    // C lines have the highest rank when the map is painted, so a byte covered by both a C line
    // and a line of assembly counts as C.
    return s && lines_[s->value].type == 1;
}

std::optional<DebugInfo::CFunction> DebugInfo::cFunctionAt(uint16_t address, std::optional<uint32_t> prgOffset) const {
    const Location at = locate(address, prgOffset);
    if (at.segment < 0) return std::nullopt;
    const Stretch* s = stretchAt(scopeMaps_[at.segment], at.offset);
    // Starts at the innermost scope and goes outwards until one is a C function, so code in a
    // block nested within a function still finds that function. An address in no scope starts at
    // -1 and skips the loop.
    for (int scope = s ? s->value : -1, steps = 0; scope >= 0 && steps <= static_cast<int>(scopes_.size());
         scope = scopes_[scope].parent, ++steps) {
        const int c = cFunctionOfScope_[scope];
        if (c < 0) continue;
        CFunction out;
        out.name = cSymbols_[c].name;
        out.scope = &scopes_[scope];
        // The scope's symbol is a valid index here, because index() marks a scope as a C function
        // only when its label matches that of a C symbol. The value is the address the function
        // was linked to run at, also when the query came through a mirror.
        out.entry = symbols_[scopes_[scope].symbol].value;
        return out;
    }
    return std::nullopt;
}

std::vector<const DebugInfo::CSymbol*> DebugInfo::cLocals(const CFunction& function) const {
    std::vector<const CSymbol*> out;
    // Recovers the index from the pointer, which works only if the function came from this same
    // object, as cFunctionAt returns it.
    const int scope = static_cast<int>(function.scope - scopes_.data());
    for (const CSymbol& c : cSymbols_)
        if (c.scope == scope && c.symbol != function.scope->symbol) out.push_back(&c);
    // Highest offset first, so parameters, which lie at 0 and above, come before the locals below
    // 0. The sort is stable, and variables at one offset keep the order of their ids.
    std::stable_sort(out.begin(), out.end(), [](const CSymbol* a, const CSymbol* b) { return a->offset > b->offset; });
    return out;
}

std::vector<std::pair<std::string, const DebugInfo::Symbol*>> DebugInfo::cStatics(const CFunction& function) const {
    std::vector<std::pair<std::string, const Symbol*>> out;
    const int module = function.scope->module;
    for (const Symbol& s : symbols_) {
        // Picks out the labels that C variables get: a leading underscore with something after it,
        // no owner, and a segment. The next test keeps those that sit directly in the scope of the
        // function's own module, not inside a routine of it.
        if (s.kind != SymbolKind::Label || s.name.size() < 2 || s.name[0] != '_' || s.owner >= 0 || s.segment < 0) continue;
        if (s.scope < 0 || scopes_[s.scope].module != module || scopes_[s.scope].kind != ScopeKind::Module) continue;
        const Segment& segment = segments_[s.segment];
        // A read-only segment without an output file is kept, since it is RAM that was merely not
        // marked as writable.
        if (!segment.writable && !segment.output.empty()) continue;  // code or constants in ROM
        out.emplace_back(s.name.substr(1), &s);
    }
    // Sorts by name, now without the underscore. The pointers lead into symbols_ and hold as long
    // as this object does.
    std::sort(out.begin(), out.end());
    return out;
}
