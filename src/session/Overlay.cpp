/*
 * Turns messages and console text into positioned lines for the overlay, without drawing anything.
 * Text is measured in cells rather than bytes, so wrap never cuts a UTF-8 sequence in two. Both
 * layouts build on wrap: messageLines stacks the current messages from the top, while panelLines
 * fills the picture from the bottom with the prompt and the stored scrollback. Scrollback wraps
 * text as it arrives, so its scroll offset counts wrapped lines, not messages.
 */
#include "session/Overlay.h"

#include <algorithm>

namespace overlay {

namespace {

// A UTF-8 continuation byte belongs to the character before it.
bool continues(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The byte index of the character `cell` cells after byte `from`.
size_t byteOfCell(const std::string& text, size_t from, size_t cell) {
    size_t at = from;
    for (size_t n = 0; at < text.size() && n < cell; ++n) at = cellEnd(text, at);
    return at;
}

void wrapLine(const std::string& line, size_t width, std::vector<std::string>& out) {
    size_t start = 0;
    while (cellCount(line.substr(start)) > width) {
        // The search for a space includes the byte at limit itself, so a word that exactly fills
        // the width stays whole: "abc def" at width 3 gives "abc" and "def".
        const size_t limit = byteOfCell(line, start, width);
        // Break at the last space that keeps the line within the width.
        size_t space = line.rfind(' ', limit);
        // A space at or before start would give an empty line or reach back into text already
        // output, so the line is cut at the width instead.
        if (space == std::string::npos || space <= start) {
            out.push_back(line.substr(start, limit - start));
            start = limit;
            continue;
        }
        out.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    out.push_back(line.substr(start));
}

}  // namespace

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
        for (std::string& text : wrap(m.text)) lines.push_back({std::move(text), m.color, left, 0});
    // (240 - 10) / 8 gives 28 whole lines, the last at y = 226.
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
    for (std::string& line : wrap(text)) lines_.push_back({std::move(line), color, left, 0});
    while (lines_.size() > capacity) lines_.pop_front();
    offset_ = 0;  // what was just said is in sight
}

void Scrollback::scroll(int lines) {
    // Stopping at size - 1 keeps the oldest line in sight; an empty scrollback allows only 0.
    const int most = std::max(0, static_cast<int>(lines_.size()) - 1);
    offset_ = std::clamp(offset_ + lines, 0, most);
}

std::vector<Line> panelLines(const Scrollback& scrollback, const std::string& prompt, uint32_t promptColor) {
    std::vector<Line> lines;
    const std::vector<std::string> promptLines = wrap(prompt);
    const int promptRows = std::min(static_cast<int>(promptLines.size()), panelRows);
    const int rows = panelRows - promptRows;
    const auto& said = scrollback.lines();
    const int newest = static_cast<int>(said.size()) - 1 - scrollback.offset();
    const int oldest = std::max(0, newest - rows + 1);
    // Starts low enough that the newest line shown touches the prompt: with a one-row prompt and
    // three lines said, y starts at (29 - 3) * 8 = 208 and the prompt is at 232.
    int y = (rows - (newest - oldest + 1)) * lineHeight;
    for (int i = oldest; i <= newest; ++i, y += lineHeight)
        lines.push_back({said[static_cast<size_t>(i)].text, said[static_cast<size_t>(i)].color, left, y});
    y = rows * lineHeight;
    // A prompt taller than the panel shows its last rows, where typing happens.
    for (size_t i = promptLines.size() - static_cast<size_t>(promptRows); i < promptLines.size(); ++i, y += lineHeight)
        lines.push_back({promptLines[i], promptColor, left, y});
    return lines;
}

}  // namespace overlay
