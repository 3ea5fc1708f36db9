// The debug adapter on programs laid out as real projects: a C program
// built with cl65 (its functions, locals, parameters and statics, stepping
// by C line), and an assembly project built from its folder into build/
// (sources found, breakpoints bound only to code). The adapter runs in the
// test as quilmox --dap runs it, fed requests and passes of the frame loop.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cartridge/Cart.h"
#include "dap/Adapter.h"
#include "dap/Transport.h"

using Json = nlohmann::json;

namespace {

bool exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// The line of a source file that starts with `text` (its `skip`th).
int64_t lineOf(const std::string& path, const std::string& text, int skip = 0) {
    std::ifstream in(path);
    std::string line;
    for (int64_t n = 1; std::getline(in, line); ++n)
        if (line.compare(0, text.size(), text) == 0 && skip-- == 0) return n;
    ADD_FAILURE() << "no line starting with '" << text << "' in " << path;
    return 0;
}

class Project : public ::testing::Test {
protected:
    Session session;
    std::unique_ptr<dap::Adapter> adapter;
    dap::MessageReader out;
    std::vector<Json> events;
    int seq = 1;

    void SetUp() override {
        adapter = std::make_unique<dap::Adapter>(session, [this](const std::string& bytes) {
            out.feed(bytes.data(), bytes.size());
        });
        adapter->launch = [this](const std::string& image, const std::string& debugInfo) -> std::optional<std::string> {
            auto cart = std::make_unique<Cart>(image);
            if (cart->status != Ok) return Session::statusMessage(cart->status, cart->path);
            session.connectCart(cart.release());
            session.setController1(Standard);
            session.start();  // as the window's run does
            if (debugInfo.empty()) session.program.findDebugInfo();
            else if (!session.program.loadDebugInfo(debugInfo)) return session.messages.list.back().text;
            return std::nullopt;
        };
    }

    // Sends a request; its response (events that come meanwhile are kept).
    Json request(const std::string& command, const Json& arguments = Json::object()) {
        const int id = seq++;
        const std::string body = Json{{"seq", id}, {"type", "request"}, {"command", command}, {"arguments", arguments}}.dump();
        const std::string bytes = dap::framed(body);
        adapter->receive(bytes.data(), bytes.size());
        Json response;
        while (std::optional<dap::MessageReader::Item> item = out.next()) {
            Json message = Json::parse(item->text);
            if (message["type"] == "event") events.push_back(message);
            else if (message["request_seq"] == id) response = message;
        }
        EXPECT_FALSE(response.is_null()) << command << " was not answered";
        return response;
    }

    // Runs the frame loop until the adapter reports a stop: its body.
    Json stopped(int passes = 600) {
        for (int i = 0; i < passes; ++i) {
            for (size_t e = 0; e < events.size(); ++e) {
                if (events[e]["event"] != "stopped") continue;
                const Json body = events[e]["body"];
                events.erase(events.begin(), events.begin() + static_cast<long>(e) + 1);
                return body;
            }
            session.runPass();
            adapter->afterPass();
            request("threads");  // collects the events sent
        }
        ADD_FAILURE() << "no stop in " << passes << " passes";
        return Json();
    }

    Json launch(const std::string& image, const Json& extra = Json::object()) {
        request("initialize", {{"adapterID", "quilmox"}});
        Json arguments = {{"program", image}};
        arguments.update(extra);
        const Json answer = request("launch", arguments);
        EXPECT_TRUE(answer["success"].get<bool>()) << answer.dump();
        return answer;
    }

    Json breakpoints(const std::string& source, const Json& lines) {
        Json list = Json::array();
        for (const Json& line : lines) list.push_back({{"line", line}});
        return request("setBreakpoints", {{"source", {{"path", source}}}, {"breakpoints", list}})["body"]["breakpoints"];
    }

    Json frames() { return request("stackTrace", {{"threadId", 1}})["body"]["stackFrames"]; }

