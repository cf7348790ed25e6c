#include "platform/win32/cover_windows.h"

#include "core/saver/design.h"
#include "platform/win32/saver_input.h"
#include "platform/win32/unicode.h"
#include "platform/win32/window_procedure.h"

namespace tavolune::win32 {
namespace {

constexpr wchar_t k_class_name[] = L"TavoluneCover";

}  // namespace

bool CoverWindows::register_class() {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(instance_, k_class_name, &existing)) return true;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    // No CS_DBLCLKS: a second press arrives as a press, as the core counts it.
    window_class.lpfnWndProc = &window_procedure<Cover>;
    window_class.hInstance = instance_;
    window_class.lpszClassName = k_class_name;
    return RegisterClassExW(&window_class) != 0;
}

void CoverWindows::close_all() {
    while (!covers_.empty()) {
        if (HWND window = covers_.back()->window_) DestroyWindow(window);
        covers_.pop_back();
    }
}

void CoverWindows::match(HWND owner, const std::vector<Rect>& places) {
    while (covers_.size() > places.size()) {
        if (HWND window = covers_.back()->window_) DestroyWindow(window);
        covers_.pop_back();
    }
    if (!places.empty() && !register_class()) return;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const Rect& place = places[i];
        if (i < covers_.size() && covers_[i]->window_) {
            HWND window = covers_[i]->window_;
            RECT now{};
            GetWindowRect(window, &now);
            if (now.left != place.left || now.top != place.top ||
                now.right - now.left != place.width || now.bottom - now.top != place.height) {
                ::SetWindowPos(window, HWND_TOPMOST, place.left, place.top, place.width,
                               place.height, SWP_NOACTIVATE);
                InvalidateRect(window, nullptr, FALSE);
            }
            continue;
        }
        if (i >= covers_.size()) covers_.push_back(std::make_unique<Cover>());
        Cover& cover = *covers_[i];
        cover.covers = this;
        cover.index = i;
        cover.window_ = CreateWindowExW(
            WS_EX_TOPMOST, k_class_name, to_utf16(saver::k_window_title).c_str(), WS_POPUP,
            place.left, place.top, place.width, place.height, owner, nullptr, instance_, &cover);
        // Shown without the focus, which stays with the saver's window.
        if (cover.window_) ShowWindow(cover.window_, SW_SHOWNOACTIVATE);
    }
}

LRESULT CoverWindows::on_message(Cover& cover, UINT message, WPARAM wparam, LPARAM lparam) {
    const bool live = saver_up_();
    const auto mouse = [this, &cover](MouseAction action, int x, int y) {
        core_.on_cover_mouse(cover.index, action, x, y);
    };
    // The system's close of any of the saver's windows ends the saver.
    if (const auto answer = answer_saver_input(message, lparam, live, core_, mouse)) {
        return *answer;
    }
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the paint fills every pixel
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            if (HDC dc = BeginPaint(cover.window_, &paint)) {
                const Rgb colour = core_.saver_scene().background;
                HBRUSH brush = CreateSolidBrush(RGB(colour.red, colour.green, colour.blue));
                FillRect(dc, &paint.rcPaint, brush);
                DeleteObject(brush);
                EndPaint(cover.window_, &paint);
            }
            return 0;
        }
        case WM_NCDESTROY:
            SetWindowLongPtrW(cover.window_, GWLP_USERDATA, 0);
            cover.window_ = nullptr;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(cover.window_, message, wparam, lparam);
}

}  // namespace tavolune::win32
