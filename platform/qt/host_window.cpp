#include "platform/qt/host_window.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/x11_display.h"

namespace tavolune::qt {
namespace {

std::string window_name(HostWindowId window) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(window));
    return text;
}

}  // namespace

HostWindow::Found HostWindow::find(HostWindowId window) {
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
    Found found;
    if (error || geometry_error || !geometry) {
        const char* display = std::getenv("DISPLAY");
        found.problem = "there is no window " + window_name(window) + " on the display " +
                        (display ? display : "");
    } else {
        found.window = std::make_unique<HostWindow>(window, QSize(geometry->width, geometry->height));
    }
    std::free(error);
    std::free(geometry_error);
    std::free(geometry);
    return found;
}

HostWindow::HostWindow(HostWindowId id, QSize size) : id_(id), size_(size) {}

HostWindow::~HostWindow() = default;

void HostWindow::embed(QWidget& widget) {
    widget.winId();
    QWindow* handle = widget.windowHandle();
    wrapper_.reset(QWindow::fromWinId(id_));
    handle->setParent(wrapper_.get());
    // An empty input shape: clicks and moves go to the owner's window as if the saver were not there.
    handle->setFlag(Qt::WindowTransparentForInput, true);
    embedded_ = &widget;
    const qreal ratio = handle->devicePixelRatio();
    widget.setGeometry(0, 0, qRound(size_.width() / ratio), qRound(size_.height() / ratio));
}

void HostWindow::resized(QSize size) {
    size_ = size;
    if (!embedded_) return;
    const qreal ratio = embedded_->devicePixelRatioF();
    embedded_->resize(qRound(size.width() / ratio), qRound(size.height() / ratio));
}

}  // namespace tavolune::qt
