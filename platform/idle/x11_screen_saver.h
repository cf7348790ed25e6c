// The X server's own screen-saver timer (MIT-SCREEN-SAVER): the launcher sets its timeout to the
// idle time (as `xset s SECONDS 0` would) and registers a window of its own as the server's saver,
// so that the server draws nothing itself when it activates; ScreenSaverNotify On is the user idle,
// Off their return. Programs that play a film suspend the timer (XScreenSaverSuspend) or reset it
// (XResetScreenSaver), and the server honours both. The server's timeout and saver are given back
// when the launcher ends, unless another client has set the timeout since.
#pragma once

#include <cstdint>
#include <memory>

#include <xcb/xcb.h>

#include "platform/idle/idle_source.h"
#include "platform/posix/event_loop.h"

namespace tavolune::idle_launcher {

class X11ScreenSaver final : public IdleSource {
public:
    // The X server DISPLAY names when it has the extension, or nothing.
    static std::unique_ptr<X11ScreenSaver> connect(posix::EventLoop& loop);
    ~X11ScreenSaver() override;

    // Whether the X11 saver daemon runs on this server (its window carries _SCREENSAVER_VERSION):
    // it keeps the same timer, and runs the saver itself.
    bool saver_daemon_runs();

    void use(IdleReports& reports);
    void watch(std::uint64_t ms) override;
    bool reset() override;
    // While the saver runs the server's own saver stays off: a client that keeps its windows above
    // all others cannot rise above the server's saver window, and waits for it.
    void saver_running(bool running) override;
    // Gives the server back its timeout and its own saver.
    void restore();

private:
    X11ScreenSaver(posix::EventLoop& loop, xcb_connection_t* connection, xcb_screen_t* screen,
                   std::uint8_t first_event);
    void handle_events();

    posix::EventLoop& loop_;
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    std::uint8_t first_event_;
    IdleReports* reports_ = nullptr;
    int watch_ = -1;
    bool changed_server_ = false;
    bool saver_running_ = false;
    std::int16_t timeout_ = 0;  // the one the launcher set
    std::int16_t old_timeout_ = 0, old_interval_ = 0;
    std::uint8_t old_blanking_ = 0, old_exposures_ = 0;
};

}  // namespace tavolune::idle_launcher
