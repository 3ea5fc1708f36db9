#include "dap/Adapter.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cpu/Disassembler.h"
#include "debug/DebugInfo.h"
#include "session/Text.h"

namespace dap {

using Json = nlohmann::json;

namespace {

// Fields of a request read without trusting the client: a missing or
// mistyped field gives the default, never an exception.
std::string text(const Json& object, const char* key, const std::string& fallback = "") {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int64_t number(const Json& object, const char* key, int64_t fallback = 0) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

bool flag(const Json& object, const char* key, bool fallback = false) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it != object.end() ? *it : none;
}

std::string hexAddress(uint16_t address) { return "0x" + hex4(address); }

// A memory reference or instruction reference: "0xC4A1", "49313", "$C4A1".
std::optional<uint16_t> parseAddress(const std::string& reference) {
    std::string digits = reference;
    int base = 10;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) {
        digits = digits.substr(2);
        base = 16;
    } else if (digits.rfind("$", 0) == 0) {
        digits = digits.substr(1);
        base = 16;
    }
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : 99;
        if (d >= base) return std::nullopt;
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    }
    if (value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t chunk = uint32_t{bytes[i]} << 16 | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                               (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[chunk >> 18 & 63];
        out += alphabet[chunk >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[chunk >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> unbase64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t chunk = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = c ? std::strchr(digits, c) : nullptr;
        if (!at) return std::nullopt;
        chunk = chunk << 6 | static_cast<uint32_t>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(chunk >> bits));
        }
    }
    return out;
}

constexpr uint8_t opcodeJSR = 0x20;
constexpr uint8_t opcodeRTS = 0x60;
constexpr uint8_t opcodeRTI = 0x40;
constexpr int stackDepthShown = 32;

}  // namespace

Adapter::Adapter(Session& session, Send send) : session(session), send(std::move(send)) {
    session.onStop = [this](const Debugger::Hit& hit) {
        switch (hit.reason) {
            case Debugger::Stop::Breakpoint: pendingReason = "breakpoint"; break;
            case Debugger::Stop::Watchpoint: pendingReason = "data breakpoint"; break;
            default: pendingReason = "step"; break;
        }
        stopReported = false;
    };
}

Adapter::~Adapter() { session.onStop = nullptr; }

void Adapter::receive(const char* data, size_t size) {
    reader.feed(data, size);
    while (std::optional<MessageReader::Item> item = reader.next()) {
        if (item->ok) {
            handle(item->text);
        } else {
            respond(Json::object(), false, Json::object(), "malformed message: " + item->text);
        }
    }
}

void Adapter::afterPass() {
    if (stopReported || !started) return;
    stopReported = true;
    stopped(pendingReason);
}

void Adapter::terminated() { event("terminated", Json::object()); }

