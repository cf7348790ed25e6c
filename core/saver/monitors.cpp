#include "core/saver/monitors.h"

#include <algorithm>

namespace tavolune::saver {
namespace {

bool inside(const Rect& inner, const Rect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top &&
           inner.left + inner.width <= outer.left + outer.width &&
           inner.top + inner.height <= outer.top + outer.height;
}

const Monitor* primary_of(const std::vector<Monitor>& monitors) {
    const Monitor* first = nullptr;
    for (const Monitor& monitor : monitors) {
        if (monitor.desktop.empty()) continue;
        if (monitor.primary) return &monitor;
        if (!first) first = &monitor;
    }
    return first;
}

}  // namespace

std::optional<Rect> primary_monitor(const std::vector<Monitor>& monitors) {
    const Monitor* primary = primary_of(monitors);
    if (!primary) return std::nullopt;
    return primary->desktop;
}

MonitorWindows windows_for(const std::vector<Monitor>& monitors) {
    MonitorWindows windows;
    const Monitor* primary = primary_of(monitors);
    if (!primary) return windows;
    windows.saver = primary->desktop;
    for (const Monitor& monitor : monitors) {
        const Rect& area = monitor.desktop;
        if (&monitor == primary || area.empty() || inside(area, windows.saver)) continue;
        if (std::find(windows.covers.begin(), windows.covers.end(), area) != windows.covers.end()) {
            continue;
        }
        windows.covers.push_back(area);
    }
    return windows;
}

}  // namespace tavolune::saver
