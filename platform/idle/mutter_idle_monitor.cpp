#include "platform/idle/mutter_idle_monitor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavolune::idle_launcher {
namespace {

constexpr char k_path[] = "/org/gnome/Mutter/IdleMonitor/Core";

}  // namespace

MutterIdleMonitor::MutterIdleMonitor(SessionBus& bus, IdleReports& reports)
    : bus_(bus), reports_(reports) {
    // No sender in the match: sd-bus compares a sender literally, and the signal comes from
    // mutter's unique name.
    const int added = sd_bus_match_signal(bus_.bus(), &fired_slot_, nullptr, k_path, k_name,
                                          "WatchFired", &MutterIdleMonitor::watch_fired, this);
    if (added < 0) {
        std::fprintf(stderr, "tavolune-idle: cannot listen to %s: %s\n", k_name,
                     std::strerror(-added));
        std::exit(1);
    }
    // GNOME restarting its shell loses every watch: the launcher ends, and its unit starts it anew.
    bus_.on_owner_changed(
        [](const std::string& name, const std::string&, const std::string& new_owner) {
            if (name != k_name || !new_owner.empty()) return;
            std::fprintf(stderr, "tavolune-idle: %s left the bus\n", k_name);
            std::exit(1);
        });
}

MutterIdleMonitor::~MutterIdleMonitor() {
    sd_bus_slot_unref(fired_slot_);
}

std::uint32_t MutterIdleMonitor::add_watch(const char* method, std::uint64_t ms) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which C++ cannot spell
    sd_bus_message* reply = nullptr;
    const int called =
        ms ? sd_bus_call_method(bus_.bus(), k_name, k_path, k_name, method, &error, &reply, "t", ms)
           : sd_bus_call_method(bus_.bus(), k_name, k_path, k_name, method, &error, &reply, "");
    std::uint32_t id = 0;
    if (called < 0 || sd_bus_message_read(reply, "u", &id) < 0) {
        std::fprintf(stderr, "tavolune-idle: %s.%s failed: %s\n", k_name, method,
                     error.message ? error.message : std::strerror(-called));
        std::exit(1);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return id;
}

void MutterIdleMonitor::watch(std::uint64_t ms) {
    idle_watch_ = add_watch("AddIdleWatch", ms);
}

bool MutterIdleMonitor::reset() {
    // ResetIdletime, where mutter has it (mutter 43 has not).
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which C++ cannot spell
    const bool reset = sd_bus_call_method(bus_.bus(), k_name, k_path, k_name, "ResetIdletime",
                                          &error, nullptr, "") >= 0;
    sd_bus_error_free(&error);
    return reset;
}

int MutterIdleMonitor::watch_fired(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<MutterIdleMonitor*>(data);
    std::uint32_t id = 0;
    if (sd_bus_message_read(message, "u", &id) < 0) return 0;
    if (id == self->idle_watch_) {
        // A user-active watch fires once; one is added after each idle report.
        if (!self->active_watch_) self->active_watch_ = self->add_watch("AddUserActiveWatch", 0);
        self->reports_.on_idle();
    } else if (id == self->active_watch_ && id != 0) {
        self->active_watch_ = 0;
        self->reports_.on_active();
    }
    return 0;
}

}  // namespace tavolune::idle_launcher
