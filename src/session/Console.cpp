/*
 * Turns a typed console line into an action on the session. Session::parseCommand splits the line
 * into words, finds the row of consoleCommands whose word matches the first one, checks the word
 * count and calls that row's function, which reads its arguments and then calls the machine,
 * settings, timeline, debugging or session. The same table supplies the help text, the usage
 * lines, the documentation list and the command part of word completion, so a new command is one
 * new row. Argument helpers return false on bad input, and the row then stops before changing
 * anything. The Console methods at the end hold the line being edited and redraw it in the message
 * list after an edit.
 */
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

#include "debug/Number.h"
#include "session/Text.h"
#include "session/Session.h"

// Any run of whitespace separates words and there is no quoting, so a line of "loadrom my
// game.nes" gives three words. A blank line gives an empty vector, which parseCommand must check
// before it looks at the first word.
static std::vector<std::string> splitTokens(const std::string& line) {
    std::vector<std::string> tokens;
    std::istringstream in(line);
    for (std::string token; in >> token;) tokens.push_back(token);
    return tokens;
}

// An unsigned number with C prefixes (0x hex, leading 0 octal), optional
// leading whitespace and sign; reading stops at the first foreign character.
// The magnitude must fit 32 bits, and a minus sign negates modulo 2^32.
static bool parseUnsigned(const std::string& token, uint32_t& value) {
    const char* start = token.c_str();
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would make a good number look too large.
    errno = 0;
    const unsigned long long raw = std::strtoull(start, &end, 0);
    // end stays at start when no digits were found, as for "abc". ERANGE means the number did not
    // even fit 64 bits; the narrower 32-bit limit is checked below.
    if (end == start || errno == ERANGE) return false;
    const char* p = start;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // strtoull returns a negated number already wrapped modulo 2^64, so the sign has to be found
    // by hand and the wrap undone before the range check. For "-1", raw is 2^64 - 1 and magnitude
    // is 1, which passes; comparing raw itself would refuse all small negative numbers.
    const unsigned long long magnitude = *p == '-' ? 0 - raw : raw;
    if (magnitude > UINT32_MAX) return false;
    // Takes the low 32 bits of raw, not of magnitude, so the minus sign keeps its effect: "-1" is
    // stored as 0xFFFFFFFF.
    value = static_cast<uint32_t>(raw);
    return true;
}

// Keeps the low 16 bits of what parseUnsigned accepts: 0x10002 becomes 0x0002 and -1 becomes
// 0xFFFF. On false the address is left unset, so callers must return before using it.
static bool parseAddress(const std::string& token, uint16_t& address) {
    uint32_t v;
    if (!parseUnsigned(token, v)) return false;
    address = static_cast<uint16_t>(v);
    return true;
}

// Keeps the low 8 bits in the same way: 256 becomes 0 and -1 becomes 0xFF. On false the byte is
// left unset.
static bool parseByte(const std::string& token, uint8_t& byte) {
    uint32_t v;
    if (!parseUnsigned(token, v)) return false;
    byte = static_cast<uint8_t>(v);
    return true;
}

