/*
 * Turns a compositor's idle protocol into on_idle() and on_active() calls. connect() binds the
 * announced objects during one roundtrip, so the caller can ask which protocols are offered; use()
 * then keeps one and joins the display to the event loop, and watch() asks the compositor for the
 * timer. The order matters: the listeners report through reports_, and the timer is made from the
 * object use() kept. A lost connection ends the process.
 */
#include "platform/idle/wayland_idle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wayland-client.h>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"

namespace tavolune::idle_launcher {

std::unique_ptr<WaylandIdle> WaylandIdle::connect(posix::EventLoop& loop) {
    // Without WAYLAND_DISPLAY libwayland tries wayland-0, which in an X11 session may be another
    // session's compositor.
    if (!std::getenv("WAYLAND_DISPLAY") && !std::getenv("WAYLAND_SOCKET")) return nullptr;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return nullptr;
    // Owned from here on, so the null return below also disconnects the display.
    std::unique_ptr<WaylandIdle> idle(new WaylandIdle(loop, display));
    // The roundtrip ends once the compositor has answered the registry request, so global() has
    // run for what it announced. Both protocols time the input of a seat, so without one there is
    // nothing to watch.
    if (wl_display_roundtrip(display) < 0 || !idle->seat_) return nullptr;
    return idle;
}

WaylandIdle::WaylandIdle(posix::EventLoop& loop, wl_display* display)
    : loop_(loop), display_(display) {
    static const wl_registry_listener listener = {&WaylandIdle::global,
                                                  &WaylandIdle::global_remove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
}

WaylandIdle::~WaylandIdle() {
    // The loop's callback dispatches on the display, so it goes first; watch_ is still -1 when
    // connect() gave up before use(). The protocol objects must go before the connection they
    // belong to.
    if (watch_ >= 0) loop_.unwatch(watch_);
    drop_watch();
    if (notifier_) ext_idle_notifier_v1_destroy(notifier_);
    if (kde_idle_) org_kde_kwin_idle_destroy(kde_idle_);
    if (seat_) wl_seat_destroy(seat_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

void WaylandIdle::global(void* data, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t) {
    auto* self = static_cast<WaylandIdle*>(data);
    // The first seat: the one a headless or single-user session has.
    if (!self->seat_ && std::strcmp(interface, wl_seat_interface.name) == 0) {
        self->seat_ =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
        self->notifier_ = static_cast<ext_idle_notifier_v1*>(
            wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0) {
        self->kde_idle_ = static_cast<org_kde_kwin_idle*>(
            wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    }
}

// libwayland aborts on an event whose handler is null, so the listener needs this entry even
// though it does nothing.
void WaylandIdle::global_remove(void*, wl_registry*, std::uint32_t) {}

void WaylandIdle::use(idle::IdleSource protocol, IdleReports& reports) {
    protocol_ = protocol;
    reports_ = &reports;
    // The protocol not used is let go.
    if (protocol_ != idle::IdleSource::ext_idle_notify && notifier_) {
        ext_idle_notifier_v1_destroy(notifier_);
        notifier_ = nullptr;
    }
    if (protocol_ != idle::IdleSource::kde_idle && kde_idle_) {
        org_kde_kwin_idle_destroy(kde_idle_);
        kde_idle_ = nullptr;
    }
    watch_ = loop_.watch(wl_display_get_fd(display_), [this] {
        // Waits for events when the queue is empty, so it is called when the socket has something
        // to read.
        if (wl_display_dispatch(display_) < 0) {
            std::fprintf(stderr, "tavolune-idle: the compositor closed the connection\n");
            std::exit(1);
        }
    });
    loop_.before_wait([this] {
        // Events a roundtrip has already read sit in libwayland's queue and no longer make the
        // socket readable, so they are handled before the loop sleeps.
        wl_display_dispatch_pending(display_);
        wl_display_flush(display_);
    });
}

void WaylandIdle::watch(std::uint64_t ms) {
    ms_ = ms;
    make_watch();
}

void WaylandIdle::make_watch() {
    // The idle time is at most a day: it fits the protocols' 32 bits of milliseconds.
    const auto ms = static_cast<std::uint32_t>(ms_);
    // The else branch takes every other value of protocol_, so use() must have run, with a
    // protocol whose object is bound.
    if (protocol_ == idle::IdleSource::ext_idle_notify) {
        static const ext_idle_notification_v1_listener listener = {&WaylandIdle::idled,
                                                                   &WaylandIdle::resumed};
        notification_ = ext_idle_notifier_v1_get_idle_notification(notifier_, ms, seat_);
        ext_idle_notification_v1_add_listener(notification_, &listener, this);
    } else {
        static const org_kde_kwin_idle_timeout_listener listener = {&WaylandIdle::kde_idle,
                                                                    &WaylandIdle::kde_resumed};
        kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(kde_idle_, seat_, ms);
        org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &listener, this);
    }
    wl_display_flush(display_);
}

void WaylandIdle::drop_watch() {
    if (notification_) ext_idle_notification_v1_destroy(notification_);
    if (kde_timeout_) org_kde_kwin_idle_timeout_release(kde_timeout_);
    // Null pointers let a second call do nothing and make reset() answer false.
    notification_ = nullptr;
    kde_timeout_ = nullptr;
}

bool WaylandIdle::reset() {
    // The standard protocol has no reset (and KWin counts a new notification from the last input,
    // not from its making).
    if (!kde_timeout_) return false;
    org_kde_kwin_idle_timeout_simulate_user_activity(kde_timeout_);
    wl_display_flush(display_);
    return true;
}

void WaylandIdle::idled(void* data, ext_idle_notification_v1*) {
    // `data` is the object make_watch() gave to add_listener. Both protocols end in the same two
    // reports.
    static_cast<WaylandIdle*>(data)->reports_->on_idle();
}
void WaylandIdle::resumed(void* data, ext_idle_notification_v1*) {
    static_cast<WaylandIdle*>(data)->reports_->on_active();
}
void WaylandIdle::kde_idle(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<WaylandIdle*>(data)->reports_->on_idle();
}
void WaylandIdle::kde_resumed(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<WaylandIdle*>(data)->reports_->on_active();
}

}  // namespace tavolune::idle_launcher
