#include "platform/qt/qt_platform.h"

#include <malloc.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <ctime>

#include "platform/posix/settings_store.h"
#include "platform/qt/convert.h"
#include "platform/qt/host_window.h"
#include "platform/qt/saver_window.h"
#include "platform/qt/settings_dialog.h"

namespace tavolune::qt {

QtPlatform::QtPlatform(int argc, char** argv)
    : x_events_([this](unsigned long window) { on_x_window_destroyed(window); },
                [this](unsigned long window, QSize size) { on_x_window_resized(window, size); }),
      application_(argc, argv, x_events_) {
    // A paint's band images are a few hundred kilobytes each and gone once copied: mapped and
    // unmapped each time, so that what a paint needed is not kept by the allocator for the
    // hours until the next one (a fixed threshold also stops glibc raising it past them).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    for (int i = 1; i < argc; ++i) {
        if (i > 1) arguments_ += ' ';
        arguments_ += argv[i];
    }
}

QtPlatform::~QtPlatform() {
    delete saver_.data();
    delete dialog_.data();
}

int QtPlatform::run(Events& events) {
    events_ = &events;
    events.on_load();  // ends the program unless the saver is to run
    show_saver();
    return application_.run();
}

void QtPlatform::make_application() {
    application_.make([this](int signal_number) { on_signal(signal_number); });
}

bool QtPlatform::saver_up() const { return saver_ && saver_->up(); }

void QtPlatform::on_signal(int signal_number) {
    if (saver_up()) {
        events_->on_close();
    } else if (dialog_ && dialog_->up()) {
        dialog_->close_by_system();
    } else {
        end_program_now(128 + signal_number);
    }
}

// A window another client destroyed is closed by the window system as far as the core knows.
void QtPlatform::on_x_window_destroyed(unsigned long window) {
    if (saver_up() && (saver_->internalWinId() == window || (host_ && host_->id() == window))) {
        events_->on_close();
    } else if (dialog_ && dialog_->up() && dialog_->internalWinId() == window) {
        dialog_->close_by_system();
    }
}

void QtPlatform::on_x_window_resized(unsigned long window, QSize size) {
    if (saver_up() && host_ && host_->id() == window) host_->resized(size);
}

void QtPlatform::end_program() { end_program_now(0); }

void QtPlatform::end_program_with_error(std::string_view message) {
    if (window_lock_) window_lock_->release();
    end_program_with_message(message);
}

GivenWindow QtPlatform::given_window() {
    // A saver daemon names the X window it made for the saver in the environment.
    const char* variable = std::getenv(std::string(k_host_window_variable).c_str());
    if (!variable) return {};
    const std::optional<HostWindowId> window = parse_window_id(variable);
    if (!window) return {true, invalid_host_window_message(variable)};
    given_window_ = *window;
    return {true, std::nullopt};
}

bool QtPlatform::previous_instance_in_given_window() {
    const char* display = std::getenv("DISPLAY");
    window_lock_ = std::make_unique<posix::InstanceLock>(
        posix::window_lock_name(display ? display : "", given_window_));
    return !window_lock_->try_take();
}

std::optional<std::string> QtPlatform::show_saver_in_given_window() {
    // The window is an X window: Qt must not pick Wayland on its own, even in a Wayland session.
    if (!application_.made() && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    make_application();
    HostWindow::Found found = HostWindow::find(given_window_);
    if (found.problem) return unusable_host_window_message(*found.problem);
    host_ = std::move(found.window);
    return std::nullopt;
}

void QtPlatform::show_saver() {
    make_application();
    saver_ = new SaverWindow(*events_, host_ != nullptr);
    saver_->set_refresh_enabled(refresh_enabled_);
    if (host_) saver_->show_in(*host_);
    else saver_->show_over_screen();
}

void QtPlatform::show_modal(Window window) {
    if (window != Window::settings_dialog) return;
    make_application();
    dialog_ = new SettingsDialog(*events_);
    dialog_->run_modal();
    delete dialog_.data();
}

void QtPlatform::unload(Window window) {
    if (window == Window::settings_dialog) {
        if (dialog_) dialog_->unload();
        return;
    }
    if (!saver_up()) return;
    saver_->unload();
    // No window is left: the program ends.
    application_.quit();
}

void QtPlatform::set_refresh_enabled(bool enabled) {
    refresh_enabled_ = enabled;
    if (saver_) saver_->set_refresh_enabled(enabled);
}

std::vector<Monitor> QtPlatform::monitors() {
    make_application();
    std::vector<Monitor> list;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* each : QGuiApplication::screens()) {
        const QRect place = each->geometry();
        list.push_back({{place.x(), place.y(), place.width(), place.height()}, each == primary});
    }
    return list;
}

