#include "platform/qt/application.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/qt/x11_display.h"

namespace tavolune::qt {
namespace {

// A connected pair of sockets that turns a signal into an event of the loop: the handler writes
// the signal's number into the first, the loop reads it from the second.
int g_signal_sockets[2] = {-1, -1};

void on_signal_caught(int signal_number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = write(g_signal_sockets[0], &byte, 1);
    errno = saved;
}

}  // namespace

Application::Application(int argc, char** argv, XEventFilter& filter)
    : argc_(argc), argv_(argv), filter_(filter) {}

Application::~Application() = default;

void Application::make(std::function<void(int signal_number)> on_signal) {
    if (application_) return;
    const DisplayProbe probe;  // open until Qt has its own connection
    if (!probe.problem().empty()) {
        std::fprintf(stderr, "tavolune: cannot open the display: %s\n", probe.problem().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    application_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);  // the end follows the core's unload
    on_signal_ = std::move(on_signal);
    install_signal_handlers();
    QCoreApplication::instance()->installNativeEventFilter(&filter_);
}

// A signal without a handler ends the program at once, before the saver can give the pointer back:
// a failure to install one is said once, and the program runs on.
void Application::install_signal_handlers() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_sockets) != 0) {
        std::fprintf(stderr, "tavolune: cannot handle SIGTERM, SIGINT and SIGHUP: socketpair: %s\n",
                     std::strerror(errno));
        return;
    }
    signal_notifier_ = std::make_unique<QSocketNotifier>(g_signal_sockets[1], QSocketNotifier::Read);
    QObject::connect(signal_notifier_.get(), &QSocketNotifier::activated, [this] { take_signal(); });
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

void Application::take_signal() {
    unsigned char byte = 0;
    if (read(g_signal_sockets[1], &byte, 1) != 1) return;
    on_signal_(byte);
}

int Application::run() {
    const int code = QApplication::exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

void Application::quit() { QCoreApplication::exit(0); }

void end_program_now(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

void end_program_with_message(std::string_view message) {
    std::fprintf(stderr, "tavolune: %.*s\n", static_cast<int>(message.size()), message.data());
    end_program_now(1);
}

}  // namespace tavolune::qt
