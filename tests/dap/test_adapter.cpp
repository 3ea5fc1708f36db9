// The adapter's request handlers on hostile numbers and fields, byte for
// byte as an editor could send them (exact 64-bit values the JavaScript test
// client cannot write): every one is an error answer that names the field,
// or for a list of breakpoints an unverified breakpoint with the reason; the
// session answers the next request. The time the largest offset takes is
// printed, as a figure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <tuple>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RomImage.h"
#include "dap/Adapter.h"

namespace {

using Json = nlohmann::json;

// Drives a debug adapter in memory: a test frames a JSON request, hands the bytes to
// `adapter.receive` and reads what the send callback has put in `replies` by the time that
// returns. Launching goes through a callback that loads the cartridge into the rig's own
// `session`, so a test can check both the answer and the machine behind it. `ask` yields one
// response; tests that care about the events after it frame and receive by hand. Derived rigs swap
// the NOP image for the demo cartridge and its symbols, or change how columns are counted.
class AdapterRig : public ::testing::Test {
protected:
    void SetUp() override { start(rom.path(), "{}"); }

    // The image launched, with the debug information beside it when there is one.
    void start(const std::string& image, const std::string& initialize) {
        // The inner `image` hides the outer one: it is the path the adapter took from the launch
        // request, so the `program` field is exercised as well. Returning nullopt reports no
        // problem, and the launch is then answered with success.
        adapter.launch = [this](const std::string& image, const std::string&) -> std::optional<std::string> {
            session.connectCart(new Cart(image));
            session.program.findDebugInfo();
            session.start();
            return std::nullopt;
        };
        ask(R"({"seq":1,"type":"request","command":"initialize","arguments":)" + initialize + "}");
        // The path is pasted into the JSON text as it stands, so it must not contain a quote or a
        // backslash. Initialize goes first, as the protocol wants, and its answer is not checked
        // here.
        const Json launched = ask(R"({"seq":2,"type":"request","command":"launch","arguments":{"program":")" +
                                  image + R"("}})");
        // A fatal failure here leaves only `start`, not its caller. When it happens during SetUp,
        // GoogleTest skips the test body, so no test runs against a session that was not launched.
        ASSERT_TRUE(launched["success"].get<bool>()) << launched.dump();
    }

    // The response to one request (events that follow it are dropped).
    Json ask(const std::string& request) {
        // Old replies go first; otherwise the loop below would return the response to an earlier
        // request, since it takes the first response it meets and does not compare `request_seq`.
        replies.clear();
        // Content-Length counts the bytes of the body alone, which is what `std::string::size`
        // gives; the blank line that ends the header is not part of it.
        const std::string framed = "Content-Length: " + std::to_string(request.size()) + "\r\n\r\n" + request;
        adapter.receive(framed.data(), framed.size());
        for (const std::string& reply : replies) {
            // The JSON begins after the four bytes of the header's closing blank line, hence the
            // 4. Events sent ahead of the response are passed over by the type check below.
            const Json message = Json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
            if (message["type"] == "response") return message;
        }
        // ADD_FAILURE records the failure and goes on, because the ASSERT macros need a function
        // that returns void. The caller gets an empty object, in which no field is found.
        ADD_FAILURE() << "no response to " << request;
        return Json::object();
    }

    static RomImage::Layout nops() {
        RomImage::Layout layout;
        // 32 KB of one-byte NOPs, so every address up to the vectors starts an instruction and an
        // address such as $8002 can take a breakpoint without any decoding. Offset 0 is $8000,
        // which puts the reset vector at 0x7FFC for $FFFC.
        layout.prg.assign(0x8000, 0xEA);
        layout.prg[0x7FFC] = 0x00;  // reset at $8000
        layout.prg[0x7FFD] = 0x80;
        return layout;
    }

    // Declaration order matters: members are built from top to bottom and destroyed in reverse.
    // The adapter is given `session` and a callback that fills `replies`, so it must come after
    // both, and the temporary image file is removed last.
    RomImage rom{nops()};
    Session session;
    std::vector<std::string> replies;
    dap::Adapter adapter{session, [this](const std::string& bytes) { replies.push_back(bytes); }};
};

// `arguments` is JSON text, not a value, so that a test can send numbers exactly as written,
// 18446744073709551615 included. The seq is 9 in each request made here, and tests that check
// `request_seq` rely on it.
std::string request(const std::string& command, const std::string& arguments) {
    return R"({"seq":9,"type":"request","command":")" + command + R"(","arguments":)" + arguments + "}";
}