void QtPlatform::saver_windows_changed() {
    if (saver_) saver_->windows_changed();
}

Size QtPlatform::client_size() { return saver_ ? saver_->client_size() : Size{}; }

std::optional<Point> QtPlatform::pointer_position() {
    return saver_ ? saver_->pointer_position() : std::nullopt;
}

Size QtPlatform::measure_text(const Font& font, std::string_view text) {
    if (saver_) return saver_->measure_text(font, text);
    make_application();
    const QFontMetrics metrics(qt_font(font));
    return {metrics.horizontalAdvance(from_utf8(text)), metrics.height()};
}

void QtPlatform::repaint(const Rect& area) {
    if (saver_) saver_->repaint(area);
}

Dpi QtPlatform::dots_per_inch() {
    make_application();
    const QScreen* primary = QGuiApplication::primaryScreen();
    return {primary->logicalDotsPerInchX(), primary->logicalDotsPerInchY()};
}

Size QtPlatform::outer_size(Window window) {
    if (window == Window::settings_dialog) return dialog_ ? dialog_->outer_size() : Size{};
    if (!saver_) return {};
    const QSize size = saver_->frameGeometry().size();
    return {size.width(), size.height()};
}

void QtPlatform::move_window(Window window, int left, int top) {
    QWidget* widget = window == Window::settings_dialog ? static_cast<QWidget*>(dialog_.data())
                                                        : saver_.data();
    if (widget) widget->move(left, top);
}

void QtPlatform::set_client_size(Window window, Size size) {
    if (window == Window::settings_dialog && dialog_) dialog_->set_client_size(size);
    else if (window == Window::saver_window && saver_) saver_->setFixedSize(size.width, size.height);
}

void QtPlatform::place_control(DialogControl control, const Rect& place) {
    if (dialog_) dialog_->place_control(control, place);
}

Size QtPlatform::measure_control_text(DialogControl control, std::string_view text) {
    return dialog_ ? dialog_->measure_control_text(control, text) : Size{};
}

std::string QtPlatform::control_text(DialogControl control) {
    return dialog_ ? dialog_->control_text(control) : std::string();
}

void QtPlatform::set_control_text(DialogControl control, std::string_view text) {
    if (dialog_) dialog_->set_control_text(control, text);
}

void QtPlatform::show_message(Window owner, std::string_view text) {
    make_application();
    if (owner == Window::settings_dialog && dialog_) dialog_->show_message(text);
    else show_warning(owner == Window::saver_window ? saver_.data() : nullptr, text);
}

std::string QtPlatform::read_setting(const SettingKey& where, std::string_view fallback) {
    return posix::read_setting_from(posix::settings_path(where.application), where.section,
                                    where.key, fallback);
}

WriteError QtPlatform::write_setting(const SettingKey& where, std::string_view text) {
    return posix::write_setting_to(posix::settings_path(where.application), where.section,
                                   where.key, text);
}

LocalDateTime QtPlatform::now() {
    const std::time_t seconds = std::time(nullptr);
    std::tm local {};
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec > 59 ? 59 : local.tm_sec};
}

void QtPlatform::keep_above_others(Window window) {
    if (window == Window::saver_window && saver_) saver_->keep_above_others();
    else if (window == Window::settings_dialog && dialog_) dialog_->raise();
}

}  // namespace tavolune::qt
