#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "core/Core.h"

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
    errno = 0;
    const unsigned long long raw = std::strtoull(start, &end, 0);
    if (end == start || errno == ERANGE) return false;
    const char* p = start;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const unsigned long long magnitude = *p == '-' ? 0 - raw : raw;
    if (magnitude > UINT32_MAX) return false;
    value = static_cast<uint32_t>(raw);
    return true;
}

static bool parseAddress(const std::string& token, uint16_t& address) {
    uint32_t v;
    if (!parseUnsigned(token, v)) return false;
    address = static_cast<uint16_t>(v);
    return true;
}

static bool parseByte(const std::string& token, uint8_t& byte) {
    uint32_t v;
    if (!parseUnsigned(token, v)) return false;
    byte = static_cast<uint8_t>(v);
    return true;
}

static bool parseCount(const std::string& token, int& count) {
    const char* start = token.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(start, &end, 10);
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
    if (end == start || !std::isfinite(v)) return false;
    if (errno == ERANGE && (v == 0 || std::fabs(v) == HUGE_VAL)) return false;
    value = v;
    return true;
}

static std::string hex4(uint16_t v) {
    char s[5];
    std::snprintf(s, sizeof s, "%04X", v);
    return s;
}

static std::string hex2(uint8_t v) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", v);
    return s;
}

using Tokens = std::vector<std::string>;

static void say(Core& core, const std::string& text) { core.addMessage(text, colorYellow, messageDuration); }
static void complain(Core& core, const std::string& text) { core.addMessage(text, colorRed, messageDuration); }

// One row per console command: its word, how many words a line that runs it
// has (the command's own included; a line of another length does nothing),
// its line in the help, and what it does. The help is made from this table
// in its order, so what it lists and what runs cannot drift apart.
struct ConsoleCommand {
    const char* word;
    size_t words;      // anyLength: the command checks the line itself
    const char* help;  // null: not listed (or listed in the line above)
    void (*run)(Core& core, const Tokens& tokens);
};
static constexpr size_t anyLength = 0;

static void showConsoleHelp(Core& core, const Tokens&);

// The debugger's addresses: a number of the console's usual forms that fits
// the CPU's 16-bit address space (larger ones are refused, not folded).
static bool parseCpuAddress(const std::string& token, uint16_t& address) {
    uint32_t v;
    if (!parseUnsigned(token, v) || v > 0xFFFF) return false;
    address = static_cast<uint16_t>(v);
    return true;
}

// A line's last argument, an optional count at t[at] from 1 to `most` in the
// console's usual forms: absent, `count` keeps its default. A bad count or
// more arguments after it say "Invalid WHAT (1-MOST)" and give false.
static bool countArgument(Core& core, const Tokens& t, size_t at, uint32_t most, const std::string& what,
                          uint32_t& count) {
    uint32_t v = 0;
    if (t.size() <= at) return true;
    if (t.size() == at + 1 && parseUnsigned(t[at], v) && v >= 1 && v <= most) {
        count = v;
        return true;
    }
    complain(core, "Invalid " + what + " (1-" + std::to_string(most) + ")");
    return false;
}

// The address of a line "WORD ADDR" (exactly one argument); false and the
// message said otherwise.
static bool addressArgument(Core& core, const Tokens& t, uint16_t& address) {
    if (t.size() == 2 && parseCpuAddress(t[1], address)) return true;
    complain(core, "Invalid address for " + t[0]);
    return false;
}

// The slot a save, load or slot line names, or the current one when it names
// none; false (and the message said) when it names something else.
static bool slotOf(Core& core, const Tokens& t, int& slot) {
    if (t.size() < 2) {
        slot = core.currentSlot;
        return true;
    }
    uint32_t value;
    if (!parseUnsigned(t[1], value) || value >= static_cast<uint32_t>(Core::stateSlots)) {
        complain(core, "Invalid slot: " + t[1]);
        return false;
    }
    slot = static_cast<int>(value);
    return true;
}

