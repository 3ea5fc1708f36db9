// Snapshots of the whole machine. The proof that one is complete is that the
// machine goes on exactly as before after loading it: same pictures, same
// sound, frame by frame, in the machine it came from and in a new one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BootedMachine.h"
#include "RomImage.h"
#include "TestRoms.h"
#include "machine/Machine.h"

namespace {

constexpr int framesBefore = 40;
constexpr int framesCompared = 40;

// Pad input that changes often enough to steer menus and games.
uint8_t padAt(int frame) {
    static const uint8_t pattern[] = {0x00, 0x08, 0x00, 0x01, 0x81, 0x80, 0x41, 0x10, 0x20, 0x02};
    return pattern[(frame / 7) % sizeof pattern];
}

// What each frame showed and played, as checksums.
struct Trace {
    std::vector<uint32_t> pictures, sounds;
    bool operator==(const Trace& other) const { return pictures == other.pictures && sounds == other.sounds; }
};

uint32_t crcOf(const void* data, size_t size) {
    return static_cast<uint32_t>(crc32(0L, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

Trace run(Machine& machine, int firstFrame, int frames) {
    Trace trace;
    for (int frame = firstFrame; frame < firstFrame + frames; ++frame) {
        machine.setPad(1, padAt(frame));
        machine.setPad(2, padAt(frame + 3));
        const Machine::Frame result = machine.stepFrame();
        trace.pictures.push_back(crcOf(result.picture, sizeof machine.composite.buffer));
        trace.sounds.push_back(crcOf(result.sound, APU::samplesPerFrame));
    }
    return trace;
}

// The first frame at which two traces differ, for the failure message.
int firstDifference(const Trace& a, const Trace& b) {
    for (size_t i = 0; i < a.pictures.size() && i < b.pictures.size(); ++i)
        if (a.pictures[i] != b.pictures[i] || a.sounds[i] != b.sounds[i]) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> testCartridges() {
    std::vector<std::string> found;
    std::function<void(const std::string&)> walk = [&](const std::string& dir) {
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "/" + name;
            if (entry->d_type == DT_DIR) {
                walk(path);
            } else if (name.size() > 4) {
                std::string ext = name.substr(name.size() - 4);
                std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
                if (ext == ".nes") found.push_back(path);
            }
        }
        closedir(d);
    };
    walk(testRomsDir());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(MachineState, EveryCartridgeGoesOnIdenticallyAfterALoad) {
    const std::vector<std::string> cartridges = testCartridges();
    if (cartridges.empty()) GTEST_SKIP() << "no test cartridges in " << testRomsDir() << " (set QUILMOX_TESTROMS)";
    int checked = 0;
    for (const std::string& path : cartridges) {
        SCOPED_TRACE(path);
        std::unique_ptr<Machine> machine = bootMachine(path);
        if (!machine) continue;  // a board the emulator does not have
        run(*machine, 0, framesBefore);
        // Saved halfway down the picture: the lines drawn so far are part
        // of the frame under way.
        while (machine->ppu.scanline < 120) machine->bus.clock(machine->cpu.clock());
        const std::vector<uint8_t> state = machine->saveState();
        const Trace first = run(*machine, framesBefore, framesCompared);

        ASSERT_EQ(machine->loadState(state), StateError::None);
        const Trace again = run(*machine, framesBefore, framesCompared);
        EXPECT_TRUE(first == again) << "differs from frame " << framesBefore + firstDifference(first, again);

        std::unique_ptr<Machine> fresh = bootMachine(path);
        ASSERT_EQ(fresh->loadState(state), StateError::None);
        const Trace elsewhere = run(*fresh, framesBefore, framesCompared);
        EXPECT_TRUE(first == elsewhere) << "a new machine differs from frame "
                                        << framesBefore + firstDifference(first, elsewhere);
        ++checked;
    }
    EXPECT_GT(checked, 50) << "most shared cartridges load";
}

// A snapshot is taken between any two frames, every frame while the rewind
// history records: taking one must change nothing the machine does.
TEST(MachineState, SavingChangesNothing) {
    const std::vector<std::string> cartridges = testCartridges();
    if (cartridges.empty()) GTEST_SKIP() << "no test cartridges in " << testRomsDir() << " (set QUILMOX_TESTROMS)";
    for (const std::string& path : cartridges) {
        SCOPED_TRACE(path);
        std::unique_ptr<Machine> saving = bootMachine(path);
        std::unique_ptr<Machine> plain = bootMachine(path);
        if (!saving) continue;
        std::vector<uint8_t> state;
        for (int frame = 0; frame < 120; ++frame) {
            saving->saveState(state);
            const Trace a = run(*saving, frame, 1);
            const Trace b = run(*plain, frame, 1);
            ASSERT_TRUE(a == b) << "frame " << frame;
        }
    }
}

// --- refusals, on a small MMC3 image of our own

// Four 16 KB banks that loop at their reset vector, with CHR ROM: enough to
// bank-switch and render.
RomImage::Layout mmc3Layout(uint8_t fill) {
    RomImage::Layout layout;
    layout.mapper = 4;
    layout.prg.assign(4 * 0x4000, fill);
    for (size_t bank = 0; bank < 4; ++bank) {
        const size_t top = bank * 0x4000 + 0x3FFC;  // reset vector of each bank's mirror at $E000
        layout.prg[top] = 0x00;
        layout.prg[top + 1] = 0xE0;
        layout.prg[bank * 0x4000 + 0x2000] = 0x4C;  // JMP $E000
        layout.prg[bank * 0x4000 + 0x2001] = 0x00;
        layout.prg[bank * 0x4000 + 0x2002] = 0xE0;
    }
    layout.chr.assign(2 * 0x2000, 0x5A);
    return layout;
}

class Refusal : public ::testing::Test {
protected:
    void SetUp() override {
        machine = bootMachine(image.path());
        ASSERT_NE(machine, nullptr);
        run(*machine, 0, 5);
        state = machine->saveState();
        run(*machine, 5, 3);  // elsewhere than the state
        now = machine->saveState();
    }

    // Where a field sits in a snapshot: the last byte that differs between
    // two snapshots taken with the field at two small values (its low byte;
    // a bus write also counts in the bus's change counter, which comes
    // before the board).
    size_t offsetOf(const std::function<void(Machine&, int)>& setField) {
        std::unique_ptr<Machine> probe = bootMachine(image.path());
        setField(*probe, 1);
        const std::vector<uint8_t> a = probe->saveState();
        setField(*probe, 2);
        const std::vector<uint8_t> b = probe->saveState();
        for (size_t i = a.size(); i-- > 0;)
            if (a[i] != b[i]) return i;
        ADD_FAILURE() << "the field is not in the snapshot";
        return 0;
    }

    void expectRefused(const std::vector<uint8_t>& bytes, StateError why) {
        EXPECT_EQ(machine->loadState(bytes), why);
        EXPECT_TRUE(machine->saveState() == now) << "the machine changed";
    }

    RomImage image{mmc3Layout(0xEA)};
    std::unique_ptr<Machine> machine;
    std::vector<uint8_t> state, now;
};

TEST_F(Refusal, WrongTagVersionLengthOrImage) {
    std::vector<uint8_t> bytes = state;
    bytes[0] ^= 0xFF;
    expectRefused(bytes, StateError::NotAState);
    expectRefused({}, StateError::NotAState);

    bytes = state;
    bytes[4] ^= 0x01;  // the version follows the four-byte tag
    expectRefused(bytes, StateError::OtherVersion);

    for (size_t cut : {size_t{6}, size_t{10}, size_t{100}, state.size() / 2, state.size() - 1}) {
        SCOPED_TRACE(cut);
        expectRefused(std::vector<uint8_t>(state.begin(), state.begin() + static_cast<long>(cut)),
                      StateError::WrongLength);
    }
    bytes = state;
    bytes.push_back(0);
    expectRefused(bytes, StateError::WrongLength);

    // Another image, even one with the same layout, is another machine.
    RomImage other{mmc3Layout(0xE8)};
    std::unique_ptr<Machine> elsewhere = bootMachine(other.path());
    ASSERT_NE(elsewhere, nullptr);
    expectRefused(elsewhere->saveState(), StateError::OtherImage);

    Machine empty;
    EXPECT_EQ(empty.loadState(state), StateError::NoCartridge);
}

TEST_F(Refusal, ValuesNoMachineCanHold) {
    struct Case {
        const char* field;
        std::function<void(Machine&, int)> set;
        std::vector<uint8_t> badBytes;  // little-endian, at the field's first byte
    };
    const Case cases[] = {
        // (in vertical blank, where no lines of the picture are kept)
        {"PPU line", [](Machine& m, int v) { m.ppu.scanline = 240 + v; }, {0x06, 0x01}},  // 262
        {"PPU dot", [](Machine& m, int v) { m.ppu.dot = 100 + v; }, {0x55, 0x01}},        // 341
        // Bank numbers themselves are whole bytes on the board and wrap
        // around the image; which register the data port writes is 0-7.
        {"a bank register past the board's eight",
         [](Machine& m, int v) { m.bus.write(0x8000, static_cast<uint8_t>(v)); }, {0x08}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const size_t at = offsetOf(c.set);
        std::vector<uint8_t> bytes = state;
        std::copy(c.badBytes.begin(), c.badBytes.end(), bytes.begin() + static_cast<long>(at));
        expectRefused(bytes, StateError::OutOfRange);
    }
    // The state itself still loads afterwards.
    EXPECT_EQ(machine->loadState(state), StateError::None);
}

}  // namespace
