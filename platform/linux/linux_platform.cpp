/*
 * Joins the core to the Linux desktop: run() takes the core through its load step, opens the
 * saver's client and stays in the event loop, which unload() quits. saver_up_ is set just before
 * the saver shows and cleared before its windows close; the tick, the signals and the repaints
 * look at it. Calls for the dialog's window and controls go to dialog_, which is null until
 * show_modal() loads it. The end_program functions leave by _Exit, which runs no destructors.
 */
#include "platform/linux/linux_platform.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "core/saver/design.h"
#include "platform/linux/choose_client.h"
#include "platform/linux/settings_dialog_loader.h"
#include "platform/posix/settings_store.h"
#include "platform/x11/host_window_variable.h"

namespace tavolune::linux_program {

LinuxPlatform::LinuxPlatform(int argc, char** argv) : argc_(argc), argv_(argv) {
    for (int i = 1; i < argc; ++i) {
        // The program's own name is left out and one space put between arguments: `tavolune /S x`
        // becomes `/S x`.
        if (i > 1) arguments_ += ' ';
        arguments_ += argv[i];
    }
}

LinuxPlatform::~LinuxPlatform() = default;

int LinuxPlatform::run(Core& core) {
    // Set before the load step, which can call back into this object: client() hands the core on
    // to the window-system client.
    core_ = &core;
    core.on_load();  // ends the program unless the saver is to run
    scene::SaverClient& saver = client();
    loop_.catch_signals({SIGTERM, SIGINT, SIGHUP},
                        [this](int signal_number) { on_signal(signal_number); });
    saver_up_ = true;
    // Read after on_load(), so a call of set_refresh_enabled() during the load step decides
    // whether there is a tick.
    if (refresh_enabled_) {
        tick_ = loop_.every(saver::k_refresh_interval_ms, [this] {
            if (saver_up_) core_->on_tick();
        });
    }
    saver.show_saver();
    return loop_.run();
}

scene::TextRenderer& LinuxPlatform::text() {
    if (!text_) text_ = std::make_unique<scene::TextRenderer>();
    return *text_;
}

scene::SaverClient& LinuxPlatform::client() {
    if (client_) return *client_;
    // The choice is made once and depends on given_window_, so given_window() must have run before
    // the first call. core_ must be set too.
    const scene::ClientContext context{
        *core_, loop_, text(), [this](const std::string& why) { end_program_with_error(why); }};
    std::string why;
    client_ = choose_client(
        context, given_window_ ? Destination::given_window : Destination::own_windows, why);
    if (!client_) end_program_with_error(why);
    return *client_;
}

void LinuxPlatform::on_signal(int signal_number) {
    if (saver_up_) {
        core_->on_close();
    } else {
        // With no saver to close, the process ends at once with the status a shell gives for a
        // signal: SIGTERM is 15, which makes 143.
        std::fflush(nullptr);
        std::_Exit(128 + signal_number);
    }
}

void LinuxPlatform::end_program() {
    // _Exit need not write out stdio buffers, so waiting output is flushed first.
    std::fflush(nullptr);
    std::_Exit(0);
}

void LinuxPlatform::end_program_with_error(std::string_view message) {
    // No destructor runs after _Exit, so the window's lock is given up by hand.
    if (window_lock_) window_lock_->release();
    std::fprintf(stderr, "tavolune: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(nullptr);
    std::_Exit(1);
}

void LinuxPlatform::end_program_saying(OutputStream stream, std::string_view text,
                                       int exit_status) {
    std::FILE* file = stream == OutputStream::standard_output ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(nullptr);
    std::_Exit(exit_status);
}

std::string LinuxPlatform::command_line_help() {
    return "Environment:\n"
           "  WAYLAND_DISPLAY      with /S, the Wayland compositor to run on (on GNOME: its X "
           "server)\n"
           "  DISPLAY              the X server, for /S when no compositor answers, and for /C\n"
           "  " +
           std::string(x11::k_host_window_variable) +
           "  with /S, the X window (a saver daemon's) to draw in\n"
           "\n"
           "Files:\n"
           "  $XDG_CONFIG_HOME/tavolune/settings.ini  the stored name (~/.config when unset)\n"
           "  $XDG_RUNTIME_DIR/tavolune.lock          one saver per user\n";
}

GivenWindow LinuxPlatform::given_window() {
    // A saver daemon names the X window it made for the saver in the environment.
    const char* variable = std::getenv(std::string(x11::k_host_window_variable).c_str());
    // An unset variable means no given window. A value that does not parse is a given window with
    // an error text, and an empty value goes to the parser too; a valid one is remembered for
    // client() and the lock.
    if (!variable) return {};
    const std::optional<x11::HostWindowId> window = x11::parse_window_id(variable);
    if (!window) return {true, x11::invalid_host_window_message(variable)};
    given_window_ = *window;
    return {true, std::nullopt};
}

bool LinuxPlatform::previous_instance_in_given_window() {
    const char* display = std::getenv("DISPLAY");
    // The name is made from both display and window, so the lock is for this one window. It is a
    // member because it has to outlast this call.
    window_lock_ = std::make_unique<posix::InstanceLock>(
        posix::window_lock_name(display ? display : "", given_window_.value_or(0)));
    return !window_lock_->try_take();
}

std::optional<std::string> LinuxPlatform::show_saver_in_given_window() {
    return client().use_given_window(given_window_.value_or(0));
}

void LinuxPlatform::show_modal(Window window) {
    if (window != Window::settings_dialog) return;
    std::string problem;
    dialog_ = load_settings_dialog(*core_, argc_, argv_, problem);
    if (!dialog_) end_program_with_error(problem);
    dialog_->show_modal();
}

void LinuxPlatform::unload(Window window) {
    if (window == Window::settings_dialog) {
        if (dialog_) dialog_->unload();
        return;
    }
    // A second call finds the flag cleared and does nothing. It is cleared before close_saver(),
    // so that a repaint or window change asked for meanwhile no longer reaches the client.
    if (!saver_up_) return;
    saver_up_ = false;
    loop_.cancel(tick_);
    client_->close_saver();
    // No window is left: the program ends.
    loop_.quit(0);
}

std::vector<Monitor> LinuxPlatform::monitors() {
    // Without a dialog, client() opens the display if that has not happened yet, and ends the
    // program when it cannot.
    return dialog_ ? dialog_->monitors() : client().monitors();
}

void LinuxPlatform::saver_windows_changed() {
    // Before the saver shows, its client reads the windows as they are when it makes them.
    if (saver_up_) client_->saver_windows_changed();
}

std::optional<Point> LinuxPlatform::pointer_position() {
    // Uses client_ and not client(), so that asking for the pointer does not open a display;
    // before that there is no position.
    return client_ ? client_->pointer_position() : std::nullopt;
}

bool LinuxPlatform::pointer_found_on_entry() {
    return client_ && client_->pointer_found_on_entry();
}

Size LinuxPlatform::measure_text(const Font& font, std::string_view text_to_measure) {
    return text().measure(font, text_to_measure);
}

void LinuxPlatform::repaint(const Rect& area) {
    if (saver_up_) client_->repaint(area);
}

// The dialog's window and controls are the module's; the saver's window takes none of these.
Dpi LinuxPlatform::dots_per_inch() {
    return dialog_ ? dialog_->dots_per_inch() : Dpi{};
}

Size LinuxPlatform::outer_size(Window window) {
    return window == Window::settings_dialog && dialog_ ? dialog_->outer_size() : Size{};
}

void LinuxPlatform::move_window(Window window, int left, int top) {
    if (window == Window::settings_dialog && dialog_) dialog_->move(left, top);
}

void LinuxPlatform::set_client_size(Window window, Size size) {
    if (window == Window::settings_dialog && dialog_) dialog_->set_client_size(size);
}

void LinuxPlatform::place_control(DialogControl control, const Rect& place) {
    if (dialog_) dialog_->place_control(control, place);
}

Size LinuxPlatform::measure_control_text(DialogControl control, std::string_view text_to_measure) {
    return dialog_ ? dialog_->measure_control_text(control, text_to_measure) : Size{};
}

std::string LinuxPlatform::control_text(DialogControl control) {
    return dialog_ ? dialog_->control_text(control) : std::string();
}

void LinuxPlatform::set_control_text(DialogControl control, std::string_view text_to_set) {
    if (dialog_) dialog_->set_control_text(control, text_to_set);
}

void LinuxPlatform::show_message(Window owner, std::string_view message) {
    // For the saver's window, or when no dialog is loaded, the text goes to standard error and the
    // program goes on.
    if (owner == Window::settings_dialog && dialog_) {
        dialog_->show_message(message);
        return;
    }
    std::fprintf(stderr, "tavolune: %.*s\n", static_cast<int>(message.size()), message.data());
}

std::string LinuxPlatform::read_setting(const SettingKey& where, std::string_view fallback) {
    return posix::read_setting_from(posix::settings_path(where.application), where.section,
                                    where.key, fallback);
}

WriteError LinuxPlatform::write_setting(const SettingKey& where, std::string_view value) {
    return posix::write_setting_to(posix::settings_path(where.application), where.section,
                                   where.key, value);
}

LocalDateTime LinuxPlatform::now() {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become January 2024. tm_sec can be
    // 60 in a leap second and is held at 59.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec > 59 ? 59 : local.tm_sec};
}

void LinuxPlatform::keep_above_others(Window window) {
    // The saver's window is raised only between run() and unload(), where client_ is known to
    // exist.
    if (window == Window::saver_window && saver_up_)
        client_->keep_above_others();
    else if (window == Window::settings_dialog && dialog_)
        dialog_->raise();
}

}  // namespace tavolune::linux_program
