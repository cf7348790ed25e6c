// What the Linux program asks of the window-system client the saver runs on: the X11 client
// (platform/x11/) or the Wayland client (platform/wayland/). The program (platform/linux/) chooses
// one, once, and implements the seam's Platform on it; the client makes the saver's windows as the
// core's state says, draws the core's scene and reports native events to the core's handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/posix/event_loop.h"
#include "platform/scene/text_renderer.h"

namespace tavolune::scene {

// What every client is given when it connects.
struct ClientContext {
    Core& core;              // the core's handlers, called one at a time from `loop`
    posix::EventLoop& loop;  // the program's one loop: the client watches its connection here
    TextRenderer& text;      // the lines' glyphs
    // The connection broke or the server refused a request: the saver's windows are gone; the
    // program ends with a failure and this line.
    std::function<void(const std::string& why)> lost;
};

class SaverClient {
public:
    virtual ~SaverClient() = default;

    // The monitors (outputs) as the window system has them now, in device pixels; at least one.
    virtual std::vector<Monitor> monitors() = 0;
    // The saver is to run inside `window`, a window another program (a saver daemon) made; empty
    // when it can, else why not, one line for the user. Only an X11 client can.
    virtual std::optional<std::string> use_given_window(std::uint32_t window) = 0;
    // Makes and shows the saver's windows (as Core::saver_windows says, or in the given window)
    // and calls Core::on_shown once the saver window has its first size.
    virtual void show_saver() = 0;
    // Core::saver_windows changed: the client makes its windows so.
    virtual void saver_windows_changed() = 0;
    // The saver window's client size, device pixels.
    virtual Size client_size() = 0;
    // Where the pointer is now, in the saver window's device pixels, where the window system tells.
    virtual std::optional<Point> pointer_position() = 0;
    // As Platform::pointer_found_on_entry.
    virtual bool pointer_found_on_entry() = 0;
    // Draws `area` of the scene again (Core::saver_scene), soon.
    virtual void repaint(const Rect& area) = 0;
    // As Platform::keep_above_others, for the saver window.
    virtual void keep_above_others() = 0;
    // Destroys every window of the saver, so the pointer shows again, and returns once the server
    // has seen that.
    virtual void close_saver() = 0;
};

}  // namespace tavolune::scene
