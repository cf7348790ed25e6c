// The settings dialog on Win32: a top-level window with real STATIC, EDIT and BUTTON controls,
// built from core/dialog/design.h and run modally by the dialog manager (IsDialogMessage).
#pragma once

#include "core/platform.h"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/win32/gdi_font.h"

namespace tavolune::win32 {

class SettingsDialog {
public:
    SettingsDialog(HINSTANCE instance, Core& core, FontCache& fonts)
        : instance_(instance), core_(core), fonts_(fonts) {}
    SettingsDialog(const SettingsDialog&) = delete;
    SettingsDialog& operator=(const SettingsDialog&) = delete;
    ~SettingsDialog();

    // Builds the dialog hidden, runs the core's load step, shows it with the focus in the name
    // field and returns once it is unloaded.
    // Empty once it has been shown and unloaded; else why it could not be opened, in words.
    std::optional<std::string> run_modal();
    // Destroys the dialog: the modal loop ends.
    void unload();

    HWND handle() const { return window_; }
    HWND control(DialogControl id) const;
    // Sizes the window so that its client area is `size`, frame and caption around it.
    void set_client_size(Size size);
    // The width of `text` on one line and the line height in the control's font, in pixels.
    Size measure_text(DialogControl id, std::string_view text) const;

private:
    template <class Owner>
    friend LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK name_field_proc(HWND field, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    std::optional<std::string> create();

    HINSTANCE instance_;
    Core& core_;
    FontCache& fonts_;
    HWND owner_ = nullptr;  // hidden: an owned window has no task bar button
    HWND window_ = nullptr;
    HWND controls_[5] = {};  // by DialogControl
    HWND focus_ = nullptr;   // the control to give the focus back to on reactivation
    HFONT dialog_font_ = nullptr;
    WNDPROC field_default_proc_ = nullptr;
    bool unloaded_ = false;
};

}  // namespace tavolune::win32
