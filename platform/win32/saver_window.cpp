#include "platform/win32/saver_window.h"

#include <algorithm>
#include <vector>

#include "core/saver/design.h"
#include "core/saver/paint_bands.h"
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

COLORREF colour_of(Rgb rgb) { return RGB(rgb.red, rgb.green, rgb.blue); }

}  // namespace

HBITMAP SaverWindow::load_picture() const {
    // At the screen's depth: Wine's HALFTONE stretch from the resource's own 8 bits (as a DIB
    // section) gives some pixels a level off, depending on which part of it is stretched.
    return static_cast<HBITMAP>(
        LoadImageW(instance_, MAKEINTRESOURCEW(TAVOLUNE_IDB_BACKDROP), IMAGE_BITMAP, 0, 0, 0));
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

    if (HBITMAP picture = load_picture()) {
        BITMAP info{};
        GetObjectW(picture, sizeof info, &info);
        picture_size_ = {info.bmWidth, info.bmHeight};
        DeleteObject(picture);
    }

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
    covers_.match(owner_, events_.saver_windows().covers);
    ShowWindow(window_, SW_SHOWMAXIMIZED);
    show_pointer();
    events_.on_shown();
    if (!unloaded_) {
        SetForegroundWindow(window_);
        UpdateWindow(window_);
    }
    return true;
}

Rect SaverWindow::where() const {
    const Rect& place = events_.saver_windows().saver;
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
    covers_.match(owner_, events_.saver_windows().covers);
    show_pointer();
}

void SaverWindow::show_pointer() const {
    // WM_SETCURSOR keeps it so as the pointer moves.
    if (events_.saver_windows().pointer_hidden) SetCursor(nullptr);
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
    const auto mouse = [this](MouseAction action, int x, int y) { events_.on_mouse(action, x, y); };
    if (const auto answer = answer_saver_input(message, lparam, !unloaded_, events_, mouse)) {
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
        if (!unloaded_) events_.on_monitors_changed();
        return 0;
    case WM_SIZE:
        // The core takes no note of the sizes the window passes through before it is shown.
        if (!unloaded_ && wparam != SIZE_MINIMIZED) events_.on_resize();
        return 0;
    case WM_ERASEBKGND:
        return 1;  // painting covers every pixel; erasing first would flicker
    case WM_PAINT:
        on_paint();
        return 0;
    case WM_TIMER:
        if (wparam == k_refresh_timer && !unloaded_) events_.on_tick();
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
    const SaverScene& scene = events_.saver_scene();
    const RECT& area = paint.rcPaint;
    const Size client = client_size();
    const Rect& image = scene.image;
    const bool stretch = scene.image_visible && !image.empty() &&
                         picture_size_.width > 0 && picture_size_.height > 0;

    // Wine's HALFTONE stretch maps the clipped part of its target afresh, so a stretch of the
    // whole picture clipped to a band would give other pixels than the same rows of a
    // whole-screen stretch: each band stretches its own source rows onto the rows they cover.
    const saver::BandGrid grid =
        stretch ? saver::band_grid(image.top, image.height, picture_size_.height, k_band_rows)
                : saver::BandGrid{0, k_band_rows};

    if (area.right > area.left && area.bottom > area.top &&
        ensure_band({client.width, grid.rows + 2 * grid.margin})) {
        // The picture at the screen's depth (1.2 MiB at 640 × 480) only while a paint needs it:
        // the saver paints seldom, and the resource is at hand in the program's image.
        HBITMAP picture = stretch ? load_picture() : nullptr;
        HDC picture_dc = picture ? CreateCompatibleDC(band_dc_) : nullptr;
        HGDIOBJ picture_old = picture_dc ? SelectObject(picture_dc, picture) : nullptr;
        const std::vector<int> tops = saver::band_tops(grid, area.top, area.bottom);
        // Under Wine a band takes tens of milliseconds (its HALFTONE stretch) and each shows as
        // it lands: the bands without text go first, so the text lines appear last, with the
        // picture around them complete. The order changes no pixel.
        for (const bool with_text : {false, true}) {
            for (const int top : tops) {
                if (band_has_text(scene, grid, top) == with_text) {
                    paint_band(screen, picture_dc, scene, grid, top, area);
                }
            }
        }
        if (picture_dc) {
            SelectObject(picture_dc, picture_old);
            DeleteDC(picture_dc);
        }
        if (picture) DeleteObject(picture);
    }
    // The band buffer too is made again by the next paint, which may be a day away.
    release_buffers();
    EndPaint(window_, &paint);
}

bool SaverWindow::band_has_text(const SaverScene& scene, const saver::BandGrid& grid, int top) {
    const int buffer_top = top - grid.margin;
    const int buffer_bottom = top + grid.rows + grid.margin;
    return touches(scene.greeting, buffer_top, buffer_bottom) ||
           touches(scene.countdown, buffer_top, buffer_bottom);
}

void SaverWindow::paint_band(HDC screen, HDC picture_dc, const SaverScene& scene,
                             const saver::BandGrid& grid, int top, const RECT& area) {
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
        const saver::BandStretch rows =
            saver::band_stretch(grid, image.top, image.height, picture_size_.height, top);
        if (rows.from < rows.to) {
            // HALFTONE averages the source pixels that fall on one target pixel; it needs the
            // brush origin set after it, here at the client's (0, 0).
            SetStretchBltMode(band_dc_, HALFTONE);
            SetBrushOrgEx(band_dc_, 0, -buffer_top, nullptr);
            StretchBlt(band_dc_, image.left, rows.y0, image.width, rows.y1 - rows.y0, picture_dc,
                       0, rows.from, picture_size_.width, rows.to - rows.from, SRCCOPY);
        }
    }

    SetBkMode(band_dc_, TRANSPARENT);
    for (const LabelView* label : {&scene.greeting, &scene.countdown}) {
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
