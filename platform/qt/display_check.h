// Whether Qt will find a display, asked before the QApplication is made: Qt aborts with many
// lines where no platform it can load answers, and the dialog is to end with one.
#pragma once

#include <string>

namespace tavolune::qt {

// Empty when Qt can open the dialog's window: a platform named in QT_QPA_PLATFORM is left to Qt;
// else the X server DISPLAY names answers, or the compositor WAYLAND_DISPLAY names answers and
// Qt's Wayland platform is installed. Otherwise why not, in words.
std::string display_problem();

}  // namespace tavolune::qt
