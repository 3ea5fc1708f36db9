// The input is a snapshot for one of four machines, one per board, each
// running the busy program of FuzzSupport.h: its first byte picks the
// machine, the rest is handed to loadState. A refused snapshot must leave the
// machine exactly as it was; a taken one must run, and save and load again.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "StateMachines.h"

namespace {

std::vector<std::unique_ptr<Machine>>* machines = nullptr;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::Scratch folder;
    static std::vector<std::unique_ptr<Machine>> built;
    for (size_t board = 0; board < fuzz::stateBoards.size(); ++board) {
        built.push_back(fuzz::stateMachine(folder, board));
        check(built.back() != nullptr);
    }
    machines = &built;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Machine& machine = *(*machines)[data[0] % machines->size()];
    const std::vector<uint8_t> before = machine.saveState();
    if (machine.loadState(data + 1, size - 1) != StateError::None) {
        check(machine.saveState() == before);
        return 0;
    }
    for (int frame = 0; frame < 2; ++frame) machine.stepFrame();
    const std::vector<uint8_t> after = machine.saveState();
    check(machine.loadState(after) == StateError::None);
    check(machine.saveState() == after);
    return 0;
}
