// Starting the saver when the session has been idle: the launcher's rules, apart from the desktop
// that says when the user went idle and the process that runs the saver.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavolune::idle {

// The idle time the launcher is given, in whole seconds from 1 to a day (as swayidle's timeout is
// given), as milliseconds; nothing for any other text.
std::optional<std::uint64_t> idle_time_ms(std::string_view seconds);

// What the launcher asks of its desktop and of the process it runs.
class Requests {
public:
    virtual ~Requests() = default;
    // Reports each time the user has been idle for `ms` from now on, and at once when the user is
    // already that idle.
    virtual void watch_idle(std::uint64_t ms) = 0;
    // Runs the saver; its end is reported back.
    virtual void start_saver() = 0;
};

// One saver at a time: each idle period starts the saver, unless the one an earlier period started
// still runs (then the saver itself keeps the screen).
class Launcher {
public:
    Launcher(Requests& requests, std::uint64_t idle_ms) : requests_(requests), idle_ms_(idle_ms) {}

    void on_start() { requests_.watch_idle(idle_ms_); }

    void on_idle() {
        if (saver_running_) return;
        saver_running_ = true;
        requests_.start_saver();
    }

    void on_saver_ended() { saver_running_ = false; }

    bool saver_running() const { return saver_running_; }

private:
    Requests& requests_;
    std::uint64_t idle_ms_;
    bool saver_running_ = false;
};

}  // namespace tavolune::idle