TEST_F(AdapterRig, NumbersOutOfRangeAndFieldsOfTheWrongTypeAreErrorsThatNameThem) {
    struct Case {
        const char* command;
        const char* arguments;
        const char* message;  // a part of the error's message
    };
    // The large values are the edges of 64-bit integers: 2^63-1, -2^63 and 2^64-1, where adding an
    // offset to an address could overflow. 1e308 and 1.5 are valid JSON numbers but no integers,
    // so they fail on type and not on range. For writeMemory, "AAAA" is base64 for three bytes,
    // which from $FFFF would end at $10001.
    const Case cases[] = {
        {"disassemble", R"({"memoryReference":"0x8000","instructionOffset":9223372036854775807,"instructionCount":10})",
         "\"instructionOffset\" is out of range"},
        {"disassemble", R"({"memoryReference":"0x8000","instructionOffset":-9223372036854775808,"instructionCount":1})",
         "\"instructionOffset\" is out of range"},
        {"disassemble", R"({"memoryReference":"0x8000","offset":9223372036854775807,"instructionCount":1})",
         "\"offset\" leaves the address space"},
        {"disassemble", R"({"memoryReference":"0x8000","instructionCount":1e308})", "\"instructionCount\" must be an integer"},
        {"disassemble", R"({"memoryReference":"0x8000","instructionCount":-1})", "\"instructionCount\" is out of range"},
        {"readMemory", R"({"memoryReference":"0x8000","offset":-9223372036854775808,"count":1})", "\"offset\" leaves"},
        {"readMemory", R"({"memoryReference":"0x8000","offset":9223372036854775807,"count":1})", "\"offset\" leaves"},
        {"readMemory", R"({"memoryReference":"0x8000","count":18446744073709551615})", "\"count\" is out of range"},
        {"readMemory", R"({"memoryReference":"0x8000","count":"4"})", "\"count\" must be an integer"},
        {"readMemory", R"({"memoryReference":5,"count":4})", "\"memoryReference\" must be a string"},
        {"readMemory", R"({"memoryReference":"010","count":4})", "not an address: 010"},
        {"writeMemory", R"({"memoryReference":"0x0000","offset":9223372036854775807,"data":"AA=="})", "\"offset\" leaves"},
        {"writeMemory", R"({"memoryReference":"0xFFFF","data":"AAAA"})", "runs past $FFFF"},
        {"stackTrace", R"({"threadId":1,"startFrame":-1})", "\"startFrame\" is out of range"},
        {"stackTrace", R"({"threadId":1,"levels":1.5})", "\"levels\" must be an integer"},
        {"setBreakpoints", R"({"source":7,"breakpoints":[]})", "\"source\" must be an object"},
        {"setBreakpoints", R"({"source":{"path":"a.s"},"breakpoints":{"line":1}})", "\"breakpoints\" must be an array"},
        {"next", R"({"threadId":1,"granularity":3})", "\"granularity\" must be a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
        const Json answer = ask(request(c.command, c.arguments));
        EXPECT_FALSE(answer["success"].get<bool>());
        // `message` is matched as a part of the whole text, so the wording around it may change
        // but the field's name may not. A response without a message yields "" and fails the check
        // with the answer printed.
        EXPECT_NE(answer.value("message", "").find(c.message), std::string::npos) << answer.dump();
    }
    EXPECT_TRUE(ask(request("threads", "{}"))["success"].get<bool>()) << "the session goes on";
}

TEST_F(AdapterRig, InAListOfBreakpointsAMistypedOneIsUnverifiedWithTheReasonAndTheOthersAreSet) {
    // The request as a whole succeeds, and each entry gets an answer at its own position. $FFFF +
    // 1 and $0000 - 1 miss the 16-bit space by one at either end, while the last entry, $8000 + 2,
    // is good and must be set at $8002 in spite of the six refused before it.
    const Json set = ask(request("setInstructionBreakpoints", R"({"breakpoints":[
        {"instructionReference":"0x8000","offset":9223372036854775807},
        {"instructionReference":"0xFFFF","offset":1},
        {"instructionReference":"0x0000","offset":-1},
        {"instructionReference":"0x8000","condition":5},
        {"instructionReference":"0x8000","hitCondition":4},
        {"instructionReference":"0x8000","hitCondition":"== 010"},
        {"instructionReference":"$8000","offset":2,"condition":"A == $10"}]})"));
    ASSERT_TRUE(set["success"].get<bool>()) << set.dump();
    const Json& answers = set["body"]["breakpoints"];
    ASSERT_EQ(answers.size(), 7u);
    const char* reasons[] = {"leaves the address space", "leaves the address space", "leaves the address space",
                             "\"condition\" must be a string", "\"hitCondition\" must be a string", "Invalid hit count"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_FALSE(answers[i]["verified"].get<bool>()) << i;
        EXPECT_NE(answers[i].value("message", "").find(reasons[i]), std::string::npos) << answers[i].dump();
    }
    EXPECT_TRUE(answers[6]["verified"].get<bool>());
    EXPECT_EQ(answers[6]["instructionReference"], "0x8002");
    // The debugger's own list is checked as well as the answer: a refused entry must not leave a
    // breakpoint behind.
    ASSERT_EQ(session.machine.debugger.all().size(), 1u) << "only the good one is set";
    EXPECT_EQ(session.machine.debugger.all()[0].first, 0x8002);

    const Json lines = ask(request("setBreakpoints", R"({"source":{"path":"a.s"},"breakpoints":[
        {"line":"267"},{"line":1e308},{"line":18446744073709551615},{"line":0},{"line":5},[[1]]]})"));
    const Json& lineAnswers = lines["body"]["breakpoints"];
    ASSERT_EQ(lineAnswers.size(), 6u);
    const char* lineReasons[] = {"\"line\" must be an integer", "\"line\" must be an integer", "\"line\" is out of range",
                                 "\"line\" is out of range", "no debug information", "a breakpoint must be an object"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_FALSE(lineAnswers[i]["verified"].get<bool>()) << i;
        EXPECT_NE(lineAnswers[i].value("message", "").find(lineReasons[i]), std::string::npos) << lineAnswers[i].dump();
    }
}

