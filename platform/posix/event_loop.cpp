#include "platform/posix/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tavolune::posix {
namespace {

using Nanoseconds = std::int64_t;

Nanoseconds monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Nanoseconds>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

constexpr Nanoseconds k_per_millisecond = 1'000'000;

}  // namespace

// Handlers are held by shared pointers and called through a copy of the pointer, so that a
// handler may unwatch or cancel itself (or any other) while it runs.
struct EventLoop::State {
    struct Watch {
        int fd;
        std::shared_ptr<Handler> on_ready;
    };
    struct Timer {
        Nanoseconds due;
        Nanoseconds period;  // 0: once
        std::shared_ptr<Handler> on_timeout;
    };

    int next_id = 1;
    std::map<int, Watch> watches;
    std::map<int, Timer> timers;
    std::vector<std::shared_ptr<Handler>> prepares;
    std::deque<Handler> posted;

    int signal_fd = -1;
    sigset_t caught{};
    sigset_t previous_mask{};
    bool mask_changed = false;
    std::map<int, std::function<void(int)>> on_signal;
    int signal_watch = 0;

    bool quitting = false;
    int status = 0;

    void read_signals() {
        signalfd_siginfo info{};
        while (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int number = static_cast<int>(info.ssi_signo);
            const auto found = on_signal.find(number);
            if (found == on_signal.end()) continue;
            const std::function<void(int)> handler = found->second;
            handler(number);
            if (quitting) return;
        }
    }

    // Runs every timer that is due, each once, earliest first.
    void run_due_timers() {
        const Nanoseconds now = monotonic_now();
        std::vector<std::pair<Nanoseconds, int>> due;
        for (const auto& [id, timer] : timers) {
            if (timer.due <= now) due.emplace_back(timer.due, id);
        }
        std::sort(due.begin(), due.end());
        for (const auto& [when, id] : due) {
            if (quitting) return;
            const auto found = timers.find(id);
            if (found == timers.end()) continue;  // cancelled by an earlier handler
            const std::shared_ptr<Handler> handler = found->second.on_timeout;
            if (found->second.period == 0) {
                timers.erase(found);
            } else {
                // The next turn keeps the cadence; turns missed while the loop was busy are
                // skipped, not run in a burst.
                Timer& timer = found->second;
                const Nanoseconds missed = (now - timer.due) / timer.period;
                timer.due += (missed + 1) * timer.period;
            }
            (*handler)();
        }
    }

    // Milliseconds until the earliest timer (rounded up, so that it is due on waking); -1: none.
    int wait_timeout() const {
        if (!posted.empty()) return 0;
        if (timers.empty()) return -1;
        Nanoseconds earliest = timers.begin()->second.due;
        for (const auto& [id, timer] : timers) earliest = std::min(earliest, timer.due);
        const Nanoseconds left = earliest - monotonic_now();
        if (left <= 0) return 0;
        const Nanoseconds milliseconds = (left + k_per_millisecond - 1) / k_per_millisecond;
        return milliseconds > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(milliseconds);
    }
};

EventLoop::EventLoop() : state_(new State) {}

EventLoop::~EventLoop() {
    if (state_->signal_fd >= 0) close(state_->signal_fd);
    if (state_->mask_changed) pthread_sigmask(SIG_SETMASK, &state_->previous_mask, nullptr);
    delete state_;
}

int EventLoop::watch(int fd, Handler on_ready) {
    const int id = state_->next_id++;
    state_->watches.emplace(id, State::Watch{fd, std::make_shared<Handler>(std::move(on_ready))});
    return id;
}

void EventLoop::unwatch(int id) {
    state_->watches.erase(id);
}

void EventLoop::before_wait(Handler prepare) {
    state_->prepares.push_back(std::make_shared<Handler>(std::move(prepare)));
}

