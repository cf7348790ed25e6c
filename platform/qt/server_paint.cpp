/*
 * Keeps the picture and the text images on the X server as RENDER pictures and paints by sending
 * fills and composites that refer to them. open() checks that the server can take the pixels as
 * they are, collects the formats and uploads the picture; paint() then works on the damaged
 * rectangles, uploading a text image the first time it is needed. The picture's transform, the
 * drawable's picture and the uploaded text images are cached between paints. Callers look up a
 * drawable's format with format_of() before painting, and call forget() when a text image is
 * replaced.
 */
#include "platform/qt/server_paint.h"

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavolune::qt {
namespace {

// RENDER's 16.16 fixed-point numbers.
xcb_render_fixed_t fixed(double value) {
    // Rounds to the nearest 1/65536 rather than truncating: a ratio of 1.5 becomes 98304.
    return static_cast<xcb_render_fixed_t>(std::lround(value * 65536.0));
}

xcb_render_color_t colour16(QColor colour) {
    // Multiplying by 0x101 repeats the byte, so 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF; a
    // plain shift would leave white at 0xFF00. The colour's own alpha is ignored and the fill is
    // opaque.
    const auto wide = [](int channel) { return static_cast<std::uint16_t>(channel * 0x101); };
    return {wide(colour.red()), wide(colour.green()), wide(colour.blue()), 0xFFFF};
}

xcb_rectangle_t to_xcb(const QRect& r) {
    // The protocol carries 16-bit positions and sizes, so the rectangle has to fit them; the casts
    // do not check.
    return {static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
            static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())};
}

bool is_direct(const xcb_render_pictforminfo_t& f, std::uint8_t depth, bool alpha) {
    // Accepts only red, green and blue bytes at shifts 16, 8 and 0, the pixel layout of Qt's
    // 32-bit images, so that upload() needs no conversion. Without `alpha`, a format that has an
    // alpha channel is refused.
    const xcb_render_directformat_t& d = f.direct;
    return f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == depth && d.red_shift == 16 &&
           d.red_mask == 0xFF && d.green_shift == 8 && d.green_mask == 0xFF &&
           d.blue_shift == 0 && d.blue_mask == 0xFF &&
           (alpha ? d.alpha_shift == 24 && d.alpha_mask == 0xFF : d.alpha_mask == 0);
}

}  // namespace

std::unique_ptr<ServerPaint> ServerPaint::open(xcb_connection_t* connection, const QImage& picture,
                                               std::string* problem) {
    // Each failure returns null, and leaves its reason in `problem` when the caller passed one.
    const auto fail = [problem](const char* why) {
        if (problem) *problem = why;
        return nullptr;
    };
    // This reply belongs to xcb's cache and must not be freed, unlike the replies fetched below.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_render_id);
    if (!extension || !extension->present) return fail("the X server has no RENDER extension");
    xcb_render_query_version_reply_t* version = xcb_render_query_version_reply(
        connection, xcb_render_query_version(connection, 0, 11), nullptr);
    // Filters and transforms came with RENDER 0.6; PAD repeat with 0.10.
    const bool recent = version && (version->major_version > 0 || version->minor_version >= 10);
    // A failed query gives a null reply, which counts as too old; free() accepts null.
    std::free(version);
    if (!recent) return fail("the X server's RENDER is older than 0.10");

    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    // upload() sends the rows without swapping bytes, so the server's order has to match.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return fail("the X server takes images most significant byte first");
    }
    // Images go up as Qt holds them: 32 bits a pixel, rows padded to 32 bits.
    for (const std::uint8_t depth : {screen->root_depth, std::uint8_t{32}}) {
        bool fits = false;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
            if (it.data->depth == depth) fits = it.data->bits_per_pixel == 32;
        }
        if (!fits) return fail("the X server keeps no 32-bit pixels at the screen's depth");
    }

    // From here a failure destroys this object, whose picture ids are still 0, so the destructor
    // frees nothing on the server.
    std::unique_ptr<ServerPaint> paint(new ServerPaint(connection));
    paint->root_ = screen->root;
    paint->root_depth_ = screen->root_depth;
    xcb_render_query_pict_formats_reply_t* formats = xcb_render_query_pict_formats_reply(
        connection, xcb_render_query_pict_formats(connection), nullptr);
    if (!formats) return fail("the X server lists no RENDER formats");
    const xcb_render_pictforminfo_t* info = xcb_render_query_pict_formats_formats(formats);
    for (int i = 0; i < xcb_render_query_pict_formats_formats_length(formats); ++i) {
        if (is_direct(info[i], screen->root_depth, false)) paint->rgb_format_ = info[i].id;
        if (is_direct(info[i], 32, true)) paint->argb_format_ = info[i].id;
    }
    // Records the format of each visual listed, for format_of() to search later.
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats); s.rem;
         xcb_render_pictscreen_next(&s)) {
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem;
             xcb_render_pictdepth_next(&d)) {
            const xcb_render_pictvisual_t* visuals = xcb_render_pictdepth_visuals(d.data);
            for (int i = 0; i < xcb_render_pictdepth_visuals_length(d.data); ++i) {
                paint->visual_formats_.emplace_back(visuals[i].visual, visuals[i].format);
            }
        }
    }
    std::free(formats);
    // No RENDER format has the id 0, so 0 means that the loop above found no match.
    if (!paint->rgb_format_ || !paint->argb_format_) {
        return fail("the X server has no RENDER format for 8-bit red, green and blue");
    }

    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    paint->picture_ = paint->upload(rgb, paint->root_depth_, paint->rgb_format_);
    paint->picture_size_ = rgb.rect();
    // Bilinear, and the edge pixels repeated outward so that the border blends with nothing else.
    static const char k_filter[] = "bilinear";
    // The request takes a counted name, so the terminating null is left out: 8 bytes are sent.
    xcb_render_set_picture_filter(connection, paint->picture_, sizeof k_filter - 1, k_filter, 0,
                                  nullptr);
    return paint;
}