// Bounded by refusal: the offset is never followed. The figure is printed.
TEST_F(AdapterRig, TheLargestInstructionOffsetIsAnsweredAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    const Json answer = ask(request("disassemble",
                                    R"({"memoryReference":"0x8000","instructionOffset":9223372036854775807,"instructionCount":4096})"));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The times are printed and not compared with a limit, so a slow machine cannot fail the test;
    // only the answers are checked.
    std::printf("disassemble at instructionOffset 2^63-1: answered in %.3f ms\n", ms);
    EXPECT_FALSE(answer["success"].get<bool>());
    // The farthest allowed, backwards and forwards, is a full answer.
    for (const char* offset : {"-65536", "65536"}) {
        const auto from = std::chrono::steady_clock::now();
        const Json far = ask(request("disassemble", std::string(R"({"memoryReference":"0x8000","instructionOffset":)") +
                                                        offset + R"(,"instructionCount":4096})"));
        std::printf("disassemble 4096 at instructionOffset %s: %.3f ms\n", offset,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count());
        ASSERT_TRUE(far["success"].get<bool>()) << far.dump();
        EXPECT_EQ(far["body"]["instructions"].size(), 4096u);
    }
}

// Every message is answered: one that is not a request gets an error
// response to its seq (0 when it has none) saying what it was.
TEST_F(AdapterRig, AMessageThatIsNotARequestGetsAnErrorResponse) {
    struct Case {
        const char* message;
        int64_t requestSeq;
        const char* says;
    } cases[] = {
        {R"({"seq":11,"command":"threads"})", 11, "no \"type\": \"request\""},
        {R"({"seq":12,"type":7,"command":"threads"})", 12, "no \"type\": \"request\""},
        {R"({"seq":13,"type":"response","request_seq":1,"success":true,"command":"runInTerminal"})", 13,
         "unexpected message of type \"response\""},
        {R"({"seq":14,"type":"event","event":"output"})", 14, "unexpected message of type \"event\""},
        {R"({"type":"bogus"})", 0, "unexpected message of type \"bogus\""},
    };
    // `ask` works for these too, because the refusal is itself a message of type "response". The
    // last case has no seq, and its answer must carry 0 in `request_seq`.
    for (const Case& c : cases) {
        const Json answer = ask(c.message);
        EXPECT_FALSE(answer["success"].get<bool>()) << c.message;
        EXPECT_EQ(answer["request_seq"], c.requestSeq) << c.message;
        EXPECT_NE(answer.value("message", "").find(c.says), std::string::npos) << answer.dump();
    }
    EXPECT_TRUE(ask(request("threads", "{}"))["success"].get<bool>()) << "the session goes on";
}

