// Where the overlay's text goes: nothing runs off the picture's edge or past
// its bottom, and the open console shows its scrollback above the prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/Overlay.h"

namespace {

using Lines = std::vector<std::string>;

TEST(Overlay, LongLinesWrapAtTheLastSpaceThatFits) {
    struct Case {
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"short", {"short"}},
        {"two\nlines", {"two", "lines"}},
        // 62 characters, as whowrote says it: the frame count and value stay.
        {"0x0004 written by STA $04 at 0xC4A1, 64 frames ago (value 0x72)",
         {"0x0004 written by STA $04 at 0xC4A1, 64", "frames ago (value 0x72)"}},
        // A word longer than a line is cut where it must be.
        {std::string(50, 'x'), {std::string(41, 'x'), std::string(9, 'x')}},
        {"ROM loaded: /a/very/long/path/to/some/folder/with/a/game.nes",
         {"ROM loaded:", "/a/very/long/path/to/some/folder/with/a/g", "ame.nes"}},
        // A UTF-8 letter is one cell: 40 cells and a two-byte letter fit.
        {std::string(40, 'a') + "\xC3\xA9", {std::string(40, 'a') + "\xC3\xA9"}},
        {std::string(41, 'a') + "\xC3\xA9", {std::string(41, 'a'), "\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(overlay::wrap(c.text), c.lines);
        for (const std::string& line : overlay::wrap(c.text)) EXPECT_LE(overlay::cellCount(line), 41u);
    }
}

TEST(Overlay, MessagesStackFromTheTopAndTheNewestStayInSight) {
    std::vector<Message> messages = {{"first", colorGreen, 0, 5000}, {std::string(60, 'w'), colorRed, 0, 5000}};
    std::vector<overlay::Line> lines = overlay::messageLines(messages);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].y, 10);
    EXPECT_EQ(lines[1].y, 18);
    EXPECT_EQ(lines[2].y, 26) << "the second message's wrapped line";
    EXPECT_EQ(lines[2].color, colorRed);

    // Thirty-one lines of help: more than the 28 that fit below y = 10.
    messages.clear();
    for (int i = 0; i < 31; ++i) messages.push_back({"line " + std::to_string(i), colorYellow, 0, 5000});
    lines = overlay::messageLines(messages);
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines.front().text, "line 3");
    EXPECT_EQ(lines.back().text, "line 30");
    EXPECT_LE(lines.back().y + 8, 240) << "the last line is on the picture";
}

TEST(Overlay, ThePanelShowsTheScrollbackAboveThePromptAndScrolls) {
    overlay::Scrollback said;
    for (int i = 0; i < 100; ++i) said.append("line " + std::to_string(i), colorYellow);
    std::vector<overlay::Line> lines = overlay::panelLines(said, "> getmem 1_", colorYellow);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines.back().text, "> getmem 1_");
    EXPECT_EQ(lines.back().y, 232) << "the prompt on the picture's last line";
    EXPECT_EQ(lines[28].text, "line 99") << "the newest line right above it";
    EXPECT_EQ(lines[0].y, 0);

    said.scroll(40);
    lines = overlay::panelLines(said, "> _", colorYellow);
    EXPECT_EQ(lines[28].text, "line 59");
    EXPECT_EQ(lines.back().text, "> _") << "the prompt stays while scrolled";
    said.scroll(-1000);
    EXPECT_EQ(said.offset(), 0);
    said.scroll(1000);
    EXPECT_EQ(said.offset(), 71) << "no further than the oldest line at the top of the panel";
    said.append("new", colorRed);
    EXPECT_EQ(said.offset(), 0) << "what was just said is in sight";

    // A few hundred lines are kept.
    for (int i = 0; i < 1000; ++i) said.append("more", colorYellow);
    EXPECT_EQ(said.size(), overlay::Scrollback::capacity);
}

