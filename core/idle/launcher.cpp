#include "core/idle/launcher.h"

#include <algorithm>

#include "core/version.h"

namespace tavolune::idle {

std::optional<std::uint64_t> idle_time_ms(std::string_view seconds) {
    constexpr std::uint64_t longest = 24 * 60 * 60;
    if (seconds.empty() || seconds.size() > 5) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : seconds) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value < 1 || value > longest) return std::nullopt;
    return value * 1000;
}

Command command_of(const std::vector<std::string>& arguments) {
    Command command;
    const auto error = [] {
        Command wrong;
        wrong.kind = Command::Kind::usage_error;
        return wrong;
    };
    if (arguments.size() == 1 && arguments[0] == "--help") {
        command.kind = Command::Kind::help;
        return command;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        command.kind = Command::Kind::version;
        return command;
    }
    bool seconds_given = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--saver") {
            if (i + 1 == arguments.size() || !command.saver.empty() || arguments[i + 1].empty())
                return error();
            command.saver = arguments[++i];
        } else if (argument.starts_with("--saver=")) {
            if (!command.saver.empty() || argument.size() == 8) return error();
            command.saver = argument.substr(8);
        } else {
            const auto ms = idle_time_ms(argument);
            if (!ms || seconds_given) return error();
            command.idle_ms = *ms;
            seconds_given = true;
        }
    }
    return command;
}

std::string help_text() {
    return "Usage: tavolune-idle [--saver PROGRAM] [SECONDS] | --help | --version\n"
           "Starts the saver (tavolune /S) each time the session has been idle for SECONDS\n"
           "(a whole number from 1 to 86400; 600 when not given), one saver at a time, on\n"
           "GNOME, KDE Plasma, sway and other compositors with an idle protocol, and X11.\n"
           "No saver starts while a program inhibits it: through org.freedesktop.ScreenSaver\n"
           "(which the launcher answers where no other program does), the session manager's\n"
           "idle flag, the compositor's idle inhibitors, or the X server's screen-saver "
           "suspension.\n"
           "\n"
           "  --saver PROGRAM  run PROGRAM /S in place of the tavolune beside the launcher\n"
           "  --help           print this help\n"
           "  --version        print the version\n"
           "\n"
           "The manual: man tavolune-idle\n";
}

std::string version_text() {
    return std::string("tavolune-idle ") + TAVOLUNE_VERSION_TEXT + "\n";
}

std::string usage_line() {
    return "usage: tavolune-idle [--saver PROGRAM] [SECONDS] (a whole number from 1 to 86400; "
           "tavolune-idle --help tells more)\n";
}

IdleSource idle_source_for(const SessionOffers& offers) {
    if (offers.mutter_idle_monitor) return IdleSource::mutter_idle_monitor;
    if (offers.ext_idle_notify) return IdleSource::ext_idle_notify;
    if (offers.kde_idle) return IdleSource::kde_idle;
    if (offers.x11_screen_saver) return IdleSource::x11_screen_saver;
    return IdleSource::none;
}

std::string_view idle_source_name(IdleSource source) {
    switch (source) {
        case IdleSource::mutter_idle_monitor:
            return "GNOME's idle monitor";
        case IdleSource::ext_idle_notify:
            return "the compositor's ext_idle_notifier_v1";
        case IdleSource::kde_idle:
            return "the compositor's org_kde_kwin_idle";
        case IdleSource::x11_screen_saver:
            return "the X server's screen saver";
        case IdleSource::none:
            break;
    }
    return "none";
}

std::uint32_t Inhibitors::inhibit(std::string client, std::string application, std::string reason) {
    ++last_cookie_;
    if (last_cookie_ == 0) ++last_cookie_;  // after four billion, 0 stays unused
    held_.push_back({last_cookie_, std::move(client), std::move(application), std::move(reason)});
    return last_cookie_;
}

bool Inhibitors::uninhibit(std::uint32_t cookie, std::string_view client) {
    const auto found = std::find_if(held_.begin(), held_.end(), [&](const Held& held) {
        return held.cookie == cookie && held.client == client;
    });
    if (found == held_.end()) return false;
    held_.erase(found);
    return true;
}

bool Inhibitors::client_left(std::string_view client) {
    return std::erase_if(held_, [&](const Held& held) { return held.client == client; }) > 0;
}

bool Inhibitors::holds_for(std::string_view client) const {
    return std::any_of(held_.begin(), held_.end(),
                       [&](const Held& held) { return held.client == client; });
}

void Launcher::on_idle() {
    idle_ = true;
    // A count that runs has the last word: the saver is due at its end.
    if (!counting_) start_saver_if_due();
}

void Launcher::on_active() {
    idle_ = false;
    if (counting_) {
        counting_ = false;
        requests_.stop_count();
    }
}

void Launcher::on_count_elapsed() {
    if (!counting_) return;
    counting_ = false;
    start_saver_if_due();
}

void Launcher::on_saver_ended() {
    if (!saver_running_) return;
    saver_running_ = false;
    requests_.active_changed(false);
}

void Launcher::start_saver_if_due() {
    if (!idle_ || held() || saver_running_) return;
    saver_running_ = true;
    saver_started_ms_ = requests_.now_ms();
    requests_.active_changed(true);
    requests_.start_saver();
}

std::uint32_t Launcher::inhibit(std::string client, std::string application, std::string reason) {
    const bool before = held();
    const std::uint32_t cookie =
        inhibitors_.inhibit(std::move(client), std::move(application), std::move(reason));
    holds_changed(before);
    return cookie;
}

bool Launcher::uninhibit(std::uint32_t cookie, std::string_view client) {
    const bool before = held();
    const bool released = inhibitors_.uninhibit(cookie, client);
    holds_changed(before);
    return released;
}

void Launcher::on_client_left(std::string_view client) {
    const bool before = held();
    inhibitors_.client_left(client);
    holds_changed(before);
}

void Launcher::set_session_inhibited(bool inhibited) {
    const bool before = held();
    session_inhibited_ = inhibited;
    holds_changed(before);
}

void Launcher::holds_changed(bool held_before) {
    const bool held_now = held();
    if (held_now == held_before) return;
    if (held_now) {
        if (counting_) {
            counting_ = false;
            requests_.stop_count();
        }
        return;
    }
    // The last inhibitor went: an idle user has been idle for no time as far as the saver goes
    // (a count that ran starts again from now).
    if ((idle_ || counting_) && !saver_running_) {
        if (counting_) requests_.stop_count();
        counting_ = true;
        requests_.start_count(idle_ms_);
    }
}

void Launcher::simulate_user_activity() {
    if (counting_) {
        counting_ = false;
        requests_.stop_count();
    }
    if (requests_.reset_idle()) {
        idle_ = false;
        return;
    }
    // The desktop's idle time goes on: an idle report it made stays true, and the count holds
    // the saver back for the idle time.
    if (saver_running_) return;
    counting_ = true;
    requests_.start_count(idle_ms_);
}

std::uint32_t Launcher::active_seconds() const {
    if (!saver_running_) return 0;
    return static_cast<std::uint32_t>((requests_.now_ms() - saver_started_ms_) / 1000);
}

}  // namespace tavolune::idle
