#pragma once
#include <cstdint>

// The channels' timers count down to 0 and reload with their period on the
// clock after; the channel acts only on the reloading clock. One clock: true
// when it reloaded.
inline bool clockDown(uint16_t& timer, uint16_t period) {
    if (timer != 0) {
        --timer;
        return false;
    }
    timer = period;
    return true;
}

// Between two reloads nothing else happens, so a run of clocks can be applied
// at once: this does `clocks` clocks and returns how many of them reloaded.
inline uint32_t countDown(uint16_t& timer, uint16_t period, uint32_t clocks) {
    if (clocks <= timer) {
        timer = static_cast<uint16_t>(timer - clocks);
        return 0;
    }
    clocks -= timer + 1u;
    // Runs are short next to most periods: spare the division then.
    if (clocks <= period) {
        timer = static_cast<uint16_t>(period - clocks);
        return 1;
    }
    timer = static_cast<uint16_t>(period - clocks % (period + 1u));
    return 1 + clocks / (period + 1u);
}

// The pulse and noise timers are clocked on even CPU cycles only: how many of
// the `cycles` cycles after cycle `after` are even.
inline uint32_t evenCycles(uint64_t after, uint32_t cycles) {
    return static_cast<uint32_t>(((after + cycles) >> 1) - (after >> 1));
}

// The first CPU cycle after `after` on which a timer clocked on even cycles,
// now at `timer`, reloads.
inline uint64_t evenReloadCycle(uint64_t after, uint16_t timer) {
    return (after & ~uint64_t{1}) + 2u * (timer + 1u);
}

// Runs a timer clocked on even cycles through the `cycles` cycles after
// `after` one reload at a time, for a channel whose output may change at
// each reload (`reloadClock` is its timer clock at the reload), and returns
// the output summed over the cycles.
template <class ReloadClock>
uint32_t runByReloads(uint16_t& timer, const uint8_t& output, uint64_t after, uint32_t cycles,
                      ReloadClock reloadClock) {
    uint32_t sum = 0;
    for (;;) {
        uint64_t reload = evenReloadCycle(after, timer);
        if (reload > after + cycles) {
            timer = static_cast<uint16_t>(timer - evenCycles(after, cycles));
            return sum + output * cycles;
        }
        uint32_t upToReload = static_cast<uint32_t>(reload - after);
        sum += output * (upToReload - 1);
        timer = 0;
        reloadClock();
        sum += output;
        after = reload;
        cycles -= upToReload;
    }
}

// The triangle and DMC timers are clocked on every CPU cycle. Runs such a
// timer through `cycles` cycles one reload at a time, for a channel whose
// output (read by `output`) may change at each reload (`reloadClock` is its
// timer clock at the reload), and returns the output summed over the cycles.
template <class Output, class ReloadClock>
uint32_t runEveryCycleByReloads(uint16_t& timer, uint32_t cycles, Output output, ReloadClock reloadClock) {
    uint32_t sum = 0;
    while (cycles > timer) {
        sum += output() * timer;
        cycles -= timer + 1u;
        timer = 0;
        reloadClock();
        sum += output();
    }
    timer = static_cast<uint16_t>(timer - cycles);
    return sum + output() * cycles;
}
