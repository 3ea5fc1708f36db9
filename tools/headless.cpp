// quilmox-headless: runs a cartridge through the same session as the
// windowed program, without a window or an audio device, and reports what it
// saw. Used by tests, the conformance runner, benchmarks and scripted
// sessions. It runs the session rather than a bare Machine because --command
// lines are console lines, which the session's console reads, and their
// messages are the session's.

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "HeadlessAdapter.h"
#include "Png.h"
#include "Wav.h"
#include "debug/Detectors.h"
#include "debug/MachineReader.h"
#include "debug/Profiler.h"
#include "session/Session.h"

namespace {

// Printed on standard output by --help, and by fail() on standard error after the reason.
const char* const usage =
    "usage: quilmox-headless [options] IMAGE\n"
    "       quilmox-headless --dap   the Debug Adapter Protocol on standard input and output\n"
    "  --frames N            frames to run (default 60)\n"
    "  --hold BUTTONS@A-B    hold pad buttons (A,B,SELECT,START,UP,DOWN,LEFT,RIGHT) from frame A to B inclusive; repeatable\n"
    "  --png FILE            write the last frame as PNG\n"
    "  --png-crop X,Y,SIZE,OUT  with --png: write only the SIZExSIZE square at X,Y, scaled to OUTxOUT (nearest neighbour)\n"
    "  --wav FILE            write the sound of the whole run as WAV (44100 Hz, 8-bit unsigned mono)\n"
    "  --command \"LINE@N\"    pass a console line at the end of frame N (0: before the first frame); repeatable;\n"
    "                        a breakpoint or watchpoint that pauses the run stops it (break: REGISTERS)\n"
    "  --trace               write the CPU trace to cpu.log in the working directory\n"
    "  --dbg FILE            ld65's debug information for the image (default: IMAGE.dbg when it is there)\n"
    "  --start ADDR          after reset, set PC to ADDR (hexadecimal)\n"
    "  --no-sound            leave the APU unclocked (to measure what sound costs)\n"
    "  --no-idle-skip        run every pass of the game's waiting loops (the output is the same)\n"
    "  --rewind-check N      after the run, replay the last N frames from the rewind history with\n"
    "                        what they took from outside and compare pictures and sound\n"
    "                        (rewind_check: ok N, or: differs at frame F)\n"
    "  --rss-every N         print the resident memory every N frames (rss_kb: FRAME KB)\n"
    "  --png-view NAME FILE  write a view at the end of the run as PNG; repeatable. NAME: nametables,\n"
    "                        patterns (patterns:P draws them in palette P, 0-7), palettes, sprites,\n"
    "                        plot:ADDR (the byte at ADDR over the rewind history),\n"
    "                        timeline or timeline:N (the frame on screen or N frames back, replayed)\n"
    "  --draw-views          draw all four views after every frame (to measure what they cost)\n"
    "  --latency BUTTONS@N   press pad buttons from frame N to the end and report the frames from the press\n"
    "                        to the first picture that differs from frame N-1's (latency: F frames)\n"
    "  --expect \"COND@N\"     check a condition at the end of frame N (after its console lines; 0: before\n"
    "                        the first frame); repeatable. COND as a breakpoint's: registers, flags, [bytes],\n"
    "                        symbols of the debug info (expect: held|failed FRAME COND, with the values read)\n"
    "  --until \"COND\"        run until the condition holds at the end of a frame (--frames is the limit:\n"
    "                        reaching it fails); repeatable: the run ends once each has held\n"
    "  --debug-port ADDR     bytes the program writes to ADDR ($4018-$5FFE) are printed, a line at each\n"
    "                        newline (port: TEXT); a write to ADDR+1 ends the run at that frame's end\n"
    "                        with that byte as the exit status (0 still fails when anything else failed)\n"
    "  --detect NAME,...     turn hardware-misuse detectors on (uninit, vram-busy, dma-busy, brk, jam,\n"
    "                        stack, rom-write, warmup, or all): a warning line for the first finding of\n"
    "                        each at each instruction (warning: NAME: ...)\n"
    "  --strict              with --detect: any finding fails the run\n"
    "  --profile             CPU cycles by routine, exclusive and inclusive, and calls: the top routines\n"
    "                        at the end (profile: ...)\n"
    "  --json                every line on standard output one JSON object (see the README)\n"
    "exit status: 0 the run went as asked (every expectation held), 1 the run could not start (the image\n"
    "  did not load), 2 a malformed option (nothing ran), 3 a failure (an expectation that did not hold,\n"
    "  an --until not reached, a finding with --strict), or the byte written to the debug port's ADDR+1\n";

// Both ends are inclusive. Holds may overlap, in which case padAt joins their buttons, and one
// whose last frame comes before its first never matches. --latency adds one that lasts to
// LONG_MAX.
struct Hold {
    uint8_t buttons;
    long first, last;
};

// Serves --command and --expect alike: for --expect the line is the condition's text. Both are
// split at the last '@', so the text itself may contain one.
struct Command {
    std::string line;
    long frame;
};

// A square of the frame, scaled up or down to an out x out picture.
struct Crop {
    long x = 0, y = 0, size = 0, out = 0;
};

// A view to write at the end of the run.
struct ViewFile {
    View view = View::None;
    int palette = 0;        // patterns
    uint16_t address = 0;   // plot
    // When this is set, view stays None and writeView takes its timeline branch before it looks at
    // view.
    bool timeline = false;  // the frame that ended `back` frames ago, replayed
    long back = 0;
    std::string file;
};

// Filled by parseOptions. A switch that is off has a value its option cannot give: 0 for counts
// whose parser starts at 1, and -1 for addresses, because 0 is a valid address.
struct Options {
    long frames = 60;
    std::vector<Hold> holds;
    std::vector<Command> commands;
    std::string png, wav, image, debugInfo;
    Crop crop;  // size 0: the whole frame
    bool trace = false;
    bool noSound = false;
    bool noIdleSkip = false;
    long rewindCheck = 0;
    long rssEvery = 0;
    long start = -1;
    std::vector<ViewFile> views;
    bool drawViews = false;
    long latencyFrame = 0;  // 0: no latency measurement
    std::vector<Command> expects;     // conditions, checked at the end of their frames
    std::vector<std::string> untils;  // conditions the run goes on until
    long debugPort = -1;              // -1: none
    std::vector<Detectors::Kind> detect;
    bool strict = false;
    bool profile = false;
    bool json = false;
};

// The exit statuses (see usage).
constexpr int exitHeld = 0, exitNotStarted = 1, exitMalformed = 2, exitFailed = 3;

// For malformed options and conditions. It does not return, so callers go on without an error path
// of their own, as parseNumber does when it returns value after the test.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "quilmox-headless: %s\n%s", why.c_str(), usage);
    std::exit(exitMalformed);
}

