// The settings dialog module's entry point: the Qt application, made only here, the dialog on it,
// and the signals that close it. The program (platform/linux/) loads this library for "/C" only.
#include <sys/socket.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/linux/settings_dialog_module.h"
#include "platform/qt/display_check.h"
#include "platform/qt/settings_dialog.h"

namespace tavolune::qt {
namespace {

// A connected pair of sockets that turns a signal into an event of Qt's loop: the handler writes
// the signal's number into the first, the loop reads it from the second.
int g_signal_sockets[2] = {-1, -1};

void on_signal_caught(int signal_number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = write(g_signal_sockets[0], &byte, 1);
    errno = saved;
}

// The dialog's window destroyed by another client (XDestroyWindow), which Qt takes no note of: the
// window system closed the dialog, which would otherwise leave the program running on unseen.
class DestroyedWindowFilter final : public QAbstractNativeEventFilter {
public:
    explicit DestroyedWindowFilter(std::function<void(unsigned long window)> on_destroyed)
        : on_destroyed_(std::move(on_destroyed)) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY) {
            on_destroyed_(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
        }
        return false;  // Qt handles the event as ever
    }

private:
    std::function<void(unsigned long)> on_destroyed_;
};

class QtSettingsDialogModule final : public linux_program::SettingsDialogModule {
public:
    QtSettingsDialogModule(Core& core, int& argc, char** argv)
        : application_(argc, argv), core_(core) {
        QApplication::setQuitOnLastWindowClosed(false);  // the end follows the core's unload
        catch_signals();
        QCoreApplication::instance()->installNativeEventFilter(&destroyed_);
    }

    void show_modal() override {
        dialog_ = std::make_unique<SettingsDialog>(core_);
        dialog_->run_modal();
    }
    void unload() override {
        if (dialog_) dialog_->unload();
    }
    Dpi dots_per_inch() override {
        const QScreen* primary = QGuiApplication::primaryScreen();
        return {primary->logicalDotsPerInchX(), primary->logicalDotsPerInchY()};
    }
    std::vector<Monitor> monitors() override {
        std::vector<Monitor> list;
        const QScreen* primary = QGuiApplication::primaryScreen();
        for (const QScreen* each : QGuiApplication::screens()) {
            const QRect place = each->geometry();
            list.push_back(
                {{place.x(), place.y(), place.width(), place.height()}, each == primary});
        }
        return list;
    }
    Size outer_size() override { return dialog_ ? dialog_->outer_size() : Size{}; }
    void move(int left, int top) override {
        if (dialog_) dialog_->move(left, top);
    }
    void set_client_size(Size size) override {
        if (dialog_) dialog_->set_client_size(size);
    }
    void place_control(DialogControl control, const Rect& place) override {
        if (dialog_) dialog_->place_control(control, place);
    }
    Size measure_control_text(DialogControl control, std::string_view text) override {
        return dialog_ ? dialog_->measure_control_text(control, text) : Size{};
    }
    std::string control_text(DialogControl control) override {
        return dialog_ ? dialog_->control_text(control) : std::string();
    }
    void set_control_text(DialogControl control, std::string_view text) override {
        if (dialog_) dialog_->set_control_text(control, text);
    }
    void show_message(std::string_view text) override {
        if (dialog_)
            dialog_->show_message(text);
        else
            show_warning(nullptr, text);
    }
    void raise() override {
        if (dialog_) dialog_->raise();
    }

private:
    // SIGTERM, SIGINT and SIGHUP close the dialog as the window system's close does. A failure to
    // catch them is said once, and the dialog opens all the same.
    void catch_signals() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_sockets) != 0) {
            std::fprintf(stderr,
                         "tavolune: cannot handle SIGTERM, SIGINT and SIGHUP: socketpair: %s\n",
                         std::strerror(errno));
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(g_signal_sockets[1], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { take_signal(); });
        struct sigaction action {};
        action.sa_handler = on_signal_caught;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
            if (sigaction(signal_number, &action, nullptr) != 0) {
                std::fprintf(stderr, "tavolune: cannot handle signal %d: sigaction: %s\n",
                             signal_number, std::strerror(errno));
            }
        }
    }

    void take_signal() {
        unsigned char byte = 0;
        if (read(g_signal_sockets[1], &byte, 1) != 1) return;
        if (dialog_ && dialog_->up()) {
            dialog_->close_by_system();
        } else {
            std::fflush(nullptr);
            std::_Exit(128 + byte);
        }
    }

    QApplication application_;
    DestroyedWindowFilter destroyed_{[this](unsigned long window) {
        if (dialog_ && dialog_->up() && dialog_->internalWinId() == window)
            dialog_->close_by_system();
    }};
    Core& core_;
    std::unique_ptr<SettingsDialog> dialog_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// QApplication keeps a reference to argc: it lives as long as the module.
int g_argc = 0;

}  // namespace
}  // namespace tavolune::qt

extern "C" __attribute__((visibility("default"))) tavolune::linux_program::SettingsDialogModule*
tavolune_make_settings_dialog(tavolune::Core& core, int argc, char** argv, std::string* problem) {
    const std::string why = tavolune::qt::display_problem();
    if (!why.empty()) {
        if (problem) *problem = "cannot open the display: " + why;
        return nullptr;
    }
    tavolune::qt::g_argc = argc;
    return new tavolune::qt::QtSettingsDialogModule(core, tavolune::qt::g_argc, argv);
}

// The program finds the function by this name and calls it through this type.
static_assert(
    std::is_same_v<decltype(&tavolune_make_settings_dialog), tavolune::linux_program::MakeDialog>);
static_assert(std::string_view(tavolune::linux_program::k_make_dialog_symbol) ==
              "tavolune_make_settings_dialog");