static const ConsoleCommand consoleCommands[] = {
    {"reset", anyLength, "reset - reset the rom", [](Core& core, const Tokens&) { core.reset(); }},
    {"power", anyLength, "poweron - power cycle the emulator", [](Core& core, const Tokens&) { core.cpu.powerOn(); }},
    {"pause", anyLength, "pause - toggle pause/unpause", [](Core& core, const Tokens&) { core.commandTogglePause(); }},
    {"quit", anyLength, "quit/exit - quit the emulator", [](Core& core, const Tokens&) { core.commandQuit(); }},
    {"exit", anyLength, nullptr, [](Core& core, const Tokens&) { core.commandQuit(); }},
    {"speed", 2, "speed <speed> - set emulation speed",
     [](Core& core, const Tokens& t) {
         double v;
         if (parseReal(t[1], v)) core.commandSetSpeed(v);
         else complain(core, "Invalid speed: " + t[1]);
     }},
    {"volume", 2, "volume <volume> - set emulator volume",
     [](Core& core, const Tokens& t) {
         double v;
         if (parseReal(t[1], v)) core.commandSetVolume(v);
         else complain(core, "Invalid volume: " + t[1]);
     }},
    {"setmem", 3, "setmem <addr> <value> - set memory",
     [](Core& core, const Tokens& t) {
         uint16_t address;
         uint8_t value;
         // Both numbers are read before anything is written.
         if (!parseAddress(t[1], address) || !parseByte(t[2], value)) {
             complain(core, "Invalid address or value for setmem");
             return;
         }
         core.bus.write(address, value);
         say(core, "Memory at 0x" + hex4(address) + " set to 0x" + hex2(value));
     }},
    {"getmem", 2, "getmem <addr> - get memory at address",
     [](Core& core, const Tokens& t) {
         uint16_t address;
         if (!parseAddress(t[1], address)) {
             complain(core, "Invalid address for getmem");
             return;
         }
         const uint8_t value = core.bus.read(address);
         say(core, "Memory at 0x" + hex4(address) + " = 0x" + hex2(value));
     }},
    {"loadrom", anyLength, "loadrom <filename> - load ROM from file",
     [](Core& core, const Tokens& t) {
         if (t.size() < 2) return;
         // A path with spaces arrives as several words: joined by one space.
         std::string path = t[1];
         for (size_t i = 2; i < t.size(); ++i) path += " " + t[i];
         core.commandLoadROM(path);
     }},
    {"randomize", anyLength, nullptr,
     [](Core& core, const Tokens& t) {
         if (t.size() != 2) {
             say(core, "Usage: randomize <bytes>");
             return;
         }
         int count;
         if (!parseCount(t[1], count)) {
             complain(core, "Invalid number for randomize");
             return;
         }
         core.randomizeMemory(count);
         say(core, "Randomized memory: " + std::to_string(count) + " bytes");
     }},
    {"cheat", 3, "cheat <addr> <value> - set a cheat",
     [](Core& core, const Tokens& t) {
         uint16_t address;
         uint8_t value;
         if (!parseAddress(t[1], address) || !parseByte(t[2], value)) {
             complain(core, "Invalid address or value for cheat");
             return;
         }
         core.addCheat(address, value);
         say(core, "Cheat at 0x" + hex4(address) + " set to 0x" + hex2(value));
     }},
    {"ggcheat", 2, "ggcheat <code> - set a game genie cheat",
     [](Core& core, const Tokens& t) { core.addGameGenieCheat(t[1]); }},
    {"cheats", 1, "cheats - list all cheats",
     [](Core& core, const Tokens&) {
         for (const auto& [address, value] : core.bus.cheats) say(core, "0x" + hex4(address) + " = 0x" + hex2(value));
     }},
    {"rmcheat", 2, "rmcheat <addr> - removes a cheat by addr",
     [](Core& core, const Tokens& t) {
         uint16_t address;
         if (!parseAddress(t[1], address)) {
             complain(core, "Invalid address for rmcheat");
             return;
         }
         core.bus.removeCheat(address);
         say(core, "removed cheat at 0x" + hex4(address));
     }},
    {"help", anyLength, nullptr, showConsoleHelp},
    {"save", anyLength, "save [slot] - save the state to a slot (0-9)",
     [](Core& core, const Tokens& t) {
         int slot;
         if (t.size() <= 2 && slotOf(core, t, slot)) core.commandSaveState(slot);
     }},
    {"load", anyLength, "load [slot] - load the state from a slot",
     [](Core& core, const Tokens& t) {
         int slot;
         if (t.size() <= 2 && slotOf(core, t, slot)) core.commandLoadState(slot);
     }},
    {"slot", 2, "slot <slot> - select the save slot",
     [](Core& core, const Tokens& t) {
         int slot;
         if (slotOf(core, t, slot)) core.commandSelectSlot(slot);
     }},
    {"rewind", 2, "rewind <frames> - go back in time",
     [](Core& core, const Tokens& t) {
         int frames;
         if (!parseCount(t[1], frames) || frames < 1) {
             complain(core, "Invalid number of frames: " + t[1]);
             return;
         }
         core.commandRewind(frames);
     }},
    {"rewindbuf", 2, "rewindbuf <seconds> - keep this much to rewind (0-600)",
     [](Core& core, const Tokens& t) {
         int seconds;
         if (!parseCount(t[1], seconds) || seconds < 0 || seconds > 600) {
             complain(core, "Invalid rewind buffer: " + t[1]);
             return;
         }
         core.commandSetRewindSeconds(seconds);
     }},
    {"break", anyLength, "break <addr> - pause before the instruction at addr",
     [](Core& core, const Tokens& t) {
         uint16_t address;
         if (addressArgument(core, t, address)) core.commandBreak(address);
     }},
    {"watch", anyLength, "watch <addr> [r|w|rw] - pause after a read or write",
     [](Core& core, const Tokens& t) {
         uint16_t address;
         if (t.size() < 2 || t.size() > 3 || !parseCpuAddress(t[1], address)) {
             complain(core, "Invalid address for watch");
             return;
         }
         const std::string kind = t.size() == 3 ? t[2] : "w";
         uint8_t access;
         if (kind == "r") access = Debugger::watchRead;
         else if (kind == "w") access = Debugger::watchWrite;
         else if (kind == "rw") access = Debugger::watchReadWrite;
         else {
             complain(core, "Invalid access for watch (r, w or rw): " + kind);
             return;
         }
         core.commandWatch(address, access);
     }},
    {"rmbreak", anyLength, "rmbreak <addr> - remove a breakpoint",
     [](Core& core, const Tokens& t) {
         uint16_t address;
         if (addressArgument(core, t, address)) core.commandRemoveBreak(address);
     }},
    {"rmwatch", anyLength, "rmwatch <addr> - remove a watchpoint",
     [](Core& core, const Tokens& t) {
         uint16_t address;
         if (addressArgument(core, t, address)) core.commandRemoveWatch(address);
     }},
    {"breaks", anyLength, "breaks - list breakpoints and watchpoints",
     [](Core& core, const Tokens&) { core.commandListBreaks(); }},
    {"step", anyLength, "step [n] - run n instructions and pause",
     [](Core& core, const Tokens& t) {
         uint32_t count = 1;
         if (countArgument(core, t, 1, Core::maxSteps, "count for step", count)) core.commandStep(count);
     }},
    {"regs", anyLength, "regs - show the CPU registers", [](Core& core, const Tokens&) { core.commandRegisters(); }},
    {"disasm", anyLength, "disasm [addr] [n] - disassemble n lines",
     [](Core& core, const Tokens& t) {
         uint16_t address = core.cpu.PC;
         uint32_t lines = 8;
         if (t.size() > 3 || (t.size() >= 2 && !parseCpuAddress(t[1], address))) {
             complain(core, "Invalid address for disasm");
             return;
         }
         if (countArgument(core, t, 2, Core::maxDisassemblyLines, "count for disasm", lines))
             core.commandDisassemble(address, static_cast<int>(lines));
     }},
    {"dump", anyLength, "dump <addr> [len] - show memory in hex",
     [](Core& core, const Tokens& t) {
         uint16_t address;
         uint32_t length = 64;
         if (t.size() < 2 || t.size() > 3 || !parseCpuAddress(t[1], address)) {
             complain(core, "Invalid address for dump");
             return;
         }
         if (countArgument(core, t, 2, Core::maxDumpBytes, "length for dump", length))
             core.commandDump(address, static_cast<int>(length));
     }},
    {"whowrote", anyLength, "whowrote <addr> - find the last write to addr",
     [](Core& core, const Tokens& t) {
         uint16_t address;
         if (addressArgument(core, t, address)) core.commandWhoWrote(address);
     }},
    {"goto", anyLength, "goto - go back to just after that write",
     [](Core& core, const Tokens&) { core.commandGoto(); }},
};