int EventLoop::after(int milliseconds, Handler on_timeout) {
    const int id = state_->next_id++;
    const Nanoseconds due =
        monotonic_now() + static_cast<Nanoseconds>(milliseconds) * k_per_millisecond;
    state_->timers.emplace(id,
                           State::Timer{due, 0, std::make_shared<Handler>(std::move(on_timeout))});
    return id;
}

int EventLoop::every(int milliseconds, Handler on_timeout) {
    const int id = state_->next_id++;
    const Nanoseconds period =
        static_cast<Nanoseconds>(milliseconds < 1 ? 1 : milliseconds) * k_per_millisecond;
    state_->timers.emplace(id, State::Timer{monotonic_now() + period, period,
                                            std::make_shared<Handler>(std::move(on_timeout))});
    return id;
}

void EventLoop::cancel(int id) {
    state_->timers.erase(id);
}

void EventLoop::post(Handler once) {
    state_->posted.push_back(std::move(once));
}

void EventLoop::catch_signals(std::initializer_list<int> signals,
                              std::function<void(int)> on_signal) {
    sigset_t added;
    sigemptyset(&added);
    for (const int number : signals) {
        sigaddset(&added, number);
        state_->on_signal[number] = on_signal;
    }
    if (!state_->mask_changed) {
        sigemptyset(&state_->caught);
        pthread_sigmask(SIG_BLOCK, &added, &state_->previous_mask);
        state_->mask_changed = true;
    } else {
        pthread_sigmask(SIG_BLOCK, &added, nullptr);
    }
    for (const int number : signals) sigaddset(&state_->caught, number);
    // The same descriptor takes the new mask when there is one already.
    const int fd = signalfd(state_->signal_fd, &state_->caught, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        // Blocked with no descriptor to read them from, they would never arrive: they are left to
        // end the program as they would without the loop, which is said once.
        const int error = errno;
        pthread_sigmask(SIG_UNBLOCK, &added, nullptr);
        for (const int number : signals) {
            sigdelset(&state_->caught, number);
            state_->on_signal.erase(number);
        }
        std::fprintf(stderr, "tavolune: cannot handle signals in the loop: signalfd: %s\n",
                     std::strerror(error));
        return;
    }
    if (state_->signal_fd < 0) {
        state_->signal_fd = fd;
        state_->signal_watch = watch(fd, [this] { state_->read_signals(); });
    }
}

int EventLoop::run() {
    State& s = *state_;
    std::vector<pollfd> polled;
    std::vector<int> polled_ids;
    while (!s.quitting) {
        // What was posted before this turn runs now; what those handlers post runs next turn.
        for (std::size_t n = s.posted.size(); n > 0 && !s.quitting; --n) {
            Handler once = std::move(s.posted.front());
            s.posted.pop_front();
            once();
        }
        if (s.quitting) break;
        s.run_due_timers();
        if (s.quitting) break;
        for (std::size_t i = 0; i < s.prepares.size() && !s.quitting; ++i) {
            const std::shared_ptr<Handler> prepare = s.prepares[i];
            (*prepare)();
        }
        if (s.quitting) break;

        polled.clear();
        polled_ids.clear();
        for (const auto& [id, each] : s.watches) {
            polled.push_back({each.fd, POLLIN, 0});
            polled_ids.push_back(id);
        }
        const int ready = poll(polled.data(), polled.size(), s.wait_timeout());
        if (ready < 0) {
            if (errno == EINTR) continue;
            s.status = 1;
            break;
        }
        for (std::size_t i = 0; i < polled.size() && !s.quitting; ++i) {
            if (polled[i].revents == 0) continue;
            const auto found = s.watches.find(polled_ids[i]);
            if (found == s.watches.end()) continue;  // unwatched by an earlier handler
            const std::shared_ptr<Handler> handler = found->second.on_ready;
            (*handler)();
        }
    }
    // A quit before run() ends the next run at once; after a run's end the loop may run again.
    s.quitting = false;
    return s.status;
}

void EventLoop::quit(int status) {
    state_->status = status;
    state_->quitting = true;
}

}  // namespace tavolune::posix
