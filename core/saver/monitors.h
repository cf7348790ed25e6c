// What each monitor shows while the saver runs in a window of its own.
#pragma once

#include <optional>
#include <vector>

#include "core/platform.h"

namespace tavolune::saver {

// The saver's windows for a list of monitors: the saver window over the primary monitor, a black
// cover over every other one.
struct MonitorWindows {
    Rect saver;                // desktop pixels; empty when there is no monitor at all
    std::vector<Rect> covers;  // desktop pixels, in the order of the monitors
};

// The primary monitor is the one flagged so (the first of them, should several be), else the
// first one. Monitors with no area, those inside the primary one (a mirror of it, which a cover
// would hide) and repeats of one already covered get no window.
MonitorWindows windows_for(const std::vector<Monitor>& monitors);

// The primary monitor's rectangle as windows_for picks it; none for an empty list.
std::optional<Rect> primary_monitor(const std::vector<Monitor>& monitors);

}  // namespace tavolune::saver
