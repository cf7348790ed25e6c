#include "platform/qt/x11_display.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace tavolune::qt {
namespace {

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

DisplayProbe::DisplayProbe() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view chosen = platform ? platform : "";
    if (!chosen.empty() && !chosen.starts_with("xcb")) return;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        // Qt would pick Wayland itself when a compositor is named.
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (!(chosen.empty() && wayland && *wayland)) problem_ = "DISPLAY is not set";
        return;
    }
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
        problem_ = std::string(display) + " does not answer";
    }
}

DisplayProbe::~DisplayProbe() {
    if (connection_) xcb_disconnect(connection_);
}

xcb_connection_t* x_connection() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

void skip_taskbar(QWidget& window) {
    xcb_connection_t* connection = x_connection();
    if (!connection) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = intern(connection, "_NET_WM_STATE");
    const xcb_atom_t states[] = {intern(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 intern(connection, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 2, states);
    xcb_flush(connection);
}

bool XEventFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7F) {
        case XCB_DESTROY_NOTIFY:
            on_destroyed_(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
            break;
        case XCB_CONFIGURE_NOTIFY: {
            // The window's own report, not its parent's of a child.
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (configure->window == configure->event) {
                on_resized_(configure->window, QSize(configure->width, configure->height));
            }
            break;
        }
        default:
            break;
    }
    return false;  // Qt handles the event as ever
}

}  // namespace tavolune::qt
