/*
 * Serves the Debug Adapter Protocol for one emulator session. Bytes enter through receive, handle
 * parses each message and dispatch calls the request's method, whose result goes out through send.
 * A method returns an object as the response body or a string as the error text, and a thrown
 * exception becomes an error response too. Continuing and stepping forward only set the pause flag
 * or ask the debugger for a step; the debugger's stop callback notes the reason and afterPass
 * reports it once. Until a launch has succeeded, only initialize, launch, disconnect and terminate
 * are accepted.
 */
#include "dap/Adapter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "cpu/Disassembler.h"
#include "debug/DebugInfo.h"
#include "debug/Number.h"
#include "session/Text.h"

namespace dap {

using Json = nlohmann::json;

namespace {

// Fields of a request, read by the types the protocol gives them: a missing
// field gives the default, one of another type (or out of range) is an error
// naming it (FieldError, answered as the request's error), never a default.
struct FieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Looks a key up without inserting it and without throwing. The reference returned points into
// `object` or at one shared null, so it must not outlive `object`. A missing key, a key set to
// null and an `object` that is no object all look alike to the readers below.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it != object.end() ? *it : none;
}

// The fallback stands in for an absent or null field only. An empty string that was sent is
// returned as it is, so callers that need a value test for emptiness themselves.
std::string text(const Json& object, const char* key, const std::string& fallback = "") {
    const Json& field = member(object, key);
    if (field.is_null()) return fallback;
    if (!field.is_string()) throw FieldError(std::string("\"") + key + "\" must be a string");
    return field.get<std::string>();
}

// An integer from `least` to `most`: 5.0, 1e308 and "5" are not integers.
int64_t integer(const Json& object, const char* key, int64_t fallback, int64_t least = INT64_MIN,
                int64_t most = INT64_MAX) {
    // The bounds are checked against a sent value alone; the fallback is returned unchecked, so a
    // caller may use one that lies outside its own range.
    const Json& field = member(object, key);
    if (field.is_null()) return fallback;
    if (!field.is_number_integer()) throw FieldError(std::string("\"") + key + "\" must be an integer");
    // The JSON library keeps integers without a minus sign as unsigned. One above INT64_MAX would
    // turn negative when read as int64_t and could pass a lower bound, so it is caught before the
    // conversion.
    const bool tooLarge = field.is_number_unsigned() && field.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX);
    const int64_t value = tooLarge ? INT64_MAX : field.get<int64_t>();
    if (tooLarge || value < least || value > most)
        throw FieldError(std::string("\"") + key + "\" is out of range (" + std::to_string(least) + " to " +
                         std::to_string(most) + ")");
    return value;
}

bool flag(const Json& object, const char* key, bool fallback = false) {
    const Json& field = member(object, key);
    if (field.is_null()) return fallback;
    // Numbers are refused as well: 1 is not taken for true.
    if (!field.is_boolean()) throw FieldError(std::string("\"") + key + "\" must be true or false");
    return field.get<bool>();
}

// The same, for the envelope of a message, which is answered whatever it holds.
std::string envelopeText(const Json& object, const char* key) {
    // Does not throw: a field of another type reads as empty. respond relies on this, since it has
    // to build an answer to the very messages whose fields are wrong.
    const Json& field = member(object, key);
    return field.is_string() ? field.get<std::string>() : std::string();
}

int64_t envelopeSeq(const Json& object) {
    const Json& field = member(object, "seq");
    // is_number_integer holds for both signed and unsigned values, hence the two branches. A
    // number past INT64_MAX, a fraction, a string or a missing field all give 0.
    return field.is_number_integer() && !field.is_number_unsigned() ? field.get<int64_t>()
           : field.is_number_unsigned() && field.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)
               ? field.get<int64_t>()
               : 0;
}

// A list of the request: absent is empty; another type is an error.
const Json& list(const Json& object, const char* key) {
    // Static because the function returns a reference: an absent list needs something to refer to
    // after the call has ended.
    static const Json empty = Json::array();
    const Json& field = member(object, key);
    if (field.is_null()) return empty;
    if (!field.is_array()) throw FieldError(std::string("\"") + key + "\" must be an array");
    return field;
}

// The form in which addresses go out as instruction, memory and data references. parseAddress
// reads the same form back, so the two have to be changed together.
std::string hexAddress(uint16_t address) { return "0x" + hex4(address); }

// A breakpoint of an instruction or a function request, bound at `address`
// and answered as verified there.
void bindAt(uint16_t address, Debugger::Breakpoint rule, std::vector<Debugger::Breakpoint>& set, Json& answer) {
    // The rule was passed by value, so the caller's copy keeps its own range. A range whose first
    // and last are equal covers a single address.
    rule.first = rule.last = address;
    set.push_back(rule);
    answer["verified"] = true;
    answer["instructionReference"] = hexAddress(address);
}

// Takes off trailing blanks only; those between the bytes of an instruction stay.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A memory reference or instruction reference, in the debugger's number
// grammar: "0xC4A1", "$C4A1", "50337".
std::optional<uint16_t> parseAddress(const std::string& reference) {
    // The limit given to the reader is the highest CPU address, so the narrowing cast below loses
    // nothing.
    const number::Reading reading = number::read(reference, 0xFFFF);
    if (!reading) return std::nullopt;
    return static_cast<uint16_t>(*reading.value);
}

// base + offset, both checked: an address, or nothing when it leaves the
// CPU's 64 KB.
std::optional<uint16_t> offsetAddress(uint16_t base, int64_t offset) {
    // This first check bounds the offset before the addition, which could otherwise overflow with
    // an offset near INT64_MAX. The second check then settles the sum: $FFF0 + 15 is $FFFF and
    // passes, $FFF0 + 16 gives nothing instead of wrapping to $0000.
    if (offset < -0xFFFF || offset > 0xFFFF) return std::nullopt;
    const int64_t address = int64_t{base} + offset;
    if (address < 0 || address > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(address);
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make a 24-bit chunk, written as four digits of six bits. Bytes missing at the
    // end count as zero and their digits become '='. The single byte $4D gives the chunk $4D0000,
    // whose first digits are 19 and 16: "TQ==".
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
    // Digits are shifted in from the right and a byte is taken out as soon as eight bits wait. For
    // "TQ==" the chunk is 19 * 64 + 16 = 1232 with 12 bits; shifted right by the 4 left over it
    // gives 77, which is $4D.
    uint32_t chunk = 0;
    int bits = 0;
    for (char c : text) {
        // Padding ends the data. Bits still waiting, fewer than eight, are dropped, so text
        // without its padding decodes to the same bytes.
        if (c == '=') break;
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr also finds the terminating zero of its string, so a zero character in the text
        // has to be ruled out first, or it would count as a digit with the value 64.
        const char* at = c ? std::strchr(digits, c) : nullptr;
        if (!at) return std::nullopt;
        chunk = chunk << 6 | static_cast<uint32_t>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The chunk is not cleared between bytes: the cast keeps the low eight bits, and older
            // ones fall off the top of the unsigned value as more digits come in.
            out.push_back(static_cast<uint8_t>(chunk >> bits));
        }
    }
    return out;
}