// Reads in base 10 whatever the prefix, unlike parseUnsigned: "010" is ten here and eight there,
// and "0x10" stops at the x and gives 0. Characters after the digits are ignored and a minus sign
// is accepted.
static bool parseCount(const std::string& token, int& count) {
    const char* start = token.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(start, &end, 10);
    // The explicit limits matter where long has 64 bits, since strtol then accepts numbers an int
    // cannot hold. Where long has 32 bits, ERANGE already catches them.
    if (end == start || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    count = static_cast<int>(v);
    return true;
}

// Speeds and volumes: decimal or hexadecimal floating point. Only finite
// values that a double can hold are taken: infinity and not-a-number would
// break the frame deadline arithmetic, and a value too small to represent
// would silently become 0 and stop the emulation. A denormal is still a
// number.
static bool parseReal(const std::string& token, double& value) {
    const char* start = token.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(start, &end);
    // strtod itself accepts the words "inf" and "nan", and returns infinity for a number such as
    // 1e999, so all three have to be refused by looking at the result.
    if (end == start || !std::isfinite(v)) return false;
    // ERANGE alone is not grounds for refusal, because strtod may also set it for a denormal such
    // as 1e-310, which is kept. What is refused is a result of 0 with ERANGE, as for 1e-400; a
    // typed "0" gives 0 without ERANGE and passes.
    if (errno == ERANGE && (v == 0 || std::fabs(v) == HUGE_VAL)) return false;
    value = v;
    return true;
}

using Tokens = std::vector<std::string>;
using Section = CommandHelp::Section;

// Yellow is the colour of answers and usage lines, red in complain the colour of refusals;
// otherwise the two are the same.
static void say(Session& session, const std::string& text) { session.messages.add(text, colorYellow, messageDuration); }
static void complain(Session& session, const std::string& text) { session.messages.add(text, colorRed, messageDuration); }

// How many words a line that runs a command has, the command's own included.
// The first commands do nothing on a line of another length; those added
// since answer it with their usage line, the start of their help line.
struct Words {
    size_t least, most;
    bool saysUsage;
};
// The lower limit is 1 because the command's own word is counted and a matched line has at least
// that. No line can fail this check, so functions on such rows must test the word count themselves
// before they index past t[0].
static constexpr Words anyLength{1, SIZE_MAX, false};
static constexpr Words exactly(size_t n) { return {n, n, false}; }
// A row built with this needs a help text: a line of the wrong length goes to usageLine, which
// makes a string from command.help without checking for null.
static constexpr Words between(size_t least, size_t most) { return {least, most, true}; }

// One row per console command: its word, the words a line that runs it has,
// its line in the console's help, where and how the documentation lists it,
// and what it does. The console's help, `quilmox --help`, the README and the
// manual page are made from this table or checked against it, so what they
// list and what runs cannot drift apart.
struct ConsoleCommand {
    const char* word;
    Words words;
    const char* help;  // its line in the console's help; null: not listed (or listed in the line above)
    Section section;
    const char* usage;  // null: documented in the row above
    const char* does;
    // Gets the whole line, with the command's word at tokens[0]. parseCommand calls it only when
    // the word count is within the row's limits, and the functions rely on that to index their
    // arguments unchecked: a row of exactly(3) may read t[1] and t[2]. Lowering a row's least
    // count therefore means checking its function too.
    void (*run)(Session& session, const Tokens& tokens);
};

// Declared ahead because the table holds its address while its body walks the table.
static void showConsoleHelp(Session& session, const Tokens&);

// The commands added since the first release read numbers in the one
// grammar of the debugger (debug/Number.h): the whole word, decimal, 0x or $
// hexadecimal, within range, and a leading 0 refused. A typing slip is
// refused instead of read as another number, so it never writes the wrong
// slot or cuts the rewind history short.
static bool parseWhole(const std::string& token, uint32_t& value, uint32_t most = UINT32_MAX) {
    // The limit goes into the reader itself, so a number above it comes back as a refusal rather
    // than cut down to fit. The value is written only on success, and there is no lower limit:
    // callers for which 0 makes no sense must test for it.
    const number::Reading reading = number::read(token, most);
    if (reading) value = static_cast<uint32_t>(*reading.value);
    return static_cast<bool>(reading);
}

// What a refusal quotes: the word, or for a leading 0 the grammar's account
// of both its readings.
static std::string refusedWord(const std::string& token) {
    // The word is read a second time because parseWhole passes on only true or false, not the
    // reason for the refusal.
    const number::Reading reading = number::read(token);
    return reading.leadingZero ? reading.problem : token;
}

// After a refusal's own text: nothing, or for a leading 0 both readings.
static std::string leadingZeroNote(const std::string& token) {
    // The counterpart of refusedWord for messages that do not quote the word in its place: it is
    // appended to the end of a finished sentence, and is empty when the refusal had another cause.
    const number::Reading reading = number::read(token);
    return reading.leadingZero ? ": " + reading.problem : std::string();
}

// An address, or with debug information a symbol's name.
static bool addressOrSymbol(const Session& session, const std::string& token, uint16_t& address) {
    // The lambda lends the number grammar a way to look up names in the session's program, so one
    // call serves both numbers and symbols. The address is written only on success, which lets a
    // caller set a default beforehand.
    const number::Reading reading = number::address(token, [&session](const std::string& name, std::string& problem) {
        return session.program.symbolAddress(name, problem);
    });
    if (reading) address = static_cast<uint16_t>(*reading.value);
    return static_cast<bool>(reading);
}

// Declared ahead for the same reason as showConsoleHelp: functions in the table call it, and it
// searches the table.
static void sayUsage(Session& session, const std::string& word);

// A line's optional count at t[at] from 1 to `most`: absent, `count` keeps
// its default. A bad count says "Invalid WHAT (1-MOST)" and gives false.
static bool countArgument(Session& session, const Tokens& t, size_t at, uint32_t most, const std::string& what,
                          uint32_t& count) {
    // The number is read into v and copied to count only once it has passed both limits, so a
    // refusal leaves the caller's default untouched.
    uint32_t v = 0;
    // Absent is a success, not a failure: for "step" alone, t.size() is 1 and at is 1, so the
    // caller goes on with the count it set beforehand.
    if (t.size() <= at) return true;
    if (parseWhole(t[at], v, most) && v >= 1) {
        count = v;
        return true;
    }
    complain(session, "Invalid " + what + " (1-" + std::to_string(most) + ")" + leadingZeroNote(t[at]));
    return false;
}

// The address of a line "WORD ADDR"; false and the message said otherwise.
static bool addressArgument(Session& session, const Tokens& t, uint16_t& address) {
    // Reads t[1] unchecked, so it may be used only from rows that demand at least two words. The
    // message takes its name from t[0], which lets the rows share it: "rmbreak" with a bad address
    // gives "Invalid address for rmbreak".
    if (addressOrSymbol(session, t[1], address)) return true;
    complain(session, "Invalid address for " + t[0] + leadingZeroNote(t[1]));
    return false;
}

// The slot a save, load or slot line names, or the current one when it names
// none; false (and the message said) when it names something else.
static bool slotOf(Session& session, const Tokens& t, int& slot) {
    if (t.size() < 2) {
        // Reached only from save and load, whose slot may be left out; the slot command's row
        // demands two words.
        slot = session.timeline.currentSlot;
        return true;
    }
    uint32_t value;
    // The order of the two tests matters: value is set only if parseWhole succeeds, and the short
    // circuit keeps the comparison from reading it otherwise.
    if (!parseWhole(t[1], value) || value >= static_cast<uint32_t>(Timeline::stateSlots)) {
        complain(session, "Invalid slot: " + refusedWord(t[1]));
        return false;
    }
    slot = static_cast<int>(value);
    return true;
}

// The order of the rows is the order in which the help and the documentation list them, and
// parseCommand takes the first row whose word matches, so a second row with the same word would
// never run. Second words for a command, such as "exit", have rows with null texts. The lambdas
// must stay without captures, since they are stored as plain function pointers; what they need
// reaches them through session and t.
static const ConsoleCommand consoleCommands[] = {
    {"reset", anyLength, "reset - reset the rom", Section::Console, "reset", "soft reset",
     [](Session& session, const Tokens&) { session.machine.reset(); }},
    {"power", anyLength, "poweron - power cycle the emulator", Section::Console, "power", "CPU power-on",
     [](Session& session, const Tokens&) { session.machine.cpu.powerOn(); }},
    // The help has always called the power command "poweron": both words run it.
    {"poweron", anyLength, nullptr, Section::Console, nullptr, nullptr,
     [](Session& session, const Tokens&) { session.machine.cpu.powerOn(); }},
    {"pause", anyLength, "pause - toggle pause/unpause", Section::Console, "pause", "toggle pause",
     [](Session& session, const Tokens&) { session.commandTogglePause(); }},
    {"quit", anyLength, "quit/exit - quit the emulator", Section::Console, "quit, exit", "quit",
     [](Session& session, const Tokens&) { session.commandQuit(); }},
    {"exit", anyLength, nullptr, Section::Console, nullptr, nullptr,
     [](Session& session, const Tokens&) { session.commandQuit(); }},
    {"speed", exactly(2), "speed <speed> - set emulation speed", Section::Console, "speed S",
     "set the emulation speed (0 pauses)",
     [](Session& session, const Tokens& t) {
         // A negative speed cannot be paced: refused like the other values
         // that cannot.
         double v;
         // signbit is tested instead of v < 0 so that "-0" is refused as well, while a plain 0
         // passes and pauses.
         if (parseReal(t[1], v) && !std::signbit(v)) session.settings.setSpeed(v);
         else complain(session, "Invalid speed: " + t[1]);
     }},
    {"volume", exactly(2), "volume <volume> - set emulator volume", Section::Console, "volume V",
     "set the volume (0.5 at start)",
     [](Session& session, const Tokens& t) {
         double v;
         if (parseReal(t[1], v)) session.settings.setVolume(v);
         else complain(session, "Invalid volume: " + t[1]);
     }},
    {"setmem", exactly(3), "setmem <addr> <value> - set memory", Section::Console, "setmem ADDR VALUE",
     "write a byte through the CPU bus",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         uint8_t value;
         // Both numbers are read before anything is written.
         if (!parseAddress(t[1], address) || !parseByte(t[2], value)) {
             complain(session, "Invalid address or value for setmem");
             return;
         }
         session.machine.poke(address, value);
         // Shows the narrowed byte that was passed on, not the word typed: a value of 0x1FF is
         // reported as 0xFF.
         say(session, "Memory at 0x" + hex4(address) + " set to 0x" + hex2(value));
     }},
    {"getmem", exactly(2), "getmem <addr> - get memory at address", Section::Console, "getmem ADDR",
     "read a byte through the CPU bus",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         if (!parseAddress(t[1], address)) {
             complain(session, "Invalid address for getmem");
             return;
         }
         const uint8_t value = session.machine.bus.read(address);
         say(session, "Memory at 0x" + hex4(address) + " = 0x" + hex2(value));
     }},
    {"loadrom", anyLength, "loadrom <filename> - load ROM from file", Section::Console, "loadrom PATH",
     "load another image (no reset: type reset after it)",
     [](Session& session, const Tokens& t) {
         // The row takes lines of any length, so the missing path has to be caught here, before
         // t[1] is read. A bare "loadrom" is ignored without a message.
         if (t.size() < 2) return;
         // A path with spaces arrives as several words: joined by one space.
         std::string path = t[1];
         // The original spacing was lost in splitTokens, so a path with two spaces in a row comes
         // back with one.
         for (size_t i = 2; i < t.size(); ++i) path += " " + t[i];
         session.commandLoadROM(path);
     }},
    {"randomize", anyLength, nullptr, Section::Console, "randomize N", "write N random bytes",
     [](Session& session, const Tokens& t) {
         // The length is checked here rather than by the row, because the row has no help text
         // from which usageLine could make the usage line.
         if (t.size() != 2) {
             say(session, "Usage: randomize <bytes>");
             return;
         }
         int count;
         if (!parseCount(t[1], count)) {
             complain(session, "Invalid number for randomize");
             return;
         }
         session.randomizeMemory(count);
         say(session, "Randomized memory: " + std::to_string(count) + " bytes");
     }},
    {"cheat", exactly(3), "cheat <addr> <value> - set a cheat", Section::Console, "cheat ADDR VALUE",
     "make every CPU read of ADDR return VALUE",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         uint8_t value;
         if (!parseAddress(t[1], address) || !parseByte(t[2], value)) {
             complain(session, "Invalid address or value for cheat");
             return;
         }
         session.addCheat(address, value);
         say(session, "Cheat at 0x" + hex4(address) + " set to 0x" + hex2(value));
     }},
    {"ggcheat", exactly(2), "ggcheat <code> - set a game genie cheat", Section::Console, "ggcheat CODE",
     "add a Game Genie code (6 or 8 letters)",
     [](Session& session, const Tokens& t) { session.addGameGenieCheat(t[1]); }},
    {"cheats", exactly(1), "cheats - list all cheats", Section::Console, "cheats", "list the cheats",
     [](Session& session, const Tokens&) {
         // The list is read from the bus itself, so it shows plain cheats and decoded Game Genie
         // codes alike. With no cheats set, nothing is printed.
         for (const auto& [address, value] : session.machine.bus.cheatTable())
             say(session, "0x" + hex4(address) + " = 0x" + hex2(value));
     }},
    {"rmcheat", exactly(2), "rmcheat <addr> - removes a cheat by addr", Section::Console, "rmcheat ADDR", "remove a cheat",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         if (!parseAddress(t[1], address)) {
             complain(session, "Invalid address for rmcheat");
             return;
         }
         session.machine.removeCheat(address);
         say(session, "removed cheat at 0x" + hex4(address));
     }},
    {"help", anyLength, nullptr, Section::Console, "help", "list the commands", showConsoleHelp},
    {"save", between(1, 2), "save [slot] - save the state to a slot (0-9)", Section::Console, "save [SLOT]",
     "save the state to a slot (0-9; the current one by default)",
     [](Session& session, const Tokens& t) {
         int slot;
         // When slotOf returns false it has already said why, so no message is added here.
         if (slotOf(session, t, slot)) session.timeline.saveState(slot);
     }},
    {"load", between(1, 2), "load [slot] - load the state from a slot", Section::Console, "load [SLOT]",
     "load the state from a slot",
     [](Session& session, const Tokens& t) {
         int slot;
         if (slotOf(session, t, slot)) session.timeline.loadState(slot);
     }},
    {"slot", between(2, 2), "slot <slot> - select the save slot", Section::Console, "slot N", "select the slot F5 and F7 use",
     [](Session& session, const Tokens& t) {
         int slot;
         if (slotOf(session, t, slot)) session.timeline.selectSlot(slot);
     }},
    {"rewind", between(2, 2), "rewind <frames> - go back in time", Section::Console, "rewind N",
     "go back N frames (at most what the history holds)",
     [](Session& session, const Tokens& t) {
         uint32_t frames;
         // parseWhole has an upper limit only, hence the separate test that turns away 0.
         if (!parseWhole(t[1], frames) || frames < 1) {
             complain(session, "Invalid number of frames: " + refusedWord(t[1]));
             return;
         }
         session.commandRewind(frames);
     }},
    {"rewindbuf", between(2, 2), "rewindbuf <seconds> - keep this much to rewind (0-600)", Section::Console, "rewindbuf SECONDS",
     "keep this many seconds to rewind (0-600; 0 turns it off)",
     [](Session& session, const Tokens& t) {
         uint32_t seconds;
         if (!parseWhole(t[1], seconds) || seconds > 600) {
             complain(session, "Invalid rewind buffer: " + refusedWord(t[1]));
             return;
         }
         session.timeline.setRewindSeconds(seconds);
     }},
    {"runahead", between(2, 2), "runahead <frames> - show frames ahead to hide input lag (0-4)", Section::Console,
     "runahead N", "show each picture N frames ahead, hiding the game's input lag (0-4; 0, the default, is off)",
     [](Session& session, const Tokens& t) {
         uint32_t frames;
         if (!parseWhole(t[1], frames) || frames > static_cast<uint32_t>(Settings::maxRunAhead)) {
             complain(session, "Invalid run-ahead: " + t[1] + " (0-" + std::to_string(Settings::maxRunAhead) + ")" +
                                   leadingZeroNote(t[1]));
             return;
         }
         session.commandRunAhead(static_cast<int>(frames));
     }},
    {"break", between(2, SIZE_MAX), "break <addr> [if <cond>] - pause before the instruction at addr",
     Section::Debugger, "break ADDR [if COND]",
     "pause before the instruction at ADDR runs (when COND holds: registers, flags, [bytes], symbols, "
     "== != < <= > >=, &&, ||)",
     [](Session& session, const Tokens& t) {
         // Two words are a plain breakpoint. Anything longer must have "if" in third place and at
         // least one word after it, so "break 0x8000 if" and "break 0x8000 A == 1" both get the
         // usage line instead of setting a breakpoint that ignores part of the line.
         if (t.size() > 2 && (t[2] != "if" || t.size() < 4)) {
             sayUsage(session, "break");
             return;
         }
         uint16_t address;
         if (!addressArgument(session, t, address)) return;
         std::string condition;
         // Puts the condition back together from the fourth word on, with single spaces: "break
         // 0x8000 if A == 5" passes on "A == 5". Without an "if" the loop does not run and the
         // empty condition stands for none.
         for (size_t i = 3; i < t.size(); ++i) condition += (i > 3 ? " " : "") + t[i];
         session.debugging.commandBreak(address, condition);
     }},
    {"watch", between(2, 3), "watch <addr> [r|w|rw] - pause after a read or write", Section::Debugger,
     "watch ADDR [r|w|rw]", "pause after an instruction reads / writes ADDR through the CPU bus (default w)",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         if (!addressOrSymbol(session, t[1], address)) {
             complain(session, "Invalid address for watch" + leadingZeroNote(t[1]));
             return;
         }
         // The kind is checked after the address, so a line wrong in both places is told about the
         // address first.
         const std::string kind = t.size() == 3 ? t[2] : "w";
         uint8_t access;
         if (kind == "r") access = Debugger::watchRead;
         else if (kind == "w") access = Debugger::watchWrite;
         else if (kind == "rw") access = Debugger::watchReadWrite;
         else {
             complain(session, "Invalid access for watch (r, w or rw): " + kind);
             return;
         }
         session.debugging.commandWatch(address, access);
     }},
    {"rmbreak", between(2, 2), "rmbreak <addr> - remove a breakpoint", Section::Debugger, "rmbreak ADDR",
     "remove a breakpoint",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         if (addressArgument(session, t, address)) session.debugging.commandRemoveBreak(address);
     }},
    {"disable", between(2, 2), "disable <addr> - keep a breakpoint but pause nothing there", Section::Debugger,
     "disable ADDR", "keep the breakpoint at ADDR with its condition and count, but pause nothing there",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         // disable and enable share one call and differ only in its flag; the breakpoint is not
         // removed and set again, which would lose its condition and count.
         if (addressArgument(session, t, address)) session.debugging.commandEnableBreak(address, false);
     }},
    {"enable", between(2, 2), "enable <addr> - let a disabled breakpoint pause again", Section::Debugger,
     "enable ADDR", "let the disabled breakpoint at ADDR pause again",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         if (addressArgument(session, t, address)) session.debugging.commandEnableBreak(address, true);
     }},
    {"rmwatch", between(2, 2), "rmwatch <addr> - remove a watchpoint", Section::Debugger, "rmwatch ADDR",
     "remove a watchpoint",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         if (addressArgument(session, t, address)) session.debugging.commandRemoveWatch(address);
     }},
    {"breaks", between(1, 1), "breaks - list breakpoints and watchpoints", Section::Debugger, "breaks",
     "list the breakpoints and watchpoints",
     [](Session& session, const Tokens&) { session.debugging.commandListBreaks(); }},
    {"step", between(1, 2), "step [n] - run n instructions and pause", Section::Debugger, "step [N]",
     "run N instructions (default 1) and pause; shows the registers and the next instruction",
     [](Session& session, const Tokens& t) {
         // Set before countArgument, which leaves it alone when the line has no count.
         uint32_t count = 1;
         if (countArgument(session, t, 1, Debugging::maxSteps, "count for step", count))
             session.debugging.commandStep(count);
     }},
    {"stepover", between(1, 1), "stepover - step over a JSR", Section::Debugger, "stepover",
     "run one instruction and pause; a JSR, or an interrupt taken on the way, first runs to its return",
     [](Session& session, const Tokens&) { session.debugging.commandStepOver(); }},
    {"stepout", between(1, 1), "stepout - run to the return from this routine", Section::Debugger, "stepout",
     "run until the routine or interrupt handler the machine stands in returns (RTS, RTI), and pause after it",
     [](Session& session, const Tokens&) { session.debugging.commandStepOut(); }},
    {"stepback", between(1, 1), "stepback - go back one instruction", Section::Debugger, "stepback",
     "go back one instruction through the rewind history, paused; shows the registers and the instruction",
     [](Session& session, const Tokens&) { session.commandStepBack(); }},
    {"regs", between(1, 1), "regs - show the CPU registers", Section::Debugger, "regs",
     "show the registers: PC A X Y P SP on one line, the CPU cycle count and the PPU's line and dot on the next",
     [](Session& session, const Tokens&) { session.debugging.commandRegisters(); }},
    {"disasm", between(1, 3), "disasm [addr] [n] - disassemble n lines", Section::Debugger, "disasm [ADDR] [N]",
     "disassemble N instructions (default 8, at most 24) from ADDR (default PC)",
     [](Session& session, const Tokens& t) {
         // Both defaults are set first and replaced only by words that are present. The address
         // comes before the count, so a single argument is taken as the address: "disasm 0x10"
         // shows 8 instructions from 0x0010, and giving a count means giving an address too.
         uint16_t address = session.machine.cpu.PC;
         uint32_t lines = 8;
         if (t.size() >= 2 && !addressOrSymbol(session, t[1], address)) {
             complain(session, "Invalid address for disasm" + leadingZeroNote(t[1]));
             return;
         }
         if (countArgument(session, t, 2, Debugging::maxDisassemblyLines, "count for disasm", lines))
             session.debugging.commandDisassemble(address, static_cast<int>(lines));
     }},
    {"dump", between(2, 3), "dump <addr> [len] - show memory in hex", Section::Debugger, "dump ADDR [LEN]",
     "show LEN bytes (default 64, at most 128) in hex, 8 a line",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         uint32_t length = 64;
         if (!addressOrSymbol(session, t[1], address)) {
             complain(session, "Invalid address for dump" + leadingZeroNote(t[1]));
             return;
         }
         // Also guards the display: a bad length stops the command here, and nothing is shown
         // rather than a dump of the default size.
         if (countArgument(session, t, 2, Debugging::maxDumpBytes, "length for dump", length))
             session.debugging.commandDump(address, static_cast<int>(length));
     }},
    {"whowrote", between(2, 2), "whowrote <addr> - find the last write to addr", Section::Debugger, "whowrote ADDR",
     "search the rewind history for the last instruction that wrote ADDR",
     [](Session& session, const Tokens& t) {
         // A colon marks the form that names a place in picture memory. It is tested before the
         // address is parsed, and the word is passed on whole for commandWhoWrotePicture to read.
         if (t[1].find(':') != std::string::npos) return session.commandWhoWrotePicture(t[1]);
         uint16_t address;
         if (addressArgument(session, t, address)) session.commandWhoWrote(address);
     }},
    {"goto", between(1, 1), "goto - go back to just after that write", Section::Debugger, "goto",
     "after whowrote: go back to just after that write, paused",
     [](Session& session, const Tokens&) { session.commandGoto(); }},
    {"view", between(2, 2), "view <name> - show nametables, patterns, palettes, sprites or off", Section::Debugger,
     "view nametables|patterns|palettes|sprites|timeline|off",
     "show the picture memory, or the timeline of the frame on screen, in a window beside the game, or close it",
     [](Session& session, const Tokens& t) {
         View view;
         if (!viewNamed(t[1], view)) {
             complain(session, "Invalid view (nametables, patterns, palettes, sprites, timeline or off)");
             return;
         }
         session.commandView(view);
     }},
    {"plot", between(2, 2), "plot <addr> - graph a byte over the rewind history", Section::Debugger, "plot ADDR",
     "graph the byte at ADDR over the rewind history, a point a frame, the frames that wrote it marked",
     [](Session& session, const Tokens& t) {
         uint16_t address;
         if (addressArgument(session, t, address)) session.commandPlot(address);
     }},
    {"detect", between(1, 3), "detect [names on|off] - hardware-misuse detectors", Section::Debugger,
     "detect [NAME,...|all on|off]",
     "list the hardware-misuse detectors, or turn those named on or off (uninit, vram-busy, dma-busy, brk, jam, "
     "stack, rom-write, warmup, all); the first finding of each at each instruction is said",
     [](Session& session, const Tokens& t) {
         // The row allows one to three words, but only one and three mean something. Two words, as
         // in "detect brk", pass the length check and end in the usage line below, as does a third
         // word other than on or off.
         if (t.size() == 1) {
             session.debugging.commandListDetectors();
         } else if (t.size() == 3 && (t[2] == "on" || t[2] == "off")) {
             session.debugging.commandDetect(t[1], t[2] == "on");
         } else {
             sayUsage(session, "detect");
         }
     }},
    {"findings", between(1, 1), "findings - list what the detectors found", Section::Debugger, "findings",
     "list the detectors' findings: the instruction, its routine and source line, the frame, line and dot, "
     "and how often",
     [](Session& session, const Tokens&) { session.debugging.commandFindings(); }},
    {"profile", between(1, 2), "profile [frames] - CPU cycles by routine over the history", Section::Debugger,
     "profile [N]",
     "replay the last N frames of the rewind history (default: all it holds) and show the routines that took the "
     "most CPU cycles, exclusive and inclusive of what they call, and their calls",
     [](Session& session, const Tokens& t) {
         // The largest count stands for the whole history when the line names no number. A typed 0
         // is refused rather than taken as this default.
         uint32_t frames = UINT32_MAX;
         if (t.size() == 2 && (!parseWhole(t[1], frames) || frames < 1)) {
             complain(session, "Invalid number of frames: " + t[1]);
             return;
         }
         session.commandProfile(frames);
     }},
    {"when", between(2, SIZE_MAX), "when [first] <cond> - find when cond last (first) became true", Section::Debugger,
     "when [first] COND",
     "search the rewind history for the last (with first, the first) instruction at which COND became true; "
     "goto lands there",
     [](Session& session, const Tokens& t) {
         // A leading "first" is always taken as the keyword, never as the start of the condition.
         const bool first = t[1] == "first";
         std::string condition;
         // Starts after the keyword if there is one: "when first A == 5" joins words 2 to 4 into
         // "A == 5", and "when A == 5" joins words 1 to 3 into the same.
         for (size_t i = first ? 2 : 1; i < t.size(); ++i) condition += (condition.empty() ? "" : " ") + t[i];
         // "when first" has the two words the row demands but leaves no condition, so the row's
         // own length check cannot catch it.
         if (condition.empty()) return sayUsage(session, "when");
         session.commandWhen(condition, first);
     }},
    {"timeline", between(1, 2), "timeline [n] - the register writes and budget of a frame", Section::Debugger,
     "timeline [N]",
     "replay the frame that ended N frames back (default 0, the one on screen) and list its PPU, APU and board "
     "register writes, OAM DMAs, NMI and IRQ entries and sprite 0 hit at their line and dot, with the NMI "
     "handler's cycles, the line the main loop was done at and whether it was a lag frame",
     [](Session& session, const Tokens& t) { session.commandTimeline(t.size() == 2 ? t[1] : ""); }},
    {"pixel", between(3, 3), "pixel <x> <y> - what drew a pixel of the picture, and who wrote it", Section::Debugger,
     "pixel X Y",
     "say what drew pixel X (0-255), Y (0-239) of the picture as it stands: the background tile (nametable "
     "address, pattern, palette) or the sprite (OAM slot), read as its line was drawn, then who wrote it; goto "
     "lands there",
     [](Session& session, const Tokens& t) { session.commandPixel(t[1], t[2]); }},
};

