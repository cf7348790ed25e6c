// The covers on Win32: a borderless, topmost, black window over each monitor beside the saver's,
// owned by the saver window's hidden owner, with no pointer, handing its input to the core.
#pragma once

#include "core/platform.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tavolune::win32 {

class CoverWindows {
public:
    // `saver_up` tells whether the saver, whose window owns the covers, is up.
    CoverWindows(HINSTANCE instance, Core& core, std::function<bool()> saver_up)
        : instance_(instance), core_(core), saver_up_(std::move(saver_up)) {}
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
    Core& core_;
    std::function<bool()> saver_up_;
    std::vector<std::unique_ptr<Cover>> covers_;
};

}  // namespace tavolune::win32
