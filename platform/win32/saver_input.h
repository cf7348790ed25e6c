// What a window of the running saver, its own or a cover, answers to input: the same for each.
#pragma once

#include <windows.h>
#include <windowsx.h>

#include <optional>

#include "core/platform.h"

namespace tavolune::win32 {

// The pointer as the core's saver windows say; every key to the core (system keys come as
// WM_SYSKEYDOWN, and answering them also keeps the window menu from opening); mouse moves and
// presses to `mouse(action, x, y)` in client pixels; the system's close to the core. Keys, the
// mouse and the close only while `live`. The message's answer, or none for a message this leaves
// to the window.
template <class Mouse>
std::optional<LRESULT> answer_saver_input(UINT message, LPARAM lparam, bool live, Core& core,
                                          Mouse mouse) {
    switch (message) {
        case WM_SETCURSOR:
            if (LOWORD(lparam) != HTCLIENT || !core.saver_windows().pointer_hidden) {
                return std::nullopt;
            }
            SetCursor(nullptr);
            return TRUE;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (live) core.on_key_down();
            return 0;
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
            return 0;
        case WM_MOUSEMOVE:
            if (live) mouse(MouseAction::move, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_XBUTTONDOWN:
            if (live) mouse(MouseAction::button_down, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            return message == WM_XBUTTONDOWN ? TRUE : 0;  // an X button press is answered with TRUE
        case WM_CLOSE:
            if (live) core.on_close();  // the core ends the saver, as for any other close
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace tavolune::win32
