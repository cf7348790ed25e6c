#include "platform/wayland/output_roles.h"

namespace tavolune::wayland {

std::vector<OutputRole> output_roles(const std::vector<Rect>& outputs, const Rect& saver,
                                     const std::vector<Rect>& covers) {
    std::vector<OutputRole> roles(outputs.size());
    std::vector<bool> cover_taken(covers.size(), false);
    bool saver_taken = false;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].empty()) continue;
        if (!saver_taken && outputs[i] == saver) {
            roles[i].kind = OutputRole::Kind::saver;
            saver_taken = true;
            continue;
        }
        for (std::size_t c = 0; c < covers.size(); ++c) {
            if (cover_taken[c] || outputs[i] != covers[c]) continue;
            roles[i] = {OutputRole::Kind::cover, c};
            cover_taken[c] = true;
            break;
        }
    }
    return roles;
}

}  // namespace tavolune::wayland
