// tavolune-idle [--saver PROGRAM] [SECONDS]: starts the saver each time the session has been idle
// for SECONDS, on every Linux desktop, one saver at a time, none while a program inhibits it. The
// idle source is the first the session offers of GNOME's idle monitor, a Wayland compositor's idle
// protocol and the X server's screen saver (core/idle/ says which, and when a saver is due).
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/idle/launcher.h"
#include "platform/idle/mutter_idle_monitor.h"
#include "platform/idle/saver_process.h"
#include "platform/idle/screen_saver_service.h"
#include "platform/idle/session_bus.h"
#include "platform/idle/session_manager.h"
#include "platform/idle/wayland_idle.h"
#include "platform/idle/x11_screen_saver.h"
#include "platform/posix/event_loop.h"

namespace tavolune::idle_launcher {
namespace {

// The launcher's own name on the session bus: one launcher per session.
constexpr char k_launcher_name[] = "org.tavolune.IdleLauncher";

// The saver installed beside the launcher.
std::string saver_beside_launcher() {
    // readlink() writes no terminating zero, so the string is built from the returned length. From
    // /opt/t/tavolune-idle, the part up to and including the last slash is kept, giving
    // /opt/t/tavolune.
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    // A bare name has no slash, so access() in start() and the later execv() look for it in the
    // current directory, not along PATH.
    if (length <= 0) return "tavolune";
    std::string self(path.data(), static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + "tavolune";
}

// Joins the launcher's rules to the system. The idle source reports through IdleReports, the
// reports go on to launcher_, and launcher_ asks for watches, counts and the saver through
// idle::Requests. The handlers run from the event loop, so a callback has to return before the
// next signal or bus message is served.
class LauncherProgram final : public idle::Requests, public IdleReports {
public:
    // launcher_ receives *this while the members declared after it are not yet constructed, so its
    // constructor must not call back into this object.
    LauncherProgram(posix::EventLoop& loop, std::string saver, std::uint64_t idle_ms)
        : loop_(loop), saver_(std::move(saver)), launcher_(*this, idle_ms) {}

    // Finds the bus and the idle source and starts watching: -1, or the exit status (and why on
    // standard error) when the launcher does not run.
    int start();

    // Reports of the idle source.
    void on_idle() override {
        // The daemon may have come up after start() looked for it, so it is checked again at each
        // idle report; otherwise both could start a saver. x11_ is null when another source was
        // chosen.
        if (x11_ && x11_->saver_daemon_runs()) return step_aside();
        if (launcher_.held() && !launcher_.saver_running())
            std::fprintf(stderr, "tavolune-idle: idle, but an inhibitor holds: no saver\n");
        // The held case above is only logged. The report still reaches launcher_, which decides
        // what follows.
        launcher_.on_idle();
    }
    void on_active() override { launcher_.on_active(); }

    // What the launcher's rules ask.
    void watch_idle(std::uint64_t ms) override { source_->watch(ms); }
    bool reset_idle() override { return source_->reset(); }
    // ms must fit an int, at most 2147483647 (about 24.8 days). count_ is cleared before launcher_
    // is told, so that a new count started from within that call keeps its id.
    void start_count(std::uint64_t ms) override {
        count_ = loop_.after(static_cast<int>(ms), [this] {
            count_ = -1;
            launcher_.on_count_elapsed();
        });
    }
    void stop_count() override {
        // With no count pending count_ is -1, and stopping is a no-op.
        if (count_ >= 0) loop_.cancel(count_);
        count_ = -1;
    }
    void start_saver() override {
        std::fprintf(stderr, "tavolune-idle: idle: starting %s /S\n", saver_.program().c_str());
        // A failed fork is reported as an ended saver, but through the loop, so that launcher_ is
        // not entered again while it is still asking for the saver. A program that cannot be
        // executed does not fail here: the child exits with 127 and SIGCHLD brings the news.
        if (!saver_.start()) {
            loop_.post([this] { launcher_.on_saver_ended(); });
            return;
        }
        source_->saver_running(true);
    }
    void active_changed(bool active) override {
        // Null without a session bus, and until start() has created the service.
        if (service_) service_->emit_active_changed(active);
    }
    // The monotonic clock does not jump when the wall clock is set. 12 s and 345678901 ns give
    // 12345.
    std::uint64_t now_ms() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
               static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
    }

    void on_signal(int signal) {
        if (signal == SIGCHLD) {
            // False when the child that changed state is not the saver, or when the saver has
            // stopped without ending.
            if (!saver_.reap()) return;
            // The source hears of the end first, so that whatever launcher_ asks of it next meets
            // a source that no longer counts a saver as running.
            source_->saver_running(false);
            launcher_.on_saver_ended();
            return;
        }
        // SIGTERM, SIGINT and SIGHUP arrive here. The X server connection is still open, so
        // restore() has to come before the program winds down.
        if (x11_) x11_->restore();
        loop_.quit(0);
    }

private:
    void step_aside() {
        std::fprintf(stderr,
                     "tavolune-idle: the X11 saver daemon runs on this display and starts the "
                     "saver itself: the launcher steps aside\n");
        if (x11_) x11_->restore();
        loop_.quit(0);
    }

    posix::EventLoop& loop_;
    SaverProcess saver_;
    idle::Launcher launcher_;
    // Order matters: members are destroyed from the last to the first, and service_,
    // session_manager_ and mutter_ release their bus slots in their destructors, so bus_ must be
    // declared before them.
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<ScreenSaverService> service_;
    std::unique_ptr<SessionManagerIdleFlag> session_manager_;
    std::unique_ptr<MutterIdleMonitor> mutter_;
    std::unique_ptr<WaylandIdle> wayland_;
    std::unique_ptr<X11ScreenSaver> x11_;
    // Not owned: points at whichever of mutter_, wayland_ and x11_ start() chose, and is null
    // before that.
    IdleSource* source_ = nullptr;
    // Timer id of the running count, -1 when there is none.
    int count_ = -1;
};

int LauncherProgram::start() {
    // Checked before anything else, so that a missing program shows at once and not at the first
    // idle report.
    if (access(saver_.program().c_str(), X_OK) != 0) {
        std::fprintf(stderr, "tavolune-idle: no saver to run at %s\n", saver_.program().c_str());
        return 1;
    }
    bus_ = SessionBus::open(loop_);
    // Without a bus the launcher goes on, with no guard against a second one. With a bus, the name
    // is taken before any idle source is contacted, and a second launcher leaves with status 0.
    if (bus_ && !bus_->take_name(k_launcher_name)) {
        std::fprintf(stderr, "tavolune-idle: another launcher runs in this session (%s)\n",
                     k_launcher_name);
        return 0;
    }

    idle::SessionOffers offers;
    offers.mutter_idle_monitor = bus_ && bus_->has_owner(MutterIdleMonitor::k_name);
    // Sources are probed in order of preference, and a later one is not contacted once an earlier
    // one is found. So x11_ is non-null only when neither mutter nor a Wayland protocol is there.
    if (!offers.mutter_idle_monitor) {
        wayland_ = WaylandIdle::connect(loop_);
        offers.ext_idle_notify = wayland_ && wayland_->offers_ext_idle_notify();
        offers.kde_idle = wayland_ && wayland_->offers_kde_idle();
    }
    if (!offers.mutter_idle_monitor && !offers.ext_idle_notify && !offers.kde_idle) {
        wayland_.reset();
        x11_ = X11ScreenSaver::connect(loop_);
        offers.x11_screen_saver = x11_ != nullptr;
    }
    // The cases below dereference wayland_ and x11_ unchecked, which holds as long as
    // idle_source_for() picks only from what was offered.
    const idle::IdleSource chosen = idle::idle_source_for(offers);
    switch (chosen) {
        case idle::IdleSource::mutter_idle_monitor:
            mutter_ = std::make_unique<MutterIdleMonitor>(*bus_, *this);
            source_ = mutter_.get();
            break;
        case idle::IdleSource::ext_idle_notify:
        case idle::IdleSource::kde_idle:
            wayland_->use(chosen, *this);
            source_ = wayland_.get();
            break;
        case idle::IdleSource::x11_screen_saver:
            if (x11_->saver_daemon_runs()) {
                step_aside();
                return 0;
            }
            x11_->use(*this);
            source_ = x11_.get();
            break;
        case idle::IdleSource::none:
            std::fprintf(stderr,
                         "tavolune-idle: the session offers no way to learn when it is idle (no "
                         "GNOME idle monitor, no Wayland idle protocol, no X server with "
                         "MIT-SCREEN-SAVER)\n");
            return 1;
    }
    std::fprintf(stderr, "tavolune-idle: idle source: %s (found:%s%s%s%s)\n",
                 std::string(idle::idle_source_name(chosen)).c_str(),
                 offers.mutter_idle_monitor ? " mutter" : "",
                 offers.ext_idle_notify ? " ext_idle_notifier_v1" : "",
                 offers.kde_idle ? " org_kde_kwin_idle" : "",
                 offers.x11_screen_saver ? " MIT-SCREEN-SAVER" : "");

    // These come after the choice of source because they can reach launcher_ at once:
    // SessionManagerIdleFlag may report an inhibited session from its constructor. They come
    // before on_start() so that an inhibitor already held is known when the launcher begins.
    if (bus_) {
        service_ = std::make_unique<ScreenSaverService>(*bus_, launcher_);
        // The result may be false: the service then sends no signals, and the launcher still runs.
        service_->take_name();
        session_manager_ = std::make_unique<SessionManagerIdleFlag>(
            *bus_, [this](bool inhibited) { launcher_.set_session_inhibited(inhibited); });
    }
    launcher_.on_start();
    return -1;
}

}  // namespace
}  // namespace tavolune::idle_launcher

int main(int argc, char** argv) {
    using namespace tavolune;
    const idle::Command command = idle::command_of(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.kind) {
        case idle::Command::Kind::help:
            std::fputs(idle::help_text().c_str(), stdout);
            return 0;
        case idle::Command::Kind::version:
            std::fputs(idle::version_text().c_str(), stdout);
            return 0;
        case idle::Command::Kind::usage_error:
            std::fputs(idle::usage_line().c_str(), stderr);
            return idle::k_usage_exit_status;
        case idle::Command::Kind::run:
            break;
    }
    // Declared before the program, so destroyed after it: the SessionBus destructor still calls
    // unwatch() on the loop.
    posix::EventLoop loop;
    idle_launcher::LauncherProgram program(
        loop, command.saver.empty() ? idle_launcher::saver_beside_launcher() : command.saver,
        command.idle_ms);
    // Caught before start(), so that no saver can end unnoticed and a termination signal during
    // start-up goes through on_signal().
    loop.catch_signals({SIGCHLD, SIGTERM, SIGINT, SIGHUP},
                       [&program](int signal) { program.on_signal(signal); });
    const int status = program.start();
    if (status >= 0) return status;
    return loop.run();
}
