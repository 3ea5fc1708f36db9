// Reads what SDL's disk audio driver wrote (unsigned 8-bit, mono, 44.1 kHz)
// and tells how the sound broke up: the stretches of SDL's silence (128,
// what the device plays with nothing queued), the short ones among them
// that are dropouts in the middle of the sound, and the largest step between
// neighbouring samples near each change between sound and silence against
// the largest step of the steady sound itself.
//   sound-check FILE
// prints one "name value" line each: samples, stops, edges, dropouts,
// music_step, edge_step; then one line per dropout and per edge.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr uint8_t silence = 128;
// A stretch of silence this long is a stop of the machine (the test's
// pauses and console openings last a second): shorter, inside the sound, a
// dropout. The shortest dropout counted is 16 samples (0.36 ms): a few
// samples at 128 are the music passing through that level.
constexpr size_t stopSamples = rate / 4;  // 250 ms
constexpr size_t shortestDropout = 16;
// The steps near an edge are those within 20 ms of it: the fade and the
// music on either side. The steady sound is what lies farther than 50 ms
// from any sample at 128.
constexpr size_t edgeReach = rate / 50;
constexpr size_t steadyDistance = rate / 20;

struct Run {
    size_t begin, end;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sound-check FILE\n", stderr);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "sound-check: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::vector<uint8_t> s((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t n = s.size();

    std::vector<Run> stops, dropouts, quiet;
    for (size_t i = 0; i < n;) {
        if (s[i] != silence) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && s[j] == silence) ++j;
        const size_t length = j - i;
        quiet.push_back({i, j});
        // Silence at either end of the recording is the device open before
        // the first frame or after the last.
        if (length >= stopSamples || i == 0 || j == n) stops.push_back({i, j});
        else if (length >= shortestDropout) dropouts.push_back({i, j});
        i = j;
    }
    std::vector<size_t> edges;
    for (const Run& r : stops) {
        if (r.begin > 0) edges.push_back(r.begin);
        if (r.end < n) edges.push_back(r.end);
    }

    // Steady sound lies far from any sample at SDL's silence, even one too
    // short to count as a dropout: the jump into it is no step of the music.
    std::vector<bool> steady(n, true);
    for (const Run& r : quiet) {
        const size_t from = r.begin > steadyDistance ? r.begin - steadyDistance : 0;
        const size_t to = std::min(n, r.end + steadyDistance);
        std::fill(steady.begin() + static_cast<long>(from), steady.begin() + static_cast<long>(to), false);
    }
    int musicStep = 0;
    for (size_t i = 1; i < n; ++i)
        if (steady[i] && steady[i - 1]) musicStep = std::max(musicStep, std::abs(s[i] - s[i - 1]));

    std::vector<int> edgeSteps;
    for (size_t e : edges) {
        int largest = 0;
        const size_t from = e > edgeReach ? e - edgeReach : 1;
        for (size_t i = std::max<size_t>(from, 1); i < std::min(n, e + edgeReach); ++i)
            largest = std::max(largest, std::abs(s[i] - s[i - 1]));
        edgeSteps.push_back(largest);
    }
    const int edgeStep = edgeSteps.empty() ? 0 : *std::max_element(edgeSteps.begin(), edgeSteps.end());

    std::printf("samples %zu\nstops %zu\nedges %zu\ndropouts %zu\nmusic_step %d\nedge_step %d\n", n, stops.size(),
                edges.size(), dropouts.size(), musicStep, edgeStep);
    for (const Run& r : dropouts)
        std::printf("dropout at %.3f s, %.2f ms\n", static_cast<double>(r.begin) / rate,
                    1000.0 * static_cast<double>(r.end - r.begin) / rate);
    for (size_t k = 0; k < edges.size(); ++k)
        std::printf("edge at %.3f s, largest step %d\n", static_cast<double>(edges[k]) / rate, edgeSteps[k]);
    return 0;
}
