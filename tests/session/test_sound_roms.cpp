// The sound of a music-playing cartridge, as the frame loop hands it to the
// audio device: audible, unclipped, and at the same pitch whatever the speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "TestRoms.h"
#include "session/Session.h"

namespace {

// Runs `frames` frames and returns what the frame loop queued for playback.
std::vector<uint8_t> record(const std::string& rom, int frames, double speed, double volume) {
    auto session = std::make_unique<Session>();
    session->connectCart(new Cart(rom));
    session->setController1(Standard);
    session->start();
    session->settings.speed = speed;
    session->settings.volume = volume;
    std::vector<uint8_t> out;
    for (int i = 0; i < frames; ++i) {
        session->stepFrame();
        out.insert(out.end(), session->audioOut, session->audioOut + session->audioCount);
    }
    return out;
}

// The pitch of a stretch of samples played at 44.1 kHz, from the first strong
// peak of its autocorrelation. At speeds other than 1 the frame loop plays
// each frame's sound in pieces of `grain` consecutive samples, so only pairs
// of samples inside one piece are compared.
double pitch(const std::vector<uint8_t>& s, size_t begin, size_t count, size_t grain) {
    double mean = 0;
    for (size_t i = 0; i < count; ++i) mean += s[begin + i];
    mean /= count;
    std::vector<double> score(grain / 2 + 1, 0.0);
    double best = 0;
    for (size_t lag = 22; lag < score.size(); ++lag) {  // up to 2 kHz
        double xy = 0, xx = 0, yy = 0;
        for (size_t n = 0; n + lag < count; ++n) {
            if (n / grain != (n + lag) / grain) continue;
            double x = s[begin + n] - mean, y = s[begin + n + lag] - mean;
            xy += x * y, xx += x * x, yy += y * y;
        }
        score[lag] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        best = std::max(best, score[lag]);
    }
    for (size_t lag = 23; lag + 1 < score.size(); ++lag)
        if (score[lag] >= 0.9 * best && score[lag] >= score[lag - 1] && score[lag] >= score[lag + 1])
            return 44100.0 / lag;
    return 0;
}

}  // namespace

TEST(SoundOfACartridge, TwentySecondsOfMusicAreAudibleAndUnclipped) {
    REQUIRE_TEST_ROM(rom, "spritecans-2011/spritecans.nes");
    std::vector<uint8_t> s = record(rom, 1200, 1.0, 0.5);
    ASSERT_EQ(s.size(), 1200u * 735);

    auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    EXPECT_GE(*hi - *lo, 10) << "the music is (nearly) silent";
    // The mixer's loudest sample is 254: at half volume nothing may reach the top.
    EXPECT_LE(*hi, 127);
    std::vector<int> seen(256);
    for (uint8_t v : s) seen[v] = 1;
    EXPECT_GT(std::count(seen.begin(), seen.end(), 1), 16) << "too few levels for music";
}

TEST(SoundOfACartridge, PitchIsTheSameAtEverySpeed) {
    REQUIRE_TEST_ROM(rom, "spritecans-2011/spritecans.nes");
    const std::vector<uint8_t> normal = record(rom, 660, 1.0, 1.0);
    const double tone = pitch(normal, 600 * 735, 60 * 735, 735);
    EXPECT_GT(tone, 100) << "no tone found in the music";

    // At other speeds each frame plays runs of its own consecutive samples
    // (its start when fast, all of it again when slow), so every waveform
    // keeps its period in real time.
    for (double speed : {0.5, 2.0, 5.0, 0.25}) {
        const std::vector<uint8_t> s = record(rom, 660, speed, 1.0);
        const size_t perFrame = static_cast<size_t>(735.0 / speed);
        ASSERT_EQ(s.size(), 660 * perFrame);
        for (size_t frame = 600; frame < 660; ++frame) {
            for (size_t i = 0; i < perFrame; ++i) {
                ASSERT_EQ(s[frame * perFrame + i], normal[frame * 735 + i % 735])
                    << "speed " << speed << ", frame " << frame << ", sample " << i;
            }
        }
        if (speed < 1) {
            EXPECT_NEAR(pitch(s, 600 * perFrame, 60 * perFrame, 735), tone, tone * 0.03) << speed;
        }
    }
}
