// The renderer leaves a finished line in the picture when it would draw it
// the same (Composite::keepColourLines). A slot load puts the saved picture
// on screen: the next frame must draw every line over it again, even those
// the frame before had drawn the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CounterProgram.h"
#include "RomImage.h"
#include "session/Session.h"

namespace {

TEST(KeptLines, TheFrameAfterASlotLoadDrawsOverTheLoadedPicture) {
    RomImage rom{counterProgram(0)};  // rendering off: every line the backdrop
    auto session = std::make_unique<Session>();
    session->connectCart(rom.cart());
    session->setController1(Standard);
    session->start();
    Composite& composite = session->machine.composite;
    ASSERT_TRUE(composite.keepColourLines);
    const auto frame = [&] {
        session->stepFrame();
        return std::vector<uint32_t>(composite.getBuffer(), composite.getBuffer() + screenWidth * screenHeight);
    };
    frame();
    const std::vector<uint32_t> drawn = frame();

    // A picture unlike the one the frames draw, put there the way every
    // writer of the picture does, and saved with the machine.
    std::fill(composite.buffer[100], composite.buffer[100] + screenWidth, 0xFF123456);
    composite.pictureReplaced();
    session->parseCommand("save 1");
    ASSERT_EQ(frame(), drawn) << "the frame after the replaced picture";
    frame();  // every line kept from the frame before

    session->parseCommand("load 1");
    ASSERT_EQ(composite.buffer[100][0], 0xFF123456u) << "the saved picture, shown at once";
    EXPECT_EQ(frame(), drawn) << "the loaded picture left where the line was kept";
}

}  // namespace
