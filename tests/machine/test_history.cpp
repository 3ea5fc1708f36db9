// The rewind history. What matters is that every frame it still holds comes
// back byte for byte as it was pushed, whatever happened since: keys started
// and dropped at the old end, wrapping, shrinking, going back and playing on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BootedMachine.h"
#include "RomImage.h"
#include "TestRoms.h"
#include "machine/History.h"
#include "machine/Machine.h"

namespace {

using Snapshot = std::vector<uint8_t>;

// Synthetic snapshots that look like the machine's: mostly the same from one
// frame to the next, a few bytes changing every frame and a few drifting.
Snapshot synthetic(uint32_t frame, size_t length = 512) {
    Snapshot s(length);
    for (size_t i = 0; i < length; ++i) s[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    for (size_t i = 0; i < length; i += 61) s[i] = static_cast<uint8_t>(frame * 7 + i);
    if (length >= 4)
        for (int b = 0; b < 4; ++b) s[b] = static_cast<uint8_t>(frame >> (8 * b));
    return s;
}

// Every frame the history holds against the list of what it should hold,
// newest last; plus the frame just past the oldest is refused.
void expectHolds(const History& history, const std::vector<Snapshot>& expected, const std::string& where) {
    ASSERT_EQ(history.size(), expected.size()) << where;
    Snapshot out;
    for (size_t back = 0; back < expected.size(); ++back) {
        ASSERT_TRUE(history.get(back, out)) << where << ", " << back << " frames back";
        ASSERT_EQ(out, expected[expected.size() - 1 - back]) << where << ", " << back << " frames back";
    }
    EXPECT_FALSE(history.get(expected.size(), out)) << where;
}

// The newest `count` of the pushed frames.
std::vector<Snapshot> newest(const std::vector<Snapshot>& pushed, size_t count) {
    const size_t from = pushed.size() > count ? pushed.size() - count : 0;
    return std::vector<Snapshot>(pushed.begin() + static_cast<std::ptrdiff_t>(from), pushed.end());
}

struct RingCase {
    size_t capacity;
    size_t keyInterval;
    size_t pushes;
};

// Capacities that are and are not multiples of the key interval, so that the
// oldest frame is sometimes a key, sometimes a difference whose key is gone.
const RingCase ringCases[] = {
    {10, 4, 37}, {12, 4, 40}, {7, 3, 30}, {5, 1, 12}, {1, 60, 5}, {100, 60, 250}, {13, 60, 40}, {64, 16, 64},
};

TEST(History, EveryFrameDecodesAfterEachPushAcrossKeysAndWrapping) {
    for (const bool reused : {true, false}) {
        SCOPED_TRACE(reused ? "one packing stream" : "each block packed on its own");
        for (const RingCase& c : ringCases) {
            History history(c.keyInterval);
            history.reusesPacker = reused;
            history.setCapacity(c.capacity);
            std::vector<Snapshot> pushed;
            for (uint32_t frame = 0; frame < c.pushes; ++frame) {
                // Past 4 KB now and then, where a block packed on its own clears LZ4's table.
                pushed.push_back(synthetic(frame, frame % 7 == 3 ? 6000 : 512));
                history.push(pushed.back());
                expectHolds(history, newest(pushed, c.capacity),
                            "capacity " + std::to_string(c.capacity) + ", key every " + std::to_string(c.keyInterval) +
                                ", after push " + std::to_string(frame));
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(History, CapacityZeroStoresNothingAndEmpties) {
    History history;
    Snapshot out;
    history.push(synthetic(1));
    EXPECT_EQ(history.size(), 0u) << "recording is off until a capacity is set";
    EXPECT_FALSE(history.get(0, out));

    history.setCapacity(20);
    for (uint32_t frame = 0; frame < 15; ++frame) history.push(synthetic(frame));
    ASSERT_EQ(history.size(), 15u);
    const size_t fullBytes = history.bytes();

    history.setCapacity(0);
    EXPECT_EQ(history.size(), 0u);
    EXPECT_FALSE(history.get(0, out));
    EXPECT_LT(history.bytes(), fullBytes) << "emptying must release the packed frames";
    history.push(synthetic(99));
    EXPECT_EQ(history.size(), 0u);
}

TEST(History, ShrinkingKeepsTheNewestAndRecordingGoesOn) {
    History history(8);
    history.setCapacity(50);
    std::vector<Snapshot> pushed;
    for (uint32_t frame = 0; frame < 50; ++frame) {
        pushed.push_back(synthetic(frame));
        history.push(pushed.back());
    }
    history.setCapacity(13);  // the oldest kept is in the middle of a key group
    expectHolds(history, newest(pushed, 13), "after shrinking to 13");

    for (uint32_t frame = 50; frame < 70; ++frame) {
        pushed.push_back(synthetic(frame));
        history.push(pushed.back());
    }
    expectHolds(history, newest(pushed, 13), "after pushing on at 13");

    history.setCapacity(40);  // growing keeps everything and fills up again
    for (uint32_t frame = 70; frame < 100; ++frame) {
        pushed.push_back(synthetic(frame));
        history.push(pushed.back());
    }
    expectHolds(history, newest(pushed, 40), "after growing to 40");
}

TEST(History, DropNewestThenPushContinuesFromThere) {
    // With a key every 8 frames and 30 frames pushed, keys are at 0, 8, 16, 24.
    struct Case {
        size_t drop;
        const char* what;
    };
    const Case cases[] = {
        {0, "nothing"},          {1, "within the newest key group"},
        {6, "the newest key"},   {11, "back into an older key group"},
        {22, "to the first group"}, {29, "all but the first frame"},
        {30, "everything"},      {1000, "more than everything"},
    };
    for (const Case& c : cases) {
        History history(8);
        history.setCapacity(40);
        std::vector<Snapshot> pushed;
        for (uint32_t frame = 0; frame < 30; ++frame) {
            pushed.push_back(synthetic(frame));
            history.push(pushed.back());
        }
        history.dropNewest(c.drop);
        pushed.resize(pushed.size() > c.drop ? pushed.size() - c.drop : 0);
        expectHolds(history, pushed, std::string("after dropping ") + c.what);

        // The new future: other snapshots than the dropped ones, on past the capacity.
        for (uint32_t frame = 1000; frame < 1045; ++frame) {
            pushed.push_back(synthetic(frame));
            history.push(pushed.back());
        }
        expectHolds(history, newest(pushed, 40), std::string("pushing on after dropping ") + c.what);
        if (HasFatalFailure()) return;
    }
}

// A frame's record is its snapshot and its inputs (and whether it was a
// jump): each stays with its own snapshot through wrapping, going back and
// shrinking, and the memory counted follows them.
TEST(History, EachRecordKeepsItsInputsWithItsSnapshot) {
    auto inputsOf = [](uint32_t frame) {
        Inputs inputs(frame % 3);  // none, one or two
        for (size_t i = 0; i < inputs.size(); ++i) {
            inputs[i].kind = i == 0 ? Input::Kind::Pads : Input::Kind::Cheat;
            inputs[i].value = static_cast<uint8_t>(frame);
            inputs[i].cycle = frame * 29781 + static_cast<uint32_t>(i);
        }
        return inputs;
    };
    History history(4), bare(4);  // bare: the same snapshots without inputs
    history.setCapacity(10);
    bare.setCapacity(10);
    for (uint32_t frame = 0; frame < 25; ++frame) {
        history.push(synthetic(frame), inputsOf(frame), frame == 21);
        bare.push(synthetic(frame));
    }
    auto inputsHeld = [&] {
        size_t count = 0;
        for (size_t back = 0; back < history.size(); ++back) count += history.inputs(back).size();
        return count * sizeof(Input);
    };
    auto expectRecords = [&](uint32_t newestFrame, const char* where) {
        Snapshot out;
        for (size_t back = 0; back < history.size(); ++back) {
            const uint32_t frame = newestFrame - static_cast<uint32_t>(back);
            ASSERT_TRUE(history.get(back, out)) << where;
            EXPECT_EQ(out, synthetic(frame)) << where << ", " << back << " back";
            EXPECT_EQ(history.inputs(back), inputsOf(frame)) << where << ", " << back << " back";
            EXPECT_EQ(history.jump(back), frame == 21) << where << ", " << back << " back";
        }
    };
    expectRecords(24, "after wrapping");
    EXPECT_EQ(history.bytes(), bare.bytes() + inputsHeld());
    history.dropNewest(2);
    bare.dropNewest(2);
    expectRecords(22, "after going back two frames");
    EXPECT_EQ(history.bytes(), bare.bytes() + inputsHeld());
    history.setCapacity(3);
    bare.setCapacity(3);
    expectRecords(22, "after shrinking to three");
    EXPECT_EQ(history.bytes(), bare.bytes() + inputsHeld());
    history.clear();
    bare.clear();
    EXPECT_EQ(history.bytes(), bare.bytes()) << "the inputs' memory is given back with their records";
}

TEST(History, GetOutOfRangeIsFalse) {
    History history;
    Snapshot out;
    EXPECT_FALSE(history.get(0, out)) << "an empty history";
    history.setCapacity(10);
    for (uint32_t frame = 0; frame < 5; ++frame) history.push(synthetic(frame));
    EXPECT_TRUE(history.get(4, out));
    EXPECT_FALSE(history.get(5, out));
    EXPECT_FALSE(history.get(SIZE_MAX, out));
    history.clear();
    EXPECT_EQ(history.size(), 0u);
    EXPECT_FALSE(history.get(0, out)) << "after clear";
}

TEST(History, ALengthChangeStartsAKey) {
    // A difference against a key of another length cannot be built: every
    // frame after a change must still decode, at its own length, and the
    // frames before it too, including when the change falls mid-group and
    // when a length comes back.
    const size_t lengths[] = {300, 300, 300, 700, 700, 300, 300, 300, 0, 0, 300, 1, 700, 700, 700, 700};
    History history(4);
    history.setCapacity(12);
    std::vector<Snapshot> pushed;
    uint32_t frame = 0;
    for (size_t length : lengths) {
        pushed.push_back(synthetic(frame++, length));
        history.push(pushed.back());
        expectHolds(history, newest(pushed, 12), "after a " + std::to_string(length) + "-byte snapshot");
        if (HasFatalFailure()) return;
    }
    // Going back over a length change and on again.
    std::vector<Snapshot> held = newest(pushed, 12);
    history.dropNewest(5);
    held.resize(held.size() - 5);
    held.push_back(synthetic(frame++, 300));
    history.push(held.back());
    expectHolds(history, held, "after going back over a length change");
}

// A tiny program that changes the work RAM all the time: two counters.
RomImage::Layout counterLayout() {
    RomImage::Layout layout;
    const uint8_t program[] = {
        0x78,              // $8000 SEI
        0xD8,              // $8001 CLD
        0xA2, 0xFF,        // $8002 LDX #$FF
        0x9A,              // $8004 TXS
        0xE6, 0x10,        // $8005 INC $10
        0xD0, 0xFC,        // $8007 BNE $8005
        0xE6, 0x11,        // $8009 INC $11
        0x4C, 0x05, 0x80,  // $800B JMP $8005
        0x40,              // $800E RTI
    };
    std::copy(std::begin(program), std::end(program), layout.prg.begin());
    const uint8_t vectors[] = {0x0E, 0x80, 0x00, 0x80, 0x0E, 0x80};  // NMI, reset, IRQ
    std::copy(std::begin(vectors), std::end(vectors), layout.prg.end() - 6);
    return layout;
}

// Real snapshots: every one the history holds comes back as saved, the
// oldest loads, and the machine then runs on exactly as it did the first time.
void checkMachineHistory(Machine& machine, Machine& replay, size_t capacity, size_t frames) {
    History history;
    history.setCapacity(capacity);
    std::vector<Snapshot> saved;
    for (size_t frame = 0; frame < frames; ++frame) {
        machine.setPad(1, static_cast<uint8_t>(frame / 10));
        machine.stepFrame();
        saved.push_back(machine.saveState());
        history.push(saved.back());
    }
    expectHolds(history, newest(saved, capacity), "machine snapshots");
    if (::testing::Test::HasFatalFailure()) return;

    // Back to the oldest frame held, in another machine: it must reach the
    // newest snapshot by playing the same input again.
    Snapshot oldest;
    ASSERT_TRUE(history.get(history.size() - 1, oldest));
    ASSERT_EQ(replay.loadState(oldest), StateError::None);
    for (size_t frame = frames - history.size() + 1; frame < frames; ++frame) {
        replay.setPad(1, static_cast<uint8_t>(frame / 10));
        replay.stepFrame();
    }
    EXPECT_EQ(replay.saveState(), saved.back());

    // Similar snapshots share most of their bytes: the history holds far less than they do.
    EXPECT_LT(history.bytes(), history.size() * saved.back().size() / 4);
}

TEST(History, MachineSnapshotsOfASmallProgram) {
    const RomImage image(counterLayout());
    auto machine = bootMachine(image.path());
    auto replay = bootMachine(image.path());
    ASSERT_TRUE(machine && replay);
    // Past the capacity and over several keys of the default interval.
    checkMachineHistory(*machine, *replay, 150, 200);
}

TEST(History, MachineSnapshotsOfATestCartridge) {
    REQUIRE_TEST_ROM(path, "spritecans-2011/spritecans.nes");
    auto machine = bootMachine(path);
    auto replay = bootMachine(path);
    ASSERT_TRUE(machine && replay);
    checkMachineHistory(*machine, *replay, 130, 190);
}

}  // namespace
