#include "platform/win32/saver_window.h"

#include <windowsx.h>

#include "platform/win32/hidden_owner.h"
#include "platform/win32/resource_ids.h"
#include "platform/win32/unicode.h"
#include "config/design.h"
#include "saver/design.h"

namespace tavolune::win32 {
namespace {

constexpr wchar_t k_class_name[] = L"TavoluneForm1";
constexpr UINT_PTR k_timer1 = 1;

COLORREF colour_of(Rgb rgb) { return RGB(rgb.red, rgb.green, rgb.blue); }

}  // namespace

SaverWindow::~SaverWindow() {
    release_buffers();
    if (owner_) DestroyWindow(owner_);
    if (picture_) DeleteObject(picture_);
}

bool SaverWindow::show() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    // No CS_DBLCLKS: a second press arrives as a press, as the core counts it. No CS_HREDRAW or
    // CS_VREDRAW: the core asks for what it wants drawn after a resize.
    window_class.lpfnWndProc = &SaverWindow::window_proc;
    window_class.hInstance = instance_;
    window_class.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(TAVOLUNE_IDI_ICON));
    window_class.lpszClassName = k_class_name;
    if (!RegisterClassExW(&window_class)) return false;

    picture_ = static_cast<HBITMAP>(
        LoadImageW(instance_, MAKEINTRESOURCEW(TAVOLUNE_IDB_BACKDROP), IMAGE_BITMAP, 0, 0, 0));
    if (picture_) {
        BITMAP info{};
        GetObjectW(picture_, sizeof info, &info);
        picture_size_ = {info.bmWidth, info.bmHeight};
    }

    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    // Owned by a hidden window, so out of the task bar. WS_EX_TOOLWINDOW would do that too, but
    // under Wine an X window manager then never gives the saver the keyboard focus.
    owner_ = make_hidden_owner(instance_);
    window_ = CreateWindowExW(WS_EX_TOPMOST, k_class_name, to_utf16(config::k_caption).c_str(),
                              WS_POPUP, 0, 0, width, height, owner_, nullptr, instance_, this);
    if (!window_) return false;
    if (timer_enabled_) SetTimer(window_, k_timer1, saver::k_timer_interval_ms, nullptr);

    shown_ = true;
    ShowWindow(window_, SW_SHOWMAXIMIZED);
    // A window already the size of the screen may get no WM_SIZE from the show: the core's first
    // layout must run all the same.
    if (!resized_ && !unloaded_) {
        resized_ = true;
        events_.Form1_Resize();
    }
    if (!unloaded_) {
        SetForegroundWindow(window_);
        UpdateWindow(window_);
    }
    return true;
}

void SaverWindow::unload() {
    if (unloaded_) return;
    unloaded_ = true;
    events_.Form1_Unload();
    if (window_) DestroyWindow(window_);
}

Size SaverWindow::client_size() const {
    RECT client{};
    if (window_) GetClientRect(window_, &client);
    return {client.right - client.left, client.bottom - client.top};
}

Size SaverWindow::measure_text(const Font& font, std::string_view text) {
    HDC screen = GetDC(nullptr);
    if (!screen) return {};
    HGDIOBJ old = SelectObject(screen, fonts_.get(font));
    const std::wstring wide = to_utf16(text);
    SIZE extent{};
    GetTextExtentPoint32W(screen, wide.c_str(), static_cast<int>(wide.size()), &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    return {extent.cx, metrics.tmHeight};
}

void SaverWindow::repaint(const Rect& area) {
    if (!window_ || area.empty()) return;
    const RECT rect{area.left, area.top, area.left + area.width, area.top + area.height};
    InvalidateRect(window_, &rect, FALSE);
}

void SaverWindow::set_timer_enabled(bool enabled) {
    timer_enabled_ = enabled;
    if (!window_) return;
    if (enabled) {
        SetTimer(window_, k_timer1, saver::k_timer_interval_ms, nullptr);
    } else {
        KillTimer(window_, k_timer1);
    }
}

LRESULT CALLBACK SaverWindow::window_proc(HWND window, UINT message, WPARAM wparam,
                                          LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<SaverWindow*>(create->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<SaverWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->on_message(message, wparam, lparam);
}

LRESULT SaverWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_GETMINMAXINFO: {
        // Maximized means the whole screen, task bar included.
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMaxPosition = {0, 0};
        limits->ptMaxSize = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return 0;
    }
    case WM_SIZE:
        if (shown_ && !unloaded_ && wparam != SIZE_MINIMIZED) {
            resized_ = true;
            events_.Form1_Resize();
        }
        return 0;
    case WM_ERASEBKGND:
        return 1;  // painting covers every pixel; erasing first would flicker
    case WM_PAINT:
        on_paint();
        return 0;
    case WM_TIMER:
        if (wparam == k_timer1 && !unloaded_) events_.Timer1_Timer();
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lparam) == HTCLIENT) {
            SetCursor(nullptr);
            return TRUE;
        }
        break;
    // Every key ends the saver: system keys (Alt, F10, Alt+key) come as WM_SYSKEYDOWN, and
    // answering them here also keeps the window menu from opening.
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (!unloaded_) events_.Form1_KeyDown();
        return 0;
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
        return 0;
    case WM_MOUSEMOVE:
        on_mouse(MouseAction::move, lparam);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        on_mouse(MouseAction::button_down, lparam);
        return 0;
    case WM_XBUTTONDOWN:
        on_mouse(MouseAction::button_down, lparam);
        return TRUE;  // an X button press is answered with TRUE
    case WM_CLOSE:
        unload();  // a close by the window system is an unload like any other
        return 0;
    case WM_DESTROY:
        // Only unload() destroys the window; the unload step has run.
        KillTimer(window_, k_timer1);
        release_buffers();
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

