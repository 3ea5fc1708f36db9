// Times the CPU alone on nestest's automatic run from $C000.
//
//   bench-cpu [path/to/nestest.nes]
//
// Without an argument the cartridge is looked up in $QUILMOX_TESTROMS or the
// build's default test-ROM folder, under other/nestest.nes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
        for (int i = 0; i < instructionsPerPass; ++i) cycles += cpu.clock();
        ++passes;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (passes < minimumPasses || seconds < minimumSeconds);
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;

    const double instructions = static_cast<double>(passes) * instructionsPerPass;
    std::printf("bench-cpu: %ld passes, %.0f instructions, %lld cycles in %.3f s wall, %.3f s process time\n", passes,
                instructions, cycles, seconds, cpuSeconds);
    const auto report = [&](const char* clock, double s) {
        std::printf("bench-cpu: per %s second: %.2f million instructions, %.1fx NTSC CPU speed\n", clock,
                    instructions / s / 1e6, static_cast<double>(cycles) / s / ntscCpuHz);
    };
    report("wall", seconds);
    report("process", cpuSeconds);
    return 0;
}