void Adapter::respond(const Json& request, bool success, const Json& body, const std::string& message) {
    Json response = {{"seq", sequence++},
                     {"type", "response"},
                     {"request_seq", number(request, "seq")},
                     {"success", success},
                     {"command", text(request, "command")}};
    if (!message.empty()) response["message"] = message;
    if (!body.is_null() && !body.empty()) response["body"] = body;
    send(framed(response.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void Adapter::event(const std::string& name, const Json& body) {
    Json message = {{"seq", sequence++}, {"type", "event"}, {"event", name}};
    if (!body.is_null() && !body.empty()) message["body"] = body;
    send(framed(message.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void Adapter::stopped(const std::string& reason, const std::string& description) {
    Json body = {{"reason", reason}, {"threadId", 1}, {"allThreadsStopped", true}};
    if (!description.empty()) body["description"] = description;
    event("stopped", body);
}

// Every request gets a response: a malformed one (not JSON, no command, a
// field of the wrong type) an error, never an end of the session.
void Adapter::handle(const std::string& message) {
    Json request;
    if (const std::string problem = parseMessage(message, request); !problem.empty()) {
        respond(request.is_object() ? request : Json::object(), false, Json::object(), "malformed message: " + problem);
        return;
    }
    if (request.is_discarded() || !request.is_object()) {
        respond(Json::object(), false, Json::object(), "malformed message: not a JSON object");
        return;
    }
    if (text(request, "type") != "request") return;  // responses to our requests: none are sent
    const std::string command = text(request, "command");
    Json body = Json::object();
    try {
        dispatch(command, member(request, "arguments"), body);
    } catch (const std::exception& problem) {
        respond(request, false, Json::object(), problem.what());
        return;
    }
    if (body.is_string()) {  // an error text
        respond(request, false, Json::object(), body.get<std::string>());
        return;
    }
    respond(request, true, body);
    // Events that must follow their request's response.
    if (command == "launch" && started) event("initialized", Json::object());
    if (command == "configurationDone") {
        if (stopOnEntry) {
            session.paused = true;
            stopped("entry");
        } else {
            session.paused = false;
        }
    }
    if ((command == "stepBack" || command == "reverseContinue") && body.empty()) stopped(pendingReason);
    if (command == "pause") stopped("pause");
    if (command == "disconnect" || command == "terminate") {
        terminated();
        if (quit) quit();
    }
}

void Adapter::dispatch(const std::string& command, const Json& arguments, Json& body) {
    if (command == "initialize") {
        body = {{"supportsConfigurationDoneRequest", true},
                {"supportsConditionalBreakpoints", true},
                {"supportsHitConditionalBreakpoints", true},
                {"supportsFunctionBreakpoints", true},
                {"supportsInstructionBreakpoints", true},
                {"supportsDataBreakpoints", true},
                {"supportsStepBack", true},
                {"supportsSteppingGranularity", true},
                {"supportsDisassembleRequest", true},
                {"supportsReadMemoryRequest", true},
                {"supportsWriteMemoryRequest", true},
                {"supportsEvaluateForHovers", true},
                {"supportsTerminateRequest", true}};
        return;
    }
    if (command == "launch") {
        if (started) {
            body = "the program is already running";
            return;
        }
        const std::string image = text(arguments, "program");
        if (image.empty()) {
            body = "launch needs \"program\": the iNES image to run";
            return;
        }
        std::string info = text(arguments, "debugInfo");
        stopOnEntry = flag(arguments, "stopOnEntry");
        const std::optional<std::string> error = launch ? launch(image, info) : std::string("cannot launch");
        if (error) {
            body = *error;
            return;
        }
        started = true;
        session.paused = true;  // until the configuration is done
        return;
    }
    if (!started && command != "disconnect" && command != "terminate") {
        body = "launch the program first";
        return;
    }
    if (command == "configurationDone") {
        configured = true;
        return;
    }
    if (command == "setBreakpoints") body = setBreakpoints(arguments);
    else if (command == "setInstructionBreakpoints") body = setInstructionBreakpoints(arguments);
    else if (command == "setFunctionBreakpoints") body = setFunctionBreakpoints(arguments);
    else if (command == "setExceptionBreakpoints") body = Json::object();
    else if (command == "dataBreakpointInfo") body = dataBreakpointInfo(arguments);
    else if (command == "setDataBreakpoints") body = setDataBreakpoints(arguments);
    else if (command == "threads") body = {{"threads", Json::array({{{"id", 1}, {"name", "CPU"}}})}};
    else if (command == "stackTrace") body = stackTrace(arguments);
    else if (command == "scopes") body = scopes(arguments);
    else if (command == "variables") body = variables(arguments);
    else if (command == "evaluate") body = evaluate(arguments);
    else if (command == "disassemble") body = disassemble(arguments);
    else if (command == "readMemory") body = readMemory(arguments);
    else if (command == "writeMemory") body = writeMemory(arguments);
    else if (command == "continue") {
        session.paused = false;
        body = {{"allThreadsContinued", true}};
    } else if (command == "pause") {
        session.paused = true;
    } else if (command == "next" || command == "stepIn" || command == "stepOut") {
        step(command, arguments);
    } else if (command == "stepBack") {
        if (session.stepBack()) pendingReason = "step";
        else body = "nothing earlier in the rewind history";
    } else if (command == "reverseContinue") {
        if (session.reverseContinue()) pendingReason = "breakpoint";
        else body = "no breakpoint hit earlier in the rewind history";
    } else if (command == "disconnect" || command == "terminate") {
        // Answered, then ended (see handle).
    } else {
        body = "unsupported request: " + command;
    }
}

// ---- breakpoints

// A hit condition: "5" or ">= 5" stops from the fifth hit on, "== 5" or "= 5" at the fifth only,
// "% 5" at every fifth.
static std::optional<Session::HitRule> parseHitCondition(const std::string& text) {
    Session::HitRule rule;
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos) return std::nullopt;
    if (text.compare(at, 2, ">=") == 0) at += 2;
    else if (text.compare(at, 2, "==") == 0) rule.kind = Session::HitRule::Exactly, at += 2;
    else if (text[at] == '=') rule.kind = Session::HitRule::Exactly, at += 1;
    else if (text[at] == '>') rule.kind = Session::HitRule::After, at += 1;
    else if (text[at] == '%') rule.kind = Session::HitRule::Every, at += 1;
    while (at < text.size() && text[at] == ' ') ++at;
    uint64_t count = 0;
    size_t digits = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && digits < 9; ++at, ++digits)
        count = count * 10 + static_cast<uint64_t>(text[at] - '0');
    while (at < text.size() && text[at] == ' ') ++at;
    if (digits == 0 || at != text.size() || count == 0) return std::nullopt;
    rule.count = static_cast<uint32_t>(count);
    return rule;
}

// Verifies a rule's condition and hit condition; the answer for the editor.
static Json verdict(Session& session, const std::string& condition, const std::string& hits, bool& ok) {
    ok = true;
    if (!condition.empty()) {
        std::string problem;
        if (!session.checkCondition(condition, problem)) {
            ok = false;
            return problem;
        }
    }
    if (!hits.empty() && !parseHitCondition(hits)) {
        ok = false;
        return "Invalid hit count: " + hits + " (a number, or >= n, == n, % n)";
    }
    return nullptr;
}

Json Adapter::setBreakpoints(const Json& arguments) {
    const Json& source = member(arguments, "source");
    const std::string path = text(source, "path", text(source, "name"));
    std::vector<Rule>& rules = sourceRules[path];
    rules.clear();
    Json list = Json::array();
    const DebugInfo* info = session.debugInfo.get();
    const int file = info ? info->findFile(path) : -1;
    const Json& requested = member(arguments, "breakpoints");
    for (const Json& wanted : requested.is_array() ? requested : Json::array()) {
        const int64_t line = number(wanted, "line");
        Json answer = {{"verified", false}, {"line", line}};
        if (file < 0) {
            answer["message"] = info ? "not a source file of the program's debug information"
                                     : "no debug information: set instruction breakpoints, or launch with debugInfo";
            list.push_back(answer);
            continue;
        }
        // The first line at or after the one asked for that has code.
        std::vector<DebugInfo::CodeAddress> addresses;
        uint32_t actual = static_cast<uint32_t>(std::max<int64_t>(line, 1));
        for (uint32_t codeLine : info->codeLines(file)) {
            if (codeLine < actual) continue;
            actual = codeLine;
            addresses = info->addressesOf(file, codeLine);
            break;
        }
        if (addresses.empty()) {
            answer["message"] = "no code at or after this line";
            list.push_back(answer);
            continue;
        }
        bool ok = false;
        const std::string condition = text(wanted, "condition"), hits = text(wanted, "hitCondition");
        const Json problem = verdict(session, condition, hits, ok);
        if (!ok) {
            answer["message"] = problem;
            list.push_back(answer);
            continue;
        }
        for (const DebugInfo::CodeAddress& code : addresses) rules.push_back({code.address, condition, hits});
        answer["verified"] = true;
        answer["line"] = actual;
        answer["instructionReference"] = hexAddress(addresses.front().address);
        list.push_back(answer);
    }
    applyBreakpoints();
    return {{"breakpoints", list}};
}

Json Adapter::setInstructionBreakpoints(const Json& arguments) {
    instructionRules.clear();
    Json list = Json::array();
    const Json& requested = member(arguments, "breakpoints");
    for (const Json& wanted : requested.is_array() ? requested : Json::array()) {
        const std::optional<uint16_t> base = parseAddress(text(wanted, "instructionReference"));
        Json answer = {{"verified", false}};
        if (!base) {
            answer["message"] = "not an address: " + text(wanted, "instructionReference");
            list.push_back(answer);
            continue;
        }
        const uint16_t address = static_cast<uint16_t>(*base + number(wanted, "offset"));
        bool ok = false;
        const std::string condition = text(wanted, "condition"), hits = text(wanted, "hitCondition");
        const Json problem = verdict(session, condition, hits, ok);
        if (!ok) {
            answer["message"] = problem;
        } else {
            instructionRules.push_back({address, condition, hits});
            answer["verified"] = true;
            answer["instructionReference"] = hexAddress(address);
        }
        list.push_back(answer);
    }
    applyBreakpoints();
    return {{"breakpoints", list}};
}

Json Adapter::setFunctionBreakpoints(const Json& arguments) {
    functionRules.clear();
    Json list = Json::array();
    const Json& requested = member(arguments, "breakpoints");
    for (const Json& wanted : requested.is_array() ? requested : Json::array()) {
        const std::string name = text(wanted, "name");
        Json answer = {{"verified", false}};
        std::string problem;
        const std::optional<uint16_t> address = session.symbolAddress(name, problem);
        bool ok = false;
        const std::string condition = text(wanted, "condition"), hits = text(wanted, "hitCondition");
        const Json conditionProblem = address ? verdict(session, condition, hits, ok) : Json(problem);
        if (!address || !ok) {
            answer["message"] = address ? conditionProblem : Json(problem);
        } else {
            functionRules.push_back({*address, condition, hits});
            answer["verified"] = true;
            answer["instructionReference"] = hexAddress(*address);
            if (const Json source = sourceOf(*address); !source.is_null()) {
                answer["source"] = source["source"];
                answer["line"] = source["line"];
            }
        }
        list.push_back(answer);
    }
    applyBreakpoints();
    return {{"breakpoints", list}};
}

Json Adapter::dataBreakpointInfo(const Json& arguments) {
    // A variable of the symbols scope, or an address typed as the name.
    const std::string name = text(arguments, "name");
    std::string problem;
    std::optional<uint16_t> address = parseAddress(name);
    if (!address) address = session.symbolAddress(name, problem);
    if (!address) return {{"dataId", nullptr}, {"description", problem.empty() ? "not an address" : problem}};
    return {{"dataId", hexAddress(*address)},
            {"description", name + " (" + hexAddress(*address) + ")"},
            {"accessTypes", Json::array({"read", "write", "readWrite"})},
            {"canPersist", true}};
}

Json Adapter::setDataBreakpoints(const Json& arguments) {
    dataRules.clear();
    Json list = Json::array();
    const Json& requested = member(arguments, "breakpoints");
    for (const Json& wanted : requested.is_array() ? requested : Json::array()) {
        const std::optional<uint16_t> address = parseAddress(text(wanted, "dataId"));
        const std::string access = text(wanted, "accessType", "write");
        const uint8_t kind = access == "read"        ? Debugger::watchRead
                             : access == "readWrite" ? Debugger::watchReadWrite
                                                     : Debugger::watchWrite;
        if (!address) {
            list.push_back({{"verified", false}, {"message", "not an address: " + text(wanted, "dataId")}});
            continue;
        }
        dataRules.push_back({*address, kind});
        list.push_back({{"verified", true}});
    }
    applyBreakpoints();
    return {{"breakpoints", list}};
}

// The debugger's tables hold the console's breakpoints and the editor's; the
// editor's are replaced as a whole at every request, the console's stay.
void Adapter::applyBreakpoints() {
    Debugger& debugger = session.machine.debugger;
    for (uint16_t address : ownBreakpoints) {
        debugger.removeBreakpoint(address);
        session.clearBreakRule(address);
    }
    for (uint16_t address : ownWatchpoints) debugger.removeWatchpoint(address);
    ownBreakpoints.clear();
    ownWatchpoints.clear();
    auto add = [&](const Rule& rule) {
        if (debugger.breakpointAt(rule.address) && !ownBreakpoints.count(rule.address)) return;  // the console's
        if (debugger.addBreakpoint(rule.address) != Debugger::Added::Added) return;
        ownBreakpoints.insert(rule.address);
        std::string problem;
        session.setBreakRule(rule.address, rule.condition, parseHitCondition(rule.hitCondition), problem);
    };
    for (const auto& [path, rules] : sourceRules)
        for (const Rule& rule : rules) add(rule);
    for (const Rule& rule : instructionRules) add(rule);
    for (const Rule& rule : functionRules) add(rule);
    for (const Debugger::Watchpoint& watch : dataRules) {
        const auto& console = debugger.watchpoints();
        const bool theirs = std::any_of(console.begin(), console.end(),
                                        [&](const Debugger::Watchpoint& w) { return w.address == watch.address; });
        if (theirs && !ownWatchpoints.count(watch.address)) continue;
        if (debugger.addWatchpoint(watch.address, watch.access) == Debugger::Added::Added)
            ownWatchpoints.insert(watch.address);
    }
}

// ---- where the machine stands

Json Adapter::sourceOf(uint16_t address) const {
    const DebugInfo* info = session.debugInfo.get();
    if (!info) return nullptr;
    const std::optional<DebugInfo::SourceLine> line = info->lineAt(address, session.prgOffsetOf(address));
    if (!line) return nullptr;
    const std::string path = session.sourcePath(line->file);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return {{"source", {{"name", name}, {"path", path}}}, {"line", line->line}};
}

std::string Adapter::describe(uint16_t address) const {
    const std::string where = session.routineName(address);
    return where.empty() ? hexAddress(address) : where;
}

// The current instruction, then a frame for each JSR return address found
// on the stack: a pushed address whose byte two before is a JSR opcode.
Json Adapter::stackTrace(const Json& arguments) {
    const Machine& machine = session.machine;
    std::vector<uint16_t> addresses = {machine.cpu.PC};
    for (int sp = machine.cpu.SP + 1; sp + 1 <= 0xFF && static_cast<int>(addresses.size()) < stackDepthShown; ++sp) {
        const uint16_t pushed =
            static_cast<uint16_t>(machine.bus.ram[0x100 + sp] | machine.bus.ram[0x100 + sp + 1] << 8);
        uint8_t opcode = 0;
        const uint16_t call = static_cast<uint16_t>(pushed - 2);
        if (machine.bus.peek(call, opcode) && opcode == opcodeJSR) {
            addresses.push_back(call);
            ++sp;
        }
    }
    const int64_t first = std::max<int64_t>(0, number(arguments, "startFrame"));
    const int64_t levels = number(arguments, "levels");
    Json frames = Json::array();
    for (size_t i = static_cast<size_t>(first); i < addresses.size(); ++i) {
        if (levels > 0 && static_cast<int64_t>(frames.size()) >= levels) break;
        Json frame = {{"id", i},
                      {"name", describe(addresses[i])},
                      {"line", 0},
                      {"column", 0},
                      {"instructionPointerReference", hexAddress(addresses[i])}};
        if (const Json source = sourceOf(addresses[i]); !source.is_null()) {
            frame["source"] = source["source"];
            frame["line"] = source["line"];
            frame["column"] = 1;
        }
        frames.push_back(frame);
    }
    return {{"stackFrames", frames}, {"totalFrames", addresses.size()}};
}

Json Adapter::scopes(const Json&) {
    Json list = Json::array({{{"name", "Registers"}, {"variablesReference", registersScope}, {"expensive", false}},
                             {{"name", "Flags"}, {"variablesReference", flagsScope}, {"expensive", false}},
                             {{"name", "PPU"}, {"variablesReference", ppuScope}, {"expensive", false}}});
    if (session.debugInfo)
        list.push_back({{"name", "Symbols"}, {"variablesReference", symbolsScope}, {"expensive", false}});
    return {{"scopes", list}};
}

Json Adapter::variables(const Json& arguments) {
    const Machine& machine = session.machine;
    const CPU& cpu = machine.cpu;
    auto byte = [](const char* name, unsigned value, int digits) {
        char shown[16];
        std::snprintf(shown, sizeof shown, "$%0*X", digits, value);
        return Json{{"name", name}, {"value", shown}, {"variablesReference", 0}};
    };
    Json list = Json::array();
    switch (number(arguments, "variablesReference")) {
        case registersScope:
            list = {byte("A", cpu.A, 2), byte("X", cpu.X, 2), byte("Y", cpu.Y, 2), byte("SP", cpu.SP, 2),
                    byte("PC", cpu.PC, 4), byte("P", cpu.P, 2)};
            list.push_back({{"name", "cycles"}, {"value", std::to_string(cpu.cycles)}, {"variablesReference", 0}});
            break;
        case flagsScope: {
            const char* names = "NV-BDIZC";
            for (int bit = 7; bit >= 0; --bit) {
                if (bit == 5 || bit == 4) continue;
                const std::string name(1, names[7 - bit]);
                list.push_back({{"name", name}, {"value", (cpu.P >> bit) & 1 ? "1" : "0"}, {"variablesReference", 0}});
            }
            break;
        }
        case ppuScope:
            list = {{{"name", "line"}, {"value", std::to_string(machine.ppu.scanline)}, {"variablesReference", 0}},
                    {{"name", "dot"}, {"value", std::to_string(machine.ppu.dot)}, {"variablesReference", 0}},
                    byte("PPUCTRL", machine.ppu.ctrl, 2), byte("PPUMASK", machine.ppu.mask, 2)};
            break;
        case symbolsScope:
            for (const auto& [name, address] : session.symbolList()) {
                Json entry = {{"name", name}, {"value", session.symbolValue(address)}, {"variablesReference", 0},
                              {"memoryReference", hexAddress(address)}};
                list.push_back(entry);
            }
            break;
        default: return "no such variables";
    }
    return {{"variables", list}};
}

// The REPL runs console lines, so whowrote, getmem and dump work from the
// editor, and answers with what they said; hovering a symbol shows its value.
Json Adapter::evaluate(const Json& arguments) {
    const std::string expression = text(arguments, "expression");
    const std::string context = text(arguments, "context");
    if (context == "repl") {
        std::string said;
        auto previous = session.onMessage;
        session.onMessage = [&](const Message& m) {
            if (!said.empty()) said += "\n";
            said += m.text;
            if (previous) previous(m);
        };
        session.parseCommand(expression);
        session.onMessage = previous;
        if (session.quitRequested && quit) quit();
        return {{"result", said}, {"variablesReference", 0}};
    }
    std::string problem;
    const std::optional<std::string> value = session.evaluateExpression(expression, problem);
    if (!value) return problem;
    return {{"result", *value}, {"variablesReference", 0}};
}

Json Adapter::disassemble(const Json& arguments) {
    const std::optional<uint16_t> base = parseAddress(text(arguments, "memoryReference"));
    if (!base) return "not an address: " + text(arguments, "memoryReference");
    const int64_t count = std::clamp<int64_t>(number(arguments, "instructionCount"), 0, 4096);
    const int64_t skip = number(arguments, "instructionOffset");
    Disassembler disassembler = session.disassembler();
    uint16_t address = static_cast<uint16_t>(*base + number(arguments, "offset"));
    // Backwards, instructions have no fixed length: decode from far enough
    // before and keep the ones that end where the asked-for one starts.
    if (skip < 0) {
        std::vector<uint16_t> starts;
        for (uint16_t a = static_cast<uint16_t>(address + 3 * skip); a != address;) {
            starts.push_back(a);
            const int length = disassembler.line(a).length;
            const uint16_t next = static_cast<uint16_t>(a + length);
            if (static_cast<uint16_t>(address - a) < static_cast<uint16_t>(length)) break;
            a = next;
        }
        const size_t back = static_cast<size_t>(-skip);
        address = starts.size() >= back ? starts[starts.size() - back] : static_cast<uint16_t>(address + skip);
    } else {
        for (int64_t i = 0; i < skip; ++i) address = static_cast<uint16_t>(address + disassembler.line(address).length);
    }
    Json list = Json::array();
    for (int64_t i = 0; i < count; ++i) {
        const Disassembler::Line line = disassembler.line(address);
        Json entry = {{"address", hexAddress(address)},
                      {"instructionBytes", line.text.substr(6, 8)},
                      {"instruction", disassembler.instruction(address)}};
        const std::string name = session.labelAt(address);
        if (!name.empty()) entry["symbol"] = name;
        if (const Json source = sourceOf(address); !source.is_null()) {
            entry["location"] = source["source"];
            entry["line"] = source["line"];
        }
        list.push_back(entry);
        address = static_cast<uint16_t>(address + line.length);
    }
    return {{"instructions", list}};
}

Json Adapter::readMemory(const Json& arguments) {
    const std::optional<uint16_t> base = parseAddress(text(arguments, "memoryReference"));
    if (!base) return "not an address: " + text(arguments, "memoryReference");
    const uint16_t start = static_cast<uint16_t>(*base + number(arguments, "offset"));
    const int64_t count = std::clamp<int64_t>(number(arguments, "count"), 0, 0x10000);
    std::vector<uint8_t> bytes;
    // Reads have no side effects: the registers of the PPU, APU and pads
    // are unreadable, and reading stops at the first of them.
    for (int64_t i = 0; i < count; ++i) {
        uint8_t value = 0;
        if (!session.machine.bus.peek(static_cast<uint16_t>(start + i), value)) break;
        bytes.push_back(value);
    }
    Json body = {{"address", hexAddress(start)}, {"data", base64(bytes)}};
    if (static_cast<int64_t>(bytes.size()) < count) body["unreadableBytes"] = count - static_cast<int64_t>(bytes.size());
    return body;
}

Json Adapter::writeMemory(const Json& arguments) {
    const std::optional<uint16_t> base = parseAddress(text(arguments, "memoryReference"));
    if (!base) return "not an address: " + text(arguments, "memoryReference");
    const std::optional<std::vector<uint8_t>> bytes = unbase64(text(arguments, "data"));
    if (!bytes) return "data is not base64";
    const uint16_t start = static_cast<uint16_t>(*base + number(arguments, "offset"));
    // Written as the console's setmem writes: through the CPU's bus.
    for (size_t i = 0; i < bytes->size(); ++i)
        session.machine.bus.write(static_cast<uint16_t>(start + i), (*bytes)[i]);
    return {{"bytesWritten", bytes->size()}};
}

// Steps run in the frame loop like any other run: the debugger stops it
// when the goal holds, and afterPass reports the stop.
void Adapter::step(const std::string& command, const Json& arguments) {
    Machine& machine = session.machine;
    const bool byLine = text(arguments, "granularity", "line") != "instruction" && session.debugInfo;
    const uint16_t pc = machine.cpu.PC;
    const uint8_t sp = machine.cpu.SP;
    uint8_t opcode = 0;
    machine.bus.peek(pc, opcode);
    const std::optional<std::string> line = byLine ? session.sourceLineAt(pc) : std::nullopt;
    Session& s = session;
    // A new source line: one with code, other than the one stepped from.
    auto otherLine = [&s, line](uint16_t at) {
        const std::optional<std::string> here = s.sourceLineAt(at);
        return here && here != line;
    };
    std::function<bool(uint16_t from, uint16_t to)> goal;
    if (command == "stepOut") {
        goal = [&machine, sp](uint16_t from, uint16_t) {
            uint8_t ran = 0;
            machine.bus.peek(from, ran);
            return (ran == opcodeRTS || ran == opcodeRTI) && machine.cpu.SP > sp;
        };
    } else if (command == "next") {
        // Over a call: what runs at a deeper stack (the routine, an
        // interrupt) does not count as the next line or instruction.
        goal = [&machine, sp, byLine, otherLine, pc, opcode](uint16_t, uint16_t to) {
            if (machine.cpu.SP < sp) return false;
            return byLine ? otherLine(to) : (opcode != opcodeJSR || to == static_cast<uint16_t>(pc + 3));
        };
    } else {
        goal = [byLine, otherLine](uint16_t, uint16_t to) { return !byLine || otherLine(to); };
    }
    machine.debugger.requestStepUntil(std::move(goal));
    session.paused = false;
}

}  // namespace dap
