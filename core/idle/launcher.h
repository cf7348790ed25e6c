// Starting the saver when the session has been idle: the launcher's rules, apart from the desktop
// that says when the user went idle, the bus its inhibitors come from, and the process that runs
// the saver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolune::idle {

// The idle time the launcher is given, in whole seconds from 1 to a day (as swayidle's timeout is
// given), as milliseconds; nothing for any other text.
std::optional<std::uint64_t> idle_time_ms(std::string_view seconds);

// The idle time when none is given: ten minutes.
inline constexpr std::uint64_t k_default_idle_ms = 600'000;

// What the command line asks for: `[--saver PROGRAM] [SECONDS]`, `--help`, `--version`; anything
// else is a usage error (the usage line on standard error, status 2).
struct Command {
    enum class Kind { run, help, version, usage_error };
    Kind kind = Kind::run;
    std::uint64_t idle_ms = k_default_idle_ms;
    // The program run as `PROGRAM /S`; empty: the saver installed beside the launcher.
    std::string saver;
};
Command command_of(const std::vector<std::string>& arguments);

inline constexpr int k_usage_exit_status = 2;
// What `--help` writes (ends with the manual's name), `--version` writes, and the one line of a
// usage error.
std::string help_text();
std::string version_text();
std::string usage_line();

// Where the launcher learns that the session is idle, in the order it prefers them: GNOME's idle
// monitor (mutter's), a Wayland compositor's idle protocol (the standard one before KDE's older
// one), the X server's own screen-saver timer.
enum class IdleSource { mutter_idle_monitor, ext_idle_notify, kde_idle, x11_screen_saver, none };
struct SessionOffers {
    bool mutter_idle_monitor = false;
    bool ext_idle_notify = false;
    bool kde_idle = false;
    bool x11_screen_saver = false;
};
IdleSource idle_source_for(const SessionOffers& offers);
// The source's name as the launcher reports it ("GNOME idle monitor", …).
std::string_view idle_source_name(IdleSource source);

// The inhibitors programs hold through the launcher's bus name (org.freedesktop.ScreenSaver):
// each Inhibit gets a cookie of its own, which only the client that holds it can give back; a
// client that leaves the bus gives back all of its own.
class Inhibitors {
public:
    // The new cookie: never 0, never one given before in this run.
    std::uint32_t inhibit(std::string client, std::string application, std::string reason);
    // False when `client` holds no inhibitor of that cookie (nothing changes then).
    bool uninhibit(std::uint32_t cookie, std::string_view client);
    // Drops every inhibitor `client` holds; true when it held any.
    bool client_left(std::string_view client);
    bool any() const { return !held_.empty(); }
    bool holds_for(std::string_view client) const;

    struct Held {
        std::uint32_t cookie;
        std::string client, application, reason;
    };
    const std::vector<Held>& held() const { return held_; }

private:
    std::vector<Held> held_;
    std::uint32_t last_cookie_ = 0;
};

// What the launcher asks of its desktop, its loop and the process it runs.
class Requests {
public:
    virtual ~Requests() = default;
    // Reports each time the user has been idle for `ms` (on_idle), and their return (on_active);
    // at once when the user is already that idle.
    virtual void watch_idle(std::uint64_t ms) = 0;
    // The idle time counts from now: the desktop reports the user idle again only `ms` later (its
    // watch of watch_idle), as after a user's key. False where the desktop cannot (its reports
    // then go on counting from the user's last input).
    virtual bool reset_idle() = 0;
    // Calls on_count_elapsed `ms` from now, unless stop_count comes first. One count at a time.
    virtual void start_count(std::uint64_t ms) = 0;
    virtual void stop_count() = 0;
    // Runs the saver; its end is reported back (on_saver_ended), also when it could not start.
    virtual void start_saver() = 0;
    // The saver started (true) or ended (false): what the bus name tells its listeners.
    virtual void active_changed(bool active) = 0;
    // The monotonic clock, in milliseconds.
    virtual std::uint64_t now_ms() = 0;
};

// One saver at a time: each idle period starts the saver, unless the one an earlier period started
// still runs (then the saver itself keeps the screen), or an inhibitor holds. When the last
// inhibitor goes and the user is still idle, the idle time counts from then.
class Launcher {
public:
    Launcher(Requests& requests, std::uint64_t idle_ms) : requests_(requests), idle_ms_(idle_ms) {}

    void on_start() { requests_.watch_idle(idle_ms_); }

    // The desktop's reports: idle for the idle time, and back.
    void on_idle();
    void on_active();
    void on_count_elapsed();
    void on_saver_ended();

    // org.freedesktop.ScreenSaver's requests, from the bus client `client`.
    std::uint32_t inhibit(std::string client, std::string application, std::string reason);
    bool uninhibit(std::uint32_t cookie, std::string_view client);
    void on_client_left(std::string_view client);
    // The idle time counts from now; a running saver stays. Where the desktop cannot reset its
    // idle time, the launcher counts it itself, and starts the saver at the count's end if the
    // desktop says the user is idle by then.
    void simulate_user_activity();

    // The session manager's word that idleness is inhibited (GNOME's idle flag).
    void set_session_inhibited(bool inhibited);

    bool held() const { return inhibitors_.any() || session_inhibited_; }
    bool saver_running() const { return saver_running_; }
    // GetActive and GetActiveTime: the saver runs, and for how many whole seconds (0 when not).
    bool active() const { return saver_running_; }
    std::uint32_t active_seconds() const;
    const Inhibitors& inhibitors() const { return inhibitors_; }

private:
    void start_saver_if_due();
    // After any change of the inhibitors: a release while idle starts the count from now.
    void holds_changed(bool held_before);

    Requests& requests_;
    std::uint64_t idle_ms_;
    Inhibitors inhibitors_;
    bool session_inhibited_ = false;
    bool idle_ = false;
    bool counting_ = false;
    bool saver_running_ = false;
    std::uint64_t saver_started_ms_ = 0;
};

}  // namespace tavolune::idle
