#include "platform/win32/saver_window.h"

#include <windowsx.h>

#include <algorithm>
#include <numeric>

#include "platform/win32/hidden_owner.h"
#include "platform/win32/resource_ids.h"
#include "platform/win32/text_line.h"
#include "platform/win32/unicode.h"
#include "config/design.h"
#include "saver/design.h"

namespace tavolune::win32 {
namespace {

constexpr wchar_t k_class_name[] = L"TavoluneForm1";
constexpr UINT_PTR k_timer1 = 1;
// A paint's band: about this many rows (plus a margin), the client's width.
constexpr int k_band_rows = 64;

// Whether a visible text line may put ink on the client rows [top, bottom). A glyph may reach
// a little past the line's box (a bold overhang): a line that misses the rows by less than its
// height counts all the same.
bool touches(const LabelView& label, int top, int bottom) {
    if (!label.visible || label.font.points <= 0) return false;
    const Rect& box = label.bounds;
    return box.top + 2 * box.height > top && box.top - box.height < bottom;
}

long long floor_div(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

COLORREF colour_of(Rgb rgb) { return RGB(rgb.red, rgb.green, rgb.blue); }

}  // namespace

SaverWindow::~SaverWindow() {
    covers_.close_all();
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

    const Rect place = place_.value_or(
        Rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    // Owned by a hidden window, so out of the task bar. WS_EX_TOOLWINDOW would do that too, but
    // under Wine an X window manager then never gives the saver the keyboard focus.
    owner_ = make_hidden_owner(instance_);
    window_ = CreateWindowExW(WS_EX_TOPMOST, k_class_name, to_utf16(config::k_caption).c_str(),
                              WS_POPUP, place.left, place.top, place.width, place.height, owner_,
                              nullptr, instance_, this);
    if (!window_) return false;
    if (timer_enabled_) SetTimer(window_, k_timer1, saver::k_timer_interval_ms, nullptr);

    // The covers first, so that the saver's window, shown last, has the focus and the top.
    covers_.show(owner_);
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

void SaverWindow::place(const Rect& desktop) {
    place_ = desktop;
    if (window_ && shown_ && !unloaded_) {
        ::SetWindowPos(window_, nullptr, desktop.left, desktop.top, desktop.width, desktop.height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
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

std::optional<Point> SaverWindow::pointer_position() const {
    POINT at{};
    if (!window_ || !GetCursorPos(&at) || !ScreenToClient(window_, &at)) return std::nullopt;
    return Point{at.x, at.y};
}

Size SaverWindow::measure_text(const Font& font, std::string_view text) {
    HDC screen = GetDC(nullptr);
    if (!screen) return {};
    HGDIOBJ old = SelectObject(screen, fonts_.get(font));
    // Shaped as the paint shapes it, so the measured width is the drawn one; the line height is
    // the face's own, whatever fallback fonts a line borrows.
    const int width = TextLine(screen, to_utf16(text)).width();
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    return {width, metrics.tmHeight};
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
        // Maximized means the whole monitor the core placed it on, task bar included; the
        // position is the monitor's own corner.
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const Rect place = place_.value_or(
            Rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
        limits->ptMaxPosition = {0, 0};
        limits->ptMaxSize = {place.width, place.height};
        return 0;
    }
    case WM_DISPLAYCHANGE:
        // A monitor came, went or changed: the core decides what moves.
        if (shown_ && !unloaded_) events_.Form1_MonitorsChanged();
        return 0;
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
    const RECT& area = paint.rcPaint;
    const Size client = client_size();
    const Rect& image = scene.image;
    const bool stretch = picture_ && scene.image_visible && !image.empty() &&
                         picture_size_.width > 0 && picture_size_.height > 0;

    // Wine's HALFTONE stretch maps the clipped part of its target afresh, so a stretch of the
    // whole picture clipped to a band gives other pixels than the same rows of a whole-screen
    // stretch (a seam at every band edge, and a repainted line that no longer matches). Each band
    // therefore stretches its own source rows to exactly the target rows they cover, and the
    // bands lie on a fixed grid from the image's top, so a band is drawn the same in every paint.
    // When the image height is a whole number of "cells" of a few rows that match a whole number
    // of source rows (1080 = 120 × 9 target rows for 120 × 4 source rows), bands are whole cells
    // and every band's mapping is exactly the whole stretch's; otherwise a band's target rows are
    // rounded to whole pixels (an error below a pixel). A margin of source rows above and below,
    // drawn into the buffer but not copied, keeps the filter's edge out of the copied rows.
    BandGrid grid{};
    grid.origin = stretch ? image.top : 0;
    grid.rows = k_band_rows;
    if (stretch) {
        const int cells = std::gcd(image.height, picture_size_.height);
        const int cell_rows = image.height / cells;
        if (cell_rows <= k_band_rows) {
            // One cell of margin: its source rows land exactly on cell_rows target rows.
            grid.rows = k_band_rows / cell_rows * cell_rows;
            grid.source_margin = picture_size_.height / cells;
            grid.margin = cell_rows;
        } else {
            // One source row of margin, one more for the rounding of the band's own rows, and
            // one target row for the rounding of where they land.
            grid.source_margin = 1;
            grid.margin = static_cast<int>(floor_div(2LL * image.height + picture_size_.height - 1,
                                                     picture_size_.height)) + 1;
        }
    }

    if (area.right > area.left && area.bottom > area.top &&
        ensure_band({client.width, grid.rows + 2 * grid.margin})) {
        HDC picture_dc = nullptr;
        HGDIOBJ picture_old = nullptr;
        if (stretch) {
            picture_dc = CreateCompatibleDC(band_dc_);
            if (picture_dc) picture_old = SelectObject(picture_dc, picture_);
        }
        const int first = grid.origin +
                          static_cast<int>(floor_div(area.top - grid.origin, grid.rows)) *
                              grid.rows;
        // Under Wine a band takes tens of milliseconds (its HALFTONE stretch) and each shows as
        // it lands: the bands without text go first, so the text lines appear last, with the
        // picture around them complete. The order changes no pixel.
        for (const bool with_text : {false, true}) {
            for (int top = first; top < area.bottom; top += grid.rows) {
                if (band_has_text(scene, grid, top) == with_text) {
                    paint_band(screen, picture_dc, scene, grid, top, area);
                }
            }
        }
        if (picture_dc) {
            SelectObject(picture_dc, picture_old);
            DeleteDC(picture_dc);
        }
    }
    EndPaint(window_, &paint);
}

bool SaverWindow::band_has_text(const SaverScene& scene, const BandGrid& grid, int top) {
    const int buffer_top = top - grid.margin;
    const int buffer_bottom = top + grid.rows + grid.margin;
    return touches(scene.label1, buffer_top, buffer_bottom) ||
           touches(scene.label2, buffer_top, buffer_bottom);
}

void SaverWindow::paint_band(HDC screen, HDC picture_dc, const SaverScene& scene,
                             const BandGrid& grid, int top, const RECT& area) {
    // The buffer holds the client rows [top - margin, top + rows + margin), the whole width;
    // with the viewport origin below everything is drawn in client coordinates. Nothing is
    // clipped to the painted area: the band is drawn the same whatever part of it is copied.
    const int buffer_top = top - grid.margin;
    const int saved = SaveDC(band_dc_);
    SetViewportOrgEx(band_dc_, 0, -buffer_top, nullptr);

    const RECT buffer{0, buffer_top, band_size_.width, buffer_top + band_size_.height};
    HBRUSH background = CreateSolidBrush(colour_of(scene.background));
    FillRect(band_dc_, &buffer, background);
    DeleteObject(background);
    if (picture_dc) {
        const Rect& image = scene.image;
        const long long target = image.height;
        const long long source = picture_size_.height;
        // The band's rows within the image, and the source rows they come from, with the margin.
        const long long first = top - image.top;
        const long long last = first + grid.rows;
        const long long from = std::max<long long>(
            0, floor_div(first * source, target) - grid.source_margin);
        const long long to = std::min<long long>(
            source, floor_div(last * source + target - 1, target) + grid.source_margin);
        if (from < to) {
            // Where those source rows land in a whole stretch, rounded to whole rows.
            const int y0 = image.top + static_cast<int>(floor_div(2 * from * target + source,
                                                                  2 * source));
            const int y1 = image.top + static_cast<int>(floor_div(2 * to * target + source,
                                                                  2 * source));
            // HALFTONE averages the source pixels that fall on one target pixel; it needs the
            // brush origin set after it, here at the client's (0, 0).
            SetStretchBltMode(band_dc_, HALFTONE);
            SetBrushOrgEx(band_dc_, 0, -buffer_top, nullptr);
            StretchBlt(band_dc_, image.left, y0, image.width, y1 - y0, picture_dc, 0,
                       static_cast<int>(from), picture_size_.width, static_cast<int>(to - from),
                       SRCCOPY);
        }
    }

    SetBkMode(band_dc_, TRANSPARENT);
    for (const LabelView* label : {&scene.label1, &scene.label2}) {
        if (!touches(*label, buffer.top, buffer.bottom)) continue;
        const Rect& box = label->bounds;
        SelectObject(band_dc_, fonts_.get(label->font));
        SetTextColor(band_dc_, colour_of(label->colour));
        TextLine(band_dc_, to_utf16(label->text)).draw(box.left, box.top);
    }
    RestoreDC(band_dc_, saved);

    const int copy_top = std::max<int>(top, area.top);
    const int copy_bottom = std::min<int>(top + grid.rows, area.bottom);
    const int copy_right = std::min<int>(area.right, band_size_.width);
    if (copy_top < copy_bottom && area.left < copy_right) {
        BitBlt(screen, area.left, copy_top, copy_right - area.left, copy_bottom - copy_top,
               band_dc_, area.left, copy_top - buffer_top, SRCCOPY);
    }
}

bool SaverWindow::ensure_band(Size size) {
    if (size.width <= 0 || size.height <= 0) return false;
    if (band_dc_ && band_size_ == size) return true;
    release_buffers();
    HDC screen = GetDC(window_);
    band_dc_ = CreateCompatibleDC(screen);
    band_bitmap_ = CreateCompatibleBitmap(screen, size.width, size.height);
    ReleaseDC(window_, screen);
    if (!band_dc_ || !band_bitmap_) {
        release_buffers();
        return false;
    }
    band_old_ = SelectObject(band_dc_, band_bitmap_);
    band_size_ = size;
    return true;
}

void SaverWindow::release_buffers() {
    if (band_dc_) {
        SelectObject(band_dc_, band_old_);
        DeleteDC(band_dc_);
    }
    if (band_bitmap_) DeleteObject(band_bitmap_);
    band_dc_ = nullptr;
    band_bitmap_ = nullptr;
    band_old_ = nullptr;
    band_size_ = {};
}

}  // namespace tavolune::win32
