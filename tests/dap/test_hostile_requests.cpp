// Requests built to hurt the adapter: nesting a million deep in every kind of
// breakpoint list, and at the top. Each is answered with an error that names
// the problem, and the session goes on answering.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RomImage.h"
#include "dap/Adapter.h"
#include "dap/Transport.h"

namespace {

using Json = nlohmann::json;

// Drives a launched adapter with framed JSON requests and checks its answers to nesting past the
// limit. Each request goes in through send, the adapter's output callback appends bytes to the
// shared buffer, and responses decodes and empties that buffer, so a test must collect one
// request's answers before sending the next. After a refusal, a plain threads request shows that
// the session still answers. The last test skips the adapter and calls the message parser
// directly.
class HostileRequests : public ::testing::Test {
protected:
    RomImage image{RomImage::Layout{}};
    Session session;
    std::string sent;
    // Declared last so that it is destroyed first: its callbacks capture the fixture and use the
    // session and the buffer above.
    std::unique_ptr<dap::Adapter> adapter;

    void SetUp() override {
        adapter = std::make_unique<dap::Adapter>(session, [this](const std::string& bytes) { sent += bytes; });
        // Ignores both arguments and loads the fixture's image, so the "x.nes" sent below need not
        // exist.
        adapter->launch = [this](const std::string&, const std::string&) -> std::optional<std::string> {
            session.connectCart(new Cart(image.path()));
            session.start();
            return std::nullopt;
        };
        send(R"({"seq":1,"type":"request","command":"initialize","arguments":{}})");
        send(R"({"seq":2,"type":"request","command":"launch","arguments":{"program":"x.nes"}})");
        ASSERT_TRUE(adapter->launched());
        // Drops the output of the setup requests; otherwise the first count of answers in a test
        // would include them.
        responses();
    }

    void send(const std::string& json) {
        const std::string bytes = dap::framed(json);
        adapter->receive(bytes.data(), bytes.size());
    }

    // The responses sent since the last call.
    std::vector<Json> responses() {
        // A new reader on each call keeps nothing between calls, so the buffer must hold whole
        // messages when this runs.
        dap::MessageReader reader;
        reader.feed(sent.data(), sent.size());
        sent.clear();
        std::vector<Json> out;
        while (auto item = reader.next()) {
            EXPECT_TRUE(item->ok);
            Json message = Json::parse(item->text);
            // Other messages, such as events, are dropped, so the tests can count exactly one
            // answer per request.
            if (message["type"] == "response") out.push_back(message);
        }
        return out;
    }

    void expectStillAnswering(int seq) {
        send(R"({"seq":)" + std::to_string(seq) + R"(,"type":"request","command":"threads"})");
        const std::vector<Json> answers = responses();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]["request_seq"], seq);
        EXPECT_TRUE(answers[0]["success"].get<bool>());
    }
};

// A depth of 2 gives "[[]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(HostileRequests, AMillionDeepBreakpointListIsRefusedByNameAndTheSessionGoesOn) {
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"setBreakpoints", R"("source":{"path":"main.s"},)"},
        {"setInstructionBreakpoints", ""},
        {"setFunctionBreakpoints", ""},
        {"setDataBreakpoints", ""},
    };
    // Each command takes two numbers, one for the hostile request and one for the check after it:
    // 10 and 11, then 12 and 13, up to 17.
    int seq = 10;
    for (const auto& [command, before] : requests) {
        SCOPED_TRACE(command);
        send(R"({"seq":)" + std::to_string(seq) + R"(,"type":"request","command":")" + command +
             R"(","arguments":{)" + before + R"("breakpoints":)" + nested(1000000) + "}}");
        const std::vector<Json> answers = responses();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(answers[0]["success"].get<bool>());
        EXPECT_EQ(answers[0]["request_seq"], seq);
        EXPECT_EQ(answers[0]["command"], command);
        EXPECT_NE(answers[0]["message"].get<std::string>().find("nested deeper than"), std::string::npos)
            << answers[0]["message"];
        expectStillAnswering(seq + 1);
        seq += 2;
    }
}

TEST_F(HostileRequests, NestingIsRefusedPastTheLimitOnlyAndAtTheTopToo) {
    // The outer pair makes this maxNesting - 2 deep; the request and arguments objects add two,
    // which lands exactly on the limit.
    const std::string deepest = "[" + nested(dap::maxNesting - 3) + "]";  // inside the request and its arguments
    send(R"({"seq":5,"type":"request","command":"setInstructionBreakpoints","arguments":{"breakpoints":)" + deepest + "}}");
    std::vector<Json> answers = responses();
    ASSERT_EQ(answers.size(), 1u);
    // Only the nesting error is ruled out here; the request may still fail for another reason.
    EXPECT_EQ(answers[0].value("message", "").find("nested deeper than"), std::string::npos) << answers[0];

    // One more array around the same list makes the total maxNesting + 1, the first depth refused.
    send(R"({"seq":6,"type":"request","command":"setInstructionBreakpoints","arguments":{"breakpoints":[)" +
         deepest + "]}}");
    answers = responses();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].value("message", "").find("nested deeper than"), std::string::npos) << answers[0];

    // A bare array carries no seq or command, so only the failure and its message are checked.
    send(nested(1000000));
    answers = responses();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]["success"].get<bool>());
    EXPECT_NE(answers[0]["message"].get<std::string>().find("nested deeper than"), std::string::npos);
    expectStillAnswering(7);
}

TEST(DapMessages, TheReaderKeepsWhatCameBeforeTheFaultAndSaysWhatIsWrong) {
    Json into;
    EXPECT_EQ(dap::parseMessage(R"({"seq":4,"command":"next","arguments":{"a":[1,{"b":null}]}})", into), "");
    EXPECT_EQ(into["arguments"]["a"][1]["b"], nullptr);

    // Bad syntax returns an empty string too and shows only as a discarded value, so a caller must
    // check both results.
    EXPECT_EQ(dap::parseMessage("{\"seq\":4, nope", into), "");
    EXPECT_TRUE(into.is_discarded());
    EXPECT_EQ(dap::parseMessage("{} {}", into), "");
    EXPECT_TRUE(into.is_discarded());

    std::string deep = R"({"seq":9,"command":"evaluate","arguments":)";
    for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
    // Closes the 100000 inner objects and the request itself.
    deep += "1" + std::string(100001, '}');
    EXPECT_NE(dap::parseMessage(deep, into), "");
    // The fields read before the fault survive, which lets a refusal still name its request.
    EXPECT_EQ(into["seq"], 9);
    EXPECT_EQ(into["command"], "evaluate");
}

}  // namespace
