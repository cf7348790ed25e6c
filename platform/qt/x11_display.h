// What the backend needs of X11 beyond Qt: a check that the display answers before Qt would abort
// on it, and the window-manager hints Qt has no call for.
#pragma once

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

}  // namespace tavolune::qt
