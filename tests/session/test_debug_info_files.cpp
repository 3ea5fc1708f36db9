// The session opens only regular files as debug info, wherever the name
// comes from: beside the image (looked for at every load), --dbg, or the
// editor's launch. A FIFO there is refused at once with a message, where
// opening it would wait for a writer for ever.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "RomImage.h"
#include "session/Session.h"

namespace {

class DebugInfoFiles : public ::testing::Test {
protected:
    RomImage image{RomImage::Layout{}};
    Session session;
    std::string beside = Program::debugInfoBeside(image.path());

    void SetUp() override {
        session.connectCart(new Cart(image.path()));
        ASSERT_TRUE(session.machine.cart);
    }
    void TearDown() override {
        std::remove(beside.c_str());
        rmdir(beside.c_str());
    }
    bool saidRefused(const std::string& why) const {
        for (const Message& m : session.messages.list)
            if (m.text.find("Debug info refused") != std::string::npos && m.text.find(why) != std::string::npos) return true;
        return false;
    }
};

TEST_F(DebugInfoFiles, AFifoBesideTheImageIsRefusedWithAMessage) {
    ASSERT_EQ(mkfifo(beside.c_str(), 0600), 0);
    session.program.findDebugInfo();
    EXPECT_FALSE(session.program.debugInfo);
    EXPECT_TRUE(saidRefused(beside + ": a FIFO, not a regular file"));
}

TEST_F(DebugInfoFiles, AFolderBesideTheImageIsRefusedWithAMessage) {
    ASSERT_EQ(mkdir(beside.c_str(), 0700), 0);
    session.program.findDebugInfo();
    EXPECT_FALSE(session.program.debugInfo);
    EXPECT_TRUE(saidRefused(beside + ": a folder, not a regular file"));
}

// --dbg and the editor's debugInfo both load by name.
TEST_F(DebugInfoFiles, AFifoOrADeviceNamedAsDebugInfoIsRefused) {
    ASSERT_EQ(mkfifo(beside.c_str(), 0600), 0);
    EXPECT_FALSE(session.program.loadDebugInfo(beside));
    EXPECT_TRUE(saidRefused(beside + ": a FIFO, not a regular file"));
    EXPECT_FALSE(session.program.loadDebugInfo("/dev/zero"));
    EXPECT_TRUE(saidRefused("/dev/zero: a device, not a regular file"));
}

TEST_F(DebugInfoFiles, NothingBesideTheImageSaysNothing) {
    const size_t before = session.messages.list.size();
    session.program.findDebugInfo();
    EXPECT_FALSE(session.program.debugInfo);
    EXPECT_EQ(session.messages.list.size(), before);
}

}  // namespace
