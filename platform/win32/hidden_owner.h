// A window that is never shown, to own a top-level window: an owned window gets no task bar
// button (and, unlike a WS_EX_TOOLWINDOW window, is still given the keyboard focus by X window
// managers when it runs under Wine).
#pragma once

#include <windows.h>

namespace tavolune::win32 {

// Null when it cannot be made; the window is destroyed with the owned one's owner chain at exit.
HWND make_hidden_owner(HINSTANCE instance);

}  // namespace tavolune::win32
