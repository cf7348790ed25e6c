#include "platform/qt/display_check.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <cstdlib>

namespace tavolune::qt {
namespace {

// Empty when the X server answers; else why not. The connection it opens stays open: an X server
// whose last client leaves resets (Xvfb does, by default) and refuses connections while it does,
// so a probe closed before Qt connects could make Qt's connection fail.
std::string x_problem(xcb_connection_t*& connection) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "DISPLAY is not set";
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0) return {};
    xcb_disconnect(connection);
    connection = nullptr;
    return std::string("DISPLAY ") + display + " does not answer";
}

// Whether Qt can open its window on the compositor WAYLAND_DISPLAY names; else `why`, empty when
// the variable names none.
bool wayland_usable(std::string& why) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return false;
    // libwayland would say this on standard error itself, a line of its own.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] != '/' && (!runtime || !*runtime)) {
        why =
            std::string("WAYLAND_DISPLAY ") + name + " names no socket: XDG_RUNTIME_DIR is not set";
        return false;
    }
    wl_display* display = wl_display_connect(nullptr);
    const bool answers = display && wl_display_roundtrip(display) >= 0;
    if (display) wl_display_disconnect(display);
    if (!answers) {
        why = std::string("WAYLAND_DISPLAY ") + name + " does not answer";
        return false;
    }
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                         QStringLiteral("/platforms"));
    if (platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty()) {
        why = std::string("WAYLAND_DISPLAY ") + name +
              " answers, but Qt's Wayland platform is not installed";
        return false;
    }
    return true;
}

// The probe's connection, open for the program's life: see x_problem.
xcb_connection_t* g_probe = nullptr;

}  // namespace

std::string display_problem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return {};
    const std::string x = x_problem(g_probe);
    if (x.empty()) return {};
    std::string wayland;
    if (wayland_usable(wayland)) return {};
    return wayland.empty() ? x : wayland + "; " + x;
}

}  // namespace tavolune::qt
