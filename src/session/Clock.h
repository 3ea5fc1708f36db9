#pragma once
#include <chrono>
#include <cstdint>

// Milliseconds, as the messages' lifetimes count them. The window passes the
// platform's clock, tests a scripted one; by default, the steady clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t ticks() = 0;
    static Clock& steady();
};

class SteadyClock : public Clock {
public:
    uint64_t ticks() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
    }

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

inline Clock& Clock::steady() {
    static SteadyClock clock;
    return clock;
}
