// GNOME's idle monitor (mutter's org.gnome.Mutter.IdleMonitor on the session bus): an idle watch
// that fires each time the user has been idle that long, and a one-shot watch of the user's return
// added after each.
#pragma once

#include <cstdint>

#include <systemd/sd-bus.h>

#include "platform/idle/idle_source.h"
#include "platform/idle/session_bus.h"

namespace tavolune::idle_launcher {

class MutterIdleMonitor final : public IdleSource {
public:
    static constexpr char k_name[] = "org.gnome.Mutter.IdleMonitor";

    MutterIdleMonitor(SessionBus& bus, IdleReports& reports);
    ~MutterIdleMonitor() override;

    void watch(std::uint64_t ms) override;
    bool reset() override;

private:
    static int watch_fired(sd_bus_message* message, void* data, sd_bus_error* error);
    // A new watch of `method` ("AddIdleWatch" with the time, "AddUserActiveWatch"): its id.
    std::uint32_t add_watch(const char* method, std::uint64_t ms);

    SessionBus& bus_;
    IdleReports& reports_;
    sd_bus_slot* fired_slot_ = nullptr;
    std::uint32_t idle_watch_ = 0;
    std::uint32_t active_watch_ = 0;
};

}  // namespace tavolune::idle_launcher