static void showConsoleHelp(Core& core, const Tokens&) {
    say(core, "available commands:");
    for (const ConsoleCommand& command : consoleCommands)
        if (command.help) say(core, command.help);
}

void Core::parseCommand(const std::string& line) {
    const Tokens tokens = splitTokens(line);
    if (tokens.empty()) return;
    for (const ConsoleCommand& command : consoleCommands) {
        if (tokens[0] != command.word) continue;
        if (command.words == anyLength || tokens.size() == command.words) command.run(*this, tokens);
        return;
    }
    complain(*this, "Unknown command: " + tokens[0]);
}

void Core::commandLoadROM(const std::string& path) {
    auto loaded = std::make_unique<Cart>(path);
    // connectCart adopts only a cartridge that loaded; otherwise it reports
    // the failure and the running cartridge stays.
    if (loaded->status != Ok) {
        connectCart(loaded.get());
        return;
    }
    connectCart(loaded.release());
    // The history is of the game that was running.
    history.clear();
    recordedInput.clear();
    ++historyChanges;
}

void Core::addCheat(uint16_t address, uint8_t value) { bus.setCheat(address, value); }

// The sixteen Game Genie letters stand for the nibbles 0 to 15.
static constexpr char gameGenieLetters[] = "APZLGITYEOXUKSVN";

