// The reference the stretches are held against: a picture stretched by pixman as the X server
// stretches it for the Linux program (RENDER's bilinear filter, the edges padded, each ratio as a
// double rounded to 16.16). Header-only, for the tests that link pixman.
#pragma once

#include <pixman.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavolune::reference {

// `pixels` (`width` × `height`, x8r8g8b8, row after row) stretched to `to_width` × `to_height`.
inline std::vector<std::uint32_t> pixman_stretch(const std::vector<std::uint32_t>& pixels,
                                                 int width, int height, int to_width,
                                                 int to_height) {
    std::vector<std::uint32_t> target(static_cast<std::size_t>(to_width) *
                                      static_cast<std::size_t>(to_height));
    pixman_image_t* from = pixman_image_create_bits(
        PIXMAN_x8r8g8b8, width, height, const_cast<std::uint32_t*>(pixels.data()), width * 4);
    pixman_image_t* to =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, to_width, to_height, target.data(), to_width * 4);
    const auto fixed = [](double value) {
        return static_cast<pixman_fixed_t>(std::lround(value * 65536.0));
    };
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, fixed(double(width) / to_width),
                                fixed(double(height) / to_height));
    pixman_image_set_transform(from, &transform);
    pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, to_width,
                             to_height);
    pixman_image_unref(from);
    pixman_image_unref(to);
    return target;
}

}  // namespace tavolune::reference
