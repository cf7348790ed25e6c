// The saver window on Win32: a borderless, topmost, full-screen window that draws the core's
// SaverScene and hands its input to the core.
#pragma once

#include "core/platform.h"

#include <windows.h>

#include <cstdint>
#include <optional>

#include "platform/picture/bilinear_stretch.h"
#include "platform/picture/bitmap.h"
#include "platform/win32/cover_windows.h"
#include "platform/win32/gdi_font.h"

namespace tavolune::win32 {

class SaverWindow {
public:
    SaverWindow(HINSTANCE instance, Core& core, FontCache& fonts)
        : instance_(instance),
          core_(core),
          fonts_(fonts),
          covers_(instance, core, [this] { return up(); }) {}
    SaverWindow(const SaverWindow&) = delete;
    SaverWindow& operator=(const SaverWindow&) = delete;
    ~SaverWindow();

    // Makes the window where the core's saver windows put it (else over the primary screen),
    // shows the covers and then it, maximized there, and tells the core it is shown. False when
    // the window could not be made.
    bool show();
    // Destroys the window and its covers; the message loop then ends.
    void unload();
    bool up() const { return window_ && !unloaded_; }
    // Makes the window and its covers what the core's saver windows now are.
    void windows_changed();

    HWND handle() const { return window_; }
    Size client_size() const;
    // The pointer in client pixels; none where the system does not tell (another desktop has it).
    std::optional<Point> pointer_position() const;
    Size measure_text(const Font& font, std::string_view text);
    void repaint(const Rect& area);
    void set_refresh_enabled(bool enabled);

private:
    template <class Owner>
    friend LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    // Where the core's saver windows put this one, else the primary screen; desktop pixels.
    Rect where() const;
    // The pointer as the core's saver windows say, at once, without waiting for it to move.
    void show_pointer() const;
    void on_paint();
    // The backdrop resource decoded (its palette and indices), or none when it cannot be read.
    std::optional<picture::IndexedBitmap> read_picture() const;
    // Draws the client rows [top, top + band rows) into the band buffer, the columns
    // [area.left, area.right) of them from the picture, and copies its part in area to the screen.
    void paint_band(HDC screen, const SaverScene& scene, int top, const RECT& area);
    // The band buffer (a top-down 32-bit DIB section) at size, remade only when that changes.
    bool ensure_band(Size size);
    void release_buffers();

    HINSTANCE instance_;
    Core& core_;
    FontCache& fonts_;
    HWND owner_ = nullptr;  // hidden: an owned window has no task bar button
    HWND window_ = nullptr;
    CoverWindows covers_;
    bool unloaded_ = false;
    bool refresh_enabled_ = true;

    // The backdrop decoded once, at show(); its stretch to the scene's picture rectangle, made
    // again when that size changes (a few rows of the target, no target-sized buffer).
    std::optional<picture::IndexedBitmap> picture_;
    std::optional<picture::BilinearStretch> stretch_;
    // No buffer of the whole screen: a paint composes its area band by band in band_dc_, made
    // for the paint and released after it.
    HDC band_dc_ = nullptr;
    HBITMAP band_bitmap_ = nullptr;
    HGDIOBJ band_old_ = nullptr;
    std::uint32_t* band_pixels_ =
        nullptr;  // the DIB section's rows, top first, band_size_.width each
    Size band_size_;
};

}  // namespace tavolune::win32