ServerPaint::~ServerPaint() {
    // On a broken connection there is nothing to send to, and the server frees a client's
    // resources when its connection closes.
    if (xcb_connection_has_error(connection_)) return;
    for (const Uploaded& uploaded : overlays_) xcb_render_free_picture(connection_, uploaded.picture);
    if (drawable_picture_) xcb_render_free_picture(connection_, drawable_picture_);
    if (picture_) xcb_render_free_picture(connection_, picture_);
    xcb_flush(connection_);
}

std::optional<std::uint32_t> ServerPaint::format_of(std::uint32_t visual) const {
    // A pixmap has no visual, so 0 stands for the root-depth format.
    if (visual == 0) return rgb_format_;
    for (const auto& [known, format] : visual_formats_) {
        if (known == visual) return format;
    }
    return std::nullopt;
}

std::uint32_t ServerPaint::upload(const QImage& image, std::uint8_t depth, std::uint32_t format) {
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    // The root window only tells the server which screen the pixmap is for; the depth is given
    // separately and may differ from the root's.
    xcb_create_pixmap(connection_, depth, pixmap, root_, static_cast<std::uint16_t>(image.width()),
                      static_cast<std::uint16_t>(image.height()));
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    // A graphics context works only with drawables of its own depth, so it is made from this
    // pixmap and not from the root window.
    xcb_create_gc(connection_, gc, pixmap, 0, nullptr);
    // In strips that fit a request (the length is counted in 4-byte units, with room for the head).
    const std::size_t line = static_cast<std::size_t>(image.bytesPerLine());
    // With a limit of 65535 units, 262076 bytes remain for pixels; rows of 7680 bytes (1920
    // pixels) then go up 34 at a time. The minimum of 1 below keeps the loop advancing.
    const std::size_t request = std::size_t{xcb_get_maximum_request_length(connection_)} * 4 - 64;
    const int strip = static_cast<int>(std::max<std::size_t>(1, request / line));
    for (int top = 0; top < image.height(); top += strip) {
        // The last strip takes what is left: 1080 rows in strips of 34 end with one of 26.
        const int rows = std::min(strip, image.height() - top);
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc,
                      static_cast<std::uint16_t>(image.width()), static_cast<std::uint16_t>(rows),
                      0, static_cast<std::int16_t>(top), 0, depth,
                      static_cast<std::uint32_t>(line * static_cast<std::size_t>(rows)),
                      image.constScanLine(top));
    }
    xcb_free_gc(connection_, gc);
    const xcb_render_picture_t picture = xcb_generate_id(connection_);
    const std::uint32_t repeat = XCB_RENDER_REPEAT_PAD;
    xcb_render_create_picture(connection_, picture, pixmap, format, XCB_RENDER_CP_REPEAT, &repeat);
    xcb_free_pixmap(connection_, pixmap);  // the picture keeps it
    return picture;
}

std::uint32_t ServerPaint::overlay_picture(const Overlay& overlay) {
    // Copies of a QImage share a cache key until one is modified, so an unchanged text line is
    // found again here and not sent twice.
    const qint64 key = overlay.image.cacheKey();
    for (const Uploaded& uploaded : overlays_) {
        if (uploaded.key == key) return uploaded.picture;
    }
    const QImage argb = overlay.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::uint32_t picture = upload(argb, 32, argb_format_);
    overlays_.push_back({key, picture});
    return picture;
}

