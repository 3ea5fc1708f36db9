// `plot ADDR`: collecting a byte's values over the rewind history (the
// session's part, beside the other searches of the past) and drawing them.
#include "session/Plot.h"

#include <algorithm>
#include <chrono>

#include "session/Canvas.h"
#include "session/Session.h"
#include "session/Timeline.h"
#include "session/Text.h"

// ---- collecting ----

// Each stored snapshot is loaded, oldest first, and the byte read from it:
// the value at that frame's end, exact whatever a replay could not repeat.
// The frame from each snapshot to the next is replayed from the timeline,
// counting the writes to the address (the plain loop without a picture, as
// whowrote does). The machine is put back as it was.
PlotData Session::collectPlot(uint16_t address, size_t newest) {
    const auto started = std::chrono::steady_clock::now();
    PlotData plot;
    plot.address = address;
    plot.rewrites = timeline.historyRewrites;
    plot.newestSerial = timeline.framesRecorded - 1;
    const size_t frames = std::min(timeline.history.size(), newest);
    plot.values.reserve(frames);
    plot.writes.reserve(frames);

    bool whole = true;
    {
        PastReplay replay(timeline);
        Machine::Watch count;
        count.probe = true;
        count.probeAddress = address;
        std::vector<uint8_t> state;
        for (size_t back = frames; back-- > 0;) {
            uint8_t value = 0;
            timeline.putCheats(replay.cheatsAt(back), false);  // a read sees the cheats of its moment
            if (!timeline.history.get(back, state) || machine.loadState(state) != StateError::None ||
                !machine.bus.peek(address, value)) {
                whole = false;
                break;
            }
            plot.values.push_back(value);
            if (plot.writes.size() < plot.values.size()) plot.writes.push_back(0);  // the oldest: ran before the history
            if (back == 0) break;
            // The frame that ended in snapshot back - 1 (a jump: none ran).
            Machine::Replayed replayed;
            if (timeline.history.jump(back - 1)) {
                plot.writes.push_back(0);
            } else if (replay.run({back, false, 0}, count, replayed)) {
                plot.writes.push_back(replayed.probe.writes);
            } else {
                whole = false;
                break;
            }
        }
    }
    plot.valid = whole;
    if (!whole) {
        plot.values.clear();
        plot.writes.clear();
    }
    plot.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return plot;
}

void Session::commandPlot(uint16_t address) {
    if (address >= 0x2000 && address < 0x4020) {
        messages.add("No plot of 0x" + hex4(address) + ": a register, reading it has effects", colorRed,
                     messageDuration);
        return;
    }
    if (timeline.history.capacity() == 0) {
        messages.add("Rewind is off: no history to plot", colorRed, messageDuration);
        return;
    }
    plot = collectPlot(address);
    if (!plot.valid) {
        messages.add("The history could not be read for the plot", colorRed, messageDuration);
        return;
    }
    openView = View::Plot;
    messages.add("Plot of 0x" + hex4(address) + " over " + std::to_string(plot.frames()) + " frames", colorYellow,
                 messageDuration);
}

// The rewind goes back frame by frame as the rewind key does, so the frame
// shown is the one the history stored, its picture drawn by running it
// again. The frames after it are gone from the history; the plot keeps the
// ones still there, so that another point can be chosen.
bool Session::gotoPlottedFrame(size_t index) {
    if (!plot.valid || index >= plot.frames()) {
        messages.add("No such frame in the plot", colorRed, messageDuration);
        return false;
    }
    // Frames played since the plot only move its frames further back; going
    // back or another image rewrites the past it was taken from.
    const uint64_t serial = plot.newestSerial - (plot.frames() - 1 - index);
    const uint64_t oldest = timeline.framesRecorded - timeline.history.size();
    if (plot.rewrites != timeline.historyRewrites || serial < oldest) {
        plot.valid = false;
        messages.add("The history changed since plot: use it again", colorRed, messageDuration);
        return false;
    }
    const size_t back = static_cast<size_t>(timeline.framesRecorded - 1 - serial);
    const int steps = static_cast<int>(back) + (machine.midFrame ? 1 : 0);
    if (steps > 0 && rewindFrames(steps) != steps) {
        plot.valid = false;
        messages.add("The plotted frame could not be loaded", colorRed, messageDuration);
        return false;
    }
    settings.paused = true;
    plot.values.resize(index + 1);
    plot.writes.resize(index + 1);
    plot.rewrites = timeline.historyRewrites;
    plot.newestSerial = serial;
    messages.add("Back " + std::to_string(back) + (back == 1 ? " frame" : " frames") + ", where 0x" +
                   hex4(plot.address) + " = 0x" + hex2(plot.values[index]),
               colorGreen, messageDuration);
    return true;
}