// Skips the rows with null usage, which are second words such as "poweron" and "exit" documented
// by the row above. This differs from the console's help, which goes by the help field: randomize
// and help are listed here but not there.
std::vector<CommandHelp> consoleCommandHelp() {
    std::vector<CommandHelp> list;
    for (const ConsoleCommand& command : consoleCommands)
        if (command.usage) list.push_back({command.section, command.usage, command.does});
    return list;
}

// Includes the second words of commands too, since they can be typed and so should complete.
std::vector<std::string> consoleCommandWords() {
    std::vector<std::string> words;
    for (const ConsoleCommand& command : consoleCommands) words.emplace_back(command.word);
    return words;
}

// Gathers the candidates in a set, so the result is sorted and a name known both as a symbol and
// as a C symbol appears once. The first word completes to commands; later words complete to symbol
// names, whichever command stands before them.
std::vector<std::string> Session::completions(const std::string& prefix, bool firstWord) const {
    std::set<std::string> found;
    const auto offer = [&](const std::string& word) {
        // Matches case-sensitively. A word shorter than the prefix compares unequal and is left
        // out, and an empty prefix matches everything.
        if (word.compare(0, prefix.size(), prefix) == 0) found.insert(word);
    };
    if (firstWord) {
        for (const std::string& word : consoleCommandWords()) offer(word);
    } else {
        for (const auto& [name, address] : program.symbolList()) offer(name);
        if (program.debugInfo)
            for (const DebugInfo::CSymbol& c : program.debugInfo->cSymbols())
                if (c.symbol >= 0 && (c.storage == DebugInfo::Storage::Static || c.storage == DebugInfo::Storage::Extern)) {
                    // Receives the lookup's explanation of a failure, which is dropped: a name
                    // that does not resolve is just not offered.
                    std::string unknown;  // only what the console's commands will take
                    if (program.symbolAddress(c.name, unknown)) offer(c.name);
                }
    }
    return {found.begin(), found.end()};
}

