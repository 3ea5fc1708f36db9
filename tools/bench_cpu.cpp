// Times the CPU alone on nestest's automatic run from $C000, two ways: as
// the frame loop runs it (CPU::run: spans, the PPU handed its cycles only at
// its events and drawing nothing, the APU left out) and one clock() at a
// time, as the debugger steps it. Older builds print the second only.
//
//   bench-cpu [path/to/nestest.nes]
//
// Without an argument the cartridge is looked up in $QUILMOX_TESTROMS or the
// build's default test-ROM folder, under other/nestest.nes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "machine/Machine.h"

namespace {

constexpr int instructionsPerPass = 8991;  // the length of nestest's reference log
constexpr int minimumPasses = 200;
constexpr double minimumSeconds = 2.0;
constexpr double ntscCpuHz = 1789773.0;

std::string romPath(int argc, char** argv) {
    if (argc > 1) return argv[1];
    const char* env = std::getenv("QUILMOX_TESTROMS");
    const std::string dir = env && *env ? env : QUILMOX_TESTROMS_DEFAULT;
    return dir + "/other/nestest.nes";
}

// Runs passes of `pass` (one run of the program from $C000, returning its
// cycles) for at least minimumPasses and minimumSeconds, and prints the rate.
void measure(const char* way, CPU& cpu, Bus& bus, const std::function<long long()>& pass) {
    // Process time as well as wall time: on a shared machine the two differ.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    long passes = 0;
    long long cycles = 0;
    double seconds = 0.0;
    do {
        bus.clearMem();
        cpu.irqLine = false;
        cpu.powerOn();
        cpu.PC = 0xC000;
        cycles += pass();
        ++passes;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (passes < minimumPasses || seconds < minimumSeconds);
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;

    const double instructions = static_cast<double>(passes) * instructionsPerPass;
    std::printf("bench-cpu: %s: %ld passes, %.0f instructions, %lld cycles in %.3f s wall, %.3f s process time\n",
                way, passes, instructions, cycles, seconds, cpuSeconds);
    const auto report = [&](const char* clock, double s) {
        std::printf("bench-cpu: %s: per %s second: %.2f million instructions, %.1fx NTSC CPU speed\n", way, clock,
                    instructions / s / 1e6, static_cast<double>(cycles) / s / ntscCpuHz);
    };
    report("wall", seconds);
    report("process", cpuSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = romPath(argc, argv);
    auto cart = std::make_unique<Cart>(path);
    if (cart->status == FileNotFound) {
        std::printf("bench-cpu: %s not found; pass its path or set QUILMOX_TESTROMS. Nothing measured.\n",
                    path.c_str());
        return 0;
    }
    Machine machine;
    if (!machine.connectCart(cart.get())) {
        std::printf("bench-cpu: %s could not be loaded (status %d)\n", path.c_str(), cart->status);
        return 1;
    }
    cart.release();
    Bus& bus = machine.bus;
    CPU& cpu = machine.cpu;

    // The picture and the sound are other chips' work: the PPU draws
    // nothing, and the APU is not there to be handed cycles.
    machine.ppu.skipRendering = true;
    bus.disconnectAPU();
    measure("frame loop", cpu, bus, [&] {
        const int32_t before = cpu.cycles;
        for (uint32_t left = instructionsPerPass; left != 0;) cpu.run(left);
        return static_cast<long long>(static_cast<uint32_t>(cpu.cycles - before));
    });
    measure("clock()", cpu, bus, [&] {
        long long cycles = 0;
        for (int i = 0; i < instructionsPerPass; ++i) cycles += cpu.clock();
        return cycles;
    });
    return 0;
}