// ---- drawing ----

namespace {

constexpr int plotLeft = 16;       // the value labels
constexpr int plotTop = 4;
constexpr int plotStripHeight = 8;  // the write marks
constexpr uint32_t plotBackground = 0xFF101018;
constexpr uint32_t plotGrid = 0xFF303040;
constexpr uint32_t plotLabel = 0xFF909090;
constexpr uint32_t plotLine = 0xFFFFD040;
constexpr uint32_t plotWrite = 0xFFFF4040;

struct Geometry {
    int columns, bottom, stripTop;
    explicit Geometry(int width, int height)
        : columns(std::max(width - plotLeft - 1, 1)),
          bottom(height - plotStripHeight - 4),
          stripTop(height - plotStripHeight - 1) {}
    int y(uint8_t value) const { return bottom - value * (bottom - plotTop) / 255; }
};

// The frames column c shows: [first, end).
void columnFrames(size_t frames, int columns, int c, size_t& first, size_t& end) {
    first = static_cast<size_t>(c) * frames / static_cast<size_t>(columns);
    end = std::max(first + 1, static_cast<size_t>(c + 1) * frames / static_cast<size_t>(columns));
}

void vertical(ViewPicture& out, int x, int y0, int y1, uint32_t colour) {
    if (y0 > y1) std::swap(y0, y1);
    for (int y = std::max(y0, 0); y <= y1 && y < out.height; ++y)
        if (x >= 0 && x < out.width) out.pixels[static_cast<size_t>(y) * out.width + x] = colour;
}

}  // namespace

void drawPlot(const PlotData& plot, int width, int height, ViewPicture& out) {
    width = std::max(width, plotLeft + 2);
    height = std::max(height, plotTop + plotStripHeight + 24);
    out.setSize(width, height);
    out.cache = ViewCache{};  // drawn whole every time: a plot is drawn when asked for, not every frame
    std::fill(out.pixels.begin(), out.pixels.end(), plotBackground);
    const Geometry g(width, height);
    for (int value : {0x00, 0x40, 0x80, 0xC0, 0xFF}) {
        const int y = g.y(static_cast<uint8_t>(value));
        std::fill_n(&out.pixels[static_cast<size_t>(y) * width + plotLeft], width - plotLeft, plotGrid);
    }
    drawViewText(out, 1, g.y(0xFF), "FF", plotLabel);
    drawViewText(out, 1, g.y(0x80) - 4, "80", plotLabel);
    drawViewText(out, 1, g.y(0x00) - 7, "00", plotLabel);

    const size_t frames = plot.valid ? plot.frames() : 0;
    if (frames == 0) return;
    int previous = -1;
    for (int c = 0; c < g.columns; ++c) {
        size_t first, end;
        columnFrames(frames, g.columns, c, first, end);
        if (first >= frames) break;
        end = std::min(end, frames);
        uint8_t low = plot.values[first], high = low;
        bool written = false;
        for (size_t i = first; i < end; ++i) {
            low = std::min(low, plot.values[i]);
            high = std::max(high, plot.values[i]);
            written = written || plot.writes[i] != 0;
        }
        const int x = plotLeft + 1 + c;
        // A step from the column before joins the line.
        const int from = previous < 0 ? g.y(plot.values[first]) : previous;
        vertical(out, x, from, g.y(plot.values[first]), plotLine);
        vertical(out, x, g.y(low), g.y(high), plotLine);
        previous = g.y(plot.values[end - 1]);
        if (written) vertical(out, x, g.stripTop, g.stripTop + plotStripHeight - 1, plotWrite);
    }
}

long plotFrameAt(const PlotData& plot, int width, int x) {
    const size_t frames = plot.valid ? plot.frames() : 0;
    const int columns = std::max(width - plotLeft - 1, 1);
    const int c = x - plotLeft - 1;
    if (frames == 0 || c < 0 || c >= columns) return -1;
    size_t first, end;
    columnFrames(frames, columns, c, first, end);
    if (first >= frames) return -1;
    return static_cast<long>(std::min(end, frames) - 1);
}

std::string describePlot(const PlotData& plot, int width, int x) {
    const long frame = plotFrameAt(plot, width, x);
    if (frame < 0) return "";
    const size_t i = static_cast<size_t>(frame);
    const long ago = static_cast<long>(plot.frames()) - 1 - frame;
    std::string text = "0x" + hex4(plot.address) + " = $" + hex2(plot.values[i]) + ", " + std::to_string(ago) +
                       (ago == 1 ? " frame ago" : " frames ago");
    if (i == 0) text += ", writes not known";
    else if (plot.writes[i] != 0)
        text += ", written " + std::to_string(plot.writes[i]) + (plot.writes[i] == 1 ? " time" : " times");
    return text;
}
