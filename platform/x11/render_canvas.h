// The saver's scene drawn by the X server itself (the RENDER extension): the backdrop is uploaded
// once at its own size and the server stretches it, bilinear, onto whatever part of a window needs
// drawing; each text line's grey mask goes up once per change as an 8-bit alpha picture, which the
// server composites in the line's colour. The program holds no image as large as the screen, and a
// part drawn again gets exactly the pixels a drawing of the whole gives it.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scene/backdrop.h"
#include "platform/scene/frame.h"

namespace tavolune::x11 {

class RenderCanvas final : public scene::Canvas {
public:
    // Uploads `backdrop` to the X server of `connection` (which outlives the canvas) for drawables
    // of `screen`'s root depth and visual. Null, with `why` one line, when the server lacks RENDER
    // 0.10 or the formats of 8-bit red, green and blue.
    static std::unique_ptr<RenderCanvas> open(xcb_connection_t* connection,
                                              const xcb_screen_t& screen,
                                              const scene::Image& backdrop, std::string& why);
    ~RenderCanvas();
    RenderCanvas(const RenderCanvas&) = delete;
    RenderCanvas& operator=(const RenderCanvas&) = delete;

    // Where the calls below draw from now on: a window of the root visual or a pixmap of the root
    // depth. The canvas keeps one RENDER picture for it until another drawable is named.
    void draw_on(xcb_drawable_t drawable);

    void fill(const Rect& area, Rgb colour) override;
    void picture(const Rect& to, const Rect& clip) override;
    void text(const scene::TextMask& mask, Point at, Rgb colour, const Rect& clip) override;

private:
    explicit RenderCanvas(xcb_connection_t* connection) : connection_(connection) {}

    // A line's mask as the server holds it, found again by what it holds.
    struct Mask {
        const scene::TextMask* line = nullptr;
        std::uint64_t fingerprint = 0;
        xcb_render_picture_t picture = 0;
    };
    xcb_render_picture_t mask_picture(const scene::TextMask& mask);
    xcb_render_picture_t solid(Rgb colour);

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_render_pictformat_t rgb_format_ = 0;  // the root visual's
    xcb_render_pictformat_t a8_format_ = 0;
    int a8_row_pad_ = 4;                 // bytes an 8-bit row is padded to
    xcb_render_picture_t backdrop_ = 0;  // the backdrop's picture, its edges padded outward
    int backdrop_width_ = 0, backdrop_height_ = 0;
    Rect transform_for_;  // the target the backdrop's transform maps to
    xcb_drawable_t drawable_ = 0;
    xcb_render_picture_t drawable_picture_ = 0;
    std::vector<Mask> masks_;
    Rgb solid_colour_;
    xcb_render_picture_t solid_ = 0;
};

}  // namespace tavolune::x11