// The text must be consumed to its end and lie within min and max: "12x" stops at the x and fails.
// Base 0 lets the prefix choose, so "0x10" is 16 and "010" is 8.
long parseNumber(const std::string& text, int base, long min, long max, const char* what) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < min || value > max)
        fail(std::string("bad ") + what + ": " + text);
    return value;
}

// Turns a comma-separated list into the pad's byte, one bit for each name: "A,START" sets bits 0
// and 3, giving 0x09. Names must match in upper case, and a repeated name changes nothing.
uint8_t parseButtons(const std::string& list) {
    // Bit order of the pad's shift register.
    static const char* const names[8] = {"A", "B", "SELECT", "START", "UP", "DOWN", "LEFT", "RIGHT"};
    uint8_t mask = 0;
    size_t pos = 0;
    // The end position itself is still let in, so an empty list or a trailing comma yields an
    // empty name and is refused. For "A," pos is 2, equal to the size, and the name read there is
    // "".
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string name = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        int bit = -1;
        for (int i = 0; i < 8; ++i)
            if (name == names[i]) bit = i;
        if (bit < 0) fail("unknown button: " + name);
        mask |= static_cast<uint8_t>(1 << bit);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return mask;
}

// Reads X,Y,SIZE,OUT and guarantees a square that is not empty and lies within the frame.
// cropFrame relies on this, as it does no bounds checks.
Crop parseCrop(const std::string& text) {
    long fields[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth field takes the rest of the text, so a fifth number after another comma ends
        // up in parseNumber and is refused there.
        size_t comma = i < 3 ? text.find(',', pos) : text.size();
        if (comma == std::string::npos) fail("bad --png-crop: " + text);
        // The limit of 4096 also keeps the later arithmetic small: out * out is at most 16777216
        // pixels.
        fields[i] = parseNumber(text.substr(pos, comma - pos), 10, 0, 4096, "--png-crop number");
        pos = comma + 1;
    }
    Crop c{fields[0], fields[1], fields[2], fields[3]};
    if (c.size < 1 || c.out < 1) fail("empty --png-crop square: " + text);
    if (c.x + c.size > screenWidth || c.y + c.size > screenHeight)
        fail("--png-crop square outside the frame: " + text);
    return c;
}

// Nearest neighbour: each output pixel takes the frame pixel it falls on, so
// at a whole scale factor the console's pixels stay sharp squares.
std::vector<uint32_t> cropFrame(const uint32_t* frame, const Crop& c) {
    // In the loop below, multiplying before dividing keeps the fraction until the last step. With
    // size 8 and out 16, x = 5 gives 40 / 16 = 2, so each frame pixel covers two output pixels. As
    // x stays below out, the offset stays below size.
    std::vector<uint32_t> pixels(static_cast<size_t>(c.out * c.out));
    for (long y = 0; y < c.out; ++y)
        for (long x = 0; x < c.out; ++x)
            pixels[y * c.out + x] = frame[(c.y + y * c.size / c.out) * screenWidth + c.x + x * c.size / c.out];
    return pixels;
}

// The words that take an argument are handled first. "patterns" without a colon falls through to
// viewNamed and keeps palette 0, while a colon after a word that takes no argument is an unknown
// view.
ViewFile parseView(const std::string& name, const std::string& file) {
    ViewFile v;
    v.file = file;
    const size_t colon = name.find(':');
    const std::string word = name.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : name.substr(colon + 1);
    if (word == "plot" && colon != std::string::npos) {
        v.view = View::Plot;
        // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so a hexadecimal
        // address needs its prefix here, unlike those of --start and --debug-port.
        v.address = static_cast<uint16_t>(parseNumber(argument, 0, 0, 0xFFFF, "plot address"));
        return v;
    }
    if (word == "timeline") {
        v.timeline = true;
        if (colon != std::string::npos) v.back = parseNumber(argument, 10, 0, 100000, "frames back");
        return v;
    }
    if (word == "patterns" && colon != std::string::npos) {
        v.view = View::Patterns;
        v.palette = static_cast<int>(parseNumber(argument, 10, 0, viewPaletteCount - 1, "pattern palette"));
        return v;
    }
    if (colon != std::string::npos || !viewNamed(word, v.view) || v.view == View::None) fail("unknown view: " + name);
    return v;
}