// quit and exit typed in the debug console: the request is answered, then
// terminated is sent, then the session ends; in that order.
TEST_F(AdapterRig, QuitInTheDebugConsoleAnswersThenTerminatesThenEnds) {
    for (const char* word : {"quit", "exit"}) {
        // Each word starts from a session that has not been asked to quit, so that the pass for
        // "exit" does not depend on what "quit" left behind.
        session.quitRequested = false;
        size_t sentBeforeEnd = 0;
        // The callback notes how many messages had been sent when it ran. 2 means that the
        // response and the event were both out; 0 would mean that it never ran or ran before
        // either, and 1 that it ran between them.
        adapter.quit = [&] { sentBeforeEnd = replies.size(); };
        replies.clear();
        const std::string body = request("evaluate", std::string(R"({"expression":")") + word + R"(","context":"repl"})");
        // Framed by hand, since `ask` would return the response and hide the event that has to
        // follow it.
        const std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        adapter.receive(framed.data(), framed.size());
        ASSERT_EQ(replies.size(), 2u) << word;
        EXPECT_EQ(sentBeforeEnd, 2u) << word << ": the session ends after both were sent";
        const Json response = Json::parse(replies[0].substr(replies[0].find("\r\n\r\n") + 4));
        const Json event = Json::parse(replies[1].substr(replies[1].find("\r\n\r\n") + 4));
        EXPECT_EQ(response["type"], "response") << word;
        EXPECT_TRUE(response["success"].get<bool>()) << response.dump();
        EXPECT_EQ(response["request_seq"], 9) << word;
        EXPECT_EQ(event["event"], "terminated") << word;
    }
}

// A detector the exception filters turned on goes off with its filter; one
// the console turned on stays on; a finding stops only while its filter is on.
TEST_F(AdapterRig, ExceptionFiltersOwnOnlyTheDetectorsTheyTurnedOn) {
    // The stack detector is turned on from the console before the filters name it. That sets up
    // the two cases to tell apart: brk belongs to the filter, stack was on already.
    session.debugging.commandDetect("stack", true);
    const Json set = ask(request("setExceptionBreakpoints", R"({"filters":["brk","stack",7]})"));
    ASSERT_TRUE(set["success"].get<bool>()) << set.dump();
    // The mistyped third filter, 7, gets its reason at its own index, and the two good ones still
    // take effect.
    EXPECT_EQ(set["body"]["breakpoints"][2]["message"], "a filter must be a string");
    EXPECT_TRUE(session.debugging.detectors.enabled(Detectors::Brk));
    EXPECT_TRUE(session.debugging.stopsOnFinding[Detectors::Stack]);
    // An empty list takes every filter away. brk must go off with its filter; stack must stay on
    // and merely stop halting the run, so being enabled and stopping on a finding are two separate
    // states.
    ask(request("setExceptionBreakpoints", R"({"filters":[]})"));
    EXPECT_FALSE(session.debugging.detectors.enabled(Detectors::Brk)) << "turned on for the filter, off with it";
    EXPECT_TRUE(session.debugging.detectors.enabled(Detectors::Stack)) << "the console's stays on";
    EXPECT_FALSE(session.debugging.stopsOnFinding[Detectors::Stack]) << "and no longer stops the run";
    // A `filters` value that is no array at all fails the whole request, unlike a single bad
    // element within the list.
    EXPECT_FALSE(ask(request("setExceptionBreakpoints", R"({"filters":{"brk":true}})"))["success"].get<bool>());
}

// A logpoint says its message with the values of the moment it is hit and
// never stops a run, nor the searches of the past (wouldStopAt).
TEST_F(AdapterRig, ALogpointSaysItsMessageAndNeverStops) {
    std::vector<std::string> said;
    session.program.onLog = [&](const std::string& text) { said.push_back(text); };
    std::string problem;
    Debugger::Breakpoint rule;
    // A range with equal ends covers the single address $8001, the second NOP after reset.
    rule.first = rule.last = 0x8001;
    rule.owner = Debugger::Owner::Editor;
    rule.log = session.program.compileLog("at {PC}, X={X}!", problem);
    ASSERT_TRUE(rule.log) << problem;
    session.machine.debugger.replaceGroup("source a.s", {rule});
    EXPECT_FALSE(session.machine.debugger.wouldStopAt(0x8001));
    // One frame is about 29780 CPU cycles, and a NOP takes 2, so PC moves on by roughly 14890
    // bytes from $8000 and does not come round to $8001 again. That is why exactly one message is
    // expected.
    session.machine.stepFrame(false, false);
    EXPECT_FALSE(session.machine.debugger.stopped());
    ASSERT_EQ(said.size(), 1u) << "the NOPs pass $8001 once";
    EXPECT_EQ(said[0], "at 32769 (0x8001), X=0 (0x0)!");
    // An unclosed brace, an unknown name and an incomplete expression must each yield no log and
    // fill in `problem`, which is cleared before each try so that an older text cannot pass for a
    // new one. A closing brace on its own, tried after the loop, is plain text.
    for (const char* bad : {"at {PC", "{no_such_symbol}", "{1 +}"}) {
        problem.clear();
        EXPECT_FALSE(session.program.compileLog(bad, problem)) << bad;
        EXPECT_FALSE(problem.empty()) << bad;
    }
    problem.clear();
    EXPECT_TRUE(session.program.compileLog("no parts } at all", problem)) << problem;
}

}  // namespace

