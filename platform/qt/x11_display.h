// What the backend needs of X11 beyond Qt: a check that the display answers before Qt would abort
// on it, the application's X connection, the window-manager hints Qt has no call for, and the X
// events Qt takes no note of.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QSize>
#include <functional>
#include <string>

class QWidget;
struct xcb_connection_t;

namespace tavolune::qt {

// A look at the display before Qt would abort on it. Only the X11 (xcb) platform is checked;
// another platform named in QT_QPA_PLATFORM is left to Qt. Keep the probe until Qt has opened its
// own connection: an X server that sees its last client go resets, and refuses connections while
// it does (Xvfb does so by default), so a probe closed first can make Qt's connection fail.
class DisplayProbe {
public:
    DisplayProbe();
    ~DisplayProbe();
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;

    // Empty when the display answers; else why not, in words ("DISPLAY is not set", ...).
    const std::string& problem() const { return problem_; }

private:
    xcb_connection_t* connection_ = nullptr;
    std::string problem_;
};

// The application's X connection; none before the application is made or on another platform
// than X11 (the offscreen one answers for X11 too, without a connection).
xcb_connection_t* x_connection();

// Asks the window manager to keep `window` out of the task bar and the pager. Call after the native
// window exists and before it is first shown: Qt merges its own states into these when it maps the
// window. Does nothing on other platforms than X11.
void skip_taskbar(QWidget& window);

// The application's one filter of X events, for what Qt takes no note of: a window another client
// destroyed (XDestroyWindow), which would otherwise leave the program running on unseen, and the new
// size of a window of another client whose structure this one watches. Installed on the
// application with QCoreApplication::installNativeEventFilter; Qt handles every event as ever.
class XEventFilter final : public QAbstractNativeEventFilter {
public:
    XEventFilter(std::function<void(unsigned long window)> on_destroyed,
                 std::function<void(unsigned long window, QSize size)> on_resized)
        : on_destroyed_(std::move(on_destroyed)), on_resized_(std::move(on_resized)) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    std::function<void(unsigned long window)> on_destroyed_;
    std::function<void(unsigned long window, QSize size)> on_resized_;
};

}  // namespace tavolune::qt
