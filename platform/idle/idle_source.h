// What every idle source of the launcher offers (GNOME's idle monitor, a Wayland compositor's idle
// protocol, the X server's screen saver) and how it reports back.
#pragma once

#include <cstdint>

namespace tavolune::idle_launcher {

// The reports of an idle source, in the order the desktop made them.
class IdleReports {
public:
    virtual ~IdleReports() = default;
    // The user has been idle for the idle time.
    virtual void on_idle() = 0;
    // The user is back (a key, the pointer).
    virtual void on_active() = 0;
};

class IdleSource {
public:
    virtual ~IdleSource() = default;
    // From now on reports each time the user has been idle for `ms`, and each return.
    virtual void watch(std::uint64_t ms) = 0;
    // The idle time counts from now, as after a key; false where the desktop offers no way.
    virtual bool reset() = 0;
    // The saver runs (true) or has ended: a desktop that covers the screen itself when idle steps
    // back while the saver runs.
    virtual void saver_running(bool) {}
};

}  // namespace tavolune::idle_launcher
