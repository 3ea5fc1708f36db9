// The input is what a debugging client sends to quilmox --dap: bytes that
// are read as framed messages and handled as requests by the adapter over a
// session running a small cartridge. Whatever arrives, the adapter answers
// or skips it; it never crashes, hangs or grows without bound. A launch is
// done first, so the requests after it reach the machine.
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "dap/Adapter.h"
#include "dap/Transport.h"

namespace {

constexpr size_t maxFramesRun = 64;

std::string request(const std::string& command, const std::string& arguments) {
    return dap::framed(R"({"seq":1,"type":"request","command":")" + command + R"(","arguments":)" + arguments + "}");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::Scratch folder;
    folder.put("nrom.nes", fuzz::image({0, 2, 1, 0x01}));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto session = std::make_unique<Session>();
    size_t answered = 0;
    dap::Adapter adapter(*session, [&answered](const std::string& bytes) { answered += bytes.size(); });
    adapter.launch = [&](const std::string&, const std::string&) -> std::optional<std::string> {
        session->connectCart(new Cart("nrom.nes"));
        session->setController1(Standard);
        session->start();
        return std::nullopt;
    };
    bool quit = false;
    adapter.quit = [&quit] { quit = true; };
    const std::string start = request("initialize", "{}") + request("launch", R"({"program":"nrom.nes"})");
    adapter.receive(start.data(), start.size());
    if (!adapter.launched()) std::abort();  // the scratch folder is broken, not the adapter

    // The input in pieces, with a frame of the game between them, as it
    // would arrive while the game runs.
    size_t frames = 0;
    for (size_t at = 0; at < size && !quit; at += 61) {
        const size_t piece = std::min<size_t>(61, size - at);
        adapter.receive(reinterpret_cast<const char*>(data) + at, piece);
        if (frames++ < maxFramesRun) session->runPass();
        adapter.afterPass();
    }
    return 0;
}