// ---- setVariable, setExpression, completions, gotoTargets and goto

TEST_F(AdapterRig, SetVariableSetsRegistersAndFlagsWhilePausedInRangeAndAnswersAsVariablesShowIt) {
    session.settings.paused = true;
    struct Case {
        int scope;
        const char* name;
        const char* value;
        const char* shown;  // the answer's value; null: refused
        const char* message;
    };
    // The rows run in order on one machine and build on each other. P = 0 leaves $20, then C and N
    // are set and C is cleared again, so P must end as $20 | $80 = $A0. Scope 1 holds the
    // registers, 2 the flags, and 3 has values that cannot be set. The refused rows come after the
    // good ones, so that the checks below also show that they changed nothing.
    const Case cases[] = {
        {1, "A", "0x42", "$42", ""},
        {1, "X", "$7F", "$7F", ""},
        {1, "Y", "200", "$C8", ""},
        {1, "SP", "0xFB", "$FB", ""},
        {1, "PC", "$8123", "$8123", ""},
        {1, "P", "0", "$20", ""},  // bit 5 always reads 1
        {2, "C", "1", "1", ""},
        {2, "N", "1", "1", ""},
        {2, "C", "0", "0", ""},
        {1, "A", "256", nullptr, "A takes a number from 0 to 255"},
        {1, "PC", "0x10000", nullptr, "PC takes a number from 0 to 65535"},
        {1, "A", "010", nullptr, "leading 0"},
        {1, "A", "-1", nullptr, "A takes a number"},
        {1, "A", "1 ", nullptr, "A takes a number"},
        {2, "Z", "2", nullptr, "Z takes a number from 0 to 1"},
        {2, "Z", "9", nullptr, "Z takes a number from 0 to 1"},
        {1, "Q", "1", nullptr, "no variable Q"},
        {3, "line", "1", nullptr, "shown, not set"},
    };
    for (const Case& c : cases) {
        // Built as a Json value and dumped, so that the names and values are quoted and escaped by
        // the library.
        const Json answer = ask(request("setVariable", Json{{"variablesReference", c.scope}, {"name", c.name},
                                                            {"value", c.value}}.dump()));
        if (c.shown) {
            ASSERT_TRUE(answer["success"].get<bool>()) << c.name << " " << answer.dump();
            EXPECT_EQ(answer["body"]["value"], c.shown) << c.name;
        } else {
            EXPECT_FALSE(answer["success"].get<bool>()) << c.name << "=" << c.value;
            EXPECT_NE(answer.value("message", "").find(c.message), std::string::npos) << answer.dump();
        }
    }
    // A reference, not a copy: the last check of A below sees the machine as it is after the
    // request refused while running.
    const CPU& cpu = session.machine.cpu;
    EXPECT_EQ(cpu.A, 0x42);
    EXPECT_EQ(cpu.X, 0x7F);
    EXPECT_EQ(cpu.PC, 0x8123);
    EXPECT_EQ(cpu.P, 0x20 | 0x80);

    // The value must arrive as a string, even for a number: a JSON 5 is refused with the field
    // named.
    const Json wrongType = ask(request("setVariable", R"({"variablesReference":1,"name":"A","value":5})"));
    EXPECT_FALSE(wrongType["success"].get<bool>());
    EXPECT_NE(wrongType["message"].get<std::string>().find("\"value\""), std::string::npos);

    session.settings.paused = false;
    const Json running = ask(request("setVariable", R"({"variablesReference":1,"name":"A","value":"1"})"));
    EXPECT_FALSE(running["success"].get<bool>());
    EXPECT_NE(running["message"].get<std::string>().find("pause"), std::string::npos);
    EXPECT_EQ(cpu.A, 0x42);
}

