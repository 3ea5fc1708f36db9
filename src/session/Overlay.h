#pragma once
// Where the overlay's text goes on the 256x240 picture, worked out without
// drawing: long lines wrap at the picture's edge, the newest lines are kept
// on the picture when there are more than it holds, and while the console is
// open a panel shows its scrollback above the prompt.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "session/Message.h"

namespace overlay {

constexpr int left = 10;        // text starts here, logical pixels
constexpr int top = 10;         // the first message's line
constexpr int lineHeight = 8;
constexpr int cellWidth = 6;
constexpr int pictureWidth = 256;
constexpr int pictureHeight = 240;
constexpr int columns = (pictureWidth - left) / cellWidth;  // 41 cells
constexpr int panelRows = pictureHeight / lineHeight;       // 30 lines, the prompt's included

// The characters of a text as the font draws them, one cell each: a byte,
// or a UTF-8 sequence (which the font has no glyph for) as a whole. A byte
// that continues no sequence is a cell of its own.
size_t cellEnd(const std::string& text, size_t at);  // the end of the cell that starts at `at`
size_t cellCount(const std::string& text);

// A text cut into lines of at most `width` cells: at its line feeds, then
// at the last space that fits (a word longer than a line is cut where it
// must be). An empty text is one empty line.
std::vector<std::string> wrap(const std::string& text, int width = columns);

// A message on the picture shows its first ten lines' worth of cells at
// most, then this mark; the console's panel keeps the whole text.
constexpr size_t longestShownMessage = 10 * columns;
constexpr const char* shortenedMark = " [...]";
std::string shortened(const std::string& text, size_t cells = longestShownMessage);

struct Line {
    std::string text;
    uint32_t color;
    int x, y;
};

// The messages as the overlay shows them with the console closed: from the
// top, each line below the one before; when they run past the picture's
// bottom, the oldest lines give way so that the newest stay in sight.
std::vector<Line> messageLines(const std::vector<Message>& messages);

// Everything the console has said, a line each, for its panel. Past the
// capacity the oldest messages go whole, never a part of one.
class Scrollback {
public:
    static constexpr size_t capacity = 500;
    void append(const std::string& text, uint32_t color);
    // The scroll position, in lines back from the newest (0: the newest in
    // sight). It stops where the oldest line is at the top of a panel of
    // `rows` lines above the prompt.
    void scroll(int lines, int rows = panelRows - 1);
    int furthest(int rows) const;  // the largest offset for a panel of `rows`
    int offset() const { return offset_; }
    size_t size() const { return lines_.size(); }
    const std::deque<Line>& lines() const { return lines_; }

private:
    std::deque<Line> lines_;   // x and y unused
    std::deque<size_t> sizes_;  // each message's count of lines, oldest first
    int offset_ = 0;
};

// The open console's panel: the prompt (wrapped, at the bottom) and above it
// as much of the scrollback as fits, ending `offset` lines before the newest.
std::vector<Line> panelLines(const Scrollback& scrollback, const std::string& prompt, uint32_t promptColor);

}  // namespace overlay
