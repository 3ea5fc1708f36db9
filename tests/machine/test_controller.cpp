#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "controller/Controller.h"

namespace {

std::vector<int> readBits(StandardStateHandler& pad, int count) {
    std::vector<int> bits;
    for (int i = 0; i < count; ++i) bits.push_back(pad.read());
    return bits;
}

void strobe(StandardStateHandler& pad) {
    pad.write(1);
    pad.write(0);
}

}  // namespace

TEST(StandardPad, StrobeThenEightButtonsThenOnes) {
    StandardStateHandler pad;
    pad.setState(0x09);  // A and Start
    strobe(pad);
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
    EXPECT_EQ(a.read(), 0);
    EXPECT_EQ(b.read(), 1);
}

TEST(StandardPad, WritingZeroDoesNotRewind) {
    StandardStateHandler pad;
    pad.setState(0x08);  // Start
    strobe(pad);
    readBits(pad, 3);
    pad.write(0);
    pad.write(0x02);  // only bit 0 is the strobe
    EXPECT_EQ(pad.read(), 1);
}

TEST(StandardPad, ButtonsAreSampledAtReadTime) {
    StandardStateHandler pad;
    strobe(pad);
    EXPECT_EQ(readBits(pad, 2), (std::vector<int>{0, 0}));
    pad.setState(0x04);  // Select, the next bit to come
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
