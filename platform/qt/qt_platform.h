// The Linux desktop backend: the seam's `Platform` on Qt 6 Widgets and X11. It forwards each
// request to the piece that answers it: the application (application.h), the saver window with its
// covers (saver_window.h), a saver daemon's window (host_window.h), the dialog (settings_dialog.h),
// the settings store and the lock (platform/posix/).
#pragma once

#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/posix/instance_lock.h"
#include "platform/qt/application.h"
#include "platform/qt/host_window_variable.h"
#include "platform/qt/x11_display.h"

namespace tavolune::qt {

class HostWindow;
class SaverWindow;
class SettingsDialog;

class QtPlatform final : public Platform {
public:
    QtPlatform(int argc, char** argv);
    ~QtPlatform();

    // Runs the program: the load step, then, for the saver, its window until it is unloaded.
    // Returns the process's exit code.
    int run(Events& events);

    // --- Platform ---
    // Takes the program's lock, when no other process holds it.
    bool previous_instance() override { return !lock_.try_take(); }
    GivenWindow given_window() override;
    bool previous_instance_in_given_window() override;  // takes the window's lock, when free
    std::string argument_text() override { return arguments_; }
    [[noreturn]] void end_program() override;
    [[noreturn]] void end_program_with_error(std::string_view message) override;
    std::optional<std::string> show_saver_in_given_window() override;
    void show_modal(Window window) override;
    void unload(Window window) override;
    void set_refresh_enabled(bool enabled) override;
    // Makes the application when it is not made yet, as dots_per_inch and measure_text do: the core
    // asks these only of a window it is about to show.
    std::vector<Monitor> monitors() override;
    void saver_windows_changed() override;
    Size client_size() override;
    std::optional<Point> pointer_position() override;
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
    // The application, made on the first call.
    void make_application();
    void show_saver();
    // A signal closes the open window the regular way, so the saver gives the pointer back.
    void on_signal(int signal_number);
    void on_x_window_destroyed(unsigned long window);
    void on_x_window_resized(unsigned long window, QSize size);
    bool saver_up() const;

    std::string arguments_;
    posix::InstanceLock lock_;
    std::unique_ptr<posix::InstanceLock> window_lock_;  // for a saver in a given window
    Events* events_ = nullptr;
    XEventFilter x_events_;
    Application application_;

    HostWindowId given_window_ = 0;     // the window a saver daemon named
    std::unique_ptr<HostWindow> host_;  // the window the saver shows in, if not its own; outlives saver_
    QPointer<SaverWindow> saver_;
    QPointer<SettingsDialog> dialog_;
    bool refresh_enabled_ = true;
};

}  // namespace tavolune::qt
