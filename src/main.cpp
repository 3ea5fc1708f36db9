#include <cstdio>
#include <iostream>
#include <memory>

#include "core/Core.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quilmox rom.nes\n", stdout);
        // Nothing to run without an image: that is a usage error.
        if (argc < 2) return 2;
    }

    // The Core holds the whole machine and its frame buffer by value: too big
    // for the stack of the main thread on some hosts.
    auto core = std::make_unique<Core>();
    auto cart = std::make_unique<Cart>(argv[1]);
    if (cart->status != Ok) {
        std::fputs((Core::statusMessage(cart->status, cart->path) + "\n").c_str(), stdout);
        return 1;
    }
    core->connectCart(cart.release());
    core->setController1(Standard);

    if (!core->window.StartWindow()) {
        std::fflush(stdout);
        std::cerr << "Failed to start window!" << std::endl;
        return 0;
    }
    if (!core->window.initAudio(44100, AUDIO_U8, 1, 1024)) {
        std::fputs("Audio initialization failed, continuing without sound.\n", stdout);
        std::fflush(stdout);
    }
    core->run();
}
