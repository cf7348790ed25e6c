/*
 * Follows whether GNOME's session manager has idleness inhibited and passes each change to a
 * callback. Three signal matches and the ownership of the name all lead to read(), which asks for
 * the present state instead of trusting the signal's contents. set() then drops repeats, so the
 * callback sees only changes. The callback can already run inside the constructor, so what it uses
 * must be ready by then.
 */
#include "platform/idle/session_manager.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tavolune::idle_launcher {
namespace {

constexpr char k_name[] = "org.gnome.SessionManager";
constexpr char k_path[] = "/org/gnome/SessionManager";
// The bit tested in InhibitedActions and the argument of IsInhibited. Actions of 12 contain it (12
// & 8 = 8), actions of 4 do not.
constexpr std::uint32_t k_idle_flag = 8;

}  // namespace

SessionManagerIdleFlag::SessionManagerIdleFlag(SessionBus& bus, std::function<void(bool)> on_change)
    : bus_(bus), on_change_(std::move(on_change)) {
    const auto changed = [](sd_bus_message*, void* data, sd_bus_error*) -> int {
        static_cast<SessionManagerIdleFlag*>(data)->read();
        return 0;
    };
    // (No sender in the matches: sd-bus compares a sender literally, and signals carry the unique
    // name.) InhibitedActions changes with PropertiesChanged; a session manager that says only
    // InhibitorAdded and InhibitorRemoved is asked again at each.
    sd_bus_match_signal(bus_.bus(), &slots_[0], nullptr, k_path, "org.freedesktop.DBus.Properties",
                        "PropertiesChanged", changed, this);
    sd_bus_match_signal(bus_.bus(), &slots_[1], nullptr, k_path, k_name, "InhibitorAdded", changed,
                        this);
    sd_bus_match_signal(bus_.bus(), &slots_[2], nullptr, k_path, k_name, "InhibitorRemoved",
                        changed, this);
    bus_.on_owner_changed(
        [this](const std::string& name, const std::string&, const std::string& new_owner) {
            if (name != k_name) return;
            // A session manager that has gone inhibits nothing, so the flag is cleared without
            // asking. A new owner may already hold inhibitors and is read.
            if (new_owner.empty())
                set(false);
            else
                read();
        });
    // Signals tell only of later changes, so the state at start is fetched here. With no owner
    // there is nobody to ask, and the listener above catches a later arrival.
    if (bus_.has_owner(k_name)) read();
}

SessionManagerIdleFlag::~SessionManagerIdleFlag() {
    for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
}

// Tries the property first and the IsInhibited method if that fails. When both fail the last known
// state stays, so a passing bus error does not lift an inhibitor.
void SessionManagerIdleFlag::read() {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which C++ cannot spell
    std::uint32_t actions = 0;
    bool known = sd_bus_get_property_trivial(bus_.bus(), k_name, k_path, k_name, "InhibitedActions",
                                             &error, 'u', &actions) >= 0;
    // Also resets error to its empty state, which the second call needs before it can use it
    // again.
    sd_bus_error_free(&error);
    if (!known) {
        sd_bus_message* reply = nullptr;
        int inhibited = 0;
        if (sd_bus_call_method(bus_.bus(), k_name, k_path, k_name, "IsInhibited", &error, &reply,
                               "u", k_idle_flag) >= 0 &&
            sd_bus_message_read(reply, "b", &inhibited) >= 0) {
            known = true;
            // The yes or no answer becomes the same bit the property would carry, so the test at
            // the end serves both ways.
            actions = inhibited ? k_idle_flag : 0;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
    if (known) set((actions & k_idle_flag) != 0);
}

void SessionManagerIdleFlag::set(bool inhibited) {
    // Several signals can announce one change, for instance PropertiesChanged and InhibitorAdded;
    // the second read finds the same value and stops here.
    if (inhibited == inhibited_) return;
    inhibited_ = inhibited;
    std::fprintf(stderr, "tavolune-idle: the session manager's idle flag is %s\n",
                 inhibited ? "set" : "cleared");
    on_change_(inhibited);
}

}  // namespace tavolune::idle_launcher
