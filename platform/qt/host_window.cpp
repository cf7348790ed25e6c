#include "platform/qt/host_window.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

namespace tavolune::qt {
namespace {

xcb_connection_t* x_connection() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

std::string window_name(HostWindowId window) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(window));
    return text;
}

}  // namespace

HostWindowLookup watch_host_window(HostWindowId window) {
    xcb_connection_t* connection = x_connection();
    if (!connection) {
        return {{}, "the Qt platform \"" + QGuiApplication::platformName().toStdString() +
                        "\" has no X windows"};
    }
    // The event mask is this client's own on that window; the owner's selections stay as they are.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask);
    const xcb_get_geometry_cookie_t asked = xcb_get_geometry(connection, window);
    // Both errors are taken here, so none reaches Qt's event loop as a warning.
    xcb_generic_error_t* error = xcb_request_check(connection, selected);
    xcb_generic_error_t* geometry_error = nullptr;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, asked, &geometry_error);
    HostWindowLookup found;
    if (error || geometry_error || !geometry) {
        const char* display = std::getenv("DISPLAY");
        found.problem = "there is no window " + window_name(window) + " on the display " +
                        (display ? display : "");
    } else {
        found.size = QSize(geometry->width, geometry->height);
    }
    std::free(error);
    std::free(geometry_error);
    std::free(geometry);
    return found;
}

std::unique_ptr<QWindow> embed_in_host_window(QWidget& widget, HostWindowId window, QSize size) {
    widget.winId();
    QWindow* handle = widget.windowHandle();
    std::unique_ptr<QWindow> host(QWindow::fromWinId(window));
    handle->setParent(host.get());
    // An empty input shape: clicks and moves go to the owner's window as if the saver were not there.
    handle->setFlag(Qt::WindowTransparentForInput, true);
    const qreal ratio = handle->devicePixelRatio();
    widget.setGeometry(0, 0, qRound(size.width() / ratio), qRound(size.height() / ratio));
    return host;
}

bool HostWindowFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7F) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (configure->window == window_ && configure->event == window_) {
                on_resized_(QSize(configure->width, configure->height));
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            if (destroyed->window == window_) on_destroyed_();
            break;
        }
        default:
            break;
    }
    return false;  // Qt handles the event as ever
}

}  // namespace tavolune::qt
