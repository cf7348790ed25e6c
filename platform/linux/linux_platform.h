// The Linux program's side of the seam without a toolkit: the saver on the window-system client
// chosen once (choose_client.h), its lines measured by the scene's text renderer, its tick and
// signals in the one event loop; the settings and the instance locks of platform/posix/; the
// dialog's calls forwarded to the settings dialog module, loaded only for "/C".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/linux/settings_dialog_module.h"
#include "platform/posix/event_loop.h"
#include "platform/posix/instance_lock.h"
#include "platform/scene/saver_client.h"
#include "platform/scene/text_renderer.h"

namespace tavolune::linux_program {

class LinuxPlatform final : public Platform {
public:
    LinuxPlatform(int argc, char** argv);
    ~LinuxPlatform();

    // Runs the program: the load step, then, for the saver, its windows until it is unloaded.
    // Returns the process's exit status.
    int run(Core& core);

    // --- Platform ---
    bool previous_instance() override { return !lock_.try_take(); }
    GivenWindow given_window() override;
    bool previous_instance_in_given_window() override;  // takes the window's lock, when free
    std::string argument_text() override { return arguments_; }
    [[noreturn]] void end_program() override;
    [[noreturn]] void end_program_with_error(std::string_view message) override;
    bool answers_on_command_line() override { return true; }
    std::string command_line_help() override;
    [[noreturn]] void end_program_saying(OutputStream stream, std::string_view text,
                                         int exit_status) override;
    void show_modal(Window window) override;
    void unload(Window window) override;
    void set_refresh_enabled(bool enabled) override { refresh_enabled_ = enabled; }
    std::optional<std::string> show_saver_in_given_window() override;
    // The dialog's, while it is open; else the saver's client's.
    std::vector<Monitor> monitors() override;
    void saver_windows_changed() override;
    Size client_size() override { return client_ ? client_->client_size() : Size{}; }
    std::optional<Point> pointer_position() override;
    bool pointer_found_on_entry() override;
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
    scene::TextRenderer& text();
    // The saver's client, chosen at the first call; a window system that does not answer ends the
    // program with a line on standard error.
    scene::SaverClient& client();
    // A signal closes the saver the regular way, so that the pointer shows again.
    void on_signal(int signal_number);

    int argc_;
    char** argv_;
    std::string arguments_;
    Core* core_ = nullptr;
    posix::InstanceLock lock_;
    std::unique_ptr<posix::InstanceLock> window_lock_;
    std::optional<std::uint32_t> given_window_;
    posix::EventLoop loop_;
    std::unique_ptr<scene::TextRenderer> text_;
    std::unique_ptr<scene::SaverClient> client_;
    bool saver_up_ = false;
    bool refresh_enabled_ = true;
    int tick_ = 0;
    SettingsDialogModule* dialog_ = nullptr;  // loaded for good: a toolkit is not unloaded
};

}  // namespace tavolune::linux_program
