// The Linux program's Qt application, its signals and its end.
//
// The QApplication is made only when the program first needs the window system (the saver window
// or the dialog), so arguments that end the program at once need no display, and a missing display
// is reported in one line instead of Qt's abort.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

class QApplication;
class QSocketNotifier;

namespace tavolune::qt {

class XEventFilter;

class Application {
public:
    // `filter` is the application's X event filter, installed once the application is made.
    Application(int argc, char** argv, XEventFilter& filter);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Makes the QApplication unless it is made: ends the program with a line on standard error
    // when the display does not answer. SIGTERM, SIGINT and SIGHUP then come to `on_signal` as events
    // of the loop.
    void make(std::function<void(int signal_number)> on_signal);
    bool made() const { return application_ != nullptr; }

    // Runs the event loop until quit(); returns the exit code.
    int run();
    void quit();

private:
    void install_signal_handlers();
    void take_signal();

    int argc_;
    char** argv_;
    XEventFilter& filter_;
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<QSocketNotifier> signal_notifier_;
    std::function<void(int)> on_signal_;
};

// Ends the program at once: no window closes first, the exit status is `status`.
[[noreturn]] void end_program_now(int status);
// Ends the program at once as a failure, with `message` on standard error after the program's name.
[[noreturn]] void end_program_with_message(std::string_view message);

}  // namespace tavolune::qt
