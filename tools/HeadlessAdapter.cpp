// quilmox-headless --dap: the Debug Adapter Protocol on standard input and
// output without a window or SDL, for CI jobs and agents. The game runs at
// the console's 60 frames a second, and while it is stopped the loop sleeps
// until a request comes, so that each is answered at once.
#include "HeadlessAdapter.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "dap/Adapter.h"
#include "dap/Transport.h"
#include "session/Session.h"

int runHeadlessAdapter() {
    // Standard output carries the protocol only.
    const int protocol = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    auto session = std::make_unique<Session>();
    bool done = false;
    dap::Adapter adapter(*session, [protocol](const std::string& bytes) { dap::writeAll(protocol, bytes); });
    adapter.launch = [&](const std::string& image, const std::string& debugInfo) -> std::optional<std::string> {
        std::string problem;
        if (session->open(image, debugInfo, problem)) {
            session->setController1(Standard);
            session->start();
        }
        if (!problem.empty()) return problem;
        return std::nullopt;
    };
    adapter.quit = [&] { done = true; };

    using Clock = std::chrono::steady_clock;
    const auto frameTime = std::chrono::microseconds(16639);  // 60.0988 frames a second
    auto nextFrame = Clock::now();
    while (!done) {
        // Wait for a request until the next frame is due; stopped, for as
        // long as none comes (a tenth of a second at a time).
        const bool running = adapter.launched() && session->runsFrame();
        const auto wait = running ? std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - Clock::now())
                                  : std::chrono::milliseconds(100);
        std::string bytes;
        const dap::Received got =
            dap::readSome(STDIN_FILENO, static_cast<int>(std::max<int64_t>(0, wait.count())), bytes);
        if (got == dap::Received::Closed) break;  // the client went away
        if (got == dap::Received::Bytes) {
            adapter.receive(bytes.data(), bytes.size());
            if (session->quitRequested) done = true;
        }
        if (!adapter.launched()) continue;
        if (session->runsFrame() && Clock::now() >= nextFrame) {
            session->runPass();
            session->messages.update();
            nextFrame = std::max(nextFrame + frameTime, Clock::now() - frameTime);
        } else if (!session->runsFrame()) {
            nextFrame = Clock::now();
        }
        adapter.afterPass();
    }
    return 0;
}
