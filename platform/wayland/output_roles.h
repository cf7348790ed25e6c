// What each output's surface shows, from the windows the core asked for.
#pragma once

#include <cstddef>
#include <vector>

#include "core/platform.h"

namespace tavolune::wayland {

struct OutputRole {
    enum class Kind { saver, cover, other };
    Kind kind = Kind::other;
    std::size_t cover = 0;  // which of the core's covers, for Kind::cover
    friend bool operator==(const OutputRole&, const OutputRole&) = default;
};

// One role per output rectangle (layout pixels), in order: the first output standing where the
// core put the saver window shows the saver, the first standing where it put cover i is cover i.
// Any other (one mirroring those, or one the core has not heard of yet) is black, as every output
// must carry a surface of its own to be covered, and its input is the saver window's.
std::vector<OutputRole> output_roles(const std::vector<Rect>& outputs, const Rect& saver,
                                     const std::vector<Rect>& covers);

// An output as the compositor describes it: its place in the layout (surface coordinates) and its
// current mode (device pixels); an empty layout for one not yet described in full.
struct OutputPixels {
    Rect layout;
    Size mode;
};

// The outputs in device pixels, as the core is told of them: each output as large as its mode,
// placed where the layout puts it scaled by the largest scale of all, so that outputs of different
// scales never overlap and outputs of one scale keep their layout. Empty for one not described.
std::vector<Rect> device_places(const std::vector<OutputPixels>& outputs);

}  // namespace tavolune::wayland
