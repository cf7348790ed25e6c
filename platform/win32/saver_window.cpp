#include "platform/win32/saver_window.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "core/saver/design.h"
#include "platform/win32/hidden_owner.h"
#include "platform/win32/resource_ids.h"
#include "platform/win32/saver_input.h"
#include "platform/win32/text_line.h"
#include "platform/win32/unicode.h"
#include "platform/win32/window_procedure.h"

namespace tavolune::win32 {
namespace {

constexpr wchar_t k_class_name[] = L"TavoluneSaverWindow";
constexpr UINT_PTR k_refresh_timer = 1;
// A paint's band: the client's width and as many rows as fit about this many bytes (34 rows at
// 1920 pixels wide), at least one. A paint composes its area band by band, so the program holds no
// buffer the size of the screen.
constexpr int k_band_bytes = 256 * 1024;

// Whether a visible text line may put ink on the client rows [top, bottom). A glyph may reach
// a little past the line's box (a bold overhang): a line that misses the rows by less than its
// height counts all the same.
bool touches(const LabelView& label, int top, int bottom) {
    if (!label.visible || label.font.points <= 0) return false;
    const Rect& box = label.bounds;
    return box.top + 2 * box.height > top && box.top - box.height < bottom;
}

COLORREF colour_of(Rgb rgb) {
    return RGB(rgb.red, rgb.green, rgb.blue);
}

}  // namespace

std::optional<picture::IndexedBitmap> SaverWindow::read_picture() const {
    // A bitmap resource is a DIB from its BITMAPINFOHEADER on, here run-length encoded; the
    // resource stays mapped with the program, the decoded indices are the picture's only copy.
    HRSRC found = FindResourceW(instance_, MAKEINTRESOURCEW(TAVOLUNE_IDB_BACKDROP), RT_BITMAP);
    HGLOBAL loaded = found ? LoadResource(instance_, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return std::nullopt;
    return picture::read_dib(
        std::span(static_cast<const std::byte*>(bytes), SizeofResource(instance_, found)));
}

SaverWindow::~SaverWindow() {
    covers_.close_all();
    release_buffers();
    if (owner_) DestroyWindow(owner_);
}

bool SaverWindow::show() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    // No CS_DBLCLKS: a second press arrives as a press, as the core counts it. No CS_HREDRAW or
    // CS_VREDRAW: the core asks for what it wants drawn after a resize.
    window_class.lpfnWndProc = &window_procedure<SaverWindow>;
    window_class.hInstance = instance_;
    window_class.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(TAVOLUNE_IDI_ICON));
    window_class.lpszClassName = k_class_name;
    if (!RegisterClassExW(&window_class)) return false;

    picture_ = read_picture();

    const Rect place = where();
    // Owned by a hidden window, so out of the task bar. WS_EX_TOOLWINDOW would do that too, but
    // under Wine an X window manager then never gives the saver the keyboard focus.
    owner_ = make_hidden_owner(instance_);
    window_ = CreateWindowExW(WS_EX_TOPMOST, k_class_name, to_utf16(saver::k_window_title).c_str(),
                              WS_POPUP, place.left, place.top, place.width, place.height, owner_,
                              nullptr, instance_, this);
    if (!window_) return false;
    if (refresh_enabled_) SetTimer(window_, k_refresh_timer, saver::k_refresh_interval_ms, nullptr);

    // The covers first, so that the saver's window, shown last, has the focus and the top.
    covers_.match(owner_, core_.saver_windows().covers);
    ShowWindow(window_, SW_SHOWMAXIMIZED);
    show_pointer();
    core_.on_shown();
    if (!unloaded_) {
        SetForegroundWindow(window_);
        UpdateWindow(window_);
    }
    return true;
}

