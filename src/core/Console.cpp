#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "core/Core.h"

static const char* const consoleHelp[] = {
    "available commands:",
    "reset - reset the rom",
    "poweron - power cycle the emulator",
    "pause - toggle pause/unpause",
    "quit/exit - quit the emulator",
    "speed <speed> - set emulation speed",
    "volume <volume> - set emulator volume",
    "setmem <addr> <value> - set memory",
    "getmem <addr> - get memory at address",
    "loadrom <filename> - load ROM from file",
    "cheat <addr> <value> - set a cheat",
    "ggcheat <code> - set a game genie cheat",
    "cheats - list all cheats",
    "rmcheat <addr> - removes a cheat by addr",
};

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

void Core::parseCommand(const std::string& line) {
    const std::vector<std::string> tokens = splitTokens(line);
    if (tokens.empty()) return;
    const std::string& word = tokens[0];
    const size_t n = tokens.size();

    if (word == "reset") {
        reset();
    } else if (word == "power") {
        cpu.powerOn();
    } else if (word == "pause") {
        commandTogglePause();
    } else if (word == "quit" || word == "exit") {
        commandQuit();
    } else if (word == "speed") {
        if (n != 2) return;
        double v;
        if (parseReal(tokens[1], v)) commandSetSpeed(v);
        else addMessage("Invalid speed: " + tokens[1], colorRed, messageDuration);
    } else if (word == "volume") {
        if (n != 2) return;
        double v;
        if (parseReal(tokens[1], v)) commandSetVolume(v);
        else addMessage("Invalid volume: " + tokens[1], colorRed, messageDuration);
    } else if (word == "setmem") {
        if (n != 3) return;
        uint16_t address;
        uint8_t value;
        if (!parseAddress(tokens[1], address) || !parseByte(tokens[2], value)) {
            addMessage("Invalid address or value for setmem", colorRed, messageDuration);
            return;
        }
        bus.write(address, value);
        addMessage("Memory at 0x" + hex4(address) + " set to 0x" + hex2(value), colorYellow, messageDuration);
    } else if (word == "getmem") {
        if (n != 2) return;
        uint16_t address;
        if (!parseAddress(tokens[1], address)) {
            addMessage("Invalid address for getmem", colorRed, messageDuration);
            return;
        }
        const uint8_t value = bus.read(address);
        addMessage("Memory at 0x" + hex4(address) + " = 0x" + hex2(value), colorYellow, messageDuration);
    } else if (word == "loadrom") {
        if (n < 2) return;
        std::string path = tokens[1];
        for (size_t i = 2; i < n; ++i) path += " " + tokens[i];
        commandLoadROM(path);
    } else if (word == "randomize") {
        if (n != 2) {
            addMessage("Usage: randomize <bytes>", colorYellow, messageDuration);
            return;
        }
        int count;
        if (!parseCount(tokens[1], count)) {
            addMessage("Invalid number for randomize", colorRed, messageDuration);
            return;
        }
        randomizeMemory(count);
        addMessage("Randomized memory: " + std::to_string(count) + " bytes", colorYellow, messageDuration);
    } else if (word == "cheat") {
        if (n != 3) return;
        uint16_t address;
        uint8_t value;
        if (!parseAddress(tokens[1], address) || !parseByte(tokens[2], value)) {
            addMessage("Invalid address or value for cheat", colorRed, messageDuration);
            return;
        }
        addCheat(address, value);
        addMessage("Cheat at 0x" + hex4(address) + " set to 0x" + hex2(value), colorYellow, messageDuration);
    } else if (word == "ggcheat") {
        if (n == 2) addGameGenieCheat(tokens[1]);
    } else if (word == "cheats") {
        if (n != 1) return;
        for (const auto& [address, value] : bus.cheats) {
            addMessage("0x" + hex4(address) + " = 0x" + hex2(value), colorYellow, messageDuration);
        }
    } else if (word == "rmcheat") {
        if (n != 2) return;
        uint16_t address;
        if (!parseAddress(tokens[1], address)) {
            addMessage("Invalid address for rmcheat", colorRed, messageDuration);
            return;
        }
        bus.cheats.erase(address);
        if (bus.cheats.empty()) bus.cheatsEnabled = false;
        addMessage("removed cheat at 0x" + hex4(address), colorYellow, messageDuration);
    } else if (word == "help") {
        for (const char* text : consoleHelp) addMessage(text, colorYellow, messageDuration);
    } else {
        addMessage("Unknown command: " + word, colorRed, messageDuration);
    }
}

void Core::commandLoadROM(const std::string& path) {
    auto loaded = std::make_unique<Cart>(path);
    // connectCart adopts only a cartridge that loaded; otherwise it reports
    // the failure and the running cartridge stays.
    if (loaded->status == Ok) connectCart(loaded.release());
    else connectCart(loaded.get());
}

void Core::addCheat(uint16_t address, uint8_t value) {
    bus.cheats[address] = value;
    bus.cheatsEnabled = true;
}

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
