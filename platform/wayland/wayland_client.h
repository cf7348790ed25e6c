// The saver's Wayland client, for every compositor: on one that offers the layer shell (sway and
// the other wlroots compositors, KWin) one surface per output in the overlay layer, anchored to
// the output's edges, holding the keyboard; on one that does not (GNOME Shell's mutter) an
// xdg_toplevel set full-screen on each output. Each output shows what the core placed on it: the
// saver's scene on one, its background on the others.
//
// Drawing: where the compositor scales buffers (wp_viewporter) the picture is the backdrop's own
// 640×480 buffer, the lines a subsurface sized to their ink, drawn again only when a text changes,
// and a cover one pixel; elsewhere each surface has a buffer of its full size, drawn by pixman.
// Buffers are at device pixels (the output's scale, or the fractional scale where offered), and
// so are the sizes and positions the core hears.
#pragma once

#include <memory>
#include <string>

#include "platform/scene/saver_client.h"

namespace tavolune::wayland {

// Connects to the compositor WAYLAND_DISPLAY names and learns its outputs. Null, with `why` one
// line for the user, when WAYLAND_DISPLAY is unset or empty, no compositor answers there, it ends
// the connection, or it offers neither the layer shell nor xdg-shell.
std::unique_ptr<scene::SaverClient> connect(const scene::ClientContext& context, std::string& why);

// Whether `client` (one connect() made) hides the pointer while it rests, from the saver's start:
// a layer surface learns of a pointer already over it; mutter sends a toplevel its first enter
// (the one moment a client may set the pointer's image) only with the pointer's first event, or
// seconds later, so that the pointer shows at rest until then.
bool hides_pointer_at_rest(const scene::SaverClient& client);

}  // namespace tavolune::wayland
