/*
 * Wraps an sd-bus connection and drives it from the event loop. Messages are processed when the
 * socket becomes readable and again before each wait, because a blocking call can leave messages
 * queued in memory where the socket no longer shows them. Changes of name ownership come in
 * through one match and are passed to the listeners in the order they were added. A connection
 * that fails while running ends the whole program with status 1.
 */
#include "platform/idle/session_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavolune::idle_launcher {

std::unique_ptr<SessionBus> SessionBus::open(posix::EventLoop& loop) {
    sd_bus* bus = nullptr;
    const int opened = sd_bus_open_user(&bus);
    if (opened < 0) {
        std::fprintf(stderr, "tavolune-idle: no session bus (%s): no inhibitors over D-Bus\n",
                     std::strerror(-opened));
        // Not fatal: the caller gets null and can go on without a bus.
        return nullptr;
    }
    return std::unique_ptr<SessionBus>(new SessionBus(loop, bus));
}

SessionBus::SessionBus(posix::EventLoop& loop, sd_bus* bus) : loop_(loop), bus_(bus) {
    watch_ = loop_.watch(sd_bus_get_fd(bus_), [this] { process(); });
    // What a call read ahead while it waited for its reply is handled before the loop sleeps, and
    // what was queued is sent (messages are small: a blocking flush is short).
    loop_.before_wait([this] {
        process();
        sd_bus_flush(bus_);
    });
}

SessionBus::~SessionBus() {
    // The loop must let go of the descriptor before the last line closes it, and the slot is
    // released while the bus still exists.
    loop_.unwatch(watch_);
    sd_bus_slot_unref(owner_slot_);
    sd_bus_flush_close_unref(bus_);
}

// sd_bus_process() handles at most one message per call and returns 0 when nothing is left, so it
// is repeated until then.
void SessionBus::process() {
    for (;;) {
        const int done = sd_bus_process(bus_, nullptr);
        if (done == 0) return;
        if (done < 0) {
            std::fprintf(stderr, "tavolune-idle: the session bus failed: %s\n",
                         std::strerror(-done));
            std::exit(1);
        }
    }
}

// A failed call leaves has at 0, so an error reads as "no owner".
bool SessionBus::has_owner(const char* name) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which C++ cannot spell
    sd_bus_message* reply = nullptr;
    int has = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name) >= 0)
        sd_bus_message_read(reply, "b", &has);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return has != 0;
}

bool SessionBus::take_name(const char* name) {
    const int taken = sd_bus_request_name(bus_, name, 0);
    // Owned elsewhere is an ordinary outcome and stays silent; other failures are logged. Asking
    // again for a name this connection already holds also gives an error (-EALREADY), and so
    // false.
    if (taken == -EEXIST) return false;
    if (taken < 0) {
        std::fprintf(stderr, "tavolune-idle: cannot own %s: %s\n", name, std::strerror(-taken));
        return false;
    }
    return taken > 0;
}

void SessionBus::on_owner_changed(
    std::function<void(const std::string&, const std::string&, const std::string&)> on_change) {
    owner_listeners_.push_back(std::move(on_change));
    // The match is installed with the first listener and shared by the later ones.
    if (owner_slot_) return;
    const auto handler = [](sd_bus_message* message, void* data, sd_bus_error*) -> int {
        auto* self = static_cast<SessionBus*>(data);
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
        // Iterates over a copy, since a listener may register another one, and growing the vector
        // would invalidate the loop.
        const auto listeners = self->owner_listeners_;
        for (const auto& listener : listeners) listener(name, old_owner, new_owner);
        return 0;
    };
    const int added =
        sd_bus_match_signal(bus_, &owner_slot_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", handler, this);
    if (added < 0) {
        std::fprintf(stderr, "tavolune-idle: cannot follow the bus's names: %s\n",
                     std::strerror(-added));
        std::exit(1);
    }
}

}  // namespace tavolune::idle_launcher