// A larger count is cut down to this, while an instruction offset beyond its own limit is refused
// as out of range.
constexpr int64_t maxInstructionCount = 4096;
constexpr int64_t maxInstructionOffset = 0x10000;  // once round the address space

}  // namespace

// The two callbacks installed here hold `this`, so the adapter must stay where it is in memory
// while they are set; the destructor takes them away. It keeps a reference to the session, which
// therefore has to outlive it.
Adapter::Adapter(Session& session, Send send) : session(session), send(std::move(send)) {
    // Runs while the debugger is stopping the machine. It only records the reason and sends
    // nothing; the event follows from afterPass. If several hits come before that, the last one is
    // reported.
    session.debugging.onStop = [this](const Debugger::Hit& hit) {
        switch (hit.reason) {
            case Debugger::Stop::Breakpoint: pendingReason = "breakpoint"; break;
            case Debugger::Stop::Watchpoint: pendingReason = "data breakpoint"; break;
            case Debugger::Stop::Exception: pendingReason = "exception"; break;
            default: pendingReason = "step"; break;
        }
        // Written with this-> because the plain name would mean the constructor's parameter, which
        // the lambda does not capture.
        pendingDescription = hit.reason == Debugger::Stop::Exception ? this->session.debugging.exceptionFound : "";
        stopReported = false;
    };
    // Carries a log line to the client's debug console as an output event; the run is not paused
    // here.
    session.program.onLog = [this](const std::string& said) {
        event("output", {{"category", "console"}, {"output", said + "\n"}});
    };
}

// Without this, a stop or a log line that came later would call into a destroyed adapter.
Adapter::~Adapter() {
    session.debugging.onStop = nullptr;
    session.program.onLog = nullptr;
}

void Adapter::receive(const char* data, size_t size) {
    // The bytes of one call need not line up with messages: they may finish none, one or several.
    // The loop therefore takes out whatever is complete and leaves the rest with the reader for
    // the next call.
    reader.feed(data, size);
    while (std::optional<MessageReader::Item> item = reader.next()) {
        if (item->ok) {
            handle(item->text);
        } else {
            // Here the item's text is the reason and not a message. There is no request to answer,
            // so an empty object stands for it and the response carries request_seq 0 and an empty
            // command.
            respond(Json::object(), false, Json::object(), "malformed message: " + item->text);
        }
    }
}

void Adapter::afterPass() {
    // stopReported is cleared by the stop callback and set again here, so one stop gives one event
    // however often this is called. Before a launch nothing is reported.
    if (stopReported || !started) return;
    stopReported = true;
    stopped(pendingReason, pendingDescription);
}

void Adapter::terminated() { event("terminated", Json::object()); }

