// The one place where the Linux program chooses the window system the saver runs on.
#pragma once

#include <memory>
#include <string>

#include "platform/scene/saver_client.h"

namespace tavolune::linux_program {

// What the saver is to run in.
enum class Destination {
    own_windows,   // windows of its own, on the window system that answers
    given_window,  // an X window a saver daemon made (XSCREENSAVER_WINDOW): X11 only
};

// The client for `destination`: for windows of its own, the Wayland client (from its module,
// loaded only when WAYLAND_DISPLAY is set and not empty) when WAYLAND_DISPLAY names a compositor
// that answers, unless that compositor would show the pointer over the saver at
// rest (no layer shell: mutter) and its X server answers at DISPLAY; else the X11 client when
// DISPLAY answers; for a given window, the X11 client. Null, with `why` one line for the user that
// says what each variable named and why it did not serve, when none answers. Writes no variable.
std::unique_ptr<scene::SaverClient> choose_client(const scene::ClientContext& context,
                                                  Destination destination, std::string& why);

}  // namespace tavolune::linux_program
