// The saver's X11 client on xcb, no toolkit: the saver window over the primary monitor and a black
// cover on each other one (or a child of a saver daemon's window), drawn by the X server through
// RENDER, their input reported to the core.
#pragma once

#include <memory>
#include <string>

#include "platform/scene/saver_client.h"

namespace tavolune::x11 {

// The client on the X server DISPLAY names, its connection watched in `context.loop`; null, with
// `why` ("DISPLAY is not set", ":5 does not answer", ...), when there is none to talk to.
std::unique_ptr<scene::SaverClient> connect(const scene::ClientContext& context, std::string& why);

}  // namespace tavolune::x11
