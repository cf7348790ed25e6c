#include "platform/wayland/output_roles.h"

#include <algorithm>
#include <cmath>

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

std::vector<Rect> device_places(const std::vector<OutputPixels>& outputs) {
    double largest = 1;
    for (const OutputPixels& output : outputs) {
        if (output.layout.width > 0) {
            largest =
                std::max(largest, static_cast<double>(output.mode.width) / output.layout.width);
        }
    }
    std::vector<Rect> places;
    for (const OutputPixels& output : outputs) {
        if (output.layout.empty()) {
            places.push_back({});
            continue;
        }
        places.push_back({static_cast<int>(std::lround(output.layout.left * largest)),
                          static_cast<int>(std::lround(output.layout.top * largest)),
                          output.mode.width, output.mode.height});
    }
    return places;
}

}  // namespace tavolune::wayland
