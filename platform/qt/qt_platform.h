// The Linux desktop backend: the seam's `Platform` on Qt 6 Widgets and X11.
//
// The QApplication is made only when the core first needs the window system (the saver window or
// the dialog), so arguments that end the program at once need no display, and a missing display is
// reported in one line instead of Qt's abort.
#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/qt/host_window_variable.h"
#include "platform/posix/instance_lock.h"

class QApplication;
class QDialog;
class QMessageBox;
class QScreen;
class QSocketNotifier;
class QTimer;
class QWidget;
class QWindow;

namespace tavolune::qt {

class SaverWindow;
class CoverWindow;
class SettingsDialog;
class DestroyedWindowFilter;
class HostWindowFilter;

class QtPlatform final : public Platform {
public:
    QtPlatform(int argc, char** argv);
    ~QtPlatform();

    // Runs the program: the load step, then, for the saver, its window until it is unloaded.
    // Returns the process's exit code.
    int run(Events& events);

    // --- Platform ---
    bool previous_instance() override { return lock_.held_elsewhere(); }
    GivenWindow given_window() override;
    bool previous_instance_in_given_window() override;
    std::string argument_text() override { return arguments_; }
    [[noreturn]] void end_program() override;
    [[noreturn]] void end_program_with_error(std::string_view message) override;
    std::optional<std::string> show_saver_in_given_window() override;
    void show_modal(Window window) override;
    void unload(Window window) override;
    void set_refresh_enabled(bool enabled) override;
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

    // --- what the windows report (called by the widgets) ---
    bool saver_up() const { return saver_up_; }
    bool saver_hosted() const { return host_window_.has_value(); }
    bool dialog_up() const { return dialog_up_; }
    Events& events() { return *events_; }
    void saver_closed_by_system() { events_->on_close(); }
    void dialog_closed_by_system() { unload(Window::settings_dialog); }

private:
    void ensure_application();
    void install_signal_handlers();
    void on_signal();
    void show_saver();
    void show_saver_in_host();
    // Makes the saver's windows what the core says they are.
    void apply_windows();
    void close_covers();
    void watch_screens();
    void watch_screen(QScreen* screen);
    void monitors_changed();
    QWidget* window_widget(Window window) const;
    QWidget* control_widget(DialogControl control) const;

    int argc_;
    char** argv_;
    std::string arguments_;
    posix::InstanceLock lock_;
    std::unique_ptr<posix::InstanceLock> window_lock_;  // for a saver in a host window
    Events* events_ = nullptr;

    std::unique_ptr<QApplication> application_;
    std::unique_ptr<QSocketNotifier> signal_notifier_;
    std::unique_ptr<DestroyedWindowFilter> destroyed_filter_;
    HostWindowId given_window_ = 0;             // the window a saver daemon named
    std::optional<HostWindowId> host_window_;  // the window the saver shows in, if not its own
    QSize host_size_;
    std::unique_ptr<HostWindowFilter> host_filter_;
    std::unique_ptr<QWindow> host_;  // Qt's wrapper of the host window; outlives saver_
    QPointer<SaverWindow> saver_;
    std::vector<QPointer<CoverWindow>> covers_;
    bool monitors_change_posted_ = false;
    QPointer<SettingsDialog> dialog_;
    QPointer<QMessageBox> message_;
    QTimer* timer_ = nullptr;
    bool refresh_enabled_ = true;
    bool saver_up_ = false;
    bool dialog_up_ = false;
};

}  // namespace tavolune::qt
