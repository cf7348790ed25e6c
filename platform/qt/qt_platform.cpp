#include "platform/qt/qt_platform.h"

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/dialog/design.h"
#include "core/saver/design.h"
#include "platform/posix/settings_store.h"
#include "platform/qt/convert.h"
#include "platform/qt/cover_window.h"
#include "platform/qt/host_window.h"
#include "platform/qt/saver_window.h"
#include "platform/qt/settings_dialog.h"
#include "platform/qt/x11_display.h"

namespace tavolune::qt {
namespace {

// The write end of the pipe that turns a signal into an event of the loop.
int g_signal_pipe[2] = {-1, -1};

void on_signal_caught(int signal_number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

QScreen* screen() { return QGuiApplication::primaryScreen(); }

// The screen whose rectangle is `place`, else the one holding its centre; the primary when none.
QScreen* screen_at(const QRect& place) {
    for (QScreen* candidate : QGuiApplication::screens()) {
        if (candidate->geometry() == place) return candidate;
    }
    if (QScreen* holder = QGuiApplication::screenAt(place.center())) return holder;
    return screen();
}

// Shows a saver window over `place`: a bare X server honours no full-screen request, so the
// window takes the monitor's rectangle itself; a window manager fullscreens it on that monitor.
void cover_place(QWidget& window, const QRect& place) {
    if (QWindow* handle = window.windowHandle()) handle->setScreen(screen_at(place));
    window.setGeometry(place);
    window.showFullScreen();
}

}  // namespace

QtPlatform::QtPlatform(int argc, char** argv) : argc_(argc), argv_(argv) {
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
    for (const QPointer<CoverWindow>& cover : covers_) delete cover.data();
    delete saver_.data();
    delete dialog_.data();
}

int QtPlatform::run(Events& events) {
    events_ = &events;
    events.on_load();  // ends the program unless the saver is to run
    show_saver();
    const int code = QApplication::exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

void QtPlatform::ensure_application() {
    if (application_) return;
    const DisplayProbe probe;  // open until Qt has its own connection
    if (!probe.problem().empty()) {
        std::fprintf(stderr, "tavolune: cannot open the display: %s\n", probe.problem().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    application_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);  // the end follows the core's unload
    install_signal_handlers();
    // A window another client destroyed is closed by the window system as far as the core knows.
    destroyed_filter_ = std::make_unique<DestroyedWindowFilter>([this](unsigned long window) {
        if (saver_up_ && saver_ && saver_->internalWinId() == window) {
            events_->on_close();
        } else if (dialog_up_ && dialog_ && dialog_->internalWinId() == window) {
            if (message_) message_->done(QMessageBox::Ok);
            unload(Window::settings_dialog);
        }
    });
    QCoreApplication::instance()->installNativeEventFilter(destroyed_filter_.get());
}

// A signal without a handler ends the program at once, with no unload step: a failure to install
// one is said once, and the program runs on.
void QtPlatform::install_signal_handlers() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) {
        std::fprintf(stderr, "tavolune: cannot handle SIGTERM, SIGINT and SIGHUP: socketpair: %s\n",
                     std::strerror(errno));
        return;
    }
    signal_notifier_ = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(signal_notifier_.get(), &QSocketNotifier::activated, [this] { on_signal(); });
    struct sigaction action {};
    action.sa_handler = on_signal_caught;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    std::string failed;
    int error = 0;
    for (const auto& [signal_number, name] :
         {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
        if (sigaction(signal_number, &action, nullptr) != 0) {
            error = errno;
            failed += failed.empty() ? name : std::string(", ") + name;
        }
    }
    if (!failed.empty()) {
        std::fprintf(stderr, "tavolune: cannot handle %s: sigaction: %s\n", failed.c_str(),
                     std::strerror(error));
    }
}

void QtPlatform::on_signal() {
    unsigned char byte = 0;
    if (read(g_signal_pipe[0], &byte, 1) != 1) return;
    // A signal closes the open window the regular way, so the saver gives the pointer back.
    if (saver_up_) {
        events_->on_close();
    } else if (dialog_up_) {
        if (message_) message_->done(QMessageBox::Ok);
        unload(Window::settings_dialog);
    } else {
        std::_Exit(128 + byte);
    }
}

void QtPlatform::end_program() {
    std::fflush(nullptr);
    std::_Exit(0);
}

void QtPlatform::end_program_with_error(std::string_view message) {
    std::fprintf(stderr, "tavolune: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(nullptr);
    if (window_lock_) window_lock_->release();
    std::_Exit(1);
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
    return window_lock_->held_elsewhere();
}

std::optional<std::string> QtPlatform::show_saver_in_given_window() {
    // The window is an X window: Qt must not pick Wayland on its own, even in a Wayland session.
    if (!application_ && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    ensure_application();
    const HostWindowLookup host = watch_host_window(given_window_);
    if (host.problem) return unusable_host_window_message(*host.problem);
    host_window_ = given_window_;
    host_size_ = host.size;
    return std::nullopt;
}

void QtPlatform::show_saver() {
    ensure_application();
    saver_ = new SaverWindow(*this);
    saver_up_ = true;
    timer_ = new QTimer(saver_);
    timer_->setTimerType(Qt::CoarseTimer);
    timer_->setInterval(saver::k_refresh_interval_ms);
    QObject::connect(timer_, &QTimer::timeout, saver_, [this] {
        if (saver_up_) events_->on_tick();
    });
    if (refresh_enabled_) timer_->start();
    if (host_window_) {
        show_saver_in_host();
        return;
    }
    saver_->winId();
    skip_taskbar(*saver_);
    const SaverWindows& windows = events_->saver_windows();
    cover_place(*saver_, windows.saver.empty() ? screen()->geometry() : to_qrect(windows.saver));
    events_->on_shown();
    if (saver_up_) apply_windows();
    watch_screens();
}

std::vector<Monitor> QtPlatform::monitors() {
    ensure_application();
    std::vector<Monitor> list;
    const QScreen* primary = screen();
    for (const QScreen* each : QGuiApplication::screens()) {
        const QRect place = each->geometry();
        list.push_back({{place.x(), place.y(), place.width(), place.height()}, each == primary});
    }
    return list;
}

void QtPlatform::saver_windows_changed() {
    // The core decides the windows before they exist: they are made so as they are shown.
    if (saver_ && saver_->isVisible() && !host_window_) apply_windows();
}

void QtPlatform::apply_windows() {
    const SaverWindows& windows = events_->saver_windows();
    if (!windows.saver.empty() && saver_->geometry() != to_qrect(windows.saver)) {
        cover_place(*saver_, to_qrect(windows.saver));
    }
    bool covers_changed = false;
    while (covers_.size() > windows.covers.size()) {
        if (CoverWindow* cover = covers_.back().data()) {
            cover->hide();
            cover->deleteLater();
        }
        covers_.pop_back();
        covers_changed = true;
    }
    while (covers_.size() < windows.covers.size()) {
        auto* cover = new CoverWindow(*this, covers_.size());
        cover->winId();
        skip_taskbar(*cover);
        covers_.emplace_back(cover);
    }
    std::vector<QWidget*> all{saver_.data()};
    for (const QPointer<CoverWindow>& cover : covers_) all.push_back(cover.data());
    for (QWidget* window : all) {
        if (!window) continue;
        if (windows.pointer_hidden) window->setCursor(Qt::BlankCursor);
        else window->unsetCursor();
    }
    for (std::size_t i = 0; i < covers_.size(); ++i) {
        const QRect place = to_qrect(windows.covers[i]);
        if (!covers_[i] || (covers_[i]->isVisible() && covers_[i]->geometry() == place)) continue;
        cover_place(*covers_[i], place);
        covers_changed = true;
    }
    // Shown after the saver window, the covers must take neither its place in the stacking nor the
    // focus a window manager may give a window it maps.
    if (covers_changed && !covers_.empty()) {
        saver_->raise();
        saver_->activateWindow();
    }
}

void QtPlatform::close_covers() {
    for (const QPointer<CoverWindow>& cover : covers_) {
        if (!cover) continue;
        cover->hide();
        cover->deleteLater();
    }
    covers_.clear();
}

void QtPlatform::watch_screens() {
    auto* application = static_cast<QGuiApplication*>(QCoreApplication::instance());
    QObject::connect(application, &QGuiApplication::screenAdded, saver_, [this](QScreen* added) {
        watch_screen(added);
        monitors_changed();
    });
    QObject::connect(application, &QGuiApplication::screenRemoved, saver_,
                     [this] { monitors_changed(); });
    QObject::connect(application, &QGuiApplication::primaryScreenChanged, saver_,
                     [this] { monitors_changed(); });
    for (QScreen* each : QGuiApplication::screens()) watch_screen(each);
}

void QtPlatform::watch_screen(QScreen* watched) {
    QObject::connect(watched, &QScreen::geometryChanged, saver_, [this] { monitors_changed(); });
}

void QtPlatform::monitors_changed() {
    // One change of the X server's monitors comes as several signals, and a removed screen is
    // still listed while its own signal runs: the core hears of it once they are all through.
    if (monitors_change_posted_) return;
    monitors_change_posted_ = true;
    QTimer::singleShot(0, saver_, [this] {
        monitors_change_posted_ = false;
        if (saver_up_) events_->on_monitors_changed();
    });
}

void QtPlatform::show_saver_in_host() {
    // No window of its own, no grab, no pointer of its own: a child of the host window, as large.
    host_ = embed_in_host_window(*saver_, *host_window_, host_size_);
    host_filter_ = std::make_unique<HostWindowFilter>(
        *host_window_,
        [this](QSize size) {
            if (!saver_ || !saver_up_) return;
            const qreal ratio = saver_->devicePixelRatioF();
            saver_->resize(qRound(size.width() / ratio), qRound(size.height() / ratio));
        },
        [this] { events_->on_close(); });
    QCoreApplication::instance()->installNativeEventFilter(host_filter_.get());
    saver_->show();
    events_->on_shown();
}

void QtPlatform::show_modal(Window window) {
    if (window != Window::settings_dialog) return;
    ensure_application();
    dialog_ = new SettingsDialog(*this);
    dialog_->winId();
    skip_taskbar(*dialog_);
    dialog_up_ = true;
    events_->on_dialog_load();
    if (dialog_up_) {
        if (QWidget* focus = dialog_->first_focus()) focus->setFocus();
        dialog_->exec();
    }
    dialog_up_ = false;
    delete dialog_.data();
}

void QtPlatform::unload(Window window) {
    if (window == Window::settings_dialog) {
        if (!dialog_up_) return;
        dialog_up_ = false;
        if (dialog_) dialog_->unload();
        return;
    }
    if (!saver_up_) return;
    saver_up_ = false;
    if (timer_) timer_->stop();
    close_covers();
    if (saver_) {
        QWindow* handle = saver_->windowHandle();
        if (handle && !host_window_ && QGuiApplication::platformName() == QLatin1String("xcb")) {
            handle->setKeyboardGrabEnabled(false);
            handle->setMouseGrabEnabled(false);
        }
        saver_->hide();
        saver_->deleteLater();
    }
    // No window is left: the program ends.
    QCoreApplication::exit(0);
}

void QtPlatform::set_refresh_enabled(bool enabled) {
    refresh_enabled_ = enabled;
    if (!timer_) return;
    if (enabled) timer_->start();
    else timer_->stop();
}

Size QtPlatform::client_size() {
    if (!saver_) return {};
    return {saver_->width(), saver_->height()};
}

std::optional<Point> QtPlatform::pointer_position() {
    if (!saver_) return std::nullopt;
    const QPoint at = saver_->mapFromGlobal(QCursor::pos());
    return Point{at.x(), at.y()};
}

Size QtPlatform::measure_text(const Font& font, std::string_view text) {
    ensure_application();
    const QFont qfont = qt_font(font);
    const QFontMetrics metrics = saver_ ? QFontMetrics(qfont, saver_.data()) : QFontMetrics(qfont);
    return {metrics.horizontalAdvance(from_utf8(text)), metrics.height()};
}

void QtPlatform::repaint(const Rect& area) {
    if (saver_ && !area.empty()) saver_->update(to_qrect(area));
}

Dpi QtPlatform::dots_per_inch() {
    ensure_application();
    return {screen()->logicalDotsPerInchX(), screen()->logicalDotsPerInchY()};
}

QWidget* QtPlatform::window_widget(Window window) const {
    return window == Window::saver_window ? static_cast<QWidget*>(saver_.data()) : dialog_.data();
}

QWidget* QtPlatform::control_widget(DialogControl control) const {
    return dialog_ ? dialog_->control(control) : nullptr;
}

Size QtPlatform::outer_size(Window window) {
    const QWidget* widget = window_widget(window);
    if (!widget) return {};
    // The frame is known once a window manager has framed the window; until then it is the client.
    const QSize size = widget->frameGeometry().size();
    return {size.width(), size.height()};
}

void QtPlatform::move_window(Window window, int left, int top) {
    if (QWidget* widget = window_widget(window)) widget->move(left, top);
}

void QtPlatform::set_client_size(Window window, Size size) {
    if (QWidget* widget = window_widget(window)) widget->setFixedSize(size.width, size.height);
}

void QtPlatform::place_control(DialogControl control, const Rect& place) {
    if (QWidget* widget = control_widget(control)) widget->setGeometry(to_qrect(place));
}

Size QtPlatform::measure_control_text(DialogControl control, std::string_view text) {
    const QWidget* widget = control_widget(control);
    if (!widget) return {};
    // Whole pixels that hold the text's real advance: a label narrower than its text by a
    // fraction of a pixel would cut its first letter's edge.
    const QFontMetricsF metrics(widget->font(), widget);
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(from_utf8(text)))),
            static_cast<int>(std::ceil(metrics.height()))};
}

std::string QtPlatform::control_text(DialogControl control) {
    return dialog_ ? dialog_->text(control).toStdString() : std::string();
}

void QtPlatform::set_control_text(DialogControl control, std::string_view text) {
    if (dialog_) dialog_->set_text(control, from_utf8(text));
}

void QtPlatform::show_message(Window owner, std::string_view text) {
    ensure_application();
    QMessageBox box(QMessageBox::Warning, from_utf8(dialog::k_caption), from_utf8(text),
                    QMessageBox::Ok, window_widget(owner));
    message_ = &box;
    box.exec();
    message_ = nullptr;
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
    // The window already carries the stays-on-top hint; raising it puts it back above anything
    // shown since, without re-creating the native window.
    if (QWidget* widget = window_widget(window)) widget->raise();
}

}  // namespace tavolune::qt
