// The covers on Win32: a borderless, topmost, black window over each monitor beside the saver's,
// owned by the saver window's hidden owner, with no pointer, handing its input to the core.
#pragma once

#include "core/platform.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace tavolune::win32 {

class SaverWindow;

class CoverWindows {
public:
    CoverWindows(HINSTANCE instance, Events& events, SaverWindow& saver)
        : instance_(instance), events_(events), saver_(saver) {}
    CoverWindows(const CoverWindows&) = delete;
    CoverWindows& operator=(const CoverWindows&) = delete;
    ~CoverWindows() { close_all(); }

    // Makes, moves and destroys windows to match `places` (desktop pixels), owned by `owner`, each
    // shown without taking the focus. Their input goes to the core while the saver is up.
    void match(HWND owner, const std::vector<Rect>& places);
    void close_all();

private:
    // One cover's window, answered for by the covers' on_message.
    struct Cover {
        CoverWindows* covers = nullptr;
        std::size_t index = 0;
        HWND window_ = nullptr;
        LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam) {
            return covers->on_message(*this, message, wparam, lparam);
        }
    };
    LRESULT on_message(Cover& cover, UINT message, WPARAM wparam, LPARAM lparam);
    bool register_class();

    HINSTANCE instance_;
    Events& events_;
    SaverWindow& saver_;
    std::vector<std::unique_ptr<Cover>> covers_;
};

}  // namespace tavolune::win32
