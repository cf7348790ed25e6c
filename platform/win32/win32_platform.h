// The seam's Platform on the Win32 API: process, windows, GDI text metrics, the registry.
#pragma once

#include "core/platform.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/settings_dialog.h"
#include "platform/win32/gdi_font.h"
#include "platform/win32/saver_window.h"

namespace tavolune::win32 {

class Win32Platform final : public Platform {
public:
    // `arguments` is the command line after the program's own name, as wWinMain receives it.
    Win32Platform(HINSTANCE instance, std::wstring arguments)
        : instance_(instance), arguments_(std::move(arguments)) {}
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;
    ~Win32Platform();

    // The program's start: the load step, then (when it returns) the saver window and its
    // message loop until no window is left. Returns the process exit code.
    int run(Core& core);

    bool previous_instance() override;
    GivenWindow given_window() override;
    bool previous_instance_in_given_window() override { return false; }
    std::string argument_text() override;
    [[noreturn]] void end_program() override;
    [[noreturn]] void end_program_with_error(std::string_view message) override;
    // A screen saver of the GUI subsystem has no console: it answers no argument.
    bool answers_on_command_line() override { return false; }
    std::string command_line_help() override { return {}; }
    [[noreturn]] void end_program_saying(OutputStream stream, std::string_view text,
                                         int exit_status) override;
    std::optional<std::string> show_saver_in_given_window() override;
    void show_modal(Window window) override;
    void unload(Window window) override;
    void set_refresh_enabled(bool enabled) override;
    std::vector<Monitor> monitors() override;
    void saver_windows_changed() override;
    Size client_size() override;
    std::optional<Point> pointer_position() override;
    bool pointer_found_on_entry() override { return false; }
    Size measure_text(const Font& font, std::string_view text) override;
    void repaint(const Rect& area) override;
    Dpi dots_per_inch() override;
    Size outer_size(Window window) override;
    void move_window(Window window, int left, int top) override;
    void set_client_size(Window window, Size size) override;
    void place_control(DialogControl control, const Rect& place) override;
    Size measure_control_text(DialogControl control, std::string_view text) override;
    std::string control_text(DialogControl control) override;
    void set_control_text(DialogControl control, std::string_view text) override;
    void show_message(Window owner, std::string_view text) override;
    std::string read_setting(const SettingKey& where, std::string_view fallback) override;
    WriteError write_setting(const SettingKey& where, std::string_view text) override;
    LocalDateTime now() override;
    void keep_above_others(Window window) override;

private:
    HWND handle_of(Window window) const;
    // Tells the user, in a message box, that a window they asked for could not be opened.
    void show_failure(const std::string& text);

    HINSTANCE instance_;
    std::wstring arguments_;
    HANDLE instance_mutex_ = nullptr;  // held until the process ends
    FontCache fonts_;
    std::unique_ptr<SaverWindow> saver_;
    std::unique_ptr<SettingsDialog> dialog_;
    bool refresh_enabled_ = true;
};

}  // namespace tavolune::win32
