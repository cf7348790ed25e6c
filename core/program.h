// The program: the load step, which picks the mode, and the handlers of both windows.
#pragma once

#include <string>
#include <string_view>

#include "core/dialog/settings_dialog.h"
#include "core/platform.h"
#include "core/saver/saver.h"

namespace tavolune {

// The argument text upper-cased letter by letter (ASCII): only "/S" and "/C" mean anything, and no
// other letter may turn into one of theirs.
std::string upper_case(std::string_view text);

// What the argument text asks for: "/S" or "/C" in either case; "--help" and "--version" exactly,
// and only of a program that answers on its command line; anything else, none included, nothing.
enum class Request { saver, dialog, help, version, nothing };
Request request_of(std::string_view argument_text, bool answers_on_command_line);

// The exit status of a start whose arguments ask for nothing, where the program answers on its
// command line (elsewhere it ends with 0, silent).
inline constexpr int k_usage_exit_status = 2;

// What "--help" writes: the two modes, what the backend adds of its own (its variables and
// files), and where the manual is.
std::string usage_text(std::string_view platform_help);
// What "--version" writes: "tavolune" and the version, one line.
std::string version_text();
// The one line on standard error for arguments that ask for nothing: what was given (control
// characters escaped, so that it stays one line) and the two modes.
std::string unknown_arguments_line(std::string_view argument_text);

class Program final : public Core {
public:
    explicit Program(Platform& platform)
        : platform_(platform), saver_(platform), dialog_(platform) {}

    // Ends the program unless the argument text asks for the saver or the dialog; runs the dialog
    // modally and then ends; or starts the saver, whose window the platform shows next. A saver
    // given a window shows in it, or fails.
    void on_load() override;
    void on_shown() override { saver_.on_shown(); }
    void on_resize() override { saver_.on_resize(); }
    void on_tick() override { saver_.on_tick(); }
    void on_key_down() override { saver_.on_key_down(); }
    void on_mouse(MouseAction action, int x, int y) override { saver_.on_mouse(action, x, y); }
    void on_close() override { saver_.on_close(); }
    const SaverScene& saver_scene() const override { return saver_.scene(); }
    const SaverWindows& saver_windows() const override { return saver_.windows(); }
    void on_monitors_changed() override { saver_.on_monitors_changed(); }
    void on_cover_mouse(std::size_t cover, MouseAction action, int x, int y) override {
        saver_.on_cover_mouse(cover, action, x, y);
    }

    void on_dialog_load() override { dialog_.on_load(); }
    void on_ok() override { dialog_.on_ok(); }
    void on_cancel() override { dialog_.on_cancel(); }
    void on_name_key(NameKey key) override { dialog_.on_name_key(key); }

    const saver::Saver& saver() const { return saver_; }

private:
    void start_in_given_window(const GivenWindow& given);

    Platform& platform_;
    saver::Saver saver_;
    dialog::SettingsDialog dialog_;
};

}  // namespace tavolune
