#pragma once
#include <cstdint>
#include <vector>

// What goes into the sound device's queue around the machine's samples.
// Unsigned 8-bit sound rests at 128 in SDL (what the device plays when the
// queue is empty) but at a level of the volume's making in the machine, so
// every change between the two is led over a few milliseconds of inserted
// samples instead of jumping: no click. After every stop the queue is filled
// back to the margin it keeps in steady play before the machine's sound goes
// on, so the device never runs dry. The machine's own samples pass through
// unchanged; only what lies between them and silence is added.
class SoundStream {
public:
    static constexpr uint8_t silence = 128;
    // 5 ms at 44.1 kHz: too short to hear as a fade, long enough that the
    // steps it leaves are below those of the music itself.
    static constexpr int rampSamples = 220;

    // The queue's fill before the machine plays on after a stop: three of
    // the device's 1024-sample periods, so a period's read always finds a
    // full period and a frame's worth more (about 70 ms).
    // The very first fill is larger (about 280 ms): the program's first
    // frames carry costs of their own (pages touched for the first time, the
    // glyph atlas, the window manager framing the window) that a stop later
    // has not, and on a busy machine they come in a row.
    explicit SoundStream(uint32_t margin = 3072, uint32_t firstMargin = 12288, uint32_t steadyLimit = 4096)
        : margin(margin), firstMargin(firstMargin), steadyLimit(steadyLimit) {}

    // The queue's length above which the frame loop waits before the next
    // frame, so that the sound does not lag the picture: `steadyLimit`
    // (4096 bytes, about 93 ms). After the first fill it starts high enough
    // to keep that fill and comes down to the steady limit over the first
    // 48 frames (4 ms of waiting a frame): held to the steady
    // limit at once, the loop would wait away the first fill's cushion after
    // the first frame, before the costly frames it is there for.
    uint32_t queueLimit() const { return steadyLimit + startCushion; }

    // The bytes to queue for one frame's samples, the device holding `queued`
    // bytes now (none: it ran dry, and the samples are led in from silence). `levelMoved`: the samples start at another level than the
    // last ones for a reason of the player's (a volume step), not the music's.
    const std::vector<uint8_t>& play(const uint8_t* samples, int count, uint32_t queued, bool levelMoved = false);
    // The machine stopped: the bytes that lead the last sample down to
    // silence (none when already silent).
    const std::vector<uint8_t>& stop();

    bool playing() const { return sounding; }
    uint8_t lastLevel() const { return last; }

private:
    void ramp(uint8_t to);
    uint32_t margin;
    uint32_t firstMargin;
    uint32_t steadyLimit;
    uint32_t startCushion = 0;  // what the limit lies above the steady one
    static constexpr uint32_t cushionStep = 192;  // a frame's share of its coming down
    bool started = false;  // played once: later fills are to `margin`
    bool sounding = false;
    uint8_t last = silence;
    std::vector<uint8_t> out;
};