static void showConsoleHelp(Session& session, const Tokens&) {
    say(session, "available commands:");
    for (const ConsoleCommand& command : consoleCommands)
        if (command.help) say(session, command.help);
}

// "Usage: " and a command's help line up to its dash: "save [slot]".
static std::string usageLine(const ConsoleCommand& command) {
    // The help text must not be null here. parseCommand comes here only for rows built with
    // between, and sayUsage is called for break, detect and when, all of which have one.
    const std::string help = command.help;
    // The dash is searched for with its spaces, so a hyphen inside a word does not end the usage
    // part. A help line without " - " would be shown whole, since find then gives npos.
    return "Usage: " + help.substr(0, help.find(" - "));
}

// Finds the row by its word because a function in the table has no reference to its own row. A
// word that matches no row says nothing, so a renamed command must be renamed in its sayUsage call
// as well.
static void sayUsage(Session& session, const std::string& word) {
    for (const ConsoleCommand& command : consoleCommands)
        if (word == command.word) say(session, usageLine(command));
}

void Session::parseCommand(const std::string& line) {
    const Tokens tokens = splitTokens(line);
    if (tokens.empty()) return;
    // Echoes the line as typed, before the command runs, so that in the scrollback it stands above
    // its own answers. Blank lines have already returned and leave no echo.
    messages.scrollback.append("> " + line, colorYellow);
    for (const ConsoleCommand& command : consoleCommands) {
        // The whole word must match, with its case: "Reset" and "res" are unknown commands.
        if (tokens[0] != command.word) continue;
        const Words& words = command.words;
        if (tokens.size() >= words.least && tokens.size() <= words.most) command.run(*this, tokens);
        else if (words.saysUsage) say(*this, usageLine(command));
        // Returns after the matching row even if the word count was wrong, as otherwise the line
        // would also be reported as an unknown command.
        return;
    }
    complain(*this, "Unknown command: " + tokens[0]);
}

