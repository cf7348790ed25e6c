#include "platform/x11/render_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tavolune::x11 {
namespace {

// RENDER's 16.16 fixed-point numbers.
xcb_render_fixed_t fixed(double value) {
    return static_cast<xcb_render_fixed_t>(std::lround(value * 65536.0));
}

xcb_render_color_t colour16(Rgb colour, std::uint16_t alpha = 0xFFFF) {
    const auto wide = [](std::uint8_t channel) {
        return static_cast<std::uint16_t>(channel * 0x101);
    };
    return {wide(colour.red), wide(colour.green), wide(colour.blue), alpha};
}

xcb_rectangle_t to_xcb(const Rect& r) {
    return {static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
            static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)};
}

bool is_rgb(const xcb_render_pictforminfo_t& f, std::uint8_t depth) {
    const xcb_render_directformat_t& d = f.direct;
    return f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == depth && d.red_shift == 16 &&
           d.red_mask == 0xFF && d.green_shift == 8 && d.green_mask == 0xFF && d.blue_shift == 0 &&
           d.blue_mask == 0xFF;
}

bool is_a8(const xcb_render_pictforminfo_t& f) {
    const xcb_render_directformat_t& d = f.direct;
    return f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 8 && d.alpha_shift == 0 &&
           d.alpha_mask == 0xFF && d.red_mask == 0 && d.green_mask == 0 && d.blue_mask == 0;
}

// FNV-1a over the mask's place and coverage: a line drawn anew with other ink is another mask.
std::uint64_t fingerprint_of(const scene::TextMask& mask) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    const auto add = [&hash](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
    };
    add(&mask.ink, sizeof mask.ink);
    add(mask.coverage.data(), mask.coverage.size());
    return hash;
}

// Puts `rows` rows of `row_bytes` bytes each (`stride` apart in `data`) into `pixmap`, in strips
// that fit a request (its length is counted in 4-byte units, with room for the request's head).
void put_rows(xcb_connection_t* connection, xcb_pixmap_t pixmap, std::uint8_t depth, int width,
              int rows, std::size_t stride, const std::uint8_t* data) {
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, pixmap, 0, nullptr);
    const std::size_t request = std::size_t{xcb_get_maximum_request_length(connection)} * 4 - 64;
    const int strip = static_cast<int>(std::max<std::size_t>(1, request / stride));
    for (int top = 0; top < rows; top += strip) {
        const int count = std::min(strip, rows - top);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(count), 0,
                      static_cast<std::int16_t>(top), 0, depth,
                      static_cast<std::uint32_t>(stride * static_cast<std::size_t>(count)),
                      data + stride * static_cast<std::size_t>(top));
    }
    xcb_free_gc(connection, gc);
}

}  // namespace

