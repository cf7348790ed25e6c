// A Wayland compositor's idle protocol: ext_idle_notifier_v1 (the standard one: sway 1.8 and
// later, KWin 5.27) or else org_kde_kwin_idle (KWin, sway 1.7). Both honour the compositor's idle
// inhibitors (zwp_idle_inhibit_manager_v1): while a client holds one, no idle report comes.
#pragma once

#include <cstdint>
#include <memory>

#include "core/idle/launcher.h"
#include "platform/idle/idle_source.h"
#include "platform/posix/event_loop.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace tavolune::idle_launcher {

class WaylandIdle final : public IdleSource {
public:
    // The compositor WAYLAND_DISPLAY names, or nothing when there is none (or no seat).
    static std::unique_ptr<WaylandIdle> connect(posix::EventLoop& loop);
    ~WaylandIdle() override;

    // What it offers of the idle protocols.
    bool offers_ext_idle_notify() const { return notifier_ != nullptr; }
    bool offers_kde_idle() const { return kde_idle_ != nullptr; }

    // Uses `protocol` (ext_idle_notify or kde_idle) from now on, reporting to `reports`.
    void use(idle::IdleSource protocol, IdleReports& reports);

    void watch(std::uint64_t ms) override;
    bool reset() override;

private:
    WaylandIdle(posix::EventLoop& loop, wl_display* display);
    void make_watch();
    void drop_watch();

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
    static void global_remove(void* data, wl_registry* registry, std::uint32_t name);
    static void idled(void* data, ext_idle_notification_v1*);
    static void resumed(void* data, ext_idle_notification_v1*);
    static void kde_idle(void* data, org_kde_kwin_idle_timeout*);
    static void kde_resumed(void* data, org_kde_kwin_idle_timeout*);

    posix::EventLoop& loop_;
    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    ext_idle_notifier_v1* notifier_ = nullptr;
    org_kde_kwin_idle* kde_idle_ = nullptr;
    ext_idle_notification_v1* notification_ = nullptr;
    org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
    idle::IdleSource protocol_ = idle::IdleSource::none;
    IdleReports* reports_ = nullptr;
    std::uint64_t ms_ = 0;
    int watch_ = -1;
};

}  // namespace tavolune::idle_launcher