int Core::gGCharToHex(char c) {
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
void Core::addGameGenieCheat(const std::string& code) {
    int n[8] = {};
    bool valid = code.size() == 6 || code.size() == 8;
    for (size_t i = 0; valid && i < code.size(); ++i) {
        n[i] = gGCharToHex(code[i]);
        valid = n[i] >= 0;
    }
    if (!valid) {
        addMessage("Invalid Game Genie code: " + code, colorRed, messageDuration);
        return;
    }

    const bool longCode = code.size() == 8;
    const uint16_t address = static_cast<uint16_t>(
        0x8000 | ((n[3] & 7) << 12) | ((n[5] & 7) << 8) | ((n[4] & 8) << 8) |
        ((n[2] & 7) << 4) | ((n[1] & 8) << 4) | (n[4] & 7) | (n[3] & 8));
    // In a long code the last letter's high bit takes the place of the sixth
    // letter's, which moves into the compare byte.
    const uint8_t value = static_cast<uint8_t>(
        ((n[1] & 7) << 4) | ((n[0] & 8) << 4) | (n[0] & 7) | ((longCode ? n[7] : n[5]) & 8));
    addCheat(address, value);

    std::string text = "Cheat at 0x" + hex4(address) + " set to 0x" + hex2(value);
    if (longCode) {
        const uint8_t compare = static_cast<uint8_t>(
            ((n[7] & 7) << 4) | ((n[6] & 8) << 4) | (n[6] & 7) | (n[5] & 8));
        text += " (compare value 0x" + hex2(compare) + " ignored)";
    }
    addMessage(text, colorYellow, messageDuration);
}
