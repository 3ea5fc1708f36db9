#include "session/Overlay.h"

#include <algorithm>

namespace overlay {

namespace {

// A UTF-8 continuation byte belongs to the character before it.
bool continues(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Cuts one line (no line feed in it) into pieces of at most `width` cells,
// in one walk over it: the last space seen is remembered, and a piece that
// fills up breaks there, or where it stands when there was none. Only the
// cells after that space are walked again, at most a line's worth a piece,
// so the time is the text's length times a constant.
void wrapLine(const std::string& line, size_t width, std::vector<std::string>& out) {
    size_t start = 0;
    while (start <= line.size()) {
        size_t at = start, cells = 0, space = std::string::npos;
        while (at < line.size() && cells < width) {
            if (line[at] == ' ') space = at;
            at = cellEnd(line, at);
            ++cells;
        }
        if (at >= line.size()) {
            out.push_back(line.substr(start));
            return;
        }
        // A full piece with more after it: a space right after it breaks
        // there too.
        if (line[at] == ' ') space = at;
        if (space == std::string::npos || space <= start) {
            out.push_back(line.substr(start, at - start));
            start = at;
        } else {
            out.push_back(line.substr(start, space - start));
            start = space + 1;
        }
    }
}

}  // namespace

// The text as a message shows it on the picture: past `cells` cells, cut
// there with a mark (the console's panel keeps the whole of it).
std::string shortened(const std::string& text, size_t cells) {
    size_t at = 0;
    for (size_t n = 0; at < text.size() && n < cells; ++n) at = cellEnd(text, at);
    return at >= text.size() ? text : text.substr(0, at) + shortenedMark;
}

// Needs `at` to be inside the text. Only a byte of 0xC0 or more gathers the continuation bytes
// after it.
size_t cellEnd(const std::string& text, size_t at) {
    size_t end = at + 1;
    if (static_cast<unsigned char>(text[at]) >= 0xC0)
        while (end < text.size() && continues(static_cast<unsigned char>(text[end]))) ++end;
    return end;
}

size_t cellCount(const std::string& text) {
    size_t n = 0;
    for (size_t at = 0; at < text.size(); at = cellEnd(text, at)) ++n;
    return n;
}

// A width below 1 is raised to 1, since wrapLine would never advance with zero cells. A trailing
// line feed yields a final empty line.
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        wrapLine(text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                 static_cast<size_t>(std::max(1, width)), lines);
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

std::vector<Line> messageLines(const std::vector<Message>& messages) {
    std::vector<Line> lines;
    for (const Message& m : messages)
        for (std::string& text : wrap(shortened(m.text, longestShownMessage))) lines.push_back({std::move(text), m.color, left, 0});
    const size_t fit = static_cast<size_t>((pictureHeight - top) / lineHeight);
    if (lines.size() > fit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(fit));
    int y = top;
    for (Line& line : lines) {
        line.y = y;
        y += lineHeight;
    }
    return lines;
}

void Scrollback::append(const std::string& text, uint32_t color) {
    std::vector<std::string> wrapped = wrap(text);
    sizes_.push_back(wrapped.size());
    for (std::string& line : wrapped) lines_.push_back({std::move(line), color, left, 0});
    // Whole messages go, the oldest first; the newest stays whole, however long.
    while (lines_.size() > capacity && sizes_.size() > 1) {
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(sizes_.front()));
        sizes_.pop_front();
    }
    offset_ = 0;  // what was just said is in sight
}

int Scrollback::furthest(int rows) const { return std::max(0, static_cast<int>(lines_.size()) - std::max(1, rows)); }

void Scrollback::scroll(int lines, int rows) { offset_ = std::clamp(offset_ + lines, 0, furthest(rows)); }

std::vector<Line> panelLines(const Scrollback& scrollback, const std::string& prompt, uint32_t promptColor) {
    std::vector<Line> lines;
    const std::vector<std::string> promptLines = wrap(prompt);
    const int promptRows = std::min(static_cast<int>(promptLines.size()), panelRows);
    const int rows = panelRows - promptRows;
    const auto& said = scrollback.lines();
    const int newest = static_cast<int>(said.size()) - 1 - std::min(scrollback.offset(), scrollback.furthest(rows));
    const int oldest = std::max(0, newest - rows + 1);
    int y = (rows - (newest - oldest + 1)) * lineHeight;
    for (int i = oldest; i <= newest; ++i, y += lineHeight)
        lines.push_back({said[static_cast<size_t>(i)].text, said[static_cast<size_t>(i)].color, left, y});
    y = rows * lineHeight;
    for (size_t i = promptLines.size() - static_cast<size_t>(promptRows); i < promptLines.size(); ++i, y += lineHeight)
        lines.push_back({promptLines[i], promptColor, left, y});
    return lines;
}

}  // namespace overlay