// The wrapping as it was first written, quadratic in the text's length but
// plain: the one in use must cut every text the same way.
std::vector<std::string> plainWrap(const std::string& line, size_t width) {
    std::vector<std::string> out;
    size_t start = 0;
    auto cellOf = [&](size_t from, size_t cell) {
        size_t at = from;
        for (size_t n = 0; at < line.size() && n < cell; ++n) at = overlay::cellEnd(line, at);
        return at;
    };
    while (overlay::cellCount(line.substr(start)) > width) {
        const size_t limit = cellOf(start, width);
        const size_t space = line.rfind(' ', limit);
        if (space == std::string::npos || space <= start) {
            out.push_back(line.substr(start, limit - start));
            start = limit;
            continue;
        }
        out.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    out.push_back(line.substr(start));
    return out;
}

TEST(Overlay, WrappingCutsAsThePlainWayDoes) {
    // Words, runs of spaces, words longer than a line, UTF-8 sequences.
    const char* pieces[] = {"a", "word", " ", "  ", "\xC3\xA9", "\xE2\x82\xAC", "abcdefghijklmnopqrstuvwxyz0123456789"};
    uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int count = static_cast<int>(seed % 40);
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % 7];
        }
        seed = seed * 1103515245u + 12345u;
        const int width = 1 + static_cast<int>((seed >> 16) % 12);
        EXPECT_EQ(plainWrap(text, static_cast<size_t>(width)), overlay::wrap(text, width))
            << "\"" << text << "\" at " << width;
    }
}

// A message of 4 MB, of words and of one long word: the plain way would take
// hours over it (each of its 100,000 lines measured the rest of the text).
// The picture shows its start and a mark; the panel keeps all of it.
TEST(Overlay, AHugeMessageIsWrappedInOnePassAndShownShortened) {
    for (const std::string& huge : {std::string(4 << 20, 'x'), [] {
             std::string words;
             while (words.size() < (4u << 20)) words += "lorem ipsum ";
             return words;
         }()}) {
        const std::vector<std::string> lines = overlay::wrap(huge);
        size_t total = 0;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), static_cast<size_t>(overlay::columns));
            total += line.size();
        }
        EXPECT_GE(total + lines.size(), huge.size()) << "nothing lost but the spaces broken at";

        std::vector<Message> messages = {{"before", colorYellow, 0, 5000}, {huge, colorRed, 0, 5000}};
        const std::vector<overlay::Line> shown = overlay::messageLines(messages);
        ASSERT_LE(shown.size(), 12u);
        EXPECT_EQ("before", shown.front().text);
        const std::string mark = "[...]";  // its space may break the line before it
        EXPECT_EQ(mark, shown.back().text.substr(shown.back().text.size() - std::min(mark.size(), shown.back().text.size())))
            << shown.back().text;

        overlay::Scrollback said;
        said.append("older", colorYellow);
        said.append(huge, colorRed);
        EXPECT_EQ(lines.size(), said.size()) << "the newest message stays whole, and the older went whole";
    }
    EXPECT_EQ("short", overlay::shortened("short"));
}

TEST(Overlay, TheScrollbackTrimsWholeMessagesAndStopsAtItsOldestLine) {
    overlay::Scrollback said;
    // Messages of three lines: trimming never leaves a message's tail.
    const std::string three = std::string(40, 'a') + " " + std::string(40, 'b') + " " + std::string(10, 'c');
    ASSERT_EQ(3u, overlay::wrap(three).size());
    for (int i = 0; i < 200; ++i) said.append(three, colorYellow);
    EXPECT_LE(said.size(), overlay::Scrollback::capacity);
    EXPECT_EQ(0u, said.size() % 3);
    EXPECT_EQ(std::string(40, 'a'), said.lines().front().text);
    // Scrolled back as far as it goes, the oldest line is at the panel's top.
    said.scroll(100000);
    const std::vector<overlay::Line> panel = overlay::panelLines(said, "> _", colorYellow);
    EXPECT_EQ(std::string(40, 'a'), panel.front().text);
    EXPECT_EQ(0, panel.front().y);
    EXPECT_EQ(static_cast<size_t>(overlay::panelRows), panel.size()) << "the panel stays full";
    // A short scrollback does not scroll at all.
    overlay::Scrollback few;
    few.append("one", colorYellow);
    few.scroll(10);
    EXPECT_EQ(0, few.offset());
}

}  // namespace
