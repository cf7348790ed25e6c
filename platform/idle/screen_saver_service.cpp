/*
 * Turns method calls from the session bus into calls on idle::Launcher and sends its answers back.
 * The constructor registers one method table at two object paths, and take_name() then claims the
 * public name. Handlers are static functions that get the service through sd-bus's user data
 * pointer. Inhibitors are tied to the caller's unique bus name, so they can be dropped when that
 * name vanishes. The cookies and the active state are kept by the launcher; the service itself
 * holds its slots and whether it owns the name.
 */
#include "platform/idle/screen_saver_service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tavolune::idle_launcher {
namespace {

constexpr char k_name[] = "org.freedesktop.ScreenSaver";
constexpr const char* k_paths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};

}  // namespace

ScreenSaverService::ScreenSaverService(SessionBus& bus, idle::Launcher& launcher)
    : bus_(bus), launcher_(launcher) {
    // Static because sd-bus keeps a pointer to the table rather than a copy, so it must outlive
    // the registration. The signatures must match what the handlers read and reply: Inhibit takes
    // two strings ("ss") and returns a 32-bit unsigned cookie ("u").
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ss", "u", &ScreenSaverService::inhibit,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("UnInhibit", "u", "", &ScreenSaverService::uninhibit,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SimulateUserActivity", "", "", &ScreenSaverService::simulate_user_activity,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetActive", "", "b", &ScreenSaverService::get_active,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetActiveTime", "", "u", &ScreenSaverService::get_active_time,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("ActiveChanged", "b", 0),
        SD_BUS_VTABLE_END,
    };
    for (int i = 0; i < 2; ++i) {
        const int added =
            sd_bus_add_object_vtable(bus_.bus(), &objects_[i], k_paths[i], k_name, vtable, this);
        // A path that cannot be registered is logged, and the other is still tried.
        if (added < 0)
            std::fprintf(stderr, "tavolune-idle: cannot serve %s at %s: %s\n", k_name, k_paths[i],
                         std::strerror(-added));
    }
    // A client that leaves the bus gives back what it held (its unique name goes).
    bus_.on_owner_changed(
        [this](const std::string& name, const std::string&, const std::string& new_owner) {
            // Only the end of a unique name counts: ":1.42" with an empty new owner passes, while
            // a well-known name or a name that has just gained an owner is ignored.
            if (name.empty() || name[0] != ':' || !new_owner.empty()) return;
            // Clients leave the bus all the time; those that hold nothing are passed over without
            // a log line.
            if (!launcher_.inhibitors().holds_for(name)) return;
            std::fprintf(stderr, "tavolune-idle: %s left the bus: its inhibitors are dropped\n",
                         name.c_str());
            launcher_.on_client_left(name);
        });
}

ScreenSaverService::~ScreenSaverService() {
    for (sd_bus_slot* slot : objects_) sd_bus_slot_unref(slot);
}

// Called after the constructor has registered the objects, so that a client calling as soon as the
// name appears finds them there.
bool ScreenSaverService::take_name() {
    owned_ = bus_.take_name(k_name);
    if (owned_)
        std::fprintf(stderr, "tavolune-idle: answering %s\n", k_name);
    else
        std::fprintf(stderr, "tavolune-idle: %s is another program's: its inhibitors are its own\n",
                     k_name);
    return owned_;
}

void ScreenSaverService::emit_active_changed(bool active) {
    // While another program owns the name, its state is the one clients follow, and signals from
    // here would contradict it.
    if (!owned_) return;
    // Sent once per path, since a client that matches on one path does not see a signal from the
    // other. The "b" argument is read as an int, hence 1 or 0.
    for (const char* path : k_paths)
        sd_bus_emit_signal(bus_.bus(), path, k_name, "ActiveChanged", "b", active ? 1 : 0);
}

// The two strings belong to the message and are valid only while it lives. The sender's unique
// name is stored with the inhibitor, which is what on_client_left() later matches. A negative
// return makes sd-bus answer with an error.
int ScreenSaverService::inhibit(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<ScreenSaverService*>(data);
    const char *application = nullptr, *reason = nullptr;
    const int read = sd_bus_message_read(message, "ss", &application, &reason);
    if (read < 0) return read;
    const char* client = sd_bus_message_get_sender(message);
    const std::uint32_t cookie = self->launcher_.inhibit(client ? client : "", application, reason);
    std::fprintf(stderr, "tavolune-idle: inhibited by %s (%s: %s), cookie %u\n",
                 client ? client : "?", application, reason, cookie);
    return sd_bus_reply_method_return(message, "u", cookie);
}

int ScreenSaverService::uninhibit(sd_bus_message* message, void* data, sd_bus_error* error) {
    auto* self = static_cast<ScreenSaverService*>(data);
    std::uint32_t cookie = 0;
    const int read = sd_bus_message_read(message, "u", &cookie);
    if (read < 0) return read;
    const char* client = sd_bus_message_get_sender(message);
    // The cookie alone is not enough: the caller must be the client that holds it.
    // sd_bus_error_setf() returns a negative value, which sends the filled-in error back as the
    // reply.
    if (!self->launcher_.uninhibit(cookie, client ? client : ""))
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "no inhibitor of cookie %u is held by this client", cookie);
    std::fprintf(stderr, "tavolune-idle: cookie %u given back by %s\n", cookie,
                 client ? client : "?");
    return sd_bus_reply_method_return(message, "");
}

int ScreenSaverService::simulate_user_activity(sd_bus_message* message, void* data, sd_bus_error*) {
    static_cast<ScreenSaverService*>(data)->launcher_.simulate_user_activity();
    return sd_bus_reply_method_return(message, "");
}

int ScreenSaverService::get_active(sd_bus_message* message, void* data, sd_bus_error*) {
    return sd_bus_reply_method_return(
        message, "b", static_cast<ScreenSaverService*>(data)->launcher_.active() ? 1 : 0);
}

// "u" takes a 32-bit unsigned value from the argument list, so active_seconds() must keep
// returning one.
int ScreenSaverService::get_active_time(sd_bus_message* message, void* data, sd_bus_error*) {
    return sd_bus_reply_method_return(
        message, "u", static_cast<ScreenSaverService*>(data)->launcher_.active_seconds());
}

}  // namespace tavolune::idle_launcher
