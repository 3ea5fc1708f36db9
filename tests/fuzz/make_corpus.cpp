// Writes the seed corpora of the three harnesses:
//   fuzz_corpus IMAGE_DIR CONSOLE_DIR STATE_DIR
// Image seeds are images for every board (and a few that the loader
// refuses), each followed by a tail of steering bytes for the run; console
// seeds are scripts that touch every command; state seeds are snapshots of
// the state harness's machines (a byte naming the machine, then the state).

#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "StateMachines.h"

namespace {

// Deterministic steering bytes; the loader ignores anything after the CHR data.
std::vector<uint8_t> withTail(std::vector<uint8_t> bytes, uint32_t seed) {
    for (int i = 0; i < 120; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        bytes.push_back(static_cast<uint8_t>(seed));
    }
    return bytes;
}

const char* const scripts[] = {
    "help\ncheats\ngetmem 0x2002\nsetmem 0x10 300\ngetmem 010\ngetmem 0x12345\nRESET\npoweron\n",
    "cheat 0xE000 0xEA\ncheat 0x2002 0x80\ncheats\nrmcheat 0xE000\nrmcheat 0x10\nrmcheat zz\ncheat 1\ncheat x 2\n",
    "ggcheat SXIOPO\nggcheat YEUZUGAA\nggcheat aeuzug\nggcheat BAD\nggcheat\ncheats\n",
    "speed 2\nspeed 0.1\nspeed 19.99\nspeed 25\nspeed 0x1p-3\nspeed nan\nspeed inf\nspeed 1e999\nspeed -3\nspeed 0\nspeed\n",
    "volume 3\nvolume -1\nvolume 1e308\nvolume 0x1p-1074\nvolume x\nvolume 0.5\n",
    "randomize 8\nrandomize -5\nrandomize\nrandomize 1 2\nrandomize x\nrandomize 99999999999\n",
    "loadrom mmc3.nes\nreset\nloadrom truncated.nes\nloadrom two  words.nes\npower\npause\npause\n",
    "loadrom a\nloadrom b\nloadrom c\nloadrom d\nloadrom e\nreset\nloadrom f\nreset\n",
    "setmem 0x4014 2\nsetmem 0x2000 0x80\nsetmem 0x2001 0x1e\nsetmem 0x8000 0x80\nsetmem 0x4015 0x1f\n"
    "setmem 0x4010 0x8f\nsetmem 0x4017 0\nsetmem 0xe001 1\nsetmem 0x2006 0x3f\nsetmem 0x2007 0x0f\n",
    "getmem 0x4015\ngetmem 0x4016\ngetmem 0x2004\ngetmem 0x2007\ngetmem 0x6000\ngetmem 0xFFFC\n",
    // The commands added since the first release, each with good and bad arguments.
    "save\nsave 3\nsave 9\nsave 10\nsave 0b1\nsave 09\nsave 1.5\nsave -1\nsave 1 2\nload\nload 3\nload 7\nload x\n",
    "slot 5\nslot 0x3\nslot 012\nslot\nslot 1 2\nsave\nload\nslot 99999999999\n",
    "rewind 1\nrewind 010\nrewind 0x3C\nrewind 0\nrewind -1\nrewind\nrewind 1e3\nrewind 99999999999\n",
    "rewindbuf 1\nrewindbuf 0\nrewind 5\nrewindbuf 0x3C\nrewindbuf 601\nrewindbuf 07\nrewindbuf x\nrewindbuf\n",
    "break 0x8000\nbreak 0xC000\nbreak 0\nbreak 0x\nbreak 1e309\nbreak 0x10000\nbreak\nbreaks\nrmbreak 0x8000\n",
    "watch 0x10\nwatch 0x2002 r\nwatch 0x4016 rw\nwatch 0x10 q\nwatch\nrmwatch 0x10\nrmwatch 0x99\nbreaks\n",
    "step\nstep 5\nstep 0x100\nstep 0\nstep 1000001\nstep x\nregs\nregs 1\n",
    "disasm\ndisasm 0x8000\ndisasm 0x8000 24\ndisasm 0x8000 25\ndump 0\ndump 0x2000 128\ndump 0x2000 129\ndump\n",
    "whowrote 0x10\ngoto\nsetmem 0x10 1\nwhowrote 0x10\ngoto\ngoto\nwhowrote\nwhowrote 0x1g\n",
};

bool writeAll(const std::string& dir, const std::vector<std::vector<uint8_t>>& seeds) {
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (!fuzz::writeFile(dir + "/seed" + std::to_string(i), seeds[i])) {
            std::perror((dir + "/seed" + std::to_string(i)).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fuzz_corpus IMAGE_DIR CONSOLE_DIR STATE_DIR\n");
        return 2;
    }
    using fuzz::image;
    std::vector<std::vector<uint8_t>> images = {
        withTail(image({0, 1, 1, 0x01}), 1),  // NROM-128, vertical
        withTail(image({0, 2, 0, 0x00}), 2),  // NROM-256, CHR RAM
        withTail(image({1, 4, 2, 0x02}), 3),
        withTail(image({1, 2, 0, 0x00}), 4),
        withTail(image({4, 4, 4, 0x00}), 5),
        withTail(image({4, 2, 0, 0x08}), 6),  // four-screen
        withTail(image({7, 4, 0, 0x00}), 7),
        withTail(image({0, 2, 0, 0x04}), 8),  // trainer
        image({2, 2, 0, 0x00}),               // unsupported board
    };
    std::vector<uint8_t> cut = image({4, 2, 1, 0x00});
    cut.resize(cut.size() - 100);
    images.push_back(cut);

    std::vector<std::vector<uint8_t>> lines;
    for (const char* s : scripts) lines.emplace_back(s, s + std::string(s).size());

    fuzz::Scratch folder;
    std::vector<std::vector<uint8_t>> states;
    for (size_t board = 0; board < fuzz::stateBoards.size(); ++board) {
        std::unique_ptr<Machine> machine = fuzz::stateMachine(folder, board);
        if (!machine) return 1;
        for (int frames : {0, 7}) {
            for (int i = 0; i < frames; ++i) machine->stepFrame();
            std::vector<uint8_t> seed{static_cast<uint8_t>(board)};
            const std::vector<uint8_t> state = machine->saveState();
            seed.insert(seed.end(), state.begin(), state.end());
            states.push_back(seed);
        }
    }

    return writeAll(argv[1], images) && writeAll(argv[2], lines) && writeAll(argv[3], states) ? 0 : 1;
}
