/*
 * Cuts the byte stream from a client into messages and puts the header before outgoing ones. Bytes
 * collect in the reader's buffer, and each next() takes at most one message or one error off its
 * front, so a caller repeats it until it returns nothing. Bad framing drops input up to a likely
 * next header and is reported as an item.
 */
#include "dap/Transport.h"

#include <cctype>

namespace dap {

namespace {

constexpr const char* lengthField = "content-length:";

// "Content-Length: 123" in any letter case, with optional blanks; false for
// anything else (a number too large included).
bool contentLength(const std::string& line, size_t& length) {
    const std::string field = lengthField;
    if (line.size() < field.size()) return false;
    for (size_t i = 0; i < field.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != field[i]) return false;
    size_t at = field.size();
    while (at < line.size() && line[at] == ' ') ++at;
    // Without this test a field with no digits would pass as length 0.
    if (at == line.size()) return false;
    size_t value = 0;
    for (; at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])); ++at) {
        value = value * 10 + static_cast<size_t>(line[at] - '0');
        // Tested after each digit, so the value stays far below overflow however many digits
        // follow.
        if (value > MessageReader::maxContentBytes) return false;
    }
    while (at < line.size() && line[at] == ' ') ++at;
    if (at != line.size()) return false;
    // Written only on success, so other headers after this one leave the length as it was.
    length = value;
    return true;
}

// Drops what comes before the next message's header (searched from byte 1 on,
// so that a bad header itself is passed).
void skipToNextHeader(std::string& pending) {
    for (size_t at = 1; at < pending.size(); ++at) {
        if (std::tolower(static_cast<unsigned char>(pending[at])) == 'c' &&
            pending.compare(at, 7, "Content") == 0) {
            pending.erase(0, at);
            return;
        }
    }
    pending.clear();
}

}  // namespace

std::optional<MessageReader::Item> MessageReader::next() {
    // The header block ends with an empty line.
    const size_t end = pending.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (pending.size() > maxHeaderBytes * 4) {
            skipToNextHeader(pending);
            return Item{false, "a header longer than " + std::to_string(maxHeaderBytes * 4) + " bytes"};
        }
        return std::nullopt;
    }
    size_t length = 0;
    bool haveLength = false;
    for (size_t start = 0; start < end;) {
        size_t stop = pending.find("\r\n", start);
        if (stop == std::string::npos || stop > end) stop = end;
        const std::string line = pending.substr(start, stop - start);
        if (line.size() > maxHeaderBytes) break;
        if (contentLength(line, length)) haveLength = true;
        start = stop + 2;
    }
    if (!haveLength) {
        skipToNextHeader(pending);
        return Item{false, "a message without a valid Content-Length header"};
    }
    const size_t body = end + 4;
    // The header stays in the buffer and is parsed again once more bytes have come.
    if (pending.size() < body + length) return std::nullopt;
    Item item{true, pending.substr(body, length)};
    pending.erase(0, body + length);
    return item;
}

// The size counts bytes, as the header must, not characters.
std::string framed(const std::string& json) {
    return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

}  // namespace dap
