// The window procedure of a window that a C++ object answers for.
#pragma once

#include <windows.h>

namespace tavolune::win32 {

// Register as a class's procedure and pass the `Owner` as CreateWindowExW's last argument: from
// WM_NCCREATE on, the owner's `window_` holds the window and every message goes to its
// `on_message(message, wparam, lparam)`. Messages before WM_NCCREATE, and after the owner has
// cleared the window's GWLP_USERDATA (at WM_NCDESTROY), get the default handling.
template <class Owner>
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* owner = static_cast<Owner*>(create->lpCreateParams);
        owner->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    }
    auto* owner = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!owner) return DefWindowProcW(window, message, wparam, lparam);
    return owner->on_message(message, wparam, lparam);
}

}  // namespace tavolune::win32