std::unique_ptr<RenderCanvas> RenderCanvas::open(xcb_connection_t* connection,
                                                 const xcb_screen_t& screen,
                                                 const scene::Image& backdrop, std::string& why) {
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_render_id);
    if (!extension || !extension->present) {
        why = "the X server has no RENDER extension";
        return nullptr;
    }
    const xcb_render_query_version_cookie_t version_asked =
        xcb_render_query_version(connection, 0, 11);
    const xcb_render_query_pict_formats_cookie_t formats_asked =
        xcb_render_query_pict_formats(connection);
    xcb_render_query_version_reply_t* version =
        xcb_render_query_version_reply(connection, version_asked, nullptr);
    // Filters and transforms came with RENDER 0.6; solid fills and PAD repeat with 0.10.
    const bool recent = version && (version->major_version > 0 || version->minor_version >= 10);
    std::free(version);
    xcb_render_query_pict_formats_reply_t* formats =
        xcb_render_query_pict_formats_reply(connection, formats_asked, nullptr);
    if (!recent || !formats) {
        std::free(formats);
        why = "the X server's RENDER is older than 0.10";
        return nullptr;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        std::free(formats);
        why = "the X server takes images most significant byte first";
        return nullptr;
    }
    bool rgb_fits = false;
    int a8_pad = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == screen.root_depth) rgb_fits = it.data->bits_per_pixel == 32;
        if (it.data->depth == 8 && it.data->bits_per_pixel == 8) a8_pad = it.data->scanline_pad / 8;
    }

    std::unique_ptr<RenderCanvas> canvas(new RenderCanvas(connection));
    canvas->root_ = screen.root;
    canvas->a8_row_pad_ = std::max(1, a8_pad);
    // The root visual's format, and an 8-bit alpha one for the masks.
    const xcb_render_pictforminfo_t* info = xcb_render_query_pict_formats_formats(formats);
    const int count = xcb_render_query_pict_formats_formats_length(formats);
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats); s.rem;
         xcb_render_pictscreen_next(&s)) {
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem;
             xcb_render_pictdepth_next(&d)) {
            const xcb_render_pictvisual_t* visuals = xcb_render_pictdepth_visuals(d.data);
            for (int i = 0; i < xcb_render_pictdepth_visuals_length(d.data); ++i) {
                if (visuals[i].visual != screen.root_visual) continue;
                for (int k = 0; k < count; ++k) {
                    if (info[k].id == visuals[i].format && is_rgb(info[k], screen.root_depth)) {
                        canvas->rgb_format_ = info[k].id;
                    }
                }
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        if (is_a8(info[k])) canvas->a8_format_ = info[k].id;
    }
    std::free(formats);
    if (!rgb_fits || !canvas->rgb_format_ || !canvas->a8_format_ || !a8_pad) {
        why =
            "the X server has no RENDER format for 8-bit red, green and blue at the screen's depth";
        return nullptr;
    }

    // The backdrop, once: 32 bits a pixel as the screen's depth keeps them.
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, screen.root_depth, pixmap, screen.root,
                      static_cast<std::uint16_t>(backdrop.width),
                      static_cast<std::uint16_t>(backdrop.height));
    put_rows(connection, pixmap, screen.root_depth, backdrop.width, backdrop.height,
             4 * static_cast<std::size_t>(backdrop.width),
             reinterpret_cast<const std::uint8_t*>(backdrop.pixels.data()));
    canvas->backdrop_ = xcb_generate_id(connection);
    // The edge pixels repeated outward, so that the border blends with nothing else.
    const std::uint32_t repeat = XCB_RENDER_REPEAT_PAD;
    xcb_render_create_picture(connection, canvas->backdrop_, pixmap, canvas->rgb_format_,
                              XCB_RENDER_CP_REPEAT, &repeat);
    xcb_free_pixmap(connection, pixmap);  // the picture keeps it
    static const char k_filter[] = "bilinear";
    xcb_render_set_picture_filter(connection, canvas->backdrop_, sizeof k_filter - 1, k_filter, 0,
                                  nullptr);
    canvas->backdrop_width_ = backdrop.width;
    canvas->backdrop_height_ = backdrop.height;
    return canvas;
}

RenderCanvas::~RenderCanvas() {
    if (xcb_connection_has_error(connection_)) return;
    for (const Mask& mask : masks_) xcb_render_free_picture(connection_, mask.picture);
    if (solid_) xcb_render_free_picture(connection_, solid_);
    if (drawable_picture_) xcb_render_free_picture(connection_, drawable_picture_);
    if (backdrop_) xcb_render_free_picture(connection_, backdrop_);
}

void RenderCanvas::draw_on(xcb_drawable_t drawable) {
    if (drawable == drawable_ && drawable_picture_) return;
    if (drawable_picture_) xcb_render_free_picture(connection_, drawable_picture_);
    drawable_ = drawable;
    drawable_picture_ = xcb_generate_id(connection_);
    xcb_render_create_picture(connection_, drawable_picture_, drawable, rgb_format_, 0, nullptr);
}

