// GNOME's session manager (org.gnome.SessionManager) and its idle flag: programs inhibit idleness
// through it (Inhibit with flag 8), and it tells the sum as InhibitedActions (and IsInhibited(8)).
// The flag is read when the session manager comes, again at each change it announces, and counts
// as cleared when it leaves the bus.
#pragma once

#include <functional>

#include <systemd/sd-bus.h>

#include "platform/idle/session_bus.h"

namespace tavolune::idle_launcher {

class SessionManagerIdleFlag {
public:
    // `on_change(inhibited)` at every change of the flag (and once at the start when it is set).
    SessionManagerIdleFlag(SessionBus& bus, std::function<void(bool)> on_change);
    ~SessionManagerIdleFlag();
    SessionManagerIdleFlag(const SessionManagerIdleFlag&) = delete;
    SessionManagerIdleFlag& operator=(const SessionManagerIdleFlag&) = delete;

private:
    void read();
    void set(bool inhibited);

    SessionBus& bus_;
    std::function<void(bool)> on_change_;
    bool inhibited_ = false;
    sd_bus_slot* slots_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace tavolune::idle_launcher