// Goes through the arguments once, then checks the options that depend on one another, so these
// may come in any order. An error leaves through fail(), so options that are returned have passed
// every check here.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not see it as an option. A
        // value may therefore begin with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--frames") {
            o.frames = parseNumber(value(), 10, 0, 100000000, "frame count");
        } else if (arg == "--hold") {
            std::string v = value();
            // The dash is looked for from the '@' on. For "A,B@10-20" the '@' is at 3 and the dash
            // at 6, so the substrings are "A,B", "10" and "20".
            size_t at = v.rfind('@'), dash = v.find('-', at == std::string::npos ? 0 : at);
            if (at == std::string::npos || dash == std::string::npos) fail("bad --hold: " + v);
            o.holds.push_back({parseButtons(v.substr(0, at)),
                               parseNumber(v.substr(at + 1, dash - at - 1), 10, 0, 100000000, "frame"),
                               parseNumber(v.substr(dash + 1), 10, 0, 100000000, "frame")});
        } else if (arg == "--command") {
            std::string v = value();
            // The last '@' separates the frame number, so a console line that contains an '@'
            // passes through whole.
            size_t at = v.rfind('@');
            if (at == std::string::npos) fail("bad --command: " + v);
            o.commands.push_back({v.substr(0, at), parseNumber(v.substr(at + 1), 10, 0, 100000000, "frame")});
        } else if (arg == "--png") {
            o.png = value();
        } else if (arg == "--png-crop") {
            o.crop = parseCrop(value());
        } else if (arg == "--wav") {
            o.wav = value();
        } else if (arg == "--rss-every") {
            o.rssEvery = parseNumber(value(), 10, 1, 100000000, "frame count");
        } else if (arg == "--no-sound") {
            o.noSound = true;
        } else if (arg == "--no-idle-skip") {
            o.noIdleSkip = true;
        } else if (arg == "--rewind-check") {
            o.rewindCheck = parseNumber(value(), 10, 1, 36000, "frame count");
        } else if (arg == "--png-view") {
            // The name is taken in a statement of its own. With two value() calls as arguments of
            // parseView, the compiler could run them in either order and swap name and file.
            const std::string name = value();
            o.views.push_back(parseView(name, value()));
        } else if (arg == "--draw-views") {
            o.drawViews = true;
        } else if (arg == "--latency") {
            std::string v = value();
            size_t at = v.rfind('@');
            if (at == std::string::npos) fail("bad --latency: " + v);
            // The smallest frame is 1 because the picture of the frame before the press is the
            // reference, and frame 0 stands for the state before the first one.
            o.latencyFrame = parseNumber(v.substr(at + 1), 10, 1, 100000000, "frame");
            o.holds.push_back({parseButtons(v.substr(0, at)), o.latencyFrame, LONG_MAX});
        } else if (arg == "--expect") {
            std::string v = value();
            size_t at = v.rfind('@');
            if (at == std::string::npos) fail("bad --expect (COND@FRAME): " + v);
            o.expects.push_back({v.substr(0, at), parseNumber(v.substr(at + 1), 10, 0, 100000000, "frame")});
        } else if (arg == "--until") {
            o.untils.push_back(value());
        } else if (arg == "--debug-port") {
            std::string v = value();
            // "$5000", "0x5000" and "5000" all mean the same address. The digits are checked
            // before parseNumber sees them, because strtol would also take a sign, leading blanks
            // or a second 0x.
            const std::string digits = v.rfind("0x", 0) == 0 || v.rfind("0X", 0) == 0 ? v.substr(2)
                                       : v.rfind('$', 0) == 0                       ? v.substr(1)
                                                                                    : v;
            if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                fail("bad --debug-port address: " + v);
            o.debugPort = parseNumber(digits, 16, 0, 0xFFFF, "--debug-port address");
        } else if (arg == "--detect") {
            std::string unknown;
            if (!Detectors::parseList(value(), o.detect, unknown)) fail("unknown detector: " + unknown);
        } else if (arg == "--strict") {
            o.strict = true;
        } else if (arg == "--profile") {
            o.profile = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--dbg") {
            o.debugInfo = value();
        } else if (arg == "--start") {
            o.start = parseNumber(value(), 16, 0, 0xFFFF, "address");
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // A lone "-" is not taken for an option and goes on to be the image name.
            fail("unknown option: " + arg);
        } else if (o.image.empty()) {
            o.image = arg;
        } else {
            fail("more than one image given");
        }
    }
    // These checks wait until all arguments are read, so --png-crop may stand before --png, and
    // --strict before --detect.
    if (o.image.empty()) fail("no image given");
    if (o.crop.size && o.png.empty()) fail("--png-crop needs --png");
    if (o.strict && o.detect.empty()) fail("--strict needs --detect");
    if (o.debugPort >= 0) {
        // Only where nothing answers on the four boards: the port must not
        // take a write the game meant for memory or a register.
        const long a = o.debugPort;
        // The tests run in this order so that each address gets the reason that fits: ROM is ruled
        // out before the 0x5FFF test, which is thus left with $5FFF-$7FFF. $5FFF itself is refused
        // because its status byte would be at $6000, so $5FFE is the highest port.
        const char* why = a < 0x2000    ? "is CPU RAM"
                          : a < 0x4018  ? "is a PPU, APU or pad register"
                          : a >= 0x8000 ? "is cartridge ROM (where boards take their register writes)"
                          : a >= 0x5FFF ? "or the byte after it is in the cartridge's RAM window ($6000-$7FFF)"
                                        : nullptr;
        char shown[24];
        std::snprintf(shown, sizeof shown, "$%04lX", a);
        if (why) fail(std::string("--debug-port ") + shown + " " + why + ": use $4018-$5FFE");
    }
    return o;
}

