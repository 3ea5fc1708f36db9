/*
 * Checks the serial pad against its read protocol: a write of 1 then 0 rewinds the pad to its
 * first button, and each read after that hands out one bit. The tests set the buttons as a bit
 * mask, drive the pad through strobe and readBits, and compare the bits in order. The snapshot
 * tests turn a pad or a port into bytes with saved, load them into another one and go on reading,
 * since a save may fall in the middle of a read sequence.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "controller/Controller.h"
#include "snapshot/State.h"

namespace {

// Each read moves the pad on, so successive calls continue where the last one stopped.
std::vector<int> readBits(StandardStateHandler& pad, int count) {
    std::vector<int> bits;
    for (int i = 0; i < count; ++i) bits.push_back(pad.read());
    return bits;
}

// The closing 0 matters: while bit 0 stays at 1 the pad does not advance, and reads would go on
// returning A.
void strobe(StandardStateHandler& pad) {
    pad.write(1);
    pad.write(0);
}

}  // namespace

TEST(StandardPad, StrobeThenEightButtonsThenOnes) {
    StandardStateHandler pad;
    pad.setState(0x09);  // A and Start
    strobe(pad);
    // 0x09 is bits 0 and 3, so the first and fourth reads give 1. Reads nine to eleven are past
    // the buttons and give 1 too.
    EXPECT_EQ(readBits(pad, 11), (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1}));

    // Every button in its own position, A first and Right last.
    for (int button = 0; button < 8; ++button) {
        pad.setState(static_cast<uint8_t>(1 << button));
        strobe(pad);
        std::vector<int> expected(8, 0);
        expected[button] = 1;
        EXPECT_EQ(readBits(pad, 8), expected) << "button bit " << button;
    }
}

TEST(StandardPad, HeldStrobeKeepsReportingA) {
    StandardStateHandler pad;
    pad.setState(0xFE);  // everything but A
    pad.write(1);
    // Had these reads advanced, the second would have returned B, which is held, as 1.
    EXPECT_EQ(readBits(pad, 4), (std::vector<int>{0, 0, 0, 0}));
    pad.setState(0x01);
    EXPECT_EQ(pad.read(), 1);
    pad.write(0);
    EXPECT_EQ(readBits(pad, 3), (std::vector<int>{1, 0, 0}));
}

TEST(StandardPad, FirstReadBeforeAnyStrobeIsB) {
    StandardStateHandler a, b;
    a.setState(0x01);
    b.setState(0x02);
    // With only A held the first read gives 0, with only B held it gives 1: a new pad starts one
    // place past A.
    EXPECT_EQ(a.read(), 0);
    EXPECT_EQ(b.read(), 1);
}

TEST(StandardPad, WritingZeroDoesNotRewind) {
    StandardStateHandler pad;
    pad.setState(0x08);  // Start
    strobe(pad);
    readBits(pad, 3);
    // Three reads leave Start next. A rewind by either write would bring back A, which is not
    // held, and the read would give 0.
    pad.write(0);
    pad.write(0x02);  // only bit 0 is the strobe
    EXPECT_EQ(pad.read(), 1);
}

TEST(StandardPad, ButtonsAreSampledAtReadTime) {
    StandardStateHandler pad;
    strobe(pad);
    EXPECT_EQ(readBits(pad, 2), (std::vector<int>{0, 0}));
    pad.setState(0x04);  // Select, the next bit to come
    // A pad that latched its buttons at the strobe would give 0 here.
    EXPECT_EQ(pad.read(), 1);
}

TEST(StandardPad, SetButtonStateChangesOnlyItsBits) {
    StandardStateHandler pad;
    pad.setState(0x81);
    pad.setButtonState(0x10, true);
    EXPECT_EQ(pad.buttons, 0x91);
    pad.setButtonState(0x10, false);
    EXPECT_EQ(pad.buttons, 0x81);
    pad.setButtonState(0x01, false);
    EXPECT_EQ(pad.buttons, 0x80);
    // Clearing a bit that is already clear must leave it clear; a toggle would give 0x90.
    pad.setButtonState(0x10, false);
    EXPECT_EQ(pad.buttons, 0x80);
}

TEST(ControllerPort, PluggingCreatesTheHandler) {
    Controller port;
    EXPECT_EQ(port.handler, nullptr);
    EXPECT_EQ(port.type, None);
    port.plug(Standard);
    ASSERT_NE(port.handler, nullptr);
    EXPECT_EQ(port.type, Standard);
    port.handler->setState(0x01);
    port.handler->write(1);
    EXPECT_EQ(port.handler->read(), 1);
}

// ---- snapshot ----

namespace {

// Given a StateWriter, serialize appends the state; the same method given a StateReader loads it.
std::vector<uint8_t> saved(StandardStateHandler& pad) {
    StateWriter w;
    pad.serialize(w);
    return w.bytes;
}

std::vector<uint8_t> saved(Controller& port) {
    StateWriter w;
    port.serialize(w);
    return w.bytes;
}

}  // namespace

// Saved at each point of the read protocol, a loaded pad shifts out the
// same bits as the saved one, before and after the next strobe.
TEST(PadSnapshot, LoadedPadShiftsOutTheSameBits) {
    struct Case {
        const char* name;
        void (*drive)(StandardStateHandler&);
    };
    const Case cases[] = {
        {"never strobed", [](StandardStateHandler&) {}},
        {"three bits into a read", [](StandardStateHandler& p) { strobe(p); readBits(p, 3); }},
        {"strobe held", [](StandardStateHandler& p) { p.write(1); }},
        {"past the eighth bit", [](StandardStateHandler& p) { strobe(p); readBits(p, 10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandardStateHandler pad;
        // 0xA5 reads out as 1 0 1 0 0 1 0 1, uneven enough to show a shift position that is off by
        // one.
        pad.setState(0xA5);
        c.drive(pad);
        const std::vector<uint8_t> bytes = saved(pad);

        StandardStateHandler loaded;
        StateReader r(bytes.data(), bytes.size());
        loaded.serialize(r);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_EQ(readBits(loaded, 10), readBits(pad, 10));
        for (StandardStateHandler* p : {&pad, &loaded}) {
            p->setState(0x3C);
            // The 0 ends the held strobe in the third case and must not rewind the pads of the
            // others.
            p->write(0);
        }
        EXPECT_EQ(readBits(loaded, 10), readBits(pad, 10));
        for (StandardStateHandler* p : {&pad, &loaded}) strobe(*p);
        EXPECT_EQ(readBits(loaded, 10), readBits(pad, 10));
    }
}

TEST(PadSnapshot, ShiftPositionPastEightOrTruncatedIsRefused) {
    StandardStateHandler pad;
    strobe(pad);
    readBits(pad, 2);
    const std::vector<uint8_t> bytes = saved(pad);
    // A copy one read further on differs from pad only in its shift position, so the first byte
    // where the two saves differ is that field's low byte. The test needs no knowledge of the
    // layout.
    StandardStateHandler moved = pad;
    moved.read();
    size_t at = 0;
    while (bytes[at] == saved(moved)[at]) ++at;  // where the shift position is kept
    // The edit below overwrites four bytes from here.
    ASSERT_LE(at + 4, bytes.size());

    struct Case {
        int32_t index;
        bool ok;
    };
    // 0 and 8 are the ends of the accepted range, 9 and -1 lie just outside. 0x10000 has its low
    // 16 bits clear, so a check of those bits alone would take it for 0.
    for (const Case& c : {Case{0, true}, Case{8, true}, Case{9, false}, Case{-1, false}, Case{0x10000, false}}) {
        std::vector<uint8_t> edited = bytes;
        // Low byte first; -1 becomes four bytes of 0xFF.
        for (int i = 0; i < 4; ++i) edited[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.index) >> (8 * i));
        StandardStateHandler fresh;
        StateReader r(edited.data(), edited.size());
        fresh.serialize(r);
        EXPECT_EQ(r.ok, c.ok) << "index " << c.index;
    }
    for (size_t size = 0; size < bytes.size(); ++size) {
        StandardStateHandler fresh;
        StateReader r(bytes.data(), size);
        fresh.serialize(r);
        EXPECT_FALSE(r.ok) << "cut to " << size << " bytes";
    }
}

// What is plugged in is the front end's choice: a snapshot has the same
// layout with a pad or without, and loads into either.
TEST(PortSnapshot, SameLayoutWithOrWithoutAPad) {
    Controller withPad, empty;
    withPad.plug(Standard);
    withPad.handler->setState(0x81);
    strobe(*static_cast<StandardStateHandler*>(withPad.handler));
    withPad.handler->read();
    const std::vector<uint8_t> bytes = saved(withPad);

    StandardStateHandler powerOn;
    EXPECT_EQ(saved(empty), saved(powerOn));
    StateReader intoEmpty(bytes.data(), bytes.size());
    empty.serialize(intoEmpty);
    EXPECT_TRUE(intoEmpty.ok);
    EXPECT_EQ(intoEmpty.remaining(), 0u);
    // Loading restores state but plugs nothing in.
    EXPECT_EQ(empty.handler, nullptr);

    Controller other;
    other.plug(Standard);
    StateReader intoPad(bytes.data(), bytes.size());
    other.serialize(intoPad);
    EXPECT_TRUE(intoPad.ok);
    // Compared before the read below, which moves the shift position and would change the saved
    // bytes.
    EXPECT_EQ(saved(other), bytes);
    EXPECT_EQ(other.handler->read(), 0);  // B, then the rest of 0x81
}
