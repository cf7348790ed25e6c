// The saver inside a window another X client made for it (a saver daemon's): the saver window is
// made a child of that window, sized to it, following its resizes, and ends when it is destroyed.
#pragma once

#include <QSize>
#include <memory>
#include <optional>
#include <string>

#include "platform/qt/host_window_variable.h"

class QWidget;
class QWindow;

namespace tavolune::qt {

class HostWindow {
public:
    // Finds `window` on the application's X connection and asks to hear of its resizes and its
    // destruction (through the application's XEventFilter). The window, or why it cannot host the
    // saver, in words.
    struct Found;
    static Found find(HostWindowId window);

    HostWindow(HostWindowId id, QSize size);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HostWindowId id() const { return id_; }

    // Makes the top-level `widget` a child of the window, at its top-left corner and as large,
    // taking no input: the window's owner holds the keyboard and the pointer. The widget must go
    // before this object does (Qt's wrapper of the window outlives it; Qt never destroys that X
    // window).
    void embed(QWidget& widget);
    // The window is now `size` device pixels large: the embedded widget follows.
    void resized(QSize size);

private:
    HostWindowId id_;
    QSize size_;  // device pixels
    std::unique_ptr<QWindow> wrapper_;
    QWidget* embedded_ = nullptr;
};

struct HostWindow::Found {
    std::unique_ptr<HostWindow> window;
    std::optional<std::string> problem;
};

}  // namespace tavolune::qt