// Responses and events draw on the same counter, so the sequence numbers grow in the order in
// which messages are sent.
void Adapter::respond(const Json& request, bool success, const Json& body, const std::string& message) {
    Json response = {{"seq", sequence++},
                     {"type", "response"},
                     {"request_seq", envelopeSeq(request)},
                     {"success", success},
                     {"command", envelopeText(request, "command")}};
    if (!message.empty()) response["message"] = message;
    // An empty body is left out of the response altogether, so a method with nothing to say can
    // return an empty object.
    if (!body.is_null() && !body.empty()) response["body"] = body;
    // By default the JSON library throws on a string that is not valid UTF-8. File names or
    // program text may hold such bytes, so they are replaced and the response still goes out.
    send(framed(response.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void Adapter::event(const std::string& name, const Json& body) {
    Json message = {{"seq", sequence++}, {"type", "event"}, {"event", name}};
    if (!body.is_null() && !body.empty()) message["body"] = body;
    send(framed(message.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void Adapter::stopped(const std::string& reason, const std::string& description) {
    // The CPU is presented as one thread with the id 1, the same id the threads request gives. A
    // stop therefore stops all threads.
    Json body = {{"reason", reason}, {"threadId", 1}, {"allThreadsStopped", true}};
    if (!description.empty()) body["description"] = description;
    event("stopped", body);
}

// Every request gets a response: a malformed one (not JSON, no command, a
// field of the wrong type) an error, never an end of the session.
void Adapter::handle(const std::string& message) {
    Json request;
    // An empty problem means the text was parsed. If it was not but an object came out all the
    // same, that object is used for the answer, so its seq and command are echoed where they can
    // be read.
    if (const std::string problem = parseMessage(message, request); !problem.empty()) {
        respond(request.is_object() ? request : Json::object(), false, Json::object(), "malformed message: " + problem);
        return;
    }
    if (request.is_discarded() || !request.is_object()) {
        respond(Json::object(), false, Json::object(), "malformed message: not a JSON object");
        return;
    }
    // The adapter sends no requests, so a response or an event from the
    // client answers nothing: it is told so, as a malformed message is.
    if (const std::string type = envelopeText(request, "type"); type != "request") {
        respond(request, false, Json::object(),
                type.empty() ? std::string("malformed message: no \"type\": \"request\"")
                             : "unexpected message of type \"" + type + "\": the adapter takes requests only");
        return;
    }
    const std::string command = envelopeText(request, "command");
    Json body = Json::object();
    // Any exception thrown by a request's method ends here, FieldError or another, and becomes
    // that request's error. Changes the method made before throwing are not undone.
    try {
        dispatch(command, member(request, "arguments"), body);
    } catch (const std::exception& problem) {
        respond(request, false, Json::object(), problem.what());
        return;
    }
    // A string marks failure because no request has a plain string as its result; a new method
    // that returned one as data would be answered as an error.
    if (body.is_string()) {  // an error text
        respond(request, false, Json::object(), body.get<std::string>());
        return;
    }
    respond(request, true, body);
    // Events that must follow their request's response.
    if (command == "launch" && started) event("initialized", Json::object());
    // launch left the machine paused, so no instruction runs before the breakpoints are in place.
    // With stopOnEntry the pause stays and is reported; without it the run begins here.
    if (command == "configurationDone") {
        if (stopOnEntry) {
            session.settings.paused = true;
            stopped("entry");
        } else {
            session.settings.paused = false;
        }
    }
    // Stepping back is finished by the time dispatch returns, so the stop is reported directly
    // after the response, with the reason dispatch noted. A failed one has left an error text and
    // returned above.
    if ((command == "stepBack" || command == "reverseContinue") && body.empty()) stopped(pendingReason);
    if (command == "pause") stopped("pause");
    if (command == "goto") stopped("goto");
    // quit or exit typed in the debug console ends the session as a
    // terminate request does, once it is answered.
    const bool consoleQuit = command == "evaluate" && session.quitRequested;
    if (command == "disconnect" || command == "terminate" || consoleQuit) {
        // The event is sent before the owner is told to quit, while the connection can still be
        // expected to carry it. quit is optional.
        terminated();
        if (quit) quit();
    }
}

// The order of the checks matters: initialize and launch come before the test for a running
// program, and the long chain after it may take for granted that one is loaded. An unknown command
// before a launch is thus told to launch first.
void Adapter::dispatch(const std::string& command, const Json& arguments, Json& body) {
    if (command == "initialize") {
        // Remembered for completions, which counts columns in and out by it. Clients that say
        // nothing count from 1.
        columnsFrom1 = flag(arguments, "columnsStartAt1", true);
        // A client decides from this list which requests and fields to send, so a request added to
        // or taken from the chain below needs its entry changed here as well.
        body = {{"supportsSetVariable", true},
                {"supportsSetExpression", true},
                {"supportsCompletionsRequest", true},
                {"completionTriggerCharacters", Json::array()},
                {"supportsGotoTargetsRequest", true},
                {"supportsConfigurationDoneRequest", true},
                {"supportsConditionalBreakpoints", true},
                {"supportsLogPoints", true},
                {"supportsLoadedSourcesRequest", true},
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
                {"supportsTerminateRequest", true},
                {"exceptionBreakpointFilters", exceptionFilters()}};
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
        // The callback returns nothing on success and the reason on failure. An adapter given no
        // callback answers that it cannot launch.
        const std::optional<std::string> error = launch ? launch(image, info) : std::string("cannot launch");
        if (error) {
            body = *error;
            return;
        }
        // Set only after the launch has succeeded, so a client can correct its arguments and try
        // again after a failure.
        started = true;
        // Where the build ran, for the debug info's relative source names.
        session.program.sourceRoot = text(arguments, "cwd", text(arguments, "sourceRoot"));
        // Paths found under another root no longer hold once sourceRoot has changed.
        session.program.resolvedSources.clear();
        session.settings.paused = true;  // until the configuration is done
        return;
    }
    // A client must be able to end the session even when its launch failed, so the two requests
    // that do so pass.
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
    else if (command == "setExceptionBreakpoints") body = setExceptionBreakpoints(arguments);
    else if (command == "dataBreakpointInfo") body = dataBreakpointInfo(arguments);
    else if (command == "setDataBreakpoints") body = setDataBreakpoints(arguments);
    else if (command == "threads") body = {{"threads", Json::array({{{"id", 1}, {"name", "CPU"}}})}};
    else if (command == "stackTrace") body = stackTrace(arguments);
    else if (command == "loadedSources") body = loadedSources();
    else if (command == "scopes") body = scopes(arguments);
    else if (command == "variables") body = variables(arguments);
    else if (command == "evaluate") body = evaluate(arguments);
    else if (command == "disassemble") body = disassemble(arguments);
    else if (command == "readMemory") body = readMemory(arguments);
    else if (command == "writeMemory") body = writeMemory(arguments);
    else if (command == "setVariable") body = setVariable(arguments);
    else if (command == "setExpression") body = setExpression(arguments);
    else if (command == "completions") body = completions(arguments);
    else if (command == "gotoTargets") body = gotoTargets(arguments);
    else if (command == "goto") body = gotoTarget(arguments);
    else if (command == "continue") {
        // Clearing the flag is all it takes: the frame loop carries the run on, and its end is
        // reported by afterPass.
        session.settings.paused = false;
        body = {{"allThreadsContinued", true}};
    } else if (command == "pause") {
        // The stopped event is sent by handle after the response, not from here and not through
        // the stop callback.
        session.settings.paused = true;
    } else if (command == "next" || command == "stepIn" || command == "stepOut") {
        step(command, arguments);
    } else if (command == "stepBack") {
        // Going back by line needs debug information; without it one instruction is taken back,
        // whatever granularity the client asked for. step makes the same choice for going forward.
        const bool byLine = text(arguments, "granularity", "line") != "instruction" && session.program.debugInfo;
        if (byLine ? session.stepBackLine() : session.stepBack()) pendingReason = "step";
        else body = "nothing earlier in the rewind history";
    } else if (command == "reverseContinue") {
        // The search is done within this call. The reason is noted only when a hit was found, for
        // handle to report; otherwise the error text keeps it from reporting a stop.
        if (session.reverseContinue()) pendingReason = "breakpoint";
        else body = "no breakpoint hit earlier in the rewind history";
    } else if (command == "disconnect" || command == "terminate") {
        // Answered, then ended (see handle).
    } else {
        body = "unsupported request: " + command;
    }
}

// ---- breakpoints

// A breakpoint's condition and hit condition from the editor, compiled into
// `into`; false with the reason in `problem`.
static bool readRule(Session& session, const Json& wanted, Debugger::Breakpoint& into, std::string& problem) {
    const std::string condition = text(wanted, "condition"), hits = text(wanted, "hitCondition");
    // Failure is told by `problem` and not by the result, which may be empty when no condition was
    // given. Callers should therefore pass `problem` in empty.
    into.condition = session.program.compileCondition(condition, problem);
    if (!problem.empty()) return false;
    // No hit condition leaves into.hits as it was, so the breakpoint stops on every hit that meets
    // its condition.
    if (!hits.empty()) {
        into.hits = Program::parseHitRule(hits, problem);
        if (!into.hits) return false;
    }
    return true;
}

// A breakpoint's line as the client wrote it: an integer from 1 to the
// largest line the debug info can hold, or the breakpoint is unverified.
static uint32_t wantedLine(const Json& wanted) {
    const Json& line = member(wanted, "line");
    // There is no fallback here: a missing line is null, which is not an integer, and so counts as
    // an error too.
    if (!line.is_number_integer()) throw FieldError("\"line\" must be an integer");
    // The value is compared in the type it was parsed as, so neither a negative number nor one
    // above INT64_MAX is changed by a conversion before it has been checked.
    const bool inRange = line.is_number_unsigned() ? line.get<uint64_t>() >= 1 && line.get<uint64_t>() <= UINT32_MAX
                                                   : line.get<int64_t>() >= 1 && line.get<int64_t>() <= UINT32_MAX;
    if (!inRange) throw FieldError("\"line\" is out of range (lines count from 1)");
    return static_cast<uint32_t>(line.get<uint64_t>());
}

// Each breakpoint of a list is answered on its own: one with a field of the
// wrong type is unverified with the reason, and the others are set.
template <class Read>
static Json eachBreakpoint(const Json& arguments, Read read) {
    // The client matches answers to breakpoints by position, so there is one answer for each
    // entry, in the order of the request, failed ones included.
    Json answers = Json::array();
    for (const Json& wanted : list(arguments, "breakpoints")) {
        Json answer = {{"verified", false}};
        try {
            if (!wanted.is_object()) throw FieldError("a breakpoint must be an object");
            // `read` has to read all its fields before it adds to its set. A field error thrown
            // after that would answer the breakpoint as unverified while it was set all the same.
            read(wanted, answer);
        } catch (const FieldError& problem) {
            answer["verified"] = false;
            answer["message"] = problem.what();
        }
        answers.push_back(answer);
    }
    return answers;
}

Json Adapter::setBreakpoints(const Json& arguments) {
    const Json& source = member(arguments, "source");
    if (!source.is_null() && !source.is_object()) throw FieldError("\"source\" must be an object");
    // The path identifies the file; the name serves when the client sent no path.
    const std::string path = text(source, "path", text(source, "name"));
    const DebugInfo* info = session.program.debugInfo.get();
    const int file = info ? info->findFile(path) : -1;
    std::vector<Debugger::Breakpoint> set;
    // The lambda fills in the answer and returns early on failure, leaving `verified` false with a
    // message. Only a breakpoint that gets to the end adds to `set`.
    const Json answers = eachBreakpoint(arguments, [&](const Json& wanted, Json& answer) {
        // Echoes what the client sent, so that an unverified breakpoint stays on its line. The
        // line it was bound to replaces this below.
        answer["line"] = member(wanted, "line");
        const uint32_t line = wantedLine(wanted);
        // Without debug information `file` is -1 as well, so past this test `info` is not null.
        if (file < 0) {
            answer["message"] = info ? "not a source file of the program's debug information"
                                     : "no debug information: set instruction breakpoints, or launch with debugInfo";
            return;
        }
        // The line's code, or the next line's in the same scope (the debug
        // info says which, and why).
        const DebugInfo::Binding binding = info->bindLine(
            file, line, [this](const DebugInfo::CodeAddress& at) { return session.program.instructionLength(at); });
        const std::vector<DebugInfo::CodeAddress>& addresses = binding.addresses;
        const uint32_t actual = binding.line;
        if (addresses.empty()) {
            answer["message"] = binding.message;
            return;
        }
        Debugger::Breakpoint rule;
        std::string problem;
        if (!readRule(session, wanted, rule, problem)) {
            answer["message"] = problem;
            return;
        }
        // A logpoint: its message is said each time, and the run goes on.
        if (const std::string message = text(wanted, "logMessage"); !message.empty()) {
            rule.log = session.program.compileLog(message, problem);
            if (!rule.log) {
                answer["message"] = problem;
                return;
            }
        }
        // One source line can have code at several addresses. Each gets a breakpoint with the same
        // rule, but the client sees one answer, which refers to the first address.
        for (const DebugInfo::CodeAddress& code : addresses) {
            rule.first = rule.last = code.address;
            set.push_back(rule);
        }
        answer["verified"] = true;
        answer["line"] = actual;
        if (binding.moved) answer["message"] = binding.message;
        answer["instructionReference"] = hexAddress(addresses.front().address);
    });
    // The request holds the whole list for one file, so its group is replaced as a whole:
    // breakpoints missing from the list go, an empty list removes them all, and those of other
    // files stay. stackTrace reads the path back out of this group name.
    session.machine.debugger.replaceGroup("source " + path, std::move(set));
    return {{"breakpoints", answers}};
}

Json Adapter::setInstructionBreakpoints(const Json& arguments) {
    std::vector<Debugger::Breakpoint> set;
    const Json answers = eachBreakpoint(arguments, [&](const Json& wanted, Json& answer) {
        const std::string reference = text(wanted, "instructionReference");
        const std::optional<uint16_t> base = parseAddress(reference);
        if (!base) {
            answer["message"] = "not an address: " + reference;
            return;
        }
        // The offset counts bytes, not instructions: "0xC4A1" with an offset of 3 binds at $C4A4.
        const std::optional<uint16_t> address = offsetAddress(*base, integer(wanted, "offset", 0));
        if (!address) {
            answer["message"] = "the offset leaves the address space ($0000-$FFFF)";
            return;
        }
        Debugger::Breakpoint rule;
        std::string problem;
        if (!readRule(session, wanted, rule, problem)) {
            answer["message"] = problem;
            return;
        }
        bindAt(*address, rule, set, answer);
    });
    // These have one group of their own for the whole program, so setting them leaves the source,
    // function and data breakpoints alone.
    session.machine.debugger.replaceGroup("instruction", std::move(set));
    return {{"breakpoints", answers}};
}

Json Adapter::setFunctionBreakpoints(const Json& arguments) {
    std::vector<Debugger::Breakpoint> set;
    const Json answers = eachBreakpoint(arguments, [&](const Json& wanted, Json& answer) {
        const std::string name = text(wanted, "name");
        std::string problem;
        const std::optional<uint16_t> address = session.program.symbolAddress(name, problem);
        Debugger::Breakpoint rule;
        // The rule is read only once the name has an address. Otherwise `problem` still holds the
        // reason the name was not found, and that is what the client is shown.
        if (!address || !readRule(session, wanted, rule, problem)) {
            answer["message"] = problem;
            return;
        }
        bindAt(*address, rule, set, answer);
        // Where the debug information knows the address, the client also learns the source line of
        // the function; the breakpoint is bound either way.
        if (const Json source = sourceOf(*address); !source.is_null()) {
            answer["source"] = source["source"];
            answer["line"] = source["line"];
        }
    });
    session.machine.debugger.replaceGroup("function", std::move(set));
    return {{"breakpoints", answers}};
}

// The exception filters are the hardware-misuse detectors, from their table:
// "BRK executed" is brk, "CPU jammed" is jam.
Json Adapter::exceptionFilters() {
    // The detector's name is the filter's id. The client sends it back in setExceptionBreakpoints,
    // where it is looked up by that same name.
    Json filters = Json::array();
    for (const Detectors::Description& d : Detectors::descriptions())
        filters.push_back({{"filter", d.name}, {"label", d.label}, {"description", d.catches}, {"default", false}});
    return filters;
}

// Each filter named is answered on its own; an unknown one is unverified
// with the reason, and the known ones stop the run.
Json Adapter::setExceptionBreakpoints(const Json& arguments) {
    std::vector<Detectors::Kind> kinds;
    Json answers = Json::array();
    for (const Json& filter : list(arguments, "filters")) {
        Json answer = {{"verified", false}};
        std::vector<Detectors::Kind> named;
        // "all" is turned down before the lookup and answered like an unknown name: it is not
        // among the filters offered to the client.
        if (!filter.is_string()) answer["message"] = "a filter must be a string";
        else if (filter == "all" || !Detectors::named(filter.get<std::string>(), named))
            answer["message"] = "not an exception filter: " + filter.get<std::string>();
        else answer["verified"] = true;
        kinds.insert(kinds.end(), named.begin(), named.end());
        answers.push_back(answer);
    }
    // Called even when no filter was named, so a client that clears its last filter has an empty
    // list passed on to the debugger.
    session.debugging.stopOnFindings(kinds);
    return {{"breakpoints", answers}};
}

Json Adapter::dataBreakpointInfo(const Json& arguments) {
    // A variable of the symbols scope, or an address typed as the name.
    const std::string name = text(arguments, "name");
    const number::Reading address = number::address(name, [this](const std::string& symbol, std::string& problem) {
        return session.program.symbolAddress(symbol, problem);
    });
    // A null dataId is the protocol's way to say that no data breakpoint can be set here. The
    // request itself succeeds, and the description carries the reason.
    if (!address) return {{"dataId", nullptr}, {"description", address.problem}};
    const uint16_t at = static_cast<uint16_t>(*address.value);
    // The id is the address itself and refers to nothing kept in the adapter. setDataBreakpoints
    // can therefore parse it again at any time, which is what lets the client store it.
    return {{"dataId", hexAddress(at)},
            {"description", name + " (" + hexAddress(at) + ")"},
            {"accessTypes", Json::array({"read", "write", "readWrite"})},
            {"canPersist", true}};
}

Json Adapter::setDataBreakpoints(const Json& arguments) {
    std::vector<Debugger::Breakpoint> set;
    const Json answers = eachBreakpoint(arguments, [&](const Json& wanted, Json& answer) {
        const std::string id = text(wanted, "dataId");
        const std::optional<uint16_t> address = parseAddress(id);
        const std::string access = text(wanted, "accessType", "write");
        static const std::pair<const char*, uint8_t> kinds[] = {
            {"read", Debugger::watchRead}, {"write", Debugger::watchWrite}, {"readWrite", Debugger::watchReadWrite}};
        // Stays 0 when the word is not in the table, which marks an unknown access type. A request
        // without the field watches writes.
        uint8_t kind = 0;
        for (const auto& [word, bits] : kinds)
            if (access == word) kind = bits;
        if (!address || kind == 0) {
            answer["message"] = !address ? "not an address: " + id : "not an access type: " + access;
            return;
        }
        Debugger::Breakpoint rule;
        std::string problem;
        if (!readRule(session, wanted, rule, problem)) {
            answer["message"] = problem;
            return;
        }
        rule.first = rule.last = *address;
        // The kinds are what make this rule a watchpoint; the other breakpoint requests leave the
        // field at its default.
        rule.kinds = kind;
        set.push_back(rule);
        answer["verified"] = true;
    });
    session.machine.debugger.replaceGroup("data", std::move(set));
    return {{"breakpoints", answers}};
}

// ---- where the machine stands

// Every source file of the debug info, by the paths the stack frames carry.
Json Adapter::loadedSources() const {
    Json sources = Json::array();
    if (const DebugInfo* info = session.program.debugInfo.get())
        for (size_t file = 0; file < info->files().size(); ++file) {
            const std::string path = session.program.sourcePath(static_cast<int>(file));
            // Takes what follows the last slash. Without a slash find_last_of gives npos, and npos
            // + 1 wraps to 0, so the whole path becomes the name. sourceOf and stackTrace do the
            // same.
            sources.push_back({{"name", path.substr(path.find_last_of('/') + 1)}, {"path", path}});
        }
    return {{"sources", sources}};
}

Json Adapter::sourceOf(uint16_t address) const {
    const DebugInfo* info = session.program.debugInfo.get();
    if (!info) return nullptr;
    // The offset goes with the address because a board that switches banks can show different code
    // at the same CPU address. Null comes back when no line is known, and callers test for it
    // before using the fields.
    const std::optional<DebugInfo::SourceLine> line = info->lineAt(address, session.program.prgOffsetOf(address));
    if (!line) return nullptr;
    const std::string path = session.program.sourcePath(line->file);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return {{"source", {{"name", name}, {"path", path}}}, {"line", line->line}};
}

std::string Adapter::describe(uint16_t address) const {
    // An address outside any known routine is named by its number.
    const std::string where = session.program.routineName(address);
    return where.empty() ? hexAddress(address) : where;
}

// Where the machine stands, then each caller as the debugger followed the
// calls and interrupts (inside an NMI handler: the handler, the instruction
// it stopped, the routines that called that one).
Json Adapter::stackTrace(const Json& arguments) {
    // The first address is where the machine stands now, and the callers follow outwards. One
    // address can yield several frames below.
    const std::vector<uint16_t> addresses = session.debugging.callers();
    // Inside a macro, the macro's lines come first, each a frame of its own
    // above the line that invoked it, as an inlined call is shown; but not
    // where the invoking line begins, where a step by line or a breakpoint
    // on that line stops, unless a breakpoint in the macro's file did.
    Json all = Json::array();
    const DebugInfo* info = session.program.debugInfo.get();
    // Tells whether a breakpoint at the address was set from the given file, by taking the path
    // out of the group name that setBreakpoints made. It uses `info` unchecked, so it may be
    // called only where debug information exists.
    const auto setInFile = [&](int file, uint16_t address) {
        static const std::string sourceGroup = "source ";
        for (const Debugger::Breakpoint& b : session.machine.debugger.all())
            if (b.covers(address) && b.group.rfind(sourceGroup, 0) == 0 &&
                info->findFile(b.group.substr(sourceGroup.size())) == file)
                return true;
        return false;
    };
    for (size_t i = 0; i < addresses.size(); ++i) {
        const Json instruction = hexAddress(addresses[i]);
        std::vector<DebugInfo::SourceLine> lines =
            info ? info->linesAt(addresses[i], session.program.prgOffsetOf(addresses[i])) : std::vector<DebugInfo::SourceLine>{};
        // The last entry of `lines` is the line that invoked the macro, the ones before it are the
        // macro's own. Only the innermost address is looked at here; callers keep their macro
        // frames.
        if (i == 0 && lines.size() > 1) {
            const uint16_t before = static_cast<uint16_t>(addresses[0] - 1);
            // The line begins here if the byte before belongs to another line. A byte with no line
            // at all counts as another one too, since an empty optional differs from every value.
            const bool lineStart = info->lineAt(before, session.program.prgOffsetOf(before)) != lines.back();
            // The last entry is left out of the search: a breakpoint on the invoking line is no
            // reason to show the inside of the macro.
            const bool macroBreakpoint = std::any_of(lines.begin(), lines.end() - 1, [&](const DebugInfo::SourceLine& l) {
                return setInFile(l.file, addresses[0]);
            });
            if (lineStart && !macroBreakpoint) lines.erase(lines.begin(), lines.end() - 1);
        }
        // Written as m + 1 < size because size - 1 would wrap round when `lines` is empty.
        for (size_t m = 0; m + 1 < lines.size(); ++m) {
            const std::string path = session.program.sourcePath(lines[m].file);
            const std::string name = path.substr(path.find_last_of('/') + 1);
            all.push_back({{"name", "macro in " + describe(addresses[i])},
                           {"source", {{"name", name}, {"path", path}}},
                           {"line", lines[m].line},
                           {"column", 1},
                           {"presentationHint", "subtle"},
                           {"instructionPointerReference", instruction}});
        }
        // Line and column 0 stand for a frame without a source; the client can still show its
        // disassembly through the instruction pointer reference.
        Json frame = {{"name", describe(addresses[i])}, {"line", 0}, {"column", 0},
                      {"instructionPointerReference", instruction}};
        if (const Json source = sourceOf(addresses[i]); !source.is_null()) {
            frame["source"] = source["source"];
            frame["line"] = source["line"];
            frame["column"] = 1;
        }
        all.push_back(frame);
    }
    const int64_t first = integer(arguments, "startFrame", 0, 0, INT64_MAX);
    const int64_t levels = integer(arguments, "levels", 0, 0, INT64_MAX);
    Json frames = Json::array();
    // The start is held to the length of the list, so one beyond it gives no frames. With five
    // frames, startFrame 3 and levels 10 return frames 3 and 4, and totalFrames is still 5. Levels
    // of 0 means no limit.
    for (size_t i = static_cast<size_t>(std::min<int64_t>(first, static_cast<int64_t>(all.size()))); i < all.size(); ++i) {
        if (levels > 0 && static_cast<int64_t>(frames.size()) >= levels) break;
        // The id is the place in the whole list, so a frame has the same id whichever part of the
        // stack was asked for.
        all[i]["id"] = i;
        frames.push_back(all[i]);
    }
    return {{"stackFrames", frames}, {"totalFrames", all.size()}};
}

// The requested frame is ignored: the registers and locals shown are those of the machine as it
// stands, whichever caller is selected. The references are fixed constants, so they mean the same
// scope at every stop.
Json Adapter::scopes(const Json&) {
    Json list = Json::array({{{"name", "Registers"}, {"variablesReference", registersScope}, {"expensive", false}},
                             {{"name", "Flags"}, {"variablesReference", flagsScope}, {"expensive", false}},
                             {{"name", "PPU"}, {"variablesReference", ppuScope}, {"expensive", false}}});
    if (session.program.debugInfo)
        list.push_back({{"name", "Symbols"}, {"variablesReference", symbolsScope}, {"expensive", false}});
    // Locals are offered only while PC is inside a C function, and then as the first scope.
    if (session.program.cFunctionName(session.machine.cpu.PC)) {
        const Json locals = {{"name", "Locals"}, {"variablesReference", localsScope}, {"expensive", false},
                             {"presentationHint", "locals"}};
        list.insert(list.begin(), locals);
    }
    return {{"scopes", list}};
}

Json Adapter::variables(const Json& arguments) {
    const Machine& machine = session.machine;
    const CPU& cpu = machine.cpu;
    // Shows a value as "$" and a fixed number of hex digits, so 10 with two digits is $0A. The
    // reference 0 tells the client that there is nothing to unfold.
    auto byte = [](const char* name, unsigned value, int digits) {
        char shown[16];
        std::snprintf(shown, sizeof shown, "$%0*X", digits, value);
        return Json{{"name", name}, {"value", shown}, {"variablesReference", 0}};
    };
    Json list = Json::array();
    // A missing reference reads as 0 and, like any unknown one, ends in the default branch as an
    // error.
    switch (integer(arguments, "variablesReference", 0)) {
        case registersScope:
            list = {byte("A", cpu.A, 2), byte("X", cpu.X, 2), byte("Y", cpu.Y, 2), byte("SP", cpu.SP, 2),
                    byte("PC", cpu.PC, 4), byte("P", cpu.P, 2)};
            list.push_back({{"name", "cycles"}, {"value", std::to_string(machine.cycleCount())}, {"variablesReference", 0}});
            break;
        case flagsScope: {
            const char* names = "NV-BDIZC";
            for (int bit = 7; bit >= 0; --bit) {
                // Bits 5 and 4 are the unused bit and B, which exist only in the pushed copy of P.
                // The letters run from bit 7 down, so bit 6 is names[1], the V.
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
            for (const auto& [name, address] : session.program.symbolList()) {
                Json entry = {{"name", name}, {"value", session.program.symbolValue(address)}, {"variablesReference", 0},
                              {"memoryReference", hexAddress(address)}};
                list.push_back(entry);
            }
            break;
        case localsScope:
            for (const Program::CVariable& v : session.program.cLocalsAt(cpu.PC)) {
                Json entry = {{"name", v.name}, {"value", v.value}, {"variablesReference", 0}};
                // A variable without an address gets no memory reference, and the client then
                // offers no memory view for it.
                if (v.address) entry["memoryReference"] = hexAddress(*v.address);
                if (v.parameter) entry["presentationHint"] = {{"kind", "property"}};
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
        // The listener is borrowed for the length of the command and then put back, because the
        // replacement refers to variables of this call. Messages are passed on to the previous
        // listener as well, so they still appear where they did before.
        auto previous = session.messages.onMessage;
        session.messages.onMessage = [&](const Message& m) {
            if (!said.empty()) said += "\n";
            said += m.text;
            if (previous) previous(m);
        };
        session.parseCommand(expression);
        session.messages.onMessage = previous;
        return {{"result", said}, {"variablesReference", 0}};
    }
    // A C function's parameter or local, as its Locals show it.
    for (const Program::CVariable& v : session.program.cLocalsAt(session.machine.cpu.PC))
        if (v.name == expression && !v.isStatic) return {{"result", v.value}, {"variablesReference", 0}};
    std::string problem;
    const std::optional<std::string> value = session.program.evaluateExpression(expression, problem);
    // The returned string is not a result but the error text, as handle takes it.
    if (!value) return problem;
    return {{"result", *value}, {"variablesReference", 0}};
}

// Every count and offset is bounded before a loop follows it: at most 4096
// instructions, an instruction offset of at most once round the 64 KB.
Json Adapter::disassemble(const Json& arguments) {
    const std::string reference = text(arguments, "memoryReference");
    const std::optional<uint16_t> base = parseAddress(reference);
    if (!base) return "not an address: " + reference;
    const int64_t count = integer(arguments, "instructionCount", 0, 0, INT64_MAX);
    // Two offsets apply in turn: "offset" moves the start by bytes, then this one by whole
    // instructions, forwards or backwards.
    const int64_t skip = integer(arguments, "instructionOffset", 0, -maxInstructionOffset, maxInstructionOffset);
    const std::optional<uint16_t> start = offsetAddress(*base, integer(arguments, "offset", 0));
    if (!start) return std::string("\"offset\" leaves the address space ($0000-$FFFF)");
    Disassembler disassembler = session.program.disassembler();
    uint16_t address = *start;
    // Backwards, instructions have no fixed length: decode from far enough
    // before and keep the ones that end where the asked-for one starts.
    if (skip < 0) {
        std::vector<uint16_t> starts;
        // No instruction is longer than three bytes, so n instructions lie within the 3 * n bytes
        // before. For two back from $C010, decoding starts at $C00A; with two-byte instructions
        // the starts are $C00A, $C00C and $C00E, and the second from the end, $C00C, is taken.
        for (uint16_t a = static_cast<uint16_t>(address + 3 * skip); a != address;) {
            starts.push_back(a);
            const int length = disassembler.line(a).length;
            const uint16_t next = static_cast<uint16_t>(a + length);
            // An instruction that reaches beyond the address would step over it, and the loop,
            // which ends only on an exact match, would go on round the address space. From $C00F
            // with three bytes the distance is 1, less than the length, so it stops.
            if (static_cast<uint16_t>(address - a) < static_cast<uint16_t>(length)) break;
            a = next;
        }
        const size_t back = static_cast<size_t>(-skip);
        // If fewer instructions were decoded than asked for, the start moves back one byte for
        // each instead.
        address = starts.size() >= back ? starts[starts.size() - back] : static_cast<uint16_t>(address + skip);
    } else {
        for (int64_t i = 0; i < skip; ++i) address = static_cast<uint16_t>(address + disassembler.line(address).length);
    }
    Json list = Json::array();
    for (int64_t i = 0; i < std::min(count, maxInstructionCount); ++i) {
        const Disassembler::Line line = disassembler.line(address);
        // The bytes are cut out of the listing text by column: in "C123  BD 00 02  LDA $0200,X"
        // they start at column 6 and take up to eight characters. A shorter instruction leaves
        // blanks, which are trimmed. A change to that layout has to be followed here.
        Json entry = {{"address", hexAddress(address)},
                      {"instructionBytes", trimmed(line.text.substr(6, 8))},
                      {"instruction", disassembler.instruction(address)}};
        const std::string name = session.program.labelAt(address);
        if (!name.empty()) entry["symbol"] = name;
        if (const Json source = sourceOf(address); !source.is_null()) {
            entry["location"] = source["source"];
            entry["line"] = source["line"];
        }
        list.push_back(entry);
        // The cast wraps, so a listing that runs past $FFFF goes on at $0000.
        address = static_cast<uint16_t>(address + line.length);
    }
    return {{"instructions", list}};
}

// Up to $FFFF: what lies past it is unreadable.
Json Adapter::readMemory(const Json& arguments) {
    const std::string reference = text(arguments, "memoryReference");
    const std::optional<uint16_t> base = parseAddress(reference);
    if (!base) return "not an address: " + reference;
    const std::optional<uint16_t> start = offsetAddress(*base, integer(arguments, "offset", 0));
    if (!start) return std::string("\"offset\" leaves the address space ($0000-$FFFF)");
    const int64_t count = integer(arguments, "count", 0, 0, INT64_MAX);
    // From $FFFE with a count of 16 only two bytes lie inside. Cutting the count here also bounds
    // the loop, whatever number the client sent.
    const int64_t inside = std::min<int64_t>(count, 0x10000 - int64_t{*start});
    std::vector<uint8_t> bytes;
    // Reads have no side effects: the registers of the PPU, APU and pads
    // are unreadable, and reading stops at the first of them.
    for (int64_t i = 0; i < inside; ++i) {
        uint8_t value = 0;
        if (!session.machine.bus.peek(static_cast<uint16_t>(*start + i), value)) break;
        bytes.push_back(value);
    }
    Json body = {{"address", hexAddress(*start)}, {"data", base64(bytes)}};
    // Counts everything asked for but not returned, both past $FFFF and from the first unreadable
    // byte on. In the case of $FFFE and 16 bytes, with both bytes readable, this is 14.
    if (static_cast<int64_t>(bytes.size()) < count) body["unreadableBytes"] = count - static_cast<int64_t>(bytes.size());
    return body;
}

Json Adapter::writeMemory(const Json& arguments) {
    const std::string reference = text(arguments, "memoryReference");
    const std::optional<uint16_t> base = parseAddress(reference);
    if (!base) return "not an address: " + reference;
    const std::optional<std::vector<uint8_t>> bytes = unbase64(text(arguments, "data"));
    if (!bytes) return "data is not base64";
    const std::optional<uint16_t> start = offsetAddress(*base, integer(arguments, "offset", 0));
    if (!start) return std::string("\"offset\" leaves the address space ($0000-$FFFF)");
    // Checked before the first byte is written, so data that does not fit changes nothing. Two
    // bytes at $FFFE end at exactly $10000 and are accepted; three are refused.
    if (int64_t{*start} + static_cast<int64_t>(bytes->size()) > 0x10000) return "the data runs past $FFFF";
    // Written as the console's setmem writes: through the CPU's bus.
    for (size_t i = 0; i < bytes->size(); ++i)
        session.machine.poke(static_cast<uint16_t>(*start + i), (*bytes)[i]);
    return {{"bytesWritten", bytes->size()}};
}

// Steps are the debugger's (Debugging::requestStep): they run in the frame
// loop like any other run, and afterPass reports the stop.
void Adapter::step(const std::string& command, const Json& arguments) {
    const bool byLine = text(arguments, "granularity", "line") != "instruction" && session.program.debugInfo;
    // "stepIn" is what remains after the other two, as dispatch passes no other command here.
    const Debugger::StepKind kind = command == "next"     ? Debugger::StepKind::Over
                                    : command == "stepOut" ? Debugger::StepKind::Out
                                                           : Debugger::StepKind::Into;
    // The step is requested before the pause is lifted, so the run that follows already has its
    // place to stop.
    session.debugging.requestStep(kind, byLine);
    session.settings.paused = false;
}

// ---- changing the machine, completing, setting the next statement

Json Adapter::shownVariable(int64_t scope, const std::string& name) {
    // Asks the variables request itself, so that the value is formatted in one place. An unknown
    // scope gives a string and no object, which ends in null just like a name that is not shown.
    const Json shown = variables({{"variablesReference", scope}});
    if (shown.is_object())
        for (const Json& v : shown["variables"])
            if (v["name"] == name) return v;
    return nullptr;
}

// The session sets it; the answer is the variable as the variables request
// shows it afterwards.
Json Adapter::setVariable(const Json& arguments) {
    const int64_t scope = integer(arguments, "variablesReference", 0);
    const std::string name = text(arguments, "name");
    const std::string value = text(arguments, "value");
    // Set by every case that does not return, so it has a value when it is used below.
    Debugging::VariableKind kind;
    switch (scope) {
        case registersScope: kind = Debugging::VariableKind::Register; break;
        case flagsScope: kind = Debugging::VariableKind::Flag; break;
        case symbolsScope: kind = Debugging::VariableKind::Symbol; break;
        case localsScope: kind = Debugging::VariableKind::CLocal; break;
        case ppuScope: return std::string("the PPU's variables are shown, not set");
        default: return "no such variables: " + std::to_string(scope);
    }
    // Only symbols that the scope lists can be set through it; the name is looked up there before
    // anything is changed.
    if (scope == symbolsScope && !shownVariable(scope, name).is_object()) return "no symbol " + name + " in Symbols";
    std::string problem;
    if (!session.debugging.setVariable(kind, name, value, problem)) return problem;
    const Json shown = shownVariable(scope, name);
    // Read back after the change, so the client sees the usual form: a register that holds 16 is
    // answered as $10, however the value was typed. The typed text is used only when the variable
    // is no longer shown.
    return {{"value", shown.is_object() ? shown["value"] : Json(value)}, {"variablesReference", 0}};
}

Json Adapter::setExpression(const Json& arguments) {
    const std::string expression = text(arguments, "expression");
    const std::string value = text(arguments, "value");
    std::string problem;
    if (!session.debugging.assign(expression, value, problem)) return problem;
    // Shown as a watch of it shows it.
    const Json shown = evaluate({{"expression", expression}, {"context", "watch"}});
    // The "watch" context keeps evaluate from running the expression as a console line. If the
    // expression cannot be evaluated afterwards, the typed value is answered, since the assignment
    // itself has succeeded.
    return {{"value", shown.is_object() ? shown["result"] : Json(value)}, {"variablesReference", 0}};
}

// The word under the cursor: the letters of a name before the column.
Json Adapter::completions(const Json& arguments) {
    const std::string line = text(arguments, "text");
    // Tested separately because integer would quietly give its fallback for a missing column,
    // while the request makes no sense without one.
    if (member(arguments, "column").is_null()) throw FieldError("\"column\" must be an integer");
    const int64_t column = integer(arguments, "column", 0, columnsFrom1 ? 1 : 0, INT64_MAX);
    // The cursor counts from 0 and is held to the end of the line. For "print fra" with column 10,
    // counted from 1, the cursor is 9, the word starts at 6, and the answer gives start 7 and
    // length 3.
    const size_t cursor = static_cast<size_t>(std::min<int64_t>(column - (columnsFrom1 ? 1 : 0), line.size()));
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have for bytes outside ASCII.
    const auto inName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == ':'; };
    size_t start = cursor;
    while (start > 0 && inName(line[start - 1])) --start;
    // True when nothing but blanks comes before the word. On a blank line the search gives npos,
    // which is not less than any start, so that counts as the first word too.
    const bool firstWord = line.find_first_not_of(" \t") >= start;
    Json targets = Json::array();
    for (const std::string& word : session.completions(line.substr(start, cursor - start), firstWord))
        targets.push_back({{"label", word},
                           {"type", firstWord ? "keyword" : "variable"},
                           {"start", static_cast<int64_t>(start) + (columnsFrom1 ? 1 : 0)},
                           {"length", cursor - start}});
    return {{"targets", targets}};
}

// A target is named by its address, which goto hands back.
Json Adapter::gotoTargets(const Json& arguments) {
    const Json& source = member(arguments, "source");
    if (!source.is_object()) throw FieldError("\"source\" must be an object");
    // As with the column of a completion, a missing line has to be an error here and not the
    // fallback of the reader below.
    const Json& lineField = member(arguments, "line");
    if (!lineField.is_number_integer()) throw FieldError("\"line\" must be an integer");
    const int64_t line = integer(arguments, "line", 0, 1, UINT32_MAX);
    const std::string path = text(source, "path", text(source, "name"));
    const int file = session.program.debugInfo ? session.program.debugInfo->findFile(path) : -1;
    if (file < 0) return "not a source file of the program's debug information: " + path;
    std::string problem;
    const std::vector<uint16_t> addresses = session.debugging.gotoTargets(file, line, problem);
    // An empty list means that the line offers nowhere to go; `problem` then says why and is
    // answered as an error.
    if (addresses.empty()) return problem;
    Json targets = Json::array();
    for (uint16_t address : addresses) {
        // The id is the address, so the adapter need not remember which targets it offered.
        Json target = {{"id", address}, {"label", describe(address)}, {"instructionPointerReference", hexAddress(address)}};
        if (const Json at = sourceOf(address); !at.is_null()) target["line"] = at["line"];
        targets.push_back(target);
    }
    return {{"targets", targets}};
}

Json Adapter::gotoTarget(const Json& arguments) {
    const Json& id = member(arguments, "targetId");
    if (!id.is_number_integer()) throw FieldError("\"targetId\" must be an integer");
    // Any address in the CPU's range is accepted here, also one that gotoTargets did not offer;
    // whether it can be gone to is decided by gotoAddress, which gives the reason if not.
    const int64_t address = integer(arguments, "targetId", 0, 0, 0xFFFF);
    std::string problem;
    if (!session.debugging.gotoAddress(static_cast<uint16_t>(address), problem)) return problem;
    // An empty object means success, and handle then follows the response with a stopped event so
    // that the client reads the new position.
    return Json::object();
}

}  // namespace dap