// A cartridge that does not load is reported, and the running one stays.
void Session::commandLoadROM(const std::string& path) {
    std::string problem;
    if (!open(path, "", problem)) messages.add(problem, colorRed, messageDuration);
}

// Both the cheat command and decoded Game Genie codes end here.
void Session::addCheat(uint16_t address, uint8_t value) { machine.setCheat(address, value); }

// The sixteen Game Genie letters stand for the nibbles 0 to 15.
static constexpr char gameGenieLetters[] = "APZLGITYEOXUKSVN";

// The position of a letter in gameGenieLetters is its value, in either case: 'g' and 'G' both give
// 4. Anything else gives -1, which addGameGenieCheat uses to refuse the code. The loop stops at
// 16, before the string's terminating null.
int Session::gGCharToHex(char c) {
    // toupper is defined only for values of an unsigned char (and EOF), so a negative char has to
    // be converted before the call.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < 16; ++i) {
        if (gameGenieLetters[i] == upper) return i;
    }
    return -1;
}

// A Game Genie code scrambles the bits of a ROM address ($8000-$FFFF), a
// replacement byte and, in eight-letter codes, a compare byte that the real
// device checks before substituting. The cheat table substitutes
// unconditionally, so the compare byte is only reported.
void Session::addGameGenieCheat(const std::string& code) {
    int n[8] = {};
    // The length is settled before the loop, which keeps the index within n's eight elements. The
    // loop then ends at the first bad letter, as valid is part of its condition.
    bool valid = code.size() == 6 || code.size() == 8;
    for (size_t i = 0; valid && i < code.size(); ++i) {
        n[i] = gGCharToHex(code[i]);
        valid = n[i] >= 0;
    }
    if (!valid) {
        messages.add("Invalid Game Genie code: " + code, colorRed, messageDuration);
        return;
    }

    const bool longCode = code.size() == 8;
    // Each letter's nibble is split, with its top bit and its low three bits going to different
    // places. For SXIOPO the nibbles are 13, 10, 5, 9, 1, 9: the address is 0x8000 | 0x1000 |
    // 0x100 | 0x50 | 0x80 | 1 | 8 = 0x91D9, and the value below is 0x20 | 0x80 | 5 | 8 = 0xAD. The
    // fixed 0x8000 keeps the result in the ROM range whatever the letters.
    const uint16_t address = static_cast<uint16_t>(0x8000 | ((n[3] & 7) << 12) | ((n[5] & 7) << 8) | ((n[4] & 8) << 8) |
                                                   ((n[2] & 7) << 4) | ((n[1] & 8) << 4) | (n[4] & 7) | (n[3] & 8));
    // In a long code the last letter's high bit takes the place of the sixth
    // letter's, which moves into the compare byte.
    const uint8_t value =
        static_cast<uint8_t>(((n[1] & 7) << 4) | ((n[0] & 8) << 4) | (n[0] & 7) | ((longCode ? n[7] : n[5]) & 8));
    addCheat(address, value);

    std::string text = "Cheat at 0x" + hex4(address) + " set to 0x" + hex2(value);
    if (longCode) {
        // Built like the value, but from the last two letters and the sixth letter's top bit.
        // SXIOPOGA ends in nibbles 9, 4, 0, so the compare byte is 4 | 8 = 0x0C, while the value
        // loses that 8 and becomes 0xA5 instead of the 0xAD of the short code.
        const uint8_t compare = static_cast<uint8_t>(((n[7] & 7) << 4) | ((n[6] & 8) << 4) | (n[6] & 7) | (n[5] & 8));
        text += " (compare value 0x" + hex2(compare) + " ignored)";
    }
    messages.add(text, colorYellow, messageDuration);
}

// ---- the console line

void Console::open(const std::string& prompt) {
    active = true;
    // Drops whatever an earlier close(true) left in the input, so a newly opened line starts
    // empty.
    input.clear();
    messages.add(prompt, colorYellow, -1);
    // Kept for refresh, which rebuilds the line from it. The this-> is needed because the
    // parameter hides the member of the same name.
    this->prompt = prompt;
}

// Appends at the end, as there is no cursor position to insert at; text may be one character or a
// whole string.
void Console::type(const std::string& text) {
    input += text;
    refresh();
}

void Console::erase() {
    // pop_back on an empty string is undefined, so erasing at the start of the line has to be a
    // no-op.
    if (!input.empty()) input.pop_back();
    refresh();
}

// With keepLine the text stays in input and on the redrawn line; without it the line is redrawn as
// the bare prompt. The input is cleared before refresh, as the old text would otherwise remain on
// show.
void Console::close(bool keepLine) {
    active = false;
    if (!keepLine) input.clear();
    refresh();
}

// Rebuilds the whole line from prompt and input each time, so the shown text cannot drift from
// what was typed. The underscore is the cursor and is never part of input.
void Console::refresh() { messages.updatePrompt(prompt + input + "_"); }
