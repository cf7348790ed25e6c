// Form1 on Win32: a borderless, topmost, full-screen window that draws the core's SaverScene
// and hands its input to the core.
#pragma once

#include "platform/platform.h"

#include <windows.h>

#include "platform/win32/gdi_font.h"

namespace tavolune::win32 {

class SaverWindow {
public:
    SaverWindow(HINSTANCE instance, Events& events, FontCache& fonts)
        : instance_(instance), events_(events), fonts_(fonts) {}
    SaverWindow(const SaverWindow&) = delete;
    SaverWindow& operator=(const SaverWindow&) = delete;
    ~SaverWindow();

    // Makes the window over the primary screen and shows it maximized; the first WM_SIZE is the
    // core's first Form1_Resize. False when the window could not be made.
    bool show();
    // Runs the core's unload step once, then destroys the window; the message loop then ends.
    void unload();

    HWND handle() const { return window_; }
    Size client_size() const;
    Size measure_text(const Font& font, std::string_view text);
    void repaint(const Rect& area);
    void set_timer_enabled(bool enabled);

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    void on_paint();
    void on_mouse(MouseAction action, LPARAM lparam);
    // The background and the stretched picture, redone only when the scene's picture area or the
    // client size changed: painting then copies from it.
    void update_backdrop(const SaverScene& scene, Size client);
    void release_buffers();

    HINSTANCE instance_;
    Events& events_;
    FontCache& fonts_;
    HWND owner_ = nullptr;   // hidden: an owned window has no task bar button
    HWND window_ = nullptr;
    bool shown_ = false;      // WM_SIZE before the show is the window's creation, not a resize
    bool resized_ = false;
    bool unloaded_ = false;
    bool timer_enabled_ = true;

    HBITMAP picture_ = nullptr;  // the backdrop resource
    Size picture_size_;
    // backdrop_: background and picture; frame_: a paint's composition, copied to the screen.
    HDC backdrop_dc_ = nullptr;
    HBITMAP backdrop_bitmap_ = nullptr;
    HGDIOBJ backdrop_old_ = nullptr;
    HDC frame_dc_ = nullptr;
    HBITMAP frame_bitmap_ = nullptr;
    HGDIOBJ frame_old_ = nullptr;
    Size buffer_size_;
    Rect backdrop_image_;
    bool backdrop_image_visible_ = false;
    Rgb backdrop_background_;
    bool backdrop_valid_ = false;
};

}  // namespace tavolune::win32
