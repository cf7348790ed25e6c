// The saver window on Win32: a borderless, topmost, full-screen window that draws the core's
// SaverScene and hands its input to the core.
#pragma once

#include "core/platform.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/win32/cover_windows.h"
#include "platform/win32/gdi_font.h"
#include "core/saver/paint_bands.h"

namespace tavolune::win32 {

class SaverWindow {
public:
    SaverWindow(HINSTANCE instance, Events& events, FontCache& fonts)
        : instance_(instance),
          events_(events),
          fonts_(fonts),
          covers_(instance, events, [this] { return up(); }) {}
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
    // Whether a text line draws into the band that starts at client row top, its margins included.
    static bool band_has_text(const SaverScene& scene, const saver::BandGrid& grid, int top);
    // The backdrop resource as a bitmap at the screen's depth, or null; the caller deletes it.
    HBITMAP load_picture() const;
    // Draws the band that starts at client row top into the band buffer and copies its part in
    // area to the screen; picture_dc holds the picture, or is null when no picture shows.
    void paint_band(HDC screen, HDC picture_dc, const SaverScene& scene,
                    const saver::BandGrid& grid, int top, const RECT& area);
    // The band buffer at size (the client's width, a band and its margins), remade only when
    // that changes.
    bool ensure_band(Size size);
    void release_buffers();

    HINSTANCE instance_;
    Events& events_;
    FontCache& fonts_;
    HWND owner_ = nullptr;   // hidden: an owned window has no task bar button
    HWND window_ = nullptr;
    CoverWindows covers_;
    bool unloaded_ = false;
    bool refresh_enabled_ = true;

    Size picture_size_;  // the backdrop's, which each paint loads afresh
    // No buffer of the whole screen: a paint composes its area band by band in band_dc_, made
    // for the paint and released after it.
    HDC band_dc_ = nullptr;
    HBITMAP band_bitmap_ = nullptr;
    HGDIOBJ band_old_ = nullptr;
    Size band_size_;
};

}  // namespace tavolune::win32
