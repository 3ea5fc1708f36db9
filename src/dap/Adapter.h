#pragma once
// The Debug Adapter Protocol over a session: an editor's debugger (VS Code,
// nvim-dap, dap-mode) sets breakpoints on source lines, steps, reads
// registers, memory and symbols, and runs the game backwards through the
// rewind history, while the game plays in its window. The adapter only
// speaks; the caller moves the bytes (standard input and output) and runs
// the frame loop, calling afterPass() from it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "dap/Transport.h"
#include "session/Session.h"

namespace dap {

class Adapter {
public:
    using Json = nlohmann::json;
    using Send = std::function<void(const std::string& bytes)>;

    Adapter(Session& session, Send send);
    ~Adapter();

    // Starts the program the launch request names: loads the image (and its
    // debug information) into the session and opens the window. Returns an
    // error to answer the request with, or nothing.
    std::function<std::optional<std::string>(const std::string& image, const std::string& debugInfo)> launch;
    // The client asked to end the session (disconnect or terminate).
    std::function<void()> quit;

    // Bytes from the client; every complete request in them is handled.
    void receive(const char* data, size_t size);
    // Called from the frame loop: reports a stop of the machine, once.
    void afterPass();
    // The program ended: the client is told, as the protocol asks.
    void terminated();

    bool launched() const { return started; }

private:
    void handle(const std::string& text);
    void dispatch(const std::string& command, const Json& arguments, Json& body);
    void respond(const Json& request, bool success, const Json& body, const std::string& message = "");
    void event(const std::string& name, const Json& body);
    void stopped(const std::string& reason, const std::string& description = "");

    Json setBreakpoints(const Json& arguments);
    Json setInstructionBreakpoints(const Json& arguments);
    Json setFunctionBreakpoints(const Json& arguments);
    static Json exceptionFilters();
    Json setExceptionBreakpoints(const Json& arguments);
    Json dataBreakpointInfo(const Json& arguments);
    Json setDataBreakpoints(const Json& arguments);

    Json stackTrace(const Json& arguments);
    Json scopes(const Json& arguments);
    Json variables(const Json& arguments);
    Json evaluate(const Json& arguments);
    Json disassemble(const Json& arguments);
    Json readMemory(const Json& arguments);
    Json writeMemory(const Json& arguments);
    void step(const std::string& command, const Json& arguments);
    Json setVariable(const Json& arguments);
    Json setExpression(const Json& arguments);
    Json completions(const Json& arguments);
    Json gotoTargets(const Json& arguments);
    Json gotoTarget(const Json& arguments);
    // A variable as the variables request shows it now, by scope and name.
    Json shownVariable(int64_t scope, const std::string& name);

    Json loadedSources() const;
    Json sourceOf(uint16_t address) const;
    std::string describe(uint16_t address) const;

    Session& session;
    Send send;
    MessageReader reader;
    int sequence = 1;
    bool started = false;
    bool configured = false;
    bool stopOnEntry = false;
    bool columnsFrom1 = true;  // initialize's columnsStartAt1
    // A stop already told to the client, so that afterPass says each once.
    bool stopReported = true;
    std::string pendingReason;
    std::string pendingDescription;  // an exception's finding

    // The registers, the PPU and the symbols, as variables.
    enum Reference : int { registersScope = 1, flagsScope = 2, ppuScope = 3, symbolsScope = 4, localsScope = 5 };
};

}  // namespace dap