Rect SaverWindow::where() const {
    const Rect& place = core_.saver_windows().saver;
    if (!place.empty()) return place;
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void SaverWindow::windows_changed() {
    // The core decides the windows before they exist: they are made so as they are shown.
    if (!window_ || unloaded_) return;
    const Rect place = where();
    RECT now{};
    GetWindowRect(window_, &now);
    if (now.left != place.left || now.top != place.top || now.right - now.left != place.width ||
        now.bottom - now.top != place.height) {
        ::SetWindowPos(window_, nullptr, place.left, place.top, place.width, place.height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    covers_.match(owner_, core_.saver_windows().covers);
    show_pointer();
}

void SaverWindow::show_pointer() const {
    // WM_SETCURSOR keeps it so as the pointer moves.
    if (core_.saver_windows().pointer_hidden) SetCursor(nullptr);
}

void SaverWindow::unload() {
    if (unloaded_) return;
    unloaded_ = true;
    covers_.close_all();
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

void SaverWindow::set_refresh_enabled(bool enabled) {
    refresh_enabled_ = enabled;
    if (!window_) return;
    if (enabled) {
        SetTimer(window_, k_refresh_timer, saver::k_refresh_interval_ms, nullptr);
    } else {
        KillTimer(window_, k_refresh_timer);
    }
}

LRESULT SaverWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    const auto mouse = [this](MouseAction action, int x, int y) { core_.on_mouse(action, x, y); };
    if (const auto answer = answer_saver_input(message, lparam, !unloaded_, core_, mouse)) {
        return *answer;
    }
    switch (message) {
        case WM_GETMINMAXINFO: {
            // Maximized means the whole monitor the core placed it on, task bar included; the
            // position is the monitor's own corner.
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const Rect place = where();
            limits->ptMaxPosition = {0, 0};
            limits->ptMaxSize = {place.width, place.height};
            return 0;
        }
        case WM_DISPLAYCHANGE:
            // A monitor came, went or changed: the core decides what moves.
            if (!unloaded_) core_.on_monitors_changed();
            return 0;
        case WM_SIZE:
            // The core takes no note of the sizes the window passes through before it is shown.
            if (!unloaded_ && wparam != SIZE_MINIMIZED) core_.on_resize();
            return 0;
        case WM_ERASEBKGND:
            return 1;  // painting covers every pixel; erasing first would flicker
        case WM_PAINT:
            on_paint();
            return 0;
        case WM_TIMER:
            if (wparam == k_refresh_timer && !unloaded_) core_.on_tick();
            return 0;
        case WM_DESTROY:
            // Only unload() destroys the window, once the core has ended the saver.
            KillTimer(window_, k_refresh_timer);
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

void SaverWindow::on_paint() {
    PAINTSTRUCT paint{};
    HDC screen = BeginPaint(window_, &paint);
    if (!screen) return;
    const SaverScene& scene = core_.saver_scene();
    const RECT& area = paint.rcPaint;
    const Size client = client_size();
    const Rect& image = scene.image;
    if (!scene.image_visible || image.empty() || !picture_) {
        stretch_.reset();
    } else if (!stretch_ || stretch_->width() != image.width ||
               stretch_->height() != image.height) {
        stretch_.emplace(*picture_, image.width, image.height);
    }

    const int band_rows = std::max(1, k_band_bytes / std::max(1, client.width * 4));
    if (area.right > area.left && area.bottom > area.top &&
        ensure_band({client.width, band_rows})) {
        // Any rows of the stretch are computed alone and equal the whole stretch's, so the
        // bands simply follow one another from the painted area's top.
        for (int top = area.top; top < area.bottom; top += band_rows) {
            paint_band(screen, scene, top, area);
        }
    }
    // The band buffer is made again by the next paint, which may be a day away.
    release_buffers();
    EndPaint(window_, &paint);
}

void SaverWindow::paint_band(HDC screen, const SaverScene& scene, int top, const RECT& area) {
    // The buffer holds the client rows [top, top + rows), the whole width; with the viewport
    // origin below everything is drawn in client coordinates. Only the painted columns are
    // filled and copied; the text is drawn whole, so it is the same whatever part is copied.
    const int left = std::max<int>(area.left, 0);
    const int right = std::min<int>(area.right, band_size_.width);
    const int bottom = std::min<int>(top + band_size_.height, area.bottom);
    if (left >= right || top >= bottom) return;
    const int saved = SaveDC(band_dc_);
    SetViewportOrgEx(band_dc_, 0, -top, nullptr);

    // The part of the band the picture covers, if any; the background only where it does not
    // cover it all (a fill of the whole screen under the picture would cost a millisecond).
    const Rect& image = scene.image;
    const int x0 = stretch_ ? std::max(left, image.left) : left;
    const int x1 = stretch_ ? std::min(right, image.left + image.width) : left;
    const int y0 = stretch_ ? std::max(top, image.top) : top;
    const int y1 = stretch_ ? std::min(bottom, image.top + image.height) : top;
    const bool picture = x0 < x1 && y0 < y1;
    if (!picture || x0 > left || x1 < right || y0 > top || y1 < bottom) {
        const RECT filled{left, top, right, bottom};
        HBRUSH background = CreateSolidBrush(colour_of(scene.background));
        FillRect(band_dc_, &filled, background);
        DeleteObject(background);
    }
    if (picture) {
        // The picture's pixels written straight into the DIB section, once GDI is done with it.
        GdiFlush();
        const std::ptrdiff_t stride = band_size_.width;
        stretch_->draw(x0 - image.left, y0 - image.top, x1 - image.left, y1 - image.top,
                       band_pixels_ + (y0 - top) * stride + x0, stride);
    }

    SetBkMode(band_dc_, TRANSPARENT);
    for (const LabelView* label : {&scene.greeting, &scene.countdown}) {
        if (!touches(*label, top, top + band_size_.height)) continue;
        const Rect& box = label->bounds;
        SelectObject(band_dc_, fonts_.get(label->font));
        SetTextColor(band_dc_, colour_of(label->colour));
        TextLine(band_dc_, to_utf16(label->text)).draw(box.left, box.top);
    }
    RestoreDC(band_dc_, saved);

    BitBlt(screen, left, top, right - left, bottom - top, band_dc_, left, 0, SRCCOPY);
}

bool SaverWindow::ensure_band(Size size) {
    if (size.width <= 0 || size.height <= 0) return false;
    if (band_dc_ && band_size_ == size) return true;
    release_buffers();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.width;
    info.bmiHeader.biHeight = -size.height;  // top-down: row 0 first in memory
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HDC screen = GetDC(window_);
    band_dc_ = CreateCompatibleDC(screen);
    band_bitmap_ = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    ReleaseDC(window_, screen);
    if (!band_dc_ || !band_bitmap_ || !pixels) {
        release_buffers();
        return false;
    }
    band_old_ = SelectObject(band_dc_, band_bitmap_);
    band_pixels_ = static_cast<std::uint32_t*>(pixels);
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
    band_pixels_ = nullptr;
    band_size_ = {};
}

}  // namespace tavolune::win32
