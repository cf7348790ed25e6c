// Pictures to stretch in the tests: a noisy one whose every pixel differs from its neighbours, so
// that a wrong source pixel or weight shows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/picture/bilinear_stretch.h"
#include "platform/picture/bitmap.h"

namespace tavolune::picture {

inline IndexedBitmap noisy_bitmap(int width, int height) {
    IndexedBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (auto& colour : bitmap.palette) colour = next() & 0xFFFFFFu;
    bitmap.palette[0] = 0xFFFFFFu;
    bitmap.palette[1] = 0x000000u;
    bitmap.indices.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (auto& index : bitmap.indices) index = static_cast<std::uint8_t>(next());
    return bitmap;
}

// The whole target, drawn in one call.
inline std::vector<std::uint32_t> whole_stretch(const IndexedBitmap& source, int width,
                                                int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
    BilinearStretch stretch(source, width, height);
    stretch.draw(0, 0, width, height, pixels.data(), width);
    return pixels;
}

}  // namespace tavolune::picture
