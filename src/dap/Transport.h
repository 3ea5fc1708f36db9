#pragma once
// The Debug Adapter Protocol's framing: each message is a header block
// ("Content-Length: N", more headers allowed, ended by an empty line, lines
// ended by CR LF) and then N bytes of JSON.
#include <cstddef>
#include <optional>
#include <string>

namespace dap {

class MessageReader {
public:
    // No header line is longer, and no message larger: a peer that sends
    // more is broken, and the reader must not grow without bound.
    static constexpr size_t maxHeaderBytes = 1024;
    static constexpr size_t maxContentBytes = 16 * 1024 * 1024;

    struct Item {
        bool ok;           // false: `text` says what was wrong, and that input was skipped
        std::string text;  // the message's JSON
    };

    void feed(const char* data, size_t size) { pending.append(data, size); }
    // The next complete message, or an error for malformed framing, or
    // nothing until more bytes arrive. After an error the reader skips to
    // the next "Content-Length" so that one bad message does not end the
    // session.
    std::optional<Item> next();

private:
    std::string pending;
};

// A JSON text with its header, ready to write.
std::string framed(const std::string& json);

}  // namespace dap