// Runs the rig on the demo cartridge, which has symbols and source lines. SetUp replaces the base
// one, so the NOP image is never launched here. The session is left paused, because setting values
// and goto are refused while it runs; a test that needs frames clears the flag itself.
class DemoRig : public AdapterRig {
protected:
    void SetUp() override { open(R"({"columnsStartAt1":true})"); }
    void open(const std::string& initialize) {
        // The debug information beside the image is looked for before launching, so a missing
        // build fails with what to install and not with a missing symbol later on.
        if (!std::ifstream(Program::debugInfoBeside(demo)).good()) GTEST_FAIL() << "the demo was not built (cc65 missing: scripts/setup.sh installs it)";
        start(demo, initialize);
        ASSERT_NE(session.program.debugInfo, nullptr);
        session.settings.paused = true;
    }
    uint16_t address(const std::string& name) {
        std::string problem;
        const std::optional<uint16_t> found = session.program.symbolAddress(name, problem);
        EXPECT_TRUE(found) << problem;
        // A missing symbol is recorded as a failure and yields address 0, since a function that
        // returns a value cannot use ASSERT.
        return found.value_or(0);
    }
    // The line of demo.s that begins with `text` after the line that begins with `after`.
    static int lineOf(const std::string& after, const std::string& text) {
        std::ifstream in(std::string(QUILMOX_SOURCE_DIR) + "/demo/demo.s");
        std::string line;
        bool inside = false;
        for (int n = 1; std::getline(in, line); ++n) {
            // The line that matches `after` only opens the search and is never the result itself.
            // `text` may stand anywhere in a later line, so indentation does not matter. The
            // search does not end with the routine but runs to the end of the file; lines count
            // from 1, and -1 means not found.
            if (line.rfind(after, 0) == 0) inside = true;
            else if (inside && line.find(text) != std::string::npos) return n;
        }
        return -1;
    }
    const std::string demo = std::string(QUILMOX_BINARY_DIR) + "/demo/quilmox-demo.nes";
    const std::string source = std::string(QUILMOX_SOURCE_DIR) + "/demo/demo.s";
};

TEST_F(DemoRig, SetVariableWritesASymbolsByteThroughTheTimelineAndRefusesCodeAndRegisters) {
    const uint16_t shipX = address("ship_x");
    const Json set = ask(request("setVariable", R"({"variablesReference":4,"name":"ship_x","value":"0x30"})"));
    ASSERT_TRUE(set["success"].get<bool>()) << set.dump();
    EXPECT_EQ(set["body"]["value"], session.program.symbolValue(shipX));
    uint8_t value = 0;
    ASSERT_TRUE(session.machine.bus.peek(shipX, value));
    EXPECT_EQ(value, 0x30);
    // The write must be recorded as an input of the frame, with its address, so that a replay of
    // the frame can repeat it.
    ASSERT_FALSE(session.timeline.frameInputs.empty());
    EXPECT_EQ(session.timeline.frameInputs.back().kind, Input::Kind::Write);
    EXPECT_EQ(session.timeline.frameInputs.back().address, shipX);

    // move_ship names code, so its address lies outside RAM and the write is refused, although the
    // symbol itself is known.
    const Json code = ask(request("setVariable", R"({"variablesReference":4,"name":"move_ship","value":"1"})"));
    EXPECT_FALSE(code["success"].get<bool>());
    EXPECT_NE(code["message"].get<std::string>().find("outside RAM"), std::string::npos) << code.dump();
    const Json tooBig = ask(request("setVariable", R"({"variablesReference":4,"name":"ship_x","value":"300"})"));
    EXPECT_FALSE(tooBig["success"].get<bool>());
    const Json unknown = ask(request("setVariable", R"({"variablesReference":4,"name":"nobody","value":"1"})"));
    EXPECT_FALSE(unknown["success"].get<bool>());

    // setExpression: a register, [ADDR] and a symbol; not an expression.
    const Json byAddress = ask(request("setExpression", R"({"expression":"[ship_x + 0]","value":"1"})"));
    EXPECT_FALSE(byAddress["success"].get<bool>());
    const Json memory = ask(request("setExpression", R"({"expression":"[$0004]","value":"$21"})"));
    ASSERT_TRUE(memory["success"].get<bool>()) << memory.dump();
    const Json symbol = ask(request("setExpression", R"({"expression":"ship_y","value":"9"})"));
    ASSERT_TRUE(symbol["success"].get<bool>()) << symbol.dump();
    EXPECT_EQ(symbol["body"]["value"], session.program.symbolValue(address("ship_y")));
    // A register's name is taken in lower case too: "a" sets A.
    const Json reg = ask(request("setExpression", R"({"expression":"a","value":"7"})"));
    ASSERT_TRUE(reg["success"].get<bool>()) << reg.dump();
    EXPECT_EQ(session.machine.cpu.A, 7);
    const Json sum = ask(request("setExpression", R"({"expression":"A + 1","value":"7"})"));
    EXPECT_FALSE(sum["success"].get<bool>());
}