// The second field of statm is the resident set in pages. With pages of 4096 bytes each counts as
// 4 KB, so 500 pages give 2000. If the file cannot be opened or parsed the result is 0.
long residentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The pixels are laid out as bytes, lowest byte first, before the checksum is taken. The value is
// then the same on hosts of either byte order, which matters when it is compared with one recorded
// elsewhere.
uint32_t frameCrc(const uint32_t* pixels) {
    std::vector<uint8_t> bytes(screenWidth * screenHeight * 4);
    for (size_t i = 0; i < screenWidth * screenHeight; ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(pixels[i] >> (8 * b));
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

using Json = nlohmann::json;
// Set by main right after the options are parsed, before the session opens, so that a failure to
// open is already reported in the chosen form.
bool jsonLines = false;  // --json

// dump() without an indent writes no line breaks and escapes those inside strings, which keeps
// each object on one line.
void emit(const Json& object) { std::printf("%s\n", object.dump().c_str()); }

// digits is a minimum: 0x5 with 4 digits gives "0005", and a value that needs more digits is not
// cut.
std::string hexText(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A condition's reads, for the report of one that failed.
class Reader : public MachineReader {
public:
    // Passes each read on to MachineReader and notes it. checkConditions and checkUnreached make a
    // new one for each evaluation, so a report shows the reads of that evaluation alone.
    explicit Reader(const Machine& machine) : MachineReader(machine), machine(machine) {}
    // This and bytes are mutable because the overrides that fill them are const.
    mutable bool readRegisters = false;
    mutable std::vector<std::pair<uint16_t, int>> bytes;  // the address and its byte (-1: unreadable)

    Registers registers() const override {
        readRegisters = true;
        return MachineReader::registers();
    }
    bool peek(uint16_t address, uint8_t& value) const override {
        const bool ok = MachineReader::peek(address, value);
        // An int holds the value so that -1 stays apart from the bytes 0 to 255.
        bytes.emplace_back(address, ok ? value : -1);
        return ok;
    }
    // "[$0203]=$40 A=00 X=01 ..." in the order read, each byte once.
    std::string text() const {
        std::string out;
        std::vector<uint16_t> shown;
        for (const auto& [address, value] : bytes) {
            // A condition can read one address several times. The first read is the one shown, and
            // the later ones are passed over.
            if (std::find(shown.begin(), shown.end(), address) != shown.end()) continue;
            shown.push_back(address);
            out += (out.empty() ? "" : " ") + ("[$" + hexText(address, 4) + "]=") +
                   (value < 0 ? std::string("unreadable") : "$" + hexText(static_cast<unsigned>(value), 2));
        }
        // Registers follow the bytes, whatever the order of the reads. They are taken from the CPU
        // when the text is made, so text() and json() must be called before the machine runs on,
        // as the callers here do.
        if (readRegisters) {
            const CPU& c = machine.cpu;
            char regs[64];
            std::snprintf(regs, sizeof regs, "A=%02X X=%02X Y=%02X SP=%02X P=%02X PC=%04X", c.A, c.X, c.Y, c.SP,
                          c.P, c.PC);
            out += (out.empty() ? "" : " ") + std::string(regs);
        }
        return out;
    }
    Json json() const {
        Json values = Json::object();
        // Keys are in hexadecimal and values are numbers, with null for an unreadable byte. An
        // address read twice keeps its last value, since the key is the same.
        for (const auto& [address, value] : bytes)
            values["$" + hexText(address, 4)] = value < 0 ? Json(nullptr) : Json(value);
        if (readRegisters) {
            const CPU& c = machine.cpu;
            values["A"] = c.A;
            values["X"] = c.X;
            values["Y"] = c.Y;
            values["SP"] = c.SP;
            values["P"] = c.P;
            values["PC"] = c.PC;
        }
        return values;
    }

private:
    const Machine& machine;
};

// A condition of --expect or --until, compiled once the debug info is loaded.
struct Condition {
    std::string text;
    long frame = 0;       // --expect: the frame it is checked at; --until: where it held (0: not yet)
    Expression compiled;
    // Set once an --expect was checked, whether it held or not, but for --until only once it held.
    // checkUnreached counts what is still unset as a failure.
    bool done = false;
};

// Many test cartridges report at $6000: a status byte, the signature DE B0 61
// and a zero-terminated text.
void printResult6000(Cart& cart) {
    // Without the signature the memory belongs to something else, and nothing is printed.
    if (cart.read(0x6001) != 0xDE || cart.read(0x6002) != 0xB0 || cart.read(0x6003) != 0x61) return;
    std::string text;
    // The end at 0x7000 bounds the scan if there is no terminating zero. A newline becomes a space
    // and other unprintable bytes a dot, so the report stays on one line.
    for (uint16_t a = 0x6004; a < 0x7000; ++a) {
        uint8_t c = cart.read(a);
        if (c == 0) break;
        text += c == '\n' ? ' ' : static_cast<char>(c >= 0x20 && c < 0x7F ? c : '.');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (jsonLines) emit({{"type", "result6000"}, {"status", cart.read(0x6000)}, {"text", text}});
    else std::printf("result6000: %02X %s\n", cart.read(0x6000), text.c_str());
}

// Reads the 32 x 30 tile numbers from 0x2000 and shows them as ASCII: row 2, column 3 is at 0x2000
// + 64 + 3 = 0x2043. The result is readable text for programs that number their letter tiles by
// ASCII code, as many test programs do.
void printScreen(PPU& ppu) {
    if (!jsonLines) std::printf("screen:\n");
    Json rows = Json::array();
    for (int row = 0; row < 30; ++row) {
        char line[33];
        for (int col = 0; col < 32; ++col) {
            uint8_t tile = ppu.readNametable(static_cast<uint16_t>(0x2000 + row * 32 + col));
            line[col] = tile >= 0x20 && tile <= 0x7E ? static_cast<char>(tile) : '.';
        }
        line[32] = '\0';
        if (jsonLines) rows.push_back(line);
        else std::printf("%s\n", line);
    }
    if (jsonLines) emit({{"type", "screen"}, {"rows", rows}});
}

// Text or a JSON object: the lines of the run that are neither a message
// nor a verdict ("rewind_check: ok 100" / {"type":"rewind_check","text":"ok 100"}).
void report(const char* type, const std::string& text) {
    // type is the object's "type" in JSON and the prefix before the colon in text, so both forms
    // of a line carry the same name.
    if (jsonLines) emit({{"type", type}, {"text", text}});
    else std::printf("%s: %s\n", type, text.c_str());
}

// --debug-port: what the program under test writes there, and how it ends.
class DebugPort : public RunObserver {
public:
    // Collects text from bus writes and reacts to nothing else; the other callbacks are empty
    // because the interface asks for them. parseOptions has made sure that address + 1 also lies
    // below $6000.
    explicit DebugPort(uint16_t address) : address(address) {}
    bool ended = false;
    uint8_t status = 0;
    void beforeInstruction(uint16_t) override {}
    void afterInstruction(uint16_t) override {}
    void busRead(uint16_t, uint8_t) override {}
    void busWrite(uint16_t at, uint8_t value) override {
        if (at == address) {
            // A newline prints what has gathered, even if that is nothing, so the program's blank
            // lines appear as empty port lines.
            if (value == '\n') flush();
            else text += static_cast<char>(value);
        } else if (at == address + 1 && !ended) {
            // The first write decides the status, and later ones are ignored. The frame still runs
            // to its end, where main's loop sees ended; text written in the meantime is still
            // collected.
            ended = true;
            status = value;
        }
    }
    void flush() {
        report("port", text);
        text.clear();
    }
    // True when the program wrote text without a closing newline. finish() prints that rest.
    bool pending() const { return !text.empty(); }

private:
    uint16_t address;
    std::string text;
};

// Holds one run from options to exit status. main steps the frames and calls in here at fixed
// points: runCommands and then checkConditions at each frame's end, checkUnreached once the loop
// is over, and finish for the report.
struct Run {
    Options options;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::vector<uint8_t> sound;
    // The last frame that was completed. A frame that a breakpoint stops halfway is not counted.
    long framesRun = 0;
    bool broke = false;  // a breakpoint or watchpoint paused the run: no more frames
    // --latency: the picture shown before the press, and the first frame that showed another.
    std::vector<uint32_t> beforePress;
    // 0 means no change was seen. That is unambiguous because a press is at frame 1 or later.
    long changedAt = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    std::vector<Condition> expects, untils;
    long failures = 0;  // expectations that did not hold, --until not reached
    std::unique_ptr<DebugPort> port;
    // Borrowed from the session, unlike port and profiler, which the run owns.
    Detectors* detectors = nullptr;  // the session's, with --detect
    std::unique_ptr<Profiler> profiler;

    // Compiles the conditions with the program's symbols; a malformed one
    // is refused before anything runs.
    void compileConditions() {
        const Expression::Symbols symbols =
            session->program.debugInfo ? Expression::symbolsOf(*session->program.debugInfo) : Expression::Symbols();
        auto compile = [&](const std::string& text, long frame, const char* option) {
            Expression::Parsed parsed = Expression::parse(text, symbols);
            // The program has been opened by now but no frame has run, and main still holds back
            // the messages, so standard output stays empty when fail() exits here.
            if (!parsed.expression) fail(std::string("bad ") + option + " \"" + text + "\": " + parsed.error);
            return Condition{text, frame, std::move(*parsed.expression)};
        };
        for (const Command& e : options.expects) expects.push_back(compile(e.line, e.frame, "--expect"));
        for (const std::string& u : options.untils) untils.push_back(compile(u, 0, "--until"));
    }

    // Prints one verdict and counts it if it failed. The text form reads like "expect: failed 30
    // COND -- [$0010]=$04", and the part from the dashes on is dropped when the condition read
    // nothing.
    void outcome(const char* kind, bool held, long frame, const Condition& c, const Reader& read) {
        if (!held) ++failures;
        if (jsonLines) {
            emit({{"type", kind}, {"condition", c.text}, {"frame", frame}, {"held", held}, {"values", read.json()}});
            return;
        }
        std::printf("%s: %s %ld %s", kind, held ? "held" : "failed", frame, c.text.c_str());
        const std::string values = read.text();
        std::printf("%s%s\n", values.empty() ? "" : " -- ", values.c_str());
    }

    // At the end of a frame (0: before the first): the expectations due,
    // and whether every --until has held (true: the run is over).
    bool checkConditions(long frame) {
        for (Condition& e : expects) {
            // Each expectation is checked once, at its own frame. A frame number past the run's
            // end never comes up here and is left to checkUnreached.
            if (e.done || e.frame != frame) continue;
            e.done = true;
            Reader read(session->machine);
            // holds() fills read while the arguments are evaluated. outcome takes read by
            // reference, so it sees the finished list.
            outcome("expect", e.compiled.holds(read), frame, e, read);
        }
        // With no --until the run goes on to its frame limit. Without this return, all would stay
        // true over an empty list and end the run at frame 0.
        if (untils.empty()) return false;
        bool all = true;
        for (Condition& u : untils) {
            // A condition that once held stays settled, so they need not hold together: one that
            // holds at frame 10 and another at frame 25 end the run at 25.
            if (u.done) continue;
            Reader read(session->machine);
            if (u.compiled.holds(read)) {
                u.done = true;
                u.frame = frame;
                outcome("until", true, frame, u, read);
            } else {
                all = false;
            }
        }
        return all;
    }

    // What was never checked fails: an expectation past the run's end, an
    // --until that never held.
    void checkUnreached() {
        // Must run after the last checkConditions and just once, as it adds to failures without
        // marking anything done.
        for (const Condition& e : expects) {
            if (e.done) continue;
            ++failures;
            if (jsonLines)
                emit({{"type", "expect"}, {"condition", e.text}, {"frame", e.frame}, {"held", false},
                      {"reached", false}});
            else
                std::printf("expect: failed %ld %s -- not reached (the run ended at frame %ld)\n", e.frame,
                            e.text.c_str(), framesRun);
        }
        for (const Condition& u : untils) {
            if (u.done) continue;
            ++failures;
            Reader read(session->machine);
            // Evaluated again for its reads alone, so that the report can show the values at the
            // end. The result is dropped, because the failure has already been counted.
            u.compiled.holds(read);
            if (jsonLines)
                emit({{"type", "until"}, {"condition", u.text}, {"frame", framesRun}, {"held", false},
                      {"values", read.json()}});
            else
                std::printf("until: failed %ld %s -- never held%s%s\n", framesRun, u.text.c_str(),
                            read.text().empty() ? "" : "; at the end ", read.text().c_str());
        }
    }

    // Called before the console lines of frame 0, so that what those lines make the machine do is
    // observed as well. Each observer is set up only if its option was given, and the null
    // pointers tell the other methods which ones are in use.
    void startObservers() {
        Session& s = *session;
        if (options.debugPort >= 0) {
            port = std::make_unique<DebugPort>(static_cast<uint16_t>(options.debugPort));
            s.machine.observe(port.get());
        }
        if (!options.detect.empty()) {
            detectors = &s.debugging.detectors;
            detectors->describe = [&s](uint16_t pc) { return s.debugging.placeOf(pc); };
            detectors->onFinding = [](const Detectors::Finding& f) { printFinding(f); };
            for (Detectors::Kind k : options.detect) detectors->enable(k, true, true);
        }
        if (options.profile) {
            profiler = std::make_unique<Profiler>(s.machine);
            // Without debug information the profiler keeps its own naming of routines.
            if (s.program.debugInfo) profiler->routineName = [&s](uint16_t pc) { return s.program.profileRoutine(pc); };
            profiler->start();
        }
    }

    // On the ordinary path this runs twice. main calls it before rewindCheck, so that replayed
    // frames are not reported or profiled a second time, and finish() calls it again because a
    // quit from the console goes there directly.
    void stopObservers() {
        if (port) session->machine.stopObserving(port.get());
        if (detectors) detectors->onFinding = nullptr;
        if (detectors)
            for (Detectors::Kind k : options.detect) detectors->enable(k, false);
        if (profiler) profiler->stop();
    }

    static void printFinding(const Detectors::Finding& f) {
        if (!jsonLines) {
            std::printf("warning: %s\n", Detectors::describeFinding(f).c_str());
            return;
        }
        emit({{"type", "warning"},
              {"detector", Detectors::descriptions()[f.kind].name},
              {"text", Detectors::describeFinding(f)},
              {"pc", f.pc},
              {"instruction", f.place.instruction},
              {"routine", f.place.routine},
              {"source", f.place.source},
              {"address", f.address},
              {"value", f.value},
              {"frame", f.frame},
              {"line", f.line},
              {"dot", f.dot}});
    }

    // Limits the lines in both output forms. The total line still gives the number of all
    // routines, so a reader can tell when some were left out.
    static constexpr size_t profileTop = 20;
    void printProfile() {
        const std::vector<Profiler::Routine> routines = profiler->routines();
        const uint64_t total = profiler->totalCycles();
        for (size_t i = 0; i < routines.size() && i < profileTop; ++i) {
            // The list is printed in the order the profiler returns it. In the text form, the
            // percentage is the routine's exclusive share: 250 of 1000 cycles print as 25.0%, and
            // a total of 0 prints 0.0 rather than dividing by it.
            const Profiler::Routine& r = routines[i];
            if (jsonLines) {
                emit({{"type", "profile"}, {"routine", r.name}, {"exclusive", r.exclusive},
                      {"inclusive", r.inclusive}, {"calls", r.calls}});
            } else {
                std::printf("profile: %-24s exclusive %10llu (%5.1f%%) inclusive %10llu calls %llu\n",
                            r.name.c_str(), static_cast<unsigned long long>(r.exclusive),
                            total ? 100.0 * static_cast<double>(r.exclusive) / static_cast<double>(total) : 0.0,
                            static_cast<unsigned long long>(r.inclusive), static_cast<unsigned long long>(r.calls));
            }
        }
        if (jsonLines)
            emit({{"type", "profile_total"}, {"cycles", total}, {"frames", framesRun}, {"routines", routines.size()}});
        else
            std::printf("profile_total: %llu cycles in %ld frames, %zu routines\n",
                        static_cast<unsigned long long>(total), framesRun, routines.size());
    }

    // The exit status (see usage).
    int status() const {
        // Findings count only with --strict; otherwise they are just printed as warnings.
        const bool findings = options.strict && detectors && !detectors->findings().empty();
        // A nonzero byte from the program goes before the run's own failures. A zero falls
        // through, so the program cannot hide an expectation that failed.
        if (port && port->ended && port->status != 0) return port->status;
        return failures || findings ? exitFailed : exitHeld;
    }

    // Prints the report, writes the files and returns the exit status. The port's unfinished line
    // comes first, so that it stands before the summary, and the observers are stopped before the
    // profile is printed.
    int finish() {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (port && port->pending()) port->flush();
        stopObservers();
        if (profiler) printProfile();
        const int exitStatus = status();
        if (jsonLines) {
            Json summary = {{"type", "summary"},
                            {"frames", framesRun},
                            {"fps", seconds > 0 ? framesRun / seconds : 0.0},
                            {"frame_crc32", hexText(frameCrc(session->machine.composite.getBuffer()), 8)},
                            {"failures", failures},
                            {"findings", detectors ? detectors->findings().size() : 0},
                            {"status", exitStatus}};
            // A press at frame 60 whose first changed picture is frame 63's gives 3. The value is
            // null if no picture changed, so that this differs from a latency of 0.
            if (options.latencyFrame) summary["latency"] = changedAt ? Json(changedAt - options.latencyFrame) : Json();
            if (port && port->ended) summary["port_status"] = port->status;
            emit(summary);
        } else {
            std::printf("frames: %ld\n", framesRun);
            std::printf("fps: %.1f\n", seconds > 0 ? framesRun / seconds : 0.0);
            if (options.latencyFrame && changedAt)
                std::printf("latency: %ld frames\n", changedAt - options.latencyFrame);
            else if (options.latencyFrame)
                std::printf("latency: no change by frame %ld\n", framesRun);
            std::printf("frame_crc32: %08X\n", frameCrc(session->machine.composite.getBuffer()));
        }
        if (session->machine.cart) printResult6000(*session->machine.cart);
        printScreen(session->machine.ppu);
        if (!options.png.empty() && !writeFrame())
            std::fprintf(stderr, "quilmox-headless: cannot write %s\n", options.png.c_str());
        if (!options.wav.empty() && !writeWav(options.wav, sound, 44100))
            std::fprintf(stderr, "quilmox-headless: cannot write %s\n", options.wav.c_str());
        // The views come last. The checksum, the screen text and the PNG above are already taken,
        // so nothing that a replay or a plot does to the session can change them.
        for (const ViewFile& v : options.views)
            if (!writeView(v)) std::fprintf(stderr, "quilmox-headless: cannot write %s\n", v.file.c_str());
        std::fflush(stdout);
        return exitStatus;
    }

    bool writeFrame() {
        const uint32_t* frame = session->machine.composite.getBuffer();
        // A crop size of 0 means --png-crop was not given, as parseCrop refuses a size below 1.
        if (!options.crop.size) return writePng(options.png, frame, screenWidth, screenHeight);
        const int out = static_cast<int>(options.crop.out);
        return writePng(options.png, cropFrame(frame, options.crop).data(), out, out);
    }

    // The plot is collected quietly: the run's messages stay those of the run.
    bool writeView(const ViewFile& v) {
        ViewPicture picture;
        if (v.timeline) {
            std::string problem;
            if (session->drawFrameTimeline(static_cast<uint32_t>(v.back), picture, problem))
                return writePng(v.file, picture.pixels.data(), picture.width, picture.height);
            std::fprintf(stderr, "timeline: %s\n", problem.c_str());
            return false;
        }
        if (v.view == View::Plot) {
            // Stored in the session because drawView is told just which view to draw and finds its
            // data there.
            session->plot = session->collectPlot(v.address);
            char text[64];
            std::snprintf(text, sizeof text, "%04X %zu frames in %.1f ms", v.address, session->plot.frames(),
                          session->plot.milliseconds);
            report("plot", text);
        }
        // Set for each view, so the palette of "patterns:3" does not carry over to a plain
        // "patterns" after it, which has 0.
        session->viewOptions.patternPalette = v.palette;
        session->drawView(v.view, picture);
        return writePng(v.file, picture.pixels.data(), picture.width, picture.height);
    }

    // Every view drawn, as a window showing them all would after each frame.
    ViewPicture drawn[4];
    // The pictures are not written anywhere. The drawing is done for the time it takes, which
    // shows in the fps line.
    void drawAllViews() {
        const View all[4] = {View::Nametables, View::Patterns, View::Palettes, View::Sprites};
        for (int i = 0; i < 4; ++i) session->drawView(all[i], drawn[i]);
    }

    // Runs the lines due at this frame in the order they were given. Frame 0 is the moment before
    // the first frame.
    void runCommands(long frame) {
        for (const Command& c : options.commands) {
            if (c.frame != frame) continue;
            session->parseCommand(c.line);
            // A quit leaves the process from here, so later lines of the same frame do not run and
            // neither does the rewind check. The result of checkConditions does not matter, as the
            // run is over either way.
            if (session->quitRequested) {
                // The run ends here: what was due at this frame is checked, the rest was not reached.
                checkConditions(frame);
                checkUnreached();
                std::exit(finish());
            }
        }
    }

    // The picture shown at the end of each frame (0: before the first),
    // against the one shown just before the press.
    void watchForChange(long frame) {
        const long press = options.latencyFrame;
        const uint32_t* picture = session->machine.composite.getBuffer();
        // For a press at frame 60 this keeps the picture of frame 59, and the comparison starts
        // with frame 60. Any differing pixel counts, so an animation that runs without the press
        // ends the measurement too.
        if (frame == press - 1) beforePress.assign(picture, picture + screenWidth * screenHeight);
        if (frame >= press && !changedAt && !std::equal(beforePress.begin(), beforePress.end(), picture))
            changedAt = frame;
    }

    // Overlapping holds add up: with A@1-10 and B@5-20, frame 7 gives 0x03 and frame 15 gives
    // 0x02.
    uint8_t padAt(long frame) const {
        uint8_t pad = 0;
        for (const Hold& h : options.holds)
            if (frame >= h.first && frame <= h.last) pad |= h.buttons;
        return pad;
    }
};

// The way from the session's onBreak callback to the run whose broke flag it must set. main sets
// it before the callback is installed.
Run* activeRun = nullptr;

// What a frame showed and played, for --rewind-check: the picture's and the
// sound's checksums, whether the picture was the machine's own (drawn, not
// run ahead) and the settings its sound was played at.
struct Seen {
    uint32_t picture = 0, sound = 0;
    bool drawn = false, ahead = false;
    // The settings are kept for each frame because a console line can change them during the run,
    // and the replay must ask for its sound with the same ones.
    double speed = 1.0, volume = 1.0;
    int soundCount = 0;
};

// An empty block gives 0, so frames without sound compare as equal.
uint32_t soundCrc(const uint8_t* samples, int count) {
    return static_cast<uint32_t>(crc32(0L, samples, static_cast<uInt>(count)));
}

// Replays the last frames from the timeline, each from its snapshot with
// what it took from outside (the pads, the console's writes, cheats), and
// compares what each draws and plays with what the run showed and played.
// Cheats replay as they were at each moment, so a cheat set or removed in
// the window is no difference. A picture shown while running ahead was a
// later frame's, made with the pads of its moment: those frames are compared
// by their sound only, and the answer says how many. A console line that
// went back or ran frames of its own (rewind, goto, a step over a frame's
// end) rewrote the history at `rewrittenAt`: only the frames after it are in
// the history as they were played, so only those are checked.
void rewindCheck(Run& run, const std::deque<Seen>& seen, long rewrittenAt) {
    Session& session = *run.session;
    // May be less than --rewind-check asked for, since main clears the list when the history is
    // rewritten.
    const int wanted = static_cast<int>(seen.size());
    const uint32_t* screen = session.machine.composite.getBuffer();
    // The replay draws into this same buffer. The copy is put back afterwards, because finish()
    // takes the checksum and the PNG from it.
    const std::vector<uint32_t> shown(screen, screen + screenWidth * screenHeight);
    long differs = 0, aheadOnly = 0;
    const int went = session.timeline.replayLastFrames(wanted, [&](int back) {
        // back counts from the last frame. With 100 entries, back 0 is seen[99] and back 99 is
        // seen[0], and the frame number falls in step with it.
        const Seen& then = seen[seen.size() - 1 - static_cast<size_t>(back)];
        const long frame = run.framesRun - back;
        uint8_t sound[APU::frameAudioCapacity];
        // A frame that had no sound in the run is not asked for any in the replay, so its count is
        // 0 on both sides.
        const int count = then.soundCount == 0 ? 0 : session.machine.apu.frameAudio(sound, then.speed, then.volume);
        bool same = count == then.soundCount && soundCrc(sound, count) == then.sound;
        // A frame that was not drawn in the run has no picture of its own to compare, so it too is
        // judged by its sound, but it is not counted here.
        if (then.drawn && then.ahead) ++aheadOnly;
        else if (then.drawn) same = same && frameCrc(session.machine.composite.getBuffer()) == then.picture;
        // Keeps the lowest differing frame in whatever order the frames are visited. 0 can mean
        // "none" because frames are numbered from 1.
        if (!same && (!differs || frame < differs)) differs = frame;
    });
    std::copy(shown.begin(), shown.end(), session.machine.composite.getBuffer());
    session.machine.composite.pictureReplaced();
    const std::string ahead = aheadOnly == 0 ? std::string()
                                             : " (" + std::to_string(aheadOnly) +
                                                   " pictures shown ahead, compared by their sound: run-ahead "
                                                   "shows a later frame's picture)";
    // Too few replayed frames are reported before any difference, as the answer would not cover
    // the window that was asked for.
    if (went < wanted) {
        report("rewind_check", "only " + std::to_string(went) + " of " + std::to_string(wanted) +
                                   " frames could be replayed");
    } else if (differs) {
        report("rewind_check", "differs at frame " + std::to_string(differs));
    } else if (went < run.options.rewindCheck) {
        report("rewind_check", "ok " + std::to_string(went) + " of " + std::to_string(run.options.rewindCheck) +
                                   " (the console lines of frame " + std::to_string(rewrittenAt) +
                                   " rewrote the history before them)" + ahead);
    } else {
        report("rewind_check", "ok " + std::to_string(went) + ahead);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before parseOptions, which would refuse --dap as an unknown option. With further
    // arguments it does end up there.
    if (argc == 2 && std::strcmp(argv[1], "--dap") == 0) return runHeadlessAdapter();
    static Run run;
    activeRun = &run;
    run.options = parseOptions(argc, argv);
    jsonLines = run.options.json;
    Session& session = *run.session;

    // Held back until the conditions compiled: a run refused for a
    // malformed one prints nothing on standard output.
    static std::vector<Message> heldBack;
    // static lets the lambda below use this and heldBack without capturing them.
    static bool holding = true;
    session.messages.onMessage = [](const Message& m) {
        if (holding) heldBack.push_back(m);
        else if (jsonLines) emit({{"type", "message"}, {"color", hexText(m.color, 8)}, {"text", m.text}});
        else std::printf("message: %08X %s\n", m.color, m.text.c_str());
    };
    // Prints the break and sets broke, which keeps main's loop from starting another frame. A
    // console line can cause this too, even before the first frame.
    session.debugging.onBreak = [](const std::string& registers) {
        if (jsonLines) emit({{"type", "break"}, {"registers", registers}});
        else std::printf("break: %s\n", registers.c_str());
        activeRun->broke = true;
    };

    std::string problem;
    // When this fails, the problem is the one thing printed on standard output; messages held back
    // so far are dropped.
    if (!session.open(run.options.image, run.options.debugInfo, problem)) {
        if (jsonLines) emit({{"type", "error"}, {"text", problem}, {"status", exitNotStarted}});
        else std::printf("%s\n", problem.c_str());
        return exitNotStarted;
    }
    session.setController1(Standard);
    // The recorded sound is the frame audio block at full volume.
    session.settings.volume = 1.0;
    if (run.options.trace) session.machine.cpu.enableLogging(true);
    if (run.options.noSound) session.machine.bus.disconnectAPU();
    if (run.options.noIdleSkip) session.machine.cpu.idleSkip = false;
    session.start();
    // Done after start(), so that starting up cannot put its own address back. Without --start the
    // value is -1, since 0 is an address that may be asked for.
    if (run.options.start >= 0) session.machine.cpu.PC = static_cast<uint16_t>(run.options.start);
    // Needs the session to be open, because the names in conditions come from its debug
    // information.
    run.compileConditions();
    holding = false;
    // Released in the order they came. holding is already false, so the callback prints them
    // instead of storing them again.
    for (const Message& m : heldBack) session.messages.onMessage(m);
    run.startObservers();

    // Starts the clock anew, so that fps does not include loading the image.
    run.started = std::chrono::steady_clock::now();
    run.runCommands(0);
    bool untilHeld = run.checkConditions(0);
    // Gives a press at frame 1 its reference picture, which is the one before the first frame.
    if (run.options.latencyFrame) run.watchForChange(0);
    std::deque<Seen> seen;      // what the last frames showed and played, for --rewind-check
    long rewrittenAt = -1;      // the last frame whose console lines rewrote the history
    // Ends at the frame limit, at a break caused by a console line, or once each --until has held.
    // Two further ways out are in the body: a frame stopped halfway and the debug port's status
    // byte.
    for (long frame = 1; frame <= run.options.frames && !run.broke && !untilHeld; ++frame) {
        session.machine.setPad(1, run.padAt(frame));
        // Asked before the frame is stepped, because the console lines that follow it may change
        // the answer.
        const bool ahead = session.runsAhead();
        const Session::FrameEnd end = session.stepFrame();
        // Leaves before framesRun is set, so the unfinished frame is not counted. Its console
        // lines do not run, and expectations due at it are reported as not reached.
        if (session.machine.midFrame) break;  // only a breakpoint or watchpoint stops a frame halfway
        run.framesRun = frame;
        if (run.options.latencyFrame) run.watchForChange(frame);
        if (!run.options.wav.empty())
            run.sound.insert(run.sound.end(), session.audioOut, session.audioOut + session.audioCount);
        if (run.options.rewindCheck) {
            Seen now;
            // Taken before the console lines run, as these may redraw the picture or change speed
            // and volume.
            now.picture = frameCrc(session.machine.composite.getBuffer());
            now.drawn = end.rendered;
            now.ahead = ahead;
            now.speed = session.settings.speed;
            now.volume = session.settings.volume;
            now.soundCount = session.audioCount;
            now.sound = soundCrc(session.audioOut, session.audioCount);
            seen.push_back(now);
            // Drops the oldest entry, so that the list never holds more than the window to be
            // checked.
            if (static_cast<long>(seen.size()) > run.options.rewindCheck) seen.pop_front();
        }
        session.messages.update();
        if (run.options.drawViews) run.drawAllViews();
        // The counters are compared around the console lines. If either moved, the entries in seen
        // no longer match the timeline and are dropped. With a window of 100 and 600 frames, a
        // rewind at frame 550 leaves frames 551 to 600 to check.
        const uint64_t recorded = session.timeline.framesRecorded, rewrites = session.timeline.historyRewrites;
        run.runCommands(frame);
        if (session.timeline.framesRecorded != recorded || session.timeline.historyRewrites != rewrites) {
            seen.clear();
            rewrittenAt = frame;
        }
        if (run.options.rssEvery && frame % run.options.rssEvery == 0)
            report("rss_kb", std::to_string(frame) + " " + std::to_string(residentKb()));
        // After the console lines, so that a condition sees what the lines of its own frame
        // changed.
        untilHeld = run.checkConditions(frame);
        // Tested last, so that the console lines and expectations of the frame in which the
        // program ended itself still count.
        if (run.port && run.port->ended) break;
    }
    // Before the replay below, so that the values shown for an --until that failed are those the
    // run ended with.
    run.checkUnreached();
    run.stopObservers();
    // Skipped after a break, when the machine may stand in the middle of a frame and the last
    // frames are not all complete.
    if (run.options.rewindCheck && !run.broke) rewindCheck(run, seen, rewrittenAt);
    return run.finish();
}
