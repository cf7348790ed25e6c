// What the backend needs of X11 beyond Qt: a check that the display answers before Qt would abort
// on it, and the window-manager hints Qt has no call for.
#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <string>

class QWidget;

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
    void* connection_ = nullptr;  // xcb_connection_t, kept out of this header
    std::string problem_;
};

// Asks the window manager to keep `window` out of the task bar and the pager. Call after the native
// window exists and before it is first shown: Qt merges its own states into these when it maps the
// window. Does nothing on other platforms than X11.
void skip_taskbar(QWidget& window);

// Whether the display is the X server of a Wayland session: Xwayland, which names its RandR outputs
// XWAYLAND0, XWAYLAND1, … (since version 23 it also has an XWAYLAND extension). It knows where the pointer is only while the pointer is over one of its
// windows, so where the pointer rests before the saver's windows appear is not known. False on
// other platforms than X11.
bool is_xwayland();

// The flags of a top-level window of the running saver (its own or a cover): frameless and kept
// on top; on sway's Xwayland also out of the window manager's hands, as sway puts every X window
// on the focused output, tiled or full-screen there, wherever it asks to be.
Qt::WindowFlags saver_top_level_flags();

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
