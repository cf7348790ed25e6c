// What the backend needs of X11 beyond Qt: a check that the display answers before Qt would abort
// on it, and the window-manager hints Qt has no call for.
#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <string>

class QWidget;

namespace tavolune::qt {

// Empty when Qt can open its display; else why not, in words ("DISPLAY is not set", ...). Only the
// X11 (xcb) platform is checked; another platform named in QT_QPA_PLATFORM is left to Qt.
std::string display_problem();

// Asks the window manager to keep `window` out of the task bar and the pager. Call after the native
// window exists and before it is first shown: Qt merges its own states into these when it maps the
// window. Does nothing on other platforms than X11.
void skip_taskbar(QWidget& window);

// Reports native windows that another X client destroyed (XDestroyWindow): Qt takes no note of
// that, and a program whose window is gone would otherwise run on unseen. Install it on the
// application with QCoreApplication::installNativeEventFilter.
class DestroyedWindowFilter final : public QAbstractNativeEventFilter {
public:
    explicit DestroyedWindowFilter(std::function<void(unsigned long window)> on_destroyed)
        : on_destroyed_(std::move(on_destroyed)) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    std::function<void(unsigned long window)> on_destroyed_;
};

}  // namespace tavolune::qt
