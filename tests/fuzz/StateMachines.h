#pragma once
// The state harness's machines, one per board, each a few frames into the
// busy program with some pad input so that their snapshots are not blank.
// The seed writer builds the same ones and takes its seeds from them.

#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "machine/Machine.h"

namespace fuzz {

const std::vector<ImageLayout> stateBoards = {{0, 2, 1, 0x01}, {1, 4, 0, 0x00}, {4, 4, 4, 0x00}, {7, 4, 0, 0x00}};

inline std::unique_ptr<Machine> stateMachine(Scratch& folder, size_t board) {
    const std::string path = folder.put("board" + std::to_string(board) + ".nes", image(stateBoards[board]));
    auto machine = std::make_unique<Machine>();
    auto cart = std::make_unique<Cart>(path);
    if (!machine->connectCart(cart.get())) return nullptr;
    cart.release();
    machine->controller1.plug(Standard);
    machine->fullReset();
    for (int frame = 0; frame < 20; ++frame) {
        machine->setPad(1, static_cast<uint8_t>(frame * 37));
        machine->stepFrame();
    }
    return machine;
}

}  // namespace fuzz
