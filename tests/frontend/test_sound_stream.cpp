// What the window queues around the machine's samples: silence led in and
// out gradually, the queue filled back after a stop, the samples unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "window/SoundStream.h"

namespace {

int largestStep(const std::vector<uint8_t>& bytes, uint8_t before) {
    int largest = 0;
    int previous = before;
    for (uint8_t b : bytes) {
        largest = std::max(largest, std::abs(b - previous));
        previous = b;
    }
    return largest;
}

// A frame of a square wave resting low, as the machine's output does at a
// low volume: far from SDL's silence.
std::vector<uint8_t> frame(uint8_t low, uint8_t high) {
    std::vector<uint8_t> samples(735);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 50) % 2 ? high : low;
    return samples;
}

bool endsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& tail) {
    return bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - tail.size());
}

}  // namespace

TEST(SoundStream, StartFillsTheMarginAndFadesInWithTheSamplesUnchanged) {
    const std::vector<uint8_t> samples = frame(31, 40);
    for (uint32_t queued : {0u, 1000u, 5000u}) {
        SoundStream fresh(3072, 3072);
        const std::vector<uint8_t> out = fresh.play(samples.data(), 735, queued);
        EXPECT_TRUE(endsWith(out, samples)) << queued;
        // The device's queue holds the margin before the samples start,
        // and never less than the fade.
        const size_t before = out.size() - samples.size();
        EXPECT_EQ(std::max<size_t>(3072 - std::min<size_t>(queued, 3072), SoundStream::rampSamples), before)
            << queued;
        EXPECT_EQ(SoundStream::silence, out.front());
        // From silence down to 31 in steps no larger than the music's own 9.
        EXPECT_LE(largestStep(out, SoundStream::silence), 9) << queued;
    }
}

TEST(SoundStream, SteadyPlayQueuesTheSamplesAlone) {
    SoundStream stream;
    const std::vector<uint8_t> samples = frame(31, 40);
    stream.play(samples.data(), 735, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(samples, stream.play(samples.data(), 735, 3000));
}

TEST(SoundStream, StopFadesToSilenceOnceAndTheNextPlayFillsAgain) {
    SoundStream stream;
    const std::vector<uint8_t> samples = frame(31, 40);
    stream.play(samples.data(), 735, 0);
    const std::vector<uint8_t> fade = stream.stop();
    ASSERT_FALSE(fade.empty());
    EXPECT_EQ(SoundStream::silence, fade.back());
    EXPECT_LE(largestStep(fade, samples.back()), 1);
    EXPECT_LT(fade.size(), 441u);  // under 10 ms
    EXPECT_TRUE(stream.stop().empty());  // silent already: nothing more
    EXPECT_FALSE(stream.playing());
    const std::vector<uint8_t> resumed = stream.play(samples.data(), 735, 0);
    EXPECT_EQ(3072u + 735u, resumed.size());
    EXPECT_LE(largestStep(resumed, SoundStream::silence), 9);
}

// The program stalled past the margin: the device ran dry and plays SDL's
// silence, from which the sound comes back as from a stop.
TEST(SoundStream, AfterTheDeviceRanDryTheSoundIsLedInAgain) {
    SoundStream stream(3072, 8192);
    const std::vector<uint8_t> samples = frame(31, 40);
    EXPECT_EQ(8192u + 735u, stream.play(samples.data(), 735, 0).size()) << "the first fill is the larger";
    const std::vector<uint8_t> out = stream.play(samples.data(), 735, 0);
    EXPECT_EQ(3072u + 735u, out.size());
    EXPECT_EQ(SoundStream::silence, out.front());
    EXPECT_LE(largestStep(out, SoundStream::silence), 9);
}

TEST(SoundStream, AVolumeStepIsFadedAcross) {
    SoundStream stream;
    const std::vector<uint8_t> quiet = frame(31, 40), loud = frame(90, 110);
    stream.play(quiet.data(), 735, 0);
    const std::vector<uint8_t> out = stream.play(loud.data(), 735, 3000, true);
    EXPECT_TRUE(endsWith(out, loud));
    EXPECT_EQ(loud.size() + SoundStream::rampSamples, out.size());
    EXPECT_LE(largestStep(std::vector<uint8_t>(out.begin(), out.end() - 735), quiet.back()), 1);
    // Without the flag a jump is the music's own and passes as it is.
    EXPECT_EQ(quiet, stream.play(quiet.data(), 735, 3000));
}

// The frame loop waits while the queue is above queueLimit(). The first
// fill's cushion must survive the frame after it (the window's first frames
// are its costliest), and the limit must come down to the steady one so
// that the sound does not keep the start's lag.
TEST(SoundStream, TheFirstFillIsNotWaitedAwayAndTheLimitComesDownToTheSteadyOne) {
    SoundStream stream(3072, 8192, 4096);
    EXPECT_EQ(4096u, stream.queueLimit());
    const std::vector<uint8_t> samples = frame(31, 40);
    const uint32_t firstFill = static_cast<uint32_t>(stream.play(samples.data(), 735, 0).size());
    EXPECT_GE(stream.queueLimit(), firstFill);
    uint32_t previous = stream.queueLimit();
    int frames = 0;
    while (stream.queueLimit() > 4096 && frames < 1000) {
        stream.play(samples.data(), 735, 4000);
        EXPECT_LT(stream.queueLimit(), previous);
        previous = stream.queueLimit();
        ++frames;
    }
    EXPECT_EQ(4096u, stream.queueLimit());
    EXPECT_LE(frames, 60) << "within a second";
    // A stop and a later start keep the steady limit: its fill is the margin.
    stream.stop();
    stream.play(samples.data(), 735, 0);
    EXPECT_EQ(4096u, stream.queueLimit());
}
