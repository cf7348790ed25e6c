/*
 * Draws the scene's fills, picture and text lines into a pixman image that stands for a
 * window-sized area or a piece of it. Each call cuts its area to the clip and the target through
 * on_target and returns early when nothing is left, then composites only that part. The target is
 * borrowed and must outlive the canvas; the scaled backdrop image is the canvas's own and is kept
 * between calls.
 */
#include "platform/wayland/pixman_canvas.h"

#include <algorithm>
#include <cstring>

#include "platform/scene/backdrop.h"

namespace tavolune::wayland {
namespace {

pixman_color_t colour_of(Rgb rgb) {
    // Multiplying by 0x101 repeats the byte, so the 16-bit range is filled: 0x80 becomes 0x8080
    // and 0xff becomes 0xffff.
    const auto wide = [](std::uint8_t value) { return static_cast<std::uint16_t>(value * 0x101); };
    return {wide(rgb.red), wide(rgb.green), wide(rgb.blue), 0xffff};
}

}  // namespace

PixmanCanvas::PixmanCanvas(pixman_image_t* target, Point origin, Layer layer)
    : target_(target), origin_(origin), layer_(layer) {}

PixmanCanvas::~PixmanCanvas() {
    if (backdrop_) pixman_image_unref(backdrop_);
}

// With the origin at 100,50, an area at 120,60 lands at 20,10 on the target; whatever falls
// outside the target is cut off.
Rect PixmanCanvas::on_target(const Rect& area) const {
    const Rect target{0, 0, pixman_image_get_width(target_), pixman_image_get_height(target_)};
    return intersected({area.left - origin_.x, area.top - origin_.y, area.width, area.height},
                       target);
}

void PixmanCanvas::fill(const Rect& area, Rgb colour) {
    if (layer_ == Layer::text_only) return;
    const Rect part = on_target(area);
    if (part.empty()) return;
    const pixman_color_t color = colour_of(colour);
    // pixman's rectangle has 16-bit fields; the casts hold because `part` was cut to the target,
    // as long as the target itself is no larger than 32767 a side.
    const pixman_rectangle16_t rectangle{
        static_cast<std::int16_t>(part.left), static_cast<std::int16_t>(part.top),
        static_cast<std::uint16_t>(part.width), static_cast<std::uint16_t>(part.height)};
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, target_, &color, 1, &rectangle);
}

void PixmanCanvas::picture(const Rect& to, const Rect& clip) {
    if (layer_ == Layer::text_only || to.empty()) return;
    const Rect part = on_target(intersected(to, clip));
    if (part.empty()) return;
    const scene::Image& source = scene::backdrop();
    if (!backdrop_) {
        // The image borrows the backdrop's pixels and only reads them, which is what the
        // const_cast relies on.
        backdrop_ = pixman_image_create_bits(PIXMAN_x8r8g8b8, source.width, source.height,
                                             const_cast<std::uint32_t*>(source.pixels.data()),
                                             source.width * 4);
        pixman_image_set_filter(backdrop_, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        // The edges' pixels stretch to the edges, with nothing outside blended in.
        pixman_image_set_repeat(backdrop_, PIXMAN_REPEAT_PAD);
    }
    pixman_f_transform scale;
    // pixman's transform leads from target to source: a source 1920 wide shown 960 wide gives a
    // factor of 2. It is set at each call, since `to` may differ while the image is kept.
    pixman_f_transform_init_scale(&scale, static_cast<double>(source.width) / to.width,
                                  static_cast<double>(source.height) / to.height);
    pixman_transform transform;
    pixman_transform_from_pixman_f_transform(&transform, &scale);
    pixman_image_set_transform(backdrop_, &transform);
    // The source's origin is the stretch's: `to`'s corner on the target.
    const int to_left = to.left - origin_.x, to_top = to.top - origin_.y;
    pixman_image_composite32(PIXMAN_OP_SRC, backdrop_, nullptr, target_, part.left - to_left,
                             part.top - to_top, 0, 0, part.left, part.top, part.width, part.height);
}

void PixmanCanvas::text(const scene::TextMask& mask, Point at, Rgb colour, const Rect& clip) {
    if (mask.ink.empty()) return;
    const Rect ink{at.x + mask.ink.left, at.y + mask.ink.top, mask.ink.width, mask.ink.height};
    const Rect part = on_target(intersected(ink, clip));
    if (part.empty()) return;
    // pixman's rows are whole 32-bit words.
    const int stride = (mask.ink.width + 3) / 4 * 4;
    // Refilled with zeros at each call; a mask 5 pixels wide takes rows of 8 bytes, the last 3 of
    // them padding.
    mask_rows_.assign(static_cast<std::size_t>(stride / 4) * mask.ink.height, 0);
    auto* rows = reinterpret_cast<std::uint8_t*>(mask_rows_.data());
    for (int y = 0; y < mask.ink.height; ++y) {
        std::memcpy(rows + static_cast<std::size_t>(y) * stride,
                    mask.coverage.data() + static_cast<std::size_t>(y) * mask.ink.width,
                    static_cast<std::size_t>(mask.ink.width));
    }
    pixman_image_t* coverage = pixman_image_create_bits(PIXMAN_a8, mask.ink.width, mask.ink.height,
                                                        mask_rows_.data(), stride);
    const pixman_color_t color = colour_of(colour);
    pixman_image_t* solid = pixman_image_create_solid_fill(&color);
    const int ink_left = ink.left - origin_.x, ink_top = ink.top - origin_.y;
    // The mask offset is where `part` begins inside the ink, so a clipped line keeps its letters
    // in place instead of starting again at the clip's edge.
    pixman_image_composite32(PIXMAN_OP_OVER, solid, coverage, target_, 0, 0, part.left - ink_left,
                             part.top - ink_top, part.left, part.top, part.width, part.height);
    pixman_image_unref(solid);
    pixman_image_unref(coverage);
}

}  // namespace tavolune::wayland
