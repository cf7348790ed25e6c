#include "platform/linux/choose_client.h"

#include <cstdlib>

#include "platform/wayland/wayland_client.h"
#include "platform/x11/x11_client.h"

namespace tavolune::linux_program {

std::unique_ptr<scene::SaverClient> choose_client(const scene::ClientContext& context,
                                                  Destination destination, std::string& why) {
    std::string wayland_why;
    std::string x11_why;
    if (destination == Destination::own_windows) {
        if (auto client = wayland::connect(context, wayland_why)) {
            if (wayland::hides_pointer_at_rest(*client)) return client;
            // A compositor without the layer shell (GNOME's mutter) shows the pointer over the
            // saver's full-screen windows until it first moves; its X server (Xwayland) hides it
            // from the start and counts moves and presses alike: the user sees the saver there.
            if (auto x_client = x11::connect(context, x11_why)) return x_client;
            return client;
        }
    }
    if (auto client = x11::connect(context, x11_why)) return client;
    // What each named window system said; an unset WAYLAND_DISPLAY is an X11 session's usual
    // state and goes unsaid.
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    why = "cannot open the display: ";
    if (destination == Destination::own_windows && wayland_display && *wayland_display) {
        why += wayland_why + "; ";
    }
    why += x11_why;
    return nullptr;
}

}  // namespace tavolune::linux_program
