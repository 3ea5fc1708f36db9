// The view a window beside the game shows: one of the picture memory's, or
// the plot of a byte over the history.
#include "session/Plot.h"
#include "session/Session.h"
#include "session/Views.h"

void Session::commandView(View view) {
    openView = view;
    if (view == View::None) addMessage("View closed", colorYellow, messageDuration);
    else addMessage(std::string("View: ") + viewName(view), colorYellow, messageDuration);
}

bool Session::drawView(View view, ViewPicture& out) const {
    if (view == View::Plot) {
        drawPlot(plot, plotDefaultWidth, plotDefaultHeight, out);
        return true;
    }
    return ::drawView(machine, view, viewOptions, out);
}

std::string Session::describeView(View view, int x, int y) const {
    if (view == View::Plot) return y >= 0 && y < plotDefaultHeight ? describePlot(plot, plotDefaultWidth, x) : "";
    return ::describeView(machine, view, viewOptions, x, y);
}
