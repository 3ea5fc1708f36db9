// The protocol's framing, read from bytes that arrive in any pieces: whole
// messages come out, malformed headers are reported and passed over, and
// nothing grows without bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dap/Transport.h"

namespace {

// Pushes a byte string through one dap::MessageReader in pieces of a chosen size and collects what
// comes out. After each feed() the reader is drained with next() until it returns nothing, so one
// feed may yield no item or several. Two tests compare the items collected this way, and the third
// drives the reader directly to see its answer to a header alone.
std::vector<dap::MessageReader::Item> readAll(const std::string& bytes, size_t piece) {
    dap::MessageReader reader;
    std::vector<dap::MessageReader::Item> items;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        while (auto item = reader.next()) items.push_back(*item);
    }
    return items;
}

TEST(DapTransport, MessagesComeOutWholeHoweverTheBytesArrive) {
    const std::string bytes = dap::framed(R"({"a":1})") + "content-length:  3\r\nX-Other: y\r\n\r\n[1]" +
                              dap::framed(u8R"({"text":"é"})");
    // Size 1 splits the header line ends and the two UTF-8 bytes of é, while 1000 exceeds the
    // whole stream, so all three messages arrive in one feed.
    for (size_t piece : {1u, 2u, 7u, 1000u}) {
        SCOPED_TRACE(piece);
        const auto items = readAll(bytes, piece);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_TRUE(items[0].ok && items[1].ok && items[2].ok);
        EXPECT_EQ(items[0].text, R"({"a":1})");
        EXPECT_EQ(items[1].text, "[1]");
        EXPECT_EQ(items[2].text, u8R"({"text":"é"})");
    }
}

TEST(DapTransport, MalformedHeadersAreReportedAndTheNextMessageIsRead) {
    const std::string good = dap::framed("{}");
    const std::string cases[] = {
        "Content-Length: x\r\n\r\n{}",
        "Content-Length: 99999999999999999999\r\n\r\n{}",
        "Content-Length: -2\r\n\r\n{}",
        "Nothing-Here: 2\r\n\r\n{}",
        std::string(5000, 'A'),
    };
    for (const std::string& bad : cases) {
        SCOPED_TRACE(bad.substr(0, 40));
        const auto items = readAll(bad + good, 3);
        // A bad header may be reported in more than one item, so only the first and the last are
        // pinned down.
        ASSERT_GE(items.size(), 2u);
        EXPECT_FALSE(items.front().ok);
        EXPECT_FALSE(items.front().text.empty());
        EXPECT_TRUE(items.back().ok);
        EXPECT_EQ(items.back().text, "{}");
    }
}

TEST(DapTransport, ALengthBeyondTheLimitIsRefusedNotAwaited) {
    dap::MessageReader reader;
    const std::string header =
        "Content-Length: " + std::to_string(dap::MessageReader::maxContentBytes + 1) + "\r\n\r\n";
    // The header announces one byte over the limit and no body follows, so an item has to come
    // from the header alone.
    reader.feed(header.data(), header.size());
    const auto item = reader.next();
    ASSERT_TRUE(item.has_value());
    EXPECT_FALSE(item->ok);
}

// Each message read from a piece costs its own length: 200 000 messages in
// one piece would take the square of 4 MB in moves if the reader dropped
// each from the front of the buffer.
TEST(DapTransport, ManySmallMessagesInOnePieceAllComeOut) {
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += dap::framed("{}");
    const std::vector<dap::MessageReader::Item> items = readAll(bytes, bytes.size());
    ASSERT_EQ(items.size(), 200000u);
    for (const auto& item : items) ASSERT_TRUE(item.ok && item.text == "{}");
}

TEST(DapTransport, ALengthOfManyDigitsIsRefusedAndTheNextMessageRead) {
    const std::string bytes = "Content-Length: 99999999999999999999999999\r\n\r\n{}" + dap::framed("[1]");
    const std::vector<dap::MessageReader::Item> items = readAll(bytes, 7);
    // The refused message's body is not awaited: it is read as more bad framing.
    ASSERT_GE(items.size(), 2u);
    for (size_t i = 0; i + 1 < items.size(); ++i) EXPECT_FALSE(items[i].ok);
    EXPECT_TRUE(items.back().ok);
    EXPECT_EQ(items.back().text, "[1]");
}

}  // namespace
