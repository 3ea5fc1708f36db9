#include "window/SoundStream.h"

#include <algorithm>

// A straight line from the last level to `to`, ending just short of it: the
// next byte queued is `to` itself.
void SoundStream::ramp(uint8_t to) {
    const int from = last;
    for (int i = 1; i <= rampSamples; ++i)
        out.push_back(static_cast<uint8_t>(from + (to - from) * i / (rampSamples + 1)));
}

const std::vector<uint8_t>& SoundStream::play(const uint8_t* samples, int count, uint32_t queued, bool levelMoved) {
    out.clear();
    if (count <= 0) return out;
    startCushion -= std::min(startCushion, cushionStep);
    // An empty queue while sounding: the program stalled longer than the
    // margin and the device is playing silence now. Coming back from it is
    // a start like any other.
    if (sounding && queued == 0) sounding = false;
    if (!sounding) {
        // The device may have run dry during the stop: silence up to the
        // margin, less the ramp that follows it.
        const uint32_t fill = started ? margin : firstMargin;
        // The first fill gets the headroom above it that a later fill has
        // above `margin`.
        if (!started) startCushion = firstMargin > margin ? firstMargin - margin : 0;
        started = true;
        const uint32_t lead = queued + static_cast<uint32_t>(rampSamples) < fill
                                  ? fill - queued - static_cast<uint32_t>(rampSamples)
                                  : 0;
        out.assign(lead, silence);
        last = silence;
        ramp(samples[0]);
        sounding = true;
    } else if (levelMoved) {
        ramp(samples[0]);
    }
    out.insert(out.end(), samples, samples + count);
    last = samples[count - 1];
    return out;
}

const std::vector<uint8_t>& SoundStream::stop() {
    out.clear();
    if (!sounding) return out;
    ramp(silence);
    out.push_back(silence);
    last = silence;
    sounding = false;
    return out;
}
