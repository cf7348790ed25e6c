// The scene's canvas on a pixman image: a shared-memory buffer of the Wayland client, which holds
// the part of the saver window that starts at `origin`.
#pragma once

#include <pixman.h>

#include <vector>

#include "platform/scene/frame.h"

namespace tavolune::wayland {

class PixmanCanvas final : public scene::Canvas {
public:
    enum class Layer {
        whole,      // everything the scene draws
        text_only,  // the lines alone, over transparency: a layer above a picture shown apart
    };

    PixmanCanvas(pixman_image_t* target, Point origin, Layer layer);
    ~PixmanCanvas();
    PixmanCanvas(const PixmanCanvas&) = delete;
    PixmanCanvas& operator=(const PixmanCanvas&) = delete;

    void fill(const Rect& area, Rgb colour) override;
    // Bilinear, as the X server's RENDER stretch is: the same pixman filter.
    void picture(const Rect& to, const Rect& clip) override;
    void text(const scene::TextMask& mask, Point at, Rgb colour, const Rect& clip) override;

private:
    // `area` (client pixels) within the target, in the target's pixels.
    Rect on_target(const Rect& area) const;

    pixman_image_t* target_;
    Point origin_;
    Layer layer_;
    pixman_image_t* backdrop_ = nullptr;    // made at the first picture
    std::vector<std::uint32_t> mask_rows_;  // a mask padded to pixman's 4-byte rows
};

}  // namespace tavolune::wayland
