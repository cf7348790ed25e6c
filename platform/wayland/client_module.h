// The Wayland client lives in a module of its own, which the program loads only when
// WAYLAND_DISPLAY names a compositor to try: an X11 session never maps libwayland-client or pixman.
// The module exports one C function, `k_connect_symbol`, of type Connect: wayland::connect and
// wayland::hides_pointer_at_rest (wayland_client.h) behind one entry point.
#pragma once

#include <string>

#include "platform/scene/saver_client.h"

namespace tavolune::wayland {

// As wayland::connect: the client (the caller's to delete), or null with `why` set; for a client,
// `hides_pointer_at_rest` says wayland::hides_pointer_at_rest of it. The context's text renderer,
// loop and handlers are the program's: the module keeps no instance of them of its own.
using Connect = scene::SaverClient* (*)(const scene::ClientContext& context, std::string* why,
                                        bool* hides_pointer_at_rest);
inline constexpr char k_connect_symbol[] = "tavolune_connect_wayland";

}  // namespace tavolune::wayland
