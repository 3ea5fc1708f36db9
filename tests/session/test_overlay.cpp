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
    EXPECT_EQ(said.offset(), 99) << "no further than the oldest line";
    said.append("new", colorRed);
    EXPECT_EQ(said.offset(), 0) << "what was just said is in sight";

    // A few hundred lines are kept.
    for (int i = 0; i < 1000; ++i) said.append("more", colorYellow);
    EXPECT_EQ(said.size(), overlay::Scrollback::capacity);
}

}  // namespace
