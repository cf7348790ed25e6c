// Paints the serpent ring in floating point: linear light, supersampled, then tone-mapped and
// gamma-encoded per pixel. The result still has millions of colours; palette.h reduces it.
#pragma once

#include <vector>

namespace backdrop {

struct Colour {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

struct ColourImage {
    int width = 0;
    int height = 0;
    std::vector<Colour>
        pixels;  // gamma-encoded, 0..1, top row first; exactly 0 where nothing is drawn

    const Colour& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

ColourImage render_backdrop();

}  // namespace backdrop
