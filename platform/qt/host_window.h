// The saver inside a window another X client made for it (a saver daemon's): the saver window is
// made a child of that window, sized to it, following its resizes, and ends when it is destroyed.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/qt/host_window_variable.h"

class QWidget;
class QWindow;

namespace tavolune::qt {

// Finds `window` on the application's X connection and asks to hear of its resizes and its
// destruction. Its size in device pixels, or why it cannot host the saver, in words.
struct HostWindowLookup {
    QSize size;
    std::optional<std::string> problem;
};
HostWindowLookup watch_host_window(HostWindowId window);

// Makes the top-level `widget` a child of `window`, at its top-left corner and `size` device pixels
// large, taking no input: the window's owner holds the keyboard and the pointer. Returns Qt's
// wrapper of the foreign window, to be deleted after the widget (Qt never destroys that X window).
std::unique_ptr<QWindow> embed_in_host_window(QWidget& widget, HostWindowId window, QSize size);

// Reports the new size of the host window (ConfigureNotify) and its destruction (DestroyNotify).
class HostWindowFilter final : public QAbstractNativeEventFilter {
public:
    HostWindowFilter(HostWindowId window, std::function<void(QSize)> on_resized,
                     std::function<void()> on_destroyed)
        : window_(window), on_resized_(std::move(on_resized)), on_destroyed_(std::move(on_destroyed)) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    HostWindowId window_;
    std::function<void(QSize)> on_resized_;
    std::function<void()> on_destroyed_;
};

}  // namespace tavolune::qt