void RenderCanvas::fill(const Rect& area, Rgb colour) {
    if (area.empty() || !drawable_picture_) return;
    const xcb_rectangle_t rectangle = to_xcb(area);
    xcb_render_fill_rectangles(connection_, XCB_RENDER_PICT_OP_SRC, drawable_picture_,
                               colour16(colour), 1, &rectangle);
}

void RenderCanvas::picture(const Rect& to, const Rect& clip) {
    const Rect shown = intersected(to, clip);
    if (shown.empty() || !drawable_picture_) return;
    if (to != transform_for_) {
        // Maps a pixel of the target to the backdrop's: the same for every part drawn, so a part
        // drawn alone gets the pixels of the whole.
        const xcb_render_transform_t transform = {fixed(double(backdrop_width_) / to.width),
                                                  0,
                                                  0,
                                                  0,
                                                  fixed(double(backdrop_height_) / to.height),
                                                  0,
                                                  0,
                                                  0,
                                                  fixed(1)};
        xcb_render_set_picture_transform(connection_, backdrop_, transform);
        transform_for_ = to;
    }
    xcb_render_composite(
        connection_, XCB_RENDER_PICT_OP_SRC, backdrop_, XCB_NONE, drawable_picture_,
        static_cast<std::int16_t>(shown.left - to.left),
        static_cast<std::int16_t>(shown.top - to.top), 0, 0, static_cast<std::int16_t>(shown.left),
        static_cast<std::int16_t>(shown.top), static_cast<std::uint16_t>(shown.width),
        static_cast<std::uint16_t>(shown.height));
}

void RenderCanvas::text(const scene::TextMask& mask, Point at, Rgb colour, const Rect& clip) {
    if (mask.ink.empty() || !drawable_picture_) return;
    const Rect placed{at.x + mask.ink.left, at.y + mask.ink.top, mask.ink.width, mask.ink.height};
    const Rect over = intersected(placed, clip);
    if (over.empty()) return;
    xcb_render_composite(
        connection_, XCB_RENDER_PICT_OP_OVER, solid(colour), mask_picture(mask), drawable_picture_,
        0, 0, static_cast<std::int16_t>(over.left - placed.left),
        static_cast<std::int16_t>(over.top - placed.top), static_cast<std::int16_t>(over.left),
        static_cast<std::int16_t>(over.top), static_cast<std::uint16_t>(over.width),
        static_cast<std::uint16_t>(over.height));
}

xcb_render_picture_t RenderCanvas::mask_picture(const scene::TextMask& mask) {
    const std::uint64_t fingerprint = fingerprint_of(mask);
    auto found = std::find_if(masks_.begin(), masks_.end(),
                              [&mask](const Mask& known) { return known.line == &mask; });
    if (found != masks_.end()) {
        if (found->fingerprint == fingerprint) return found->picture;
        xcb_render_free_picture(connection_, found->picture);  // the line's text changed
    } else {
        found = masks_.insert(masks_.end(), Mask{&mask, 0, 0});
    }
    const int width = mask.ink.width, height = mask.ink.height;
    const std::size_t stride =
        (static_cast<std::size_t>(width) + a8_row_pad_ - 1) / a8_row_pad_ * a8_row_pad_;
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(rows.data() + stride * y, mask.coverage.data() + std::size_t(width) * y,
                    static_cast<std::size_t>(width));
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, 8, pixmap, root_, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height));
    put_rows(connection_, pixmap, 8, width, height, stride, rows.data());
    found->picture = xcb_generate_id(connection_);
    xcb_render_create_picture(connection_, found->picture, pixmap, a8_format_, 0, nullptr);
    xcb_free_pixmap(connection_, pixmap);
    found->fingerprint = fingerprint;
    return found->picture;
}

xcb_render_picture_t RenderCanvas::solid(Rgb colour) {
    if (solid_ && colour == solid_colour_) return solid_;
    if (solid_) xcb_render_free_picture(connection_, solid_);
    solid_ = xcb_generate_id(connection_);
    xcb_render_create_solid_fill(connection_, solid_, colour16(colour));
    solid_colour_ = colour;
    return solid_;
}

}  // namespace tavolune::x11
