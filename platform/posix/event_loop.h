// One thread's event loop for the Linux programs that use no toolkit: file descriptors, timers on
// the monotonic clock and signals, all waited for in one poll(2). Handlers run one at a time on the
// thread that called run(), never from inside another handler.
#pragma once

#include <functional>
#include <initializer_list>

namespace tavolune::posix {

class EventLoop {
public:
    using Handler = std::function<void()>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Calls `on_ready` whenever `fd` is readable, has hung up or failed, until unwatch(id). The
    // descriptor stays the caller's.
    int watch(int fd, Handler on_ready);
    void unwatch(int id);

    // Calls `prepare` before every wait, for as long as the loop runs: where a connection flushes
    // what it queued, or dispatches what it read ahead.
    void before_wait(Handler prepare);

    // Calls `on_timeout` once `milliseconds` from now (after()) or every `milliseconds` (every()),
    // on the monotonic clock, until cancel(id). A repeating timer keeps its cadence: a late turn
    // does not push the next one back.
    int after(int milliseconds, Handler on_timeout);
    int every(int milliseconds, Handler on_timeout);
    void cancel(int id);

    // Calls `once` at the next turn of the loop, after the running handler has returned.
    void post(Handler once);

    // From now on `signals` no longer interrupt the program: each comes to `on_signal` as an event
    // of the loop (through a signalfd), with its number.
    void catch_signals(std::initializer_list<int> signals, std::function<void(int)> on_signal);

    // Runs until quit(); returns quit's status. Handlers may call quit.
    int run();
    void quit(int status = 0);

private:
    struct State;
    State* state_;
};

}  // namespace tavolune::posix
