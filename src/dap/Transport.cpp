#include "dap/Transport.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>

#include <nlohmann/json.hpp>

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

}  // namespace

void MessageReader::feed(const char* data, size_t size) { pending.append(data, size); }

void MessageReader::drop(size_t bytes) {
    start += bytes;
    if (start * 2 >= pending.size()) {
        pending.erase(0, start);
        start = 0;
    }
}

// Drops what comes before the next message's header (searched from the
// second unread byte on, so that a bad header itself is passed). Without
// one, the last bytes are kept: they may begin the next header.
void MessageReader::skipToNextHeader() {
    static const std::string field = "Content";
    size_t next = pending.find(field, start + 1);
    if (next == std::string::npos) next = std::max(start + 1, pending.size() - std::min(pending.size(), field.size() - 1));
    drop(std::min(next, pending.size()) - start);
}

std::optional<MessageReader::Item> MessageReader::next() {
    // The header block ends with an empty line.
    const size_t end = pending.find("\r\n\r\n", start);
    if (end == std::string::npos) {
        if (pending.size() - start > maxHeaderBytes * 4) {
            skipToNextHeader();
            return Item{false, "a header longer than " + std::to_string(maxHeaderBytes * 4) + " bytes"};
        }
        return std::nullopt;
    }
    size_t length = 0;
    bool haveLength = false;
    for (size_t at = start; at < end;) {
        size_t stop = pending.find("\r\n", at);
        if (stop == std::string::npos || stop > end) stop = end;
        if (stop - at > maxHeaderBytes) break;
        if (contentLength(pending.substr(at, stop - at), length)) haveLength = true;
        at = stop + 2;
    }
    if (!haveLength) {
        skipToNextHeader();
        return Item{false, "a message without a valid Content-Length header (at most " +
                               std::to_string(maxContentBytes) + " bytes)"};
    }
    const size_t body = end + 4;
    if (pending.size() < body + length) return std::nullopt;
    Item item{true, pending.substr(body, length)};
    drop(body + length - start);
    return item;
}

namespace {

// The library's reader of a whole value, stopped at the first array or
// object nested deeper than maxNesting. The library's reader holds its
// place in a list, not in recursion, so the text is read to that point in
// time linear in its length.
class ShallowReader : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
    explicit ShallowReader(nlohmann::json& into) : Base(into, false) {}
    bool tooDeep = false;

    bool start_object(std::size_t size) { return deeper() && Base::start_object(size); }
    bool start_array(std::size_t size) { return deeper() && Base::start_array(size); }
    bool end_object() { --depth; return Base::end_object(); }
    bool end_array() { --depth; return Base::end_array(); }

private:
    int depth = 0;
    bool deeper() {
        tooDeep = ++depth > maxNesting;
        return !tooDeep;
    }
};

}  // namespace

std::string parseMessage(const std::string& text, nlohmann::json& into) {
    into = nlohmann::json();
    ShallowReader reader(into);
    const bool whole = nlohmann::json::sax_parse(text, &reader);
    if (reader.tooDeep) return "nested deeper than " + std::to_string(maxNesting) + " levels";
    if (!whole || reader.is_errored()) into = nlohmann::json::value_t::discarded;
    return "";
}

// The size counts bytes, as the header must, not characters.
std::string framed(const std::string& json) {
    return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

bool inputWaiting(int fd, int timeoutMs) {
    pollfd input{fd, POLLIN, 0};
    return poll(&input, 1, timeoutMs) > 0;
}

Received readSome(int fd, int timeoutMs, std::string& bytes) {
    bytes.clear();
    for (;;) {
        pollfd input{fd, POLLIN, 0};
        const int ready = poll(&input, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Received::Closed;
        if (ready == 0) return Received::Nothing;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Received::Closed;
        bytes.assign(buffer, static_cast<size_t>(n));
        return Received::Bytes;
    }
}

}  // namespace dap