// The questions about the past answer in the editor's debug console as in
// the window's: each line is the console's, and its messages the answer.
TEST_F(DemoRig, TheDebugConsoleAsksThePastAsTheConsoleDoes) {
    session.settings.paused = false;
    // These frames make the past that the questions are about; right after launch there would be
    // nothing to find.
    for (int frame = 0; frame < 130; ++frame) session.stepFrame();
    session.settings.paused = true;
    const struct {
        const char* line;
        const char* answerStart;
    } cases[] = {
        {"whowrote ppu:0x3F00", "ppu:0x3F00 written by STA $2007"},
        {"whowrote oam:0", "oam:0 "},
        {"when first PC == nmi", "PC == nmi"},
        {"timeline", "Frame 0 back"},
        {"pixel 100 75", "Pixel 100,75: "},
    };
    for (const auto& c : cases) {
        const Json answer = ask(request("evaluate", std::string(R"({"expression":")") + c.line + R"(","context":"repl"})"));
        ASSERT_TRUE(answer["success"].get<bool>()) << answer.dump();
        const std::string result = answer["body"]["result"];
        // Only the start of each answer is compared, as the rest depends on the demo's run.
        EXPECT_EQ(result.rfind(c.answerStart, 0), 0u) << c.line << ": " << result;
    }
}

TEST_F(DemoRig, CompletionsOfferCommandsForTheFirstWordAndNamesAfterIt) {
    const auto labels = [&](const std::string& arguments) {
        const Json answer = ask(request("completions", arguments));
        EXPECT_TRUE(answer["success"].get<bool>()) << answer.dump();
        std::vector<std::string> out;
        for (const Json& t : answer["body"]["targets"]) out.push_back(t["label"]);
        return std::make_pair(out, answer["body"]["targets"]);
    };
    // The column is the caret's place, counted from 1: column 3 stands after both letters of "st".
    // The answer's `start` and `length` mark the text to replace, here two characters from column
    // 1.
    auto [words, targets] = labels(R"({"text":"st","column":3})");
    EXPECT_EQ(words, (std::vector<std::string>{"step", "stepback", "stepout", "stepover"}));
    EXPECT_EQ(targets[0]["start"], 1);
    EXPECT_EQ(targets[0]["length"], 2);
    // Column 12 stands right after "ship_", so the word being completed is those five characters
    // from column 7; the " if" behind the caret plays no part.
    std::tie(words, targets) = labels(R"({"text":"break ship_ if","column":12})");
    EXPECT_EQ(words, (std::vector<std::string>{"ship_x", "ship_y"}));
    EXPECT_EQ(targets[0]["start"], 7);
    EXPECT_EQ(targets[0]["length"], 5);
    std::tie(words, targets) = labels(R"({"text":"getmem ","column":8})");
    EXPECT_NE(std::find(words.begin(), words.end(), "move_ship"), words.end());
    std::tie(words, targets) = labels(R"({"text":"zzz","column":4})");
    EXPECT_TRUE(words.empty());

    // Column 0 is an error here because this client counts from 1. Each refusal must name the
    // field at fault, `column` or `text`.
    for (const char* bad : {R"({"text":"st"})", R"({"text":"st","column":"3"})", R"({"text":"st","column":0})",
                            R"({"text":7,"column":1})"}) {
        const Json answer = ask(request("completions", bad));
        EXPECT_FALSE(answer["success"].get<bool>()) << bad;
        EXPECT_TRUE(answer["message"].get<std::string>().find("\"column\"") != std::string::npos ||
                    answer["message"].get<std::string>().find("\"text\"") != std::string::npos)
            << answer.dump();
    }
}

class ZeroColumnsRig : public DemoRig {
protected:
    void SetUp() override { open(R"({"columnsStartAt1":false})"); }
};

TEST_F(ZeroColumnsRig, CompletionsCountColumnsFromZeroWhenTheClientSaysSo) {
    // The same kind of completion counted from 0: "getmem " is seven characters, so the word
    // starts at 7 and the caret after "ship_" is at 12. Counted from 1 they would be 8 and 13.
    const Json answer = ask(request("completions", R"({"text":"getmem ship_","column":12})"));
    ASSERT_TRUE(answer["success"].get<bool>()) << answer.dump();
    ASSERT_EQ(answer["body"]["targets"].size(), 2u);
    EXPECT_EQ(answer["body"]["targets"][0]["start"], 7);
    EXPECT_EQ(answer["body"]["targets"][0]["length"], 5);
}

TEST_F(DemoRig, GotoTargetsAreTheLinesCodeInsideTheCurrentRoutineAndGotoMovesPCThereWithAStop) {
    // PC is put into move_ship first, because targets are offered just for the routine that PC is
    // in.
    session.machine.cpu.PC = address("move_ship");
    const int store = lineOf(".proc move_ship", "sta ship_x");
    ASSERT_GT(store, 0);
    // The double braces around `path` make an object with one member; with single braces the
    // library would build an array of two strings.
    const Json targets = ask(request("gotoTargets", Json{{"source", {{"path", source}}}, {"line", store}}.dump()));
    ASSERT_TRUE(targets["success"].get<bool>()) << targets.dump();
    ASSERT_EQ(targets["body"]["targets"].size(), 1u);
    const Json target = targets["body"]["targets"][0];
    EXPECT_EQ(target["line"], store);
    // The id of a target is the address of its code, as the comparison with PC after the goto
    // shows. The refused requests below are built from this: they send addresses in place of ids.
    const int id = target["id"];

    replies.clear();
    const std::string go = request("goto", Json{{"threadId", 1}, {"targetId", id}}.dump());
    const std::string framed = "Content-Length: " + std::to_string(go.size()) + "\r\n\r\n" + go;
    adapter.receive(framed.data(), framed.size());
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(Json::parse(replies[0].substr(replies[0].find("\r\n\r\n") + 4))["success"].get<bool>()) << replies[0];
    const Json stop = Json::parse(replies[1].substr(replies[1].find("\r\n\r\n") + 4));
    EXPECT_EQ(stop["event"], "stopped");
    EXPECT_EQ(stop["body"]["reason"], "goto");
    EXPECT_EQ(session.machine.cpu.PC, id);

    // Another routine's line, a line without code, and an address that is
    // no line's start are refused with the reason; PC stays.
    const int elsewhere = lineOf(".proc place_ship", "lda ship_x");
    const Json outside = ask(request("gotoTargets", Json{{"source", {{"path", source}}}, {"line", elsewhere}}.dump()));
    EXPECT_FALSE(outside["success"].get<bool>());
    EXPECT_NE(outside["message"].get<std::string>().find("outside the routine"), std::string::npos) << outside.dump();
    // A store instruction is at least two bytes long, so id + 1 falls inside it and starts no
    // line. The next request does name the start of an instruction, but one in another routine.
    const Json middle = ask(request("goto", Json{{"threadId", 1}, {"targetId", id + 1}}.dump()));
    EXPECT_FALSE(middle["success"].get<bool>());
    const Json far = ask(request("goto", Json{{"threadId", 1}, {"targetId", address("place_ship")}}.dump()));
    EXPECT_FALSE(far["success"].get<bool>());
    EXPECT_EQ(session.machine.cpu.PC, id);
    // A string, a number above 65535 and a missing field: each must be refused with `targetId`
    // named.
    for (const char* bad : {R"({"targetId":"5"})", R"({"targetId":70000})", R"({})"}) {
        const Json answer = ask(request("goto", bad));
        EXPECT_FALSE(answer["success"].get<bool>());
        EXPECT_NE(answer["message"].get<std::string>().find("\"targetId\""), std::string::npos) << answer.dump();
    }
    const Json noLine = ask(request("gotoTargets", Json{{"source", {{"path", source}}}, {"line", -5}}.dump()));
    EXPECT_NE(noLine["message"].get<std::string>().find("\"line\""), std::string::npos) << noLine.dump();

    session.settings.paused = false;
    const Json running = ask(request("goto", Json{{"threadId", 1}, {"targetId", id}}.dump()));
    EXPECT_FALSE(running["success"].get<bool>());
    EXPECT_NE(running["message"].get<std::string>().find("pause"), std::string::npos);
}

// A register set while stopped is part of the timeline: going back past a
// later instruction replays the frame with it, as a written byte is.
TEST_F(AdapterRig, ARegisterSetWhileStoppedIsReplayedWhenSteppingBack) {
    for (int f = 0; f < 3; ++f) session.stepFrame();  // a recorded past
    session.debugging.commandStep(5);                 // into the frame, between instructions
    ASSERT_TRUE(session.machine.midFrame);
    session.settings.paused = true;
    const Json set = ask(request("setVariable", R"({"variablesReference":1,"name":"A","value":"0x42"})"));
    ASSERT_TRUE(set["success"].get<bool>()) << set.dump();
    ASSERT_FALSE(session.timeline.frameInputs.empty());
    EXPECT_EQ(session.timeline.frameInputs.back().kind, Input::Kind::Register);
    // These steps put instructions after the change, so that the step back has to pass over one
    // and rebuild the frame by replay. Had the new A not been recorded as an input, the replay
    // would bring back the old one.
    session.debugging.commandStep(3);  // NOPs, which leave A alone
    ASSERT_TRUE(session.stepBack());
    EXPECT_EQ(session.machine.cpu.A, 0x42);
    // A flag takes the same path as a whole register: C is bit 0 of P, NOPs leave it alone, and it
    // must still be set after the replay.
    const Json carry = ask(request("setVariable", R"({"variablesReference":2,"name":"C","value":"1"})"));
    ASSERT_TRUE(carry["success"].get<bool>()) << carry.dump();
    session.debugging.commandStep(2);
    ASSERT_TRUE(session.stepBack());
    EXPECT_EQ(session.machine.cpu.P & 1, 1);
}
