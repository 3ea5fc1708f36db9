#pragma once
// `plot ADDR`: a byte's value over the rewind history, one point a frame,
// with the frames that wrote it marked. The data is collected by the
// session (Session::collectPlot) and drawn here into a ViewPicture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "session/Views.h"

struct PlotData {
    bool valid = false;        // collected, and the history still holds its frames
    uint16_t address = 0;
    uint64_t rewrites = 0;      // Session::historyRewrites when collected
    uint64_t newestSerial = 0;  // the serial number of its newest frame
    // One entry per stored frame, oldest first; the last is the newest
    // snapshot, the machine as it stood after its last whole frame.
    std::vector<uint8_t> values;    // the byte as a CPU read sees it (cheats included) at the frame's end
    std::vector<uint32_t> writes;   // the CPU's writes to it during the frame; the oldest frame's are not known (0)
    double milliseconds = 0;        // what collecting it took

    size_t frames() const { return values.size(); }
};

// The graph in a `width` x `height` picture: value 0 at the bottom, 255 at
// the top, the frames from the oldest (left) to the newest (right), several
// to a column when there are more frames than columns (the column then
// spans their lowest to highest value). A frame that wrote the byte is
// marked by a tick in the strip under the graph. An empty or invalid plot
// draws the axes alone.
void drawPlot(const PlotData& plot, int width, int height, ViewPicture& out);
constexpr int plotDefaultWidth = 720, plotDefaultHeight = 300;

// The frame (index into values) at column x of a plot drawn `width` wide; -1
// off the graph or with no frames. The newest frame of a column is chosen.
long plotFrameAt(const PlotData& plot, int width, int x);
// "frame -12: $05, written 2 times" for the window's title.
std::string describePlot(const PlotData& plot, int width, int x);
