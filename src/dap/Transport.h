#pragma once
// The Debug Adapter Protocol's framing: each message is a header block
// ("Content-Length: N", more headers allowed, ended by an empty line, lines
// ended by CR LF) and then N bytes of JSON.
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace dap {

class MessageReader {
public:
    // No header line is longer, and no message larger: a peer that sends
    // more is broken, and the reader must not grow without bound.
    static constexpr size_t maxHeaderBytes = 1024;
    static constexpr size_t maxContentBytes = 4 * 1024 * 1024;

    struct Item {
        bool ok;           // false: `text` says what was wrong, and that input was skipped
        std::string text;  // the message's JSON
    };

    void feed(const char* data, size_t size);
    // The next complete message, or an error for malformed framing, or
    // nothing until more bytes arrive. After an error the reader skips to
    // the next "Content-Length" so that one bad message does not end the
    // session.
    std::optional<Item> next();

private:
    // Bytes from `start` on are unread. Reading a message moves `start`; the
    // read bytes are dropped only when they are most of the buffer, so that
    // a piece holding many small messages costs its length, not its length
    // times their number.
    std::string pending;
    size_t start = 0;
    void drop(size_t bytes);
    void skipToNextHeader();
};

// No request nests deeper: a client's launch configuration is a few levels.
constexpr int maxNesting = 32;
// Reads a message's JSON into `into`, a discarded value when the text is not
// JSON (as the library's own parse without exceptions). Returns what else is
// wrong with it, or "". Nesting deeper than maxNesting is refused while reading, so
// that a million-deep array is neither built nor copied (copying, printing
// and destroying a value recurse); `into` then keeps what came before it (a
// request's seq and command, to answer it by).
std::string parseMessage(const std::string& text, nlohmann::json& into);

// A JSON text with its header, ready to write.
std::string framed(const std::string& json);

// Writes all of `bytes` to the file descriptor, through short writes and
// interruptions; stops at an error (the client went away).
void writeAll(int fd, const std::string& bytes);

// Waits up to `timeoutMs` (-1: for as long as it takes, 0: not at all) for
// bytes on `fd`, and reads what has come into `bytes`: Nothing when none
// came in time, Closed at the end of the input or an error (the client went
// away). An interruption by a signal is waited through.
enum class Received { Bytes, Nothing, Closed };
Received readSome(int fd, int timeoutMs, std::string& bytes);
// Whether bytes (or the end of the input) wait on `fd` within `timeoutMs`.
bool inputWaiting(int fd, int timeoutMs);

}  // namespace dap
