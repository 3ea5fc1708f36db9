// The view a window beside the game shows: one of the picture memory's, or
// the plot of a byte over the history.
#include <algorithm>
#include <cstddef>

#include "session/Plot.h"
#include "session/Session.h"
#include "session/Views.h"

void Session::commandView(View view) {
    openView = view;
    if (view == View::None) messages.add("View closed", colorYellow, messageDuration);
    else messages.add(std::string("View: ") + viewName(view), colorYellow, messageDuration);
}

void Session::followPlot() {
    if (!plot.valid || timeline.framesRecorded == 0) return;
    const uint64_t added = timeline.framesRecorded - 1 - plot.newestSerial;
    if (added == 0 && plot.rewrites == timeline.historyRewrites) return;
    if (plot.rewrites != timeline.historyRewrites || added >= timeline.history.size()) {
        plot = collectPlot(plot.address);
        return;
    }
    // The plot's newest frame and those after it: the first is known already.
    const PlotData more = collectPlot(plot.address, static_cast<size_t>(added) + 1);
    if (!more.valid || more.frames() != added + 1) {
        plot = collectPlot(plot.address);
        return;
    }
    plot.values.insert(plot.values.end(), more.values.begin() + 1, more.values.end());
    plot.writes.insert(plot.writes.end(), more.writes.begin() + 1, more.writes.end());
    // The history let its oldest frames go.
    const size_t kept = timeline.history.size();
    if (plot.frames() > kept) {
        const auto gone = static_cast<std::ptrdiff_t>(plot.frames() - kept);
        plot.values.erase(plot.values.begin(), plot.values.begin() + gone);
        plot.writes.erase(plot.writes.begin(), plot.writes.begin() + gone);
        plot.writes.front() = 0;  // what ran before the oldest frame is not known
    }
    plot.newestSerial = more.newestSerial;
    plot.milliseconds = more.milliseconds;
}

bool Session::drawView(View view, ViewPicture& out) const {
    if (view == View::Plot) {
        drawPlot(plot, plotDefaultWidth, plotDefaultHeight, out);
        return true;
    }
    if (view == View::Timeline) {
        // As followTimeline last replayed it; nothing before it first has.
        if (timelinePicture.pixels.empty()) return false;
        out = timelinePicture;
        return true;
    }
    return ::drawView(machine, view, viewOptions, out);
}

std::string Session::describeView(View view, int x, int y) const {
    if (view == View::Plot) return y >= 0 && y < plotDefaultHeight ? describePlot(plot, plotDefaultWidth, x) : "";
    if (view == View::Timeline) return describeTimelineAt(x, y);
    return ::describeView(machine, view, viewOptions, x, y);
}