    Json variables(const std::string& scope) {
        const Json scopes = request("scopes", {{"frameId", 0}})["body"]["scopes"];
        for (const Json& s : scopes)
            if (s["name"] == scope) return request("variables", {{"variablesReference", s["variablesReference"]}})["body"]["variables"];
        ADD_FAILURE() << "no " << scope << " scope in " << scopes.dump();
        return Json::array();
    }

    int64_t localsReference() {
        const Json scopes = request("scopes", {{"frameId", 0}})["body"]["scopes"];
        for (const Json& s : scopes)
            if (s["name"] == "Locals") return s["variablesReference"];
        ADD_FAILURE() << "no Locals scope in " << scopes.dump();
        return 0;
    }

    static std::string value(const Json& list, const std::string& name) {
        for (const Json& v : list)
            if (v["name"] == name) return v["value"];
        ADD_FAILURE() << "no variable " << name << " in " << list.dump();
        return "";
    }

    uint8_t peek(uint16_t address) {
        uint8_t v = 0;
        EXPECT_TRUE(session.machine.bus.peek(address, v));
        return v;
    }
    uint16_t address(const std::string& name) {
        // cc65's runtime, which has no debug information, puts sp first in
        // the zero page, at $02 with its NES layout.
        if (name == "sp") return 0x02;
        std::string problem;
        const std::optional<uint16_t> a = session.program.symbolAddress(name, problem);
        EXPECT_TRUE(a) << problem;
        return a.value_or(0);
    }
    // A shown value "13 ($0D)": its number.
    static long number(const std::string& shown) { return std::stol(shown); }
};

class CProgram : public Project {
protected:
    const std::string root = QUILMOX_C_PROJECT;
    const std::string ball = root + "/ball.c", mainFile = root + "/main.c";
    void SetUp() override {
        Project::SetUp();
        launch(root + "/game.nes");
    }
};

// A C line's breakpoint stops in its function, named as C names it, with
// its parameter and local read from cc65's stack where sp points.
TEST_F(CProgram, ABreakpointOnACLineShowsItsFunctionAndItsLocals) {
    const int64_t test = lineOf(ball, "    if (next > 200)");
    const Json set = breakpoints(ball, Json::array({test}));
    ASSERT_TRUE(set[0]["verified"].get<bool>()) << set.dump();
    EXPECT_EQ(set[0]["line"], test);
    request("configurationDone");
    EXPECT_EQ(stopped()["reason"], "breakpoint");

    const Json top = frames()[0];
    EXPECT_EQ(top["name"], "step_ball");
    EXPECT_EQ(top["line"], test);
    EXPECT_EQ(top["source"]["path"], ball);
    EXPECT_TRUE(exists(top["source"]["path"]));
    const Json caller = frames()[1];
    EXPECT_EQ(caller["name"], "main");
    EXPECT_EQ(caller["line"], lineOf(mainFile, "            ball_x = step_ball(ball_x);"));
    EXPECT_TRUE(exists(caller["source"]["path"]));

    const Json locals = variables("Locals");
    const uint16_t sp = static_cast<uint16_t>(peek(address("sp")) | peek(address("sp") + 1) << 8);
    // step_ball(x): x pushed last, at sp+1; next, its one local, at sp+0.
    EXPECT_EQ(number(value(locals, "x")), peek(static_cast<uint16_t>(sp + 1)));
    EXPECT_EQ(number(value(locals, "next")), peek(sp));
    const Json hover = request("evaluate", {{"expression", "next"}, {"context", "hover"}});
    EXPECT_EQ(hover["body"]["result"], value(locals, "next")) << hover.dump();
    // And by the program's own sense: x is the ball's place, next three on.
    EXPECT_EQ(number(value(locals, "x")), peek(address("ball_x")));
    EXPECT_EQ(number(value(locals, "next")), (peek(address("ball_x")) + 3) & 0xFF);
    // The module's data, by its C names.
    EXPECT_NE(value(locals, "ball_speed").find("0x03"), std::string::npos);
    EXPECT_NE(value(locals, "ball_x").find("0x"), std::string::npos);

    // The caller's locals, once back in main: i counts the calls.
    request("stepOut", {{"threadId", 1}});
    stopped();
    EXPECT_EQ(frames()[0]["name"], "main");
    const Json mainLocals = variables("Locals");
    const uint16_t msp = static_cast<uint16_t>(peek(address("sp")) | peek(address("sp") + 1) << 8);
    EXPECT_EQ(number(value(mainLocals, "i")), peek(static_cast<uint16_t>(msp + 2)));
    EXPECT_EQ(number(value(mainLocals, "total")), peek(msp) | peek(static_cast<uint16_t>(msp + 1)) << 8);
    EXPECT_EQ(number(value(mainLocals, "i")), 0);
}

// Two parameters, an int pushed by the caller and a char by the function,
// and an int local: each at its offset from the frame, at its size.
TEST_F(CProgram, ParametersOfEachSizeAreReadWhereCc65PutThem) {
    const int64_t test = lineOf(mainFile, "    if (result > 30000)");
    request("setBreakpoints", {{"source", {{"path", mainFile}}},
                               {"breakpoints", Json::array({{{"line", test}, {"hitCondition", "20"}}})}});
    request("configurationDone");
    stopped();
    EXPECT_EQ(frames()[0]["name"], "add_clamped");
    const Json locals = variables("Locals");
    const uint16_t sp = static_cast<uint16_t>(peek(address("sp")) | peek(address("sp") + 1) << 8);
    const auto word = [&](uint16_t at) { return peek(at) | peek(static_cast<uint16_t>(at + 1)) << 8; };
    // result at -2 (sp+0), step at 0 (sp+2), sum at 1 (sp+3).
    EXPECT_EQ(number(value(locals, "result")), word(sp));
    EXPECT_EQ(number(value(locals, "step")), peek(static_cast<uint16_t>(sp + 2)));
    EXPECT_EQ(number(value(locals, "sum")), word(static_cast<uint16_t>(sp + 3)));
    // The 20th call: the places so far, 13, 16, ... 67, add up to 760,
    // past a byte; the 20th place is 70.
    EXPECT_EQ(number(value(locals, "sum")), 760);
    EXPECT_EQ(number(value(locals, "step")), 70);
    EXPECT_EQ(number(value(locals, "result")), 830);
}

// C names stand for the assembler's: a function breakpoint, a data
// breakpoint, hover and a condition.
TEST_F(CProgram, CNamesWorkWhereAssemblerNamesDo) {
    const Json function = request("setFunctionBreakpoints", {{"breakpoints", {{{"name", "step_ball"}}}}});
    ASSERT_TRUE(function["body"]["breakpoints"][0]["verified"].get<bool>()) << function.dump();
    request("configurationDone");
    EXPECT_EQ(stopped()["reason"], "breakpoint");
    EXPECT_EQ(frames()[0]["name"], "step_ball");
    EXPECT_EQ(session.machine.cpu.PC, address("_step_ball"));
    const Json hover = request("evaluate", {{"expression", "ball_x"}, {"context", "hover"}});
    EXPECT_TRUE(hover["success"].get<bool>()) << hover.dump();
    // In a condition a name stands for its address, as an assembler name does.
    const Json watch = request("evaluate", {{"expression", "ball_x - 1"}, {"context", "watch"}});
    EXPECT_EQ(std::stol(watch["body"]["result"].get<std::string>()), address("_ball_x") - 1) << watch.dump();
    // At the entry, before it is pushed, the parameter is in A.
    EXPECT_EQ(number(value(variables("Locals"), "x")), session.machine.cpu.A);

    request("setFunctionBreakpoints", {{"breakpoints", Json::array()}});
    const Json info = request("dataBreakpointInfo", {{"name", "ball_x"}});
    ASSERT_FALSE(info["body"]["dataId"].is_null()) << info.dump();
    const Json data = request("setDataBreakpoints", {{"breakpoints", {{{"dataId", info["body"]["dataId"]}, {"accessType", "write"}}}}});
    ASSERT_TRUE(data["body"]["breakpoints"][0]["verified"].get<bool>());
    request("continue", {{"threadId", 1}});
    EXPECT_EQ(stopped()["reason"], "data breakpoint");
    EXPECT_EQ(frames()[0]["name"], "main");
    EXPECT_EQ(peek(address("ball_x")), 13);  // 10, and one step of 3
}

// Stepping by line from C goes from C line to C line, through the runtime's
// helpers (pusha, decsp1, tosaddax...) that have no source, both ways.
TEST_F(CProgram, SteppingByLineKeepsToCLines) {
    // A few frames in, so that the rewind history holds what came before.
    request("setBreakpoints", {{"source", {{"path", ball}}},
                               {"breakpoints", Json::array({{{"line", lineOf(ball, "    next = x + ball_speed;")}, {"hitCondition", "9"}}})}});
    request("configurationDone");
    stopped();
    breakpoints(ball, Json::array());
    std::vector<int64_t> visited = {frames()[0]["line"].get<int64_t>()};
    for (int i = 0; i < 4; ++i) {
        request("next", {{"threadId", 1}});
        stopped();
        const Json top = frames()[0];
        ASSERT_TRUE(top.contains("source")) << top.dump();
        const std::string path = top["source"]["path"];
        EXPECT_TRUE(path == ball || path == mainFile) << path;
        visited.push_back(top["line"]);
    }
    // Back over the same lines, newest first.
    for (int i = 3; i >= 1; --i) {
        const Json answer = request("stepBack", {{"threadId", 1}});
        ASSERT_TRUE(answer["success"].get<bool>()) << answer.dump();
        stopped();
        EXPECT_EQ(frames()[0]["line"], visited[static_cast<size_t>(i)]) << "step back " << 4 - i;
        const std::string path = frames()[0]["source"]["path"];
        EXPECT_TRUE(path == ball || path == mainFile) << path;
    }
}

class AsmProject : public Project {
protected:
    const std::string root = QUILMOX_ASM_PROJECT;
    const std::string player = root + "/src/player.s", macros = root + "/src/macros.inc";
    void SetUp() override {
        Project::SetUp();
        launch(root + "/build/game.nes");
    }
};

// Built from the project's folder into build/: every frame's source is a
// file that exists. A stop inside a macro shows the macro's line above the
// line that called it; a stop where the calling line begins shows that line.
TEST_F(AsmProject, FramesPointAtSourcesThatExist) {
    const int64_t call = lineOf(player, "  add_to ship_y, 2");
    const Json set = breakpoints(player, Json::array({call}));
    ASSERT_TRUE(set[0]["verified"].get<bool>()) << set.dump();
    request("configurationDone");
    stopped();
    Json list = frames();
    ASSERT_EQ(list.size(), 2u) << list.dump();
    EXPECT_EQ(list[0]["source"]["path"], player);
    EXPECT_EQ(list[0]["line"], call);
    EXPECT_EQ(list[0]["name"], "move_ship+7");

    // One instruction on: inside the expansion.
    request("next", {{"threadId", 1}, {"granularity", "instruction"}});
    stopped();
    list = frames();
    ASSERT_GE(list.size(), 3u) << list.dump();
    for (const Json& frame : list) {
        ASSERT_TRUE(frame.contains("source")) << frame.dump();
        EXPECT_TRUE(exists(frame["source"]["path"])) << frame.dump();
    }
    EXPECT_EQ(list[0]["source"]["path"], macros);
    EXPECT_EQ(list[0]["line"], lineOf(macros, "  lda address"));
    EXPECT_EQ(list[1]["source"]["path"], player);
    EXPECT_EQ(list[1]["line"], call);
    EXPECT_EQ(list[1]["name"], "move_ship+8");
    EXPECT_EQ(list[2]["source"]["path"], root + "/src/main.s");  // the JSR in reset
    EXPECT_EQ(list[2]["name"], "reset::loop");

    // A breakpoint on the macro's first line: the macro's line, though the
    // calling line begins there too.
    breakpoints(player, Json::array());
    breakpoints(macros, Json::array({lineOf(macros, "  clc")}));
    request("continue", {{"threadId", 1}});
    stopped();
    list = frames();
    EXPECT_EQ(list[0]["source"]["path"], macros);
    EXPECT_EQ(list[0]["line"], lineOf(macros, "  clc"));
    EXPECT_TRUE(list[1]["source"]["path"] == player || list[1]["source"]["path"] == root + "/src/main.s") << list.dump();

    const Json code = request("disassemble", {{"memoryReference", "0x8000"}, {"instructionCount", 4}});
    for (const Json& i : code["body"]["instructions"]) {
        const std::string bytes = i["instructionBytes"];
        EXPECT_FALSE(bytes.empty());
        EXPECT_NE(bytes.back(), ' ') << "'" << bytes << "'";
    }
}

// A given source root is looked in first; where it does not hold a file,
// the folders from the debug information's up are.
TEST_F(Project, ASourceRootIsLookedInFirst) {
    const std::string root = QUILMOX_ASM_PROJECT;
    char folder[] = "/tmp/quilmox-root-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string other = folder;
    ASSERT_EQ(mkdir((other + "/src").c_str(), 0700), 0);
    std::ofstream(other + "/src/player.s") << "; another copy\n";
    launch(root + "/build/game.nes", {{"cwd", other}});
    EXPECT_EQ(session.program.resolveSource(session.program.debugInfo->findFile("src/player.s")), other + "/src/player.s");
    EXPECT_EQ(session.program.resolveSource(session.program.debugInfo->findFile("src/main.s")), root + "/src/main.s");
    std::remove((other + "/src/player.s").c_str());
    rmdir((other + "/src").c_str());
    rmdir(other.c_str());
}

// A breakpoint binds only to code: lines out of range and data are refused
// with a reason, a comment moves to the next line with code in its scope.
TEST_F(AsmProject, BreakpointsBindOnlyToCode) {
    const struct {
        Json line;
        bool verified;
        int64_t boundTo;  // 0: where it was asked
        const char* message;  // a piece of it
    } cases[] = {
        {0, false, 0, "lines count from 1"},
        {-5, false, 0, "lines count from 1"},
        {(uint64_t{1} << 32) + 267, false, 0, "lines count from 1"},
        {UINT64_MAX, false, 0, "lines count from 1"},
        {lineOf(player, "oam: .res 256"), false, 0, "not code"},
        {lineOf(player, "ship_x: .res 1"), false, 0, "not code"},
        {lineOf(player, "  .byte 1, 2, 3, 4"), false, 0, "not code"},
        {lineOf(player, "  .res 3, $EA"), false, 0, "not code"},  // untyped: told by its bytes
        {lineOf(player, "; Moves the ship"), true, lineOf(player, "  add_to ship_x, 1"), "moved from line"},
        {lineOf(player, "  rts"), true, 0, ""},
        {lineOf(player, ".endproc"), false, 0, "no code at or after"},  // what follows is data
        {1000, false, 0, "no code at or after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.dump());
        const Json answer = breakpoints(player, Json::array({c.line}))[0];
        EXPECT_EQ(answer["verified"].get<bool>(), c.verified) << answer.dump();
        if (c.verified) {
            EXPECT_EQ(answer["line"], c.boundTo ? Json(c.boundTo) : c.line);
        }
        const std::string message = answer.value("message", "");
        EXPECT_NE(message.find(c.message), std::string::npos) << answer.dump();
    }
    // In the macro file: a comment moves to the macro's first instruction,
    // which binds at each expansion.
    const Json inMacro = breakpoints(macros, Json::array({lineOf(macros, "; Adds a constant")}))[0];
    EXPECT_TRUE(inMacro["verified"].get<bool>()) << inMacro.dump();
    EXPECT_EQ(inMacro["line"], lineOf(macros, "  clc"));
    EXPECT_EQ(session.program.debugInfo->bindLine(session.program.debugInfo->findFile("src/macros.inc"), inMacro["line"]).addresses.size(), 3u);
}

}  // namespace

// The editor's changes in C: a local's byte at its place on cc65's stack, a
// file-level static by its C name, and the next statement moved to a line
// of the same function, never to another's.
TEST_F(CProgram, SetVariableWritesCLocalsAndStaticsAndGotoStaysInTheFunction) {
    const int64_t test = lineOf(ball, "    if (next > 200)");
    breakpoints(ball, Json::array({test}));
    request("configurationDone");
    ASSERT_EQ(stopped()["reason"], "breakpoint");
    const uint16_t sp = static_cast<uint16_t>(peek(address("sp")) | peek(address("sp") + 1) << 8);

    const int64_t locals = localsReference();
    const Json next = request("setVariable", {{"variablesReference", locals}, {"name", "next"}, {"value", "$50"}});
    ASSERT_TRUE(next["success"].get<bool>()) << next.dump();
    EXPECT_EQ(peek(sp), 0x50);
    EXPECT_EQ(next["body"]["value"], value(variables("Locals"), "next"));
    EXPECT_EQ(number(next["body"]["value"]), 0x50);
    const Json speed = request("setVariable", {{"variablesReference", locals}, {"name", "ball_speed"}, {"value", "5"}});
    ASSERT_TRUE(speed["success"].get<bool>()) << speed.dump();
    uint16_t speedAt = 0;
    for (const Json& v : variables("Locals"))
        if (v["name"] == "ball_speed") speedAt = static_cast<uint16_t>(std::stoul(v["memoryReference"].get<std::string>(), nullptr, 16));
    ASSERT_NE(speedAt, 0);
    EXPECT_EQ(peek(speedAt), 5);
    const Json tooBig = request("setVariable", {{"variablesReference", locals}, {"name", "next"}, {"value", "256"}});
    EXPECT_FALSE(tooBig["success"].get<bool>());
    EXPECT_EQ(peek(sp), 0x50);
    const Json byExpression = request("setExpression", {{"expression", "x"}, {"value", "9"}});
    ASSERT_TRUE(byExpression["success"].get<bool>()) << byExpression.dump();
    EXPECT_EQ(peek(static_cast<uint16_t>(sp + 1)), 9);
    EXPECT_EQ(byExpression["body"]["value"], value(variables("Locals"), "x"));
    const Json staticByName = request("setExpression", {{"expression", "ball_speed"}, {"value", "4"}});
    ASSERT_TRUE(staticByName["success"].get<bool>()) << staticByName.dump();
    EXPECT_EQ(peek(speedAt), 4);

    // Completion knows the C names.
    const Json completed = request("completions", {{"text", "getmem ball_"}, {"column", 13}});
    std::vector<std::string> labels;
    for (const Json& t : completed["body"]["targets"]) labels.push_back(t["label"]);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "ball_x"), labels.end()) << completed.dump();
    for (const std::string& label : labels) {
        std::string problem;
        EXPECT_TRUE(session.program.symbolAddress(label, problem)) << label << " is offered but " << problem;
    }

    const int64_t back = lineOf(ball, "    next = x + ball_speed;");
    const Json targets = request("gotoTargets", {{"source", {{"path", ball}}}, {"line", back}});
    ASSERT_TRUE(targets["success"].get<bool>()) << targets.dump();
    request("goto", {{"threadId", 1}, {"targetId", targets["body"]["targets"][0]["id"]}});
    EXPECT_EQ(stopped()["reason"], "goto");
    EXPECT_EQ(frames()[0]["line"], back);
    const Json other = request("gotoTargets", {{"source", {{"path", mainFile}}},
                                               {"line", lineOf(mainFile, "            ball_x = step_ball(ball_x);")}});
    EXPECT_FALSE(other["success"].get<bool>());
    EXPECT_NE(other["message"].get<std::string>().find("outside the routine"), std::string::npos) << other.dump();
}