// Needs the image with the key it was painted under, so call it before the image is replaced or
// altered. An image that was never uploaded is ignored.
void ServerPaint::forget(const QImage& image) {
    const qint64 key = image.cacheKey();
    const auto gone = std::find_if(overlays_.begin(), overlays_.end(),
                                   [key](const Uploaded& uploaded) { return uploaded.key == key; });
    if (gone == overlays_.end()) return;
    xcb_render_free_picture(connection_, gone->picture);
    overlays_.erase(gone);
}

std::uint32_t ServerPaint::drawable_picture(std::uint32_t drawable, std::uint32_t format) {
    // One drawable is remembered at a time. The format counts only when the picture is created; a
    // different one for the same drawable has no effect.
    if (drawable == drawable_ && drawable_picture_) return drawable_picture_;
    if (drawable_picture_) xcb_render_free_picture(connection_, drawable_picture_);
    drawable_ = drawable;
    drawable_picture_ = xcb_generate_id(connection_);
    xcb_render_create_picture(connection_, drawable_picture_, drawable, format, 0, nullptr);
    return drawable_picture_;
}

void ServerPaint::paint(std::uint32_t drawable, std::uint32_t format, QColor background,
                        const QRect& target, const std::vector<const Overlay*>& overlays,
                        const QRegion& damaged) {
    const xcb_render_picture_t window = drawable_picture(drawable, format);
    // An empty target is skipped, which also avoids dividing by zero. For a picture 1920 wide on a
    // target 960 wide the horizontal scale is 2, so target column 100 reads from around picture
    // column 200.
    if (!target.isEmpty() && target != transform_for_) {
        // Maps a pixel of the target to the picture's: the same for every part painted, so a part
        // painted alone gets the pixels of the whole.
        const xcb_render_transform_t transform = {
            fixed(double(picture_size_.width()) / target.width()), 0, 0,
            0, fixed(double(picture_size_.height()) / target.height()), 0,
            0, 0, fixed(1)};
        xcb_render_set_picture_transform(connection_, picture_, transform);
        transform_for_ = target;
    }
    const xcb_render_color_t fill = colour16(background);
    // Each part is rebuilt from the bottom up, because blending a text line over its own earlier
    // pixels would thicken its soft edges.
    for (const QRect& part : damaged) {
        std::vector<xcb_rectangle_t> around;
        // Only what lies outside the target is filled, so the background never flashes where the
        // picture goes. A target 1440 wide centred in a full-height part 1920 wide leaves two bars
        // of 240; an empty target leaves the whole part.
        for (const QRect& r : QRegion(part).subtracted(target)) around.push_back(to_xcb(r));
        if (!around.empty()) {
            xcb_render_fill_rectangles(connection_, XCB_RENDER_PICT_OP_SRC, window, fill,
                                       static_cast<std::uint32_t>(around.size()), around.data());
        }
        const QRect shown = part.intersected(target);
        if (!shown.isEmpty()) {
            // The source offset is counted from the target's corner, before the transform: a part
            // starting at x 300 on a target at x 240 begins at 60. SRC replaces the old pixels
            // without blending.
            xcb_render_composite(connection_, XCB_RENDER_PICT_OP_SRC, picture_, XCB_NONE, window,
                                 static_cast<std::int16_t>(shown.x() - target.x()),
                                 static_cast<std::int16_t>(shown.y() - target.y()), 0, 0,
                                 static_cast<std::int16_t>(shown.x()),
                                 static_cast<std::int16_t>(shown.y()),
                                 static_cast<std::uint16_t>(shown.width()),
                                 static_cast<std::uint16_t>(shown.height()));
        }
        for (const Overlay* overlay : overlays) {
            const QRect placed(overlay->at, overlay->image.size());
            const QRect over = part.intersected(placed);
            // This also skips an overlay without an image, whose rectangle is empty, before
            // overlay_picture() could try to upload it.
            if (over.isEmpty()) continue;
            xcb_render_composite(connection_, XCB_RENDER_PICT_OP_OVER, overlay_picture(*overlay),
                                 XCB_NONE, window, static_cast<std::int16_t>(over.x() - placed.x()),
                                 static_cast<std::int16_t>(over.y() - placed.y()), 0, 0,
                                 static_cast<std::int16_t>(over.x()),
                                 static_cast<std::int16_t>(over.y()),
                                 static_cast<std::uint16_t>(over.width()),
                                 static_cast<std::uint16_t>(over.height()));
        }
    }
    // xcb buffers requests, so without this the painting could wait unsent.
    xcb_flush(connection_);
}

}  // namespace tavolune::qt
