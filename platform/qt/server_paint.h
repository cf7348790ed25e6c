// The saver's scene drawn by the X server itself (the RENDER extension): the picture is uploaded
// once at its own size and the server stretches it, bilinear, onto whatever part of the window
// needs painting; each text line is rasterised by Qt once per change into a small image the
// server composites on top. The program holds no buffer as large as the screen, and any part
// painted again gets exactly the pixels a paint of the whole gives it.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace tavolune::qt {

// An image Qt drew (a text line), placed on the window, in device pixels.
struct Overlay {
    QImage image;  // ARGB32 premultiplied: what is transparent shows the picture below
    QPoint at;
};

class ServerPaint {
public:
    // Uploads `picture` to the X server of `connection`, which outlives this object. Fails (see
    // `open`) when the server lacks RENDER or its formats.
    static std::unique_ptr<ServerPaint> open(xcb_connection_t* connection, const QImage& picture,
                                             std::string* problem);
    ~ServerPaint();
    ServerPaint(const ServerPaint&) = delete;
    ServerPaint& operator=(const ServerPaint&) = delete;

    // Paints the `damaged` part of `drawable` (a window or pixmap of the screen's depth, RENDER
    // format `format`, from `format_of`): `background` everywhere, the picture stretched to
    // `target` (none when empty), then `overlays`. All in device pixels.
    void paint(std::uint32_t drawable, std::uint32_t format, QColor background, const QRect& target,
               const std::vector<const Overlay*>& overlays, const QRegion& damaged);

    // The RENDER format of a window's visual, or of a pixmap of the screen's root depth (0).
    std::optional<std::uint32_t> format_of(std::uint32_t visual) const;

    // Forgets what was uploaded for an overlay image that is no longer shown.
    void forget(const QImage& image);

private:
    explicit ServerPaint(xcb_connection_t* connection) : connection_(connection) {}
    std::uint32_t upload(const QImage& image, std::uint8_t depth, std::uint32_t format);
    std::uint32_t overlay_picture(const Overlay& overlay);
    std::uint32_t drawable_picture(std::uint32_t drawable, std::uint32_t format);

    struct Uploaded {
        qint64 key = 0;         // QImage::cacheKey of the overlay image
        std::uint32_t picture = 0;
    };

    xcb_connection_t* connection_;
    std::uint8_t root_depth_ = 0;
    std::uint32_t root_ = 0;
    std::uint32_t rgb_format_ = 0;   // the screen's depth, no alpha
    std::uint32_t argb_format_ = 0;  // 32 bits with alpha, Qt's premultiplied layout
    std::vector<std::pair<std::uint32_t, std::uint32_t>> visual_formats_;
    std::uint32_t picture_ = 0;      // the uploaded picture, repeated at its edges
    QRect picture_size_;
    QRect transform_for_;            // the target the picture's transform was last set for
    std::vector<Uploaded> overlays_;
    std::uint32_t drawable_ = 0, drawable_picture_ = 0;
};

}  // namespace tavolune::qt
