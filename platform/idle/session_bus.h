// The launcher's connection to the session bus (sd-bus), served from the launcher's event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "platform/posix/event_loop.h"

namespace tavolune::idle_launcher {

class SessionBus {
public:
    // The session bus, or nothing (and why on standard error) when there is none.
    static std::unique_ptr<SessionBus> open(posix::EventLoop& loop);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    sd_bus* bus() const { return bus_; }

    // Whether a program owns `name` now (no service is started for it).
    bool has_owner(const char* name);

    // Takes `name` unless another connection owns it: no replacing, no queueing, so a name owned
    // elsewhere stays there. False when owned elsewhere (or refused; then says why).
    bool take_name(const char* name);

    // Calls `on_change(name, old_owner, new_owner)` at every NameOwnerChanged ("" for none).
    void on_owner_changed(
        std::function<void(const std::string&, const std::string&, const std::string&)> on_change);

private:
    SessionBus(posix::EventLoop& loop, sd_bus* bus);
    // Handles every message read so far.
    void process();

    posix::EventLoop& loop_;
    sd_bus* bus_;
    int watch_ = -1;
    std::vector<std::function<void(const std::string&, const std::string&, const std::string&)>>
        owner_listeners_;
    sd_bus_slot* owner_slot_ = nullptr;
};

}  // namespace tavolune::idle_launcher
