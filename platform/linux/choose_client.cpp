#include "platform/linux/choose_client.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/linux/module_loader.h"
#include "platform/wayland/client_module.h"
#include "platform/x11/x11_client.h"

namespace tavolune::linux_program {
namespace {

// The Wayland client, from its module, for the compositor at `name`; null, with `why` one line,
// when the module does not load or no compositor answers.
std::unique_ptr<scene::SaverClient> connect_wayland(const scene::ClientContext& context,
                                                    const std::string& name,
                                                    bool& hides_pointer_at_rest, std::string& why) {
    std::string problem;
    void* module =
        open_module(TAVOLUNE_WAYLAND_MODULE_NAME, TAVOLUNE_WAYLAND_MODULE_INSTALLED, problem);
    if (!module) {
        why = "no Wayland client to reach WAYLAND_DISPLAY " + name + " with: " + problem;
        return nullptr;
    }
    const auto connect =
        reinterpret_cast<wayland::Connect>(dlsym(module, wayland::k_connect_symbol));
    if (!connect) {
        why = "no Wayland client to reach WAYLAND_DISPLAY " + name + " with: its module has no " +
              wayland::k_connect_symbol;
        return nullptr;
    }
    return std::unique_ptr<scene::SaverClient>(connect(context, &why, &hides_pointer_at_rest));
}

}  // namespace

std::unique_ptr<scene::SaverClient> choose_client(const scene::ClientContext& context,
                                                  Destination destination, std::string& why) {
    std::string wayland_why;
    std::string x11_why;
    // An unset or empty WAYLAND_DISPLAY is an X11 session's usual state: the Wayland client is
    // neither loaded nor mentioned.
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    const bool try_wayland =
        destination == Destination::own_windows && wayland_display && *wayland_display;
    if (try_wayland) {
        bool hides_pointer_at_rest = false;
        if (auto client =
                connect_wayland(context, wayland_display, hides_pointer_at_rest, wayland_why)) {
            if (hides_pointer_at_rest) return client;
            // A compositor without the layer shell (GNOME's mutter) shows the pointer over the
            // saver's full-screen windows until it first moves; its X server (Xwayland) hides it
            // from the start and counts moves and presses alike: the user sees the saver there.
            if (auto x_client = x11::connect(context, x11_why)) return x_client;
            return client;
        }
    }
    if (auto client = x11::connect(context, x11_why)) return client;
    // What each named window system said.
    why = "cannot open the display: ";
    if (try_wayland) why += wayland_why + "; ";
    why += x11_why;
    return nullptr;
}

}  // namespace tavolune::linux_program
