// org.freedesktop.ScreenSaver on the session bus, as browsers and players call it to keep the saver
// away while a film plays: Inhibit, UnInhibit, SimulateUserActivity, GetActive, GetActiveTime and
// the signal ActiveChanged, at both paths clients use (/ScreenSaver, /org/freedesktop/ScreenSaver).
// The launcher's rules (core/idle/) answer; an inhibitor whose client leaves the bus is dropped.
#pragma once

#include <systemd/sd-bus.h>

#include "core/idle/launcher.h"
#include "platform/idle/session_bus.h"

namespace tavolune::idle_launcher {

class ScreenSaverService {
public:
    ScreenSaverService(SessionBus& bus, idle::Launcher& launcher);
    ~ScreenSaverService();
    ScreenSaverService(const ScreenSaverService&) = delete;
    ScreenSaverService& operator=(const ScreenSaverService&) = delete;

    // Owns the name unless another program does; whether it does.
    bool take_name();
    void emit_active_changed(bool active);

private:
    static int inhibit(sd_bus_message* message, void* data, sd_bus_error* error);
    static int uninhibit(sd_bus_message* message, void* data, sd_bus_error* error);
    static int simulate_user_activity(sd_bus_message* message, void* data, sd_bus_error* error);
    static int get_active(sd_bus_message* message, void* data, sd_bus_error* error);
    static int get_active_time(sd_bus_message* message, void* data, sd_bus_error* error);

    SessionBus& bus_;
    idle::Launcher& launcher_;
    sd_bus_slot* objects_[2] = {nullptr, nullptr};
    bool owned_ = false;
};

}  // namespace tavolune::idle_launcher
