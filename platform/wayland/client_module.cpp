// The Wayland client module's entry point (client_module.h).
#include "platform/wayland/client_module.h"

#include <type_traits>

#include "platform/wayland/wayland_client.h"

extern "C" __attribute__((visibility("default"))) tavolune::scene::SaverClient*
tavolune_connect_wayland(const tavolune::scene::ClientContext& context, std::string* why,
                         bool* hides_pointer_at_rest) {
    std::unique_ptr<tavolune::scene::SaverClient> client =
        tavolune::wayland::connect(context, *why);
    // `why` is set by then, and the flag stays as the caller had it.
    if (!client) return nullptr;
    *hides_pointer_at_rest = tavolune::wayland::hides_pointer_at_rest(*client);
    return client.release();
}

// Stops the build when the signature drifts from Connect, which a lookup by symbol name could not
// notice.
static_assert(std::is_same_v<decltype(&tavolune_connect_wayland), tavolune::wayland::Connect>);