void SaverWindow::on_mouse(MouseAction action, LPARAM lparam) {
    if (!unloaded_) events_.Form1_Mouse(action, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
}

void SaverWindow::on_paint() {
    PAINTSTRUCT paint{};
    HDC screen = BeginPaint(window_, &paint);
    if (!screen) return;
    const SaverScene& scene = events_.Form1_Scene();
    update_backdrop(scene, client_size());
    const RECT& area = paint.rcPaint;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (frame_dc_ && width > 0 && height > 0) {
        BitBlt(frame_dc_, area.left, area.top, width, height, backdrop_dc_, area.left, area.top,
               SRCCOPY);
        const int saved = SaveDC(frame_dc_);
        IntersectClipRect(frame_dc_, area.left, area.top, area.right, area.bottom);
        SetBkMode(frame_dc_, TRANSPARENT);
        SetTextAlign(frame_dc_, TA_LEFT | TA_TOP | TA_NOUPDATECP);
        for (const LabelView* label : {&scene.label1, &scene.label2}) {
            if (!label->visible || label->font.points <= 0) continue;
            SelectObject(frame_dc_, fonts_.get(label->font));
            SetTextColor(frame_dc_, colour_of(label->colour));
            // ExtTextOutW draws the characters as they are: an '&' stays an '&'.
            const std::wstring text = to_utf16(label->text);
            ExtTextOutW(frame_dc_, label->bounds.left, label->bounds.top, 0, nullptr, text.c_str(),
                        static_cast<UINT>(text.size()), nullptr);
        }
        RestoreDC(frame_dc_, saved);
        BitBlt(screen, area.left, area.top, width, height, frame_dc_, area.left, area.top,
               SRCCOPY);
    }
    EndPaint(window_, &paint);
}

void SaverWindow::update_backdrop(const SaverScene& scene, Size client) {
    if (backdrop_valid_ && buffer_size_ == client && backdrop_image_ == scene.image &&
        backdrop_image_visible_ == scene.image_visible && backdrop_background_ == scene.background) {
        return;
    }
    if (!(buffer_size_ == client) || !frame_dc_) {
        release_buffers();
        if (client.width <= 0 || client.height <= 0) return;
        HDC screen = GetDC(window_);
        backdrop_dc_ = CreateCompatibleDC(screen);
        frame_dc_ = CreateCompatibleDC(screen);
        backdrop_bitmap_ = CreateCompatibleBitmap(screen, client.width, client.height);
        frame_bitmap_ = CreateCompatibleBitmap(screen, client.width, client.height);
        ReleaseDC(window_, screen);
        if (!backdrop_dc_ || !frame_dc_ || !backdrop_bitmap_ || !frame_bitmap_) {
            release_buffers();
            return;
        }
        backdrop_old_ = SelectObject(backdrop_dc_, backdrop_bitmap_);
        frame_old_ = SelectObject(frame_dc_, frame_bitmap_);
        buffer_size_ = client;
    }

    const RECT all{0, 0, client.width, client.height};
    HBRUSH background = CreateSolidBrush(colour_of(scene.background));
    FillRect(backdrop_dc_, &all, background);
    DeleteObject(background);
    if (scene.image_visible && picture_ && !scene.image.empty()) {
        HDC source = CreateCompatibleDC(backdrop_dc_);
        HGDIOBJ old = SelectObject(source, picture_);
        // HALFTONE averages the source pixels that fall on one target pixel; it needs the brush
        // origin set after it.
        SetStretchBltMode(backdrop_dc_, HALFTONE);
        SetBrushOrgEx(backdrop_dc_, 0, 0, nullptr);
        StretchBlt(backdrop_dc_, scene.image.left, scene.image.top, scene.image.width,
                   scene.image.height, source, 0, 0, picture_size_.width, picture_size_.height,
                   SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
    }
    backdrop_image_ = scene.image;
    backdrop_image_visible_ = scene.image_visible;
    backdrop_background_ = scene.background;
    backdrop_valid_ = true;
}

void SaverWindow::release_buffers() {
    if (backdrop_dc_) {
        SelectObject(backdrop_dc_, backdrop_old_);
        DeleteDC(backdrop_dc_);
    }
    if (frame_dc_) {
        SelectObject(frame_dc_, frame_old_);
        DeleteDC(frame_dc_);
    }
    if (backdrop_bitmap_) DeleteObject(backdrop_bitmap_);
    if (frame_bitmap_) DeleteObject(frame_bitmap_);
    backdrop_dc_ = frame_dc_ = nullptr;
    backdrop_bitmap_ = frame_bitmap_ = nullptr;
    backdrop_old_ = frame_old_ = nullptr;
    buffer_size_ = {};
    backdrop_valid_ = false;
}

}  // namespace tavolune::win32
