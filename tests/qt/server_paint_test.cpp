// The picture stretched by the X server: whatever parts are painted, in whatever order, at any
// size and place, they hold the pixels a paint of the whole gives, text lines included; and the
// stretch reaches the picture's corners. Needs the display DISPLAY names (the end-to-end tests run
// it on one of theirs).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/server_paint.h"
#include "tests/qt/damaged_parts.h"

namespace tavolune::qt {
namespace {

const QColor k_background(255, 0, 255);
// The X server's bilinear stretch and Qt's smooth one differ by rounding only: RENDER's 16.16
// transform and its 7-bit weights (the most, 7, at 3840 × 2160). A picture misplaced or misscaled
// by one pixel differs by far more at the ring's edges.
constexpr int k_smooth_difference = 8;

class ServerPaintTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection_), 0) << "no display to paint on";
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        source_ = QImage(QStringLiteral(TAVOLUNE_TEST_BACKDROP));
        ASSERT_FALSE(source_.isNull()) << "cannot read " << TAVOLUNE_TEST_BACKDROP;
        std::string problem;
        paint_ = ServerPaint::open(connection_, source_, &problem);
        ASSERT_TRUE(paint_) << problem;
    }
    void TearDown() override {
        paint_.reset();
        xcb_disconnect(connection_);
    }

    std::uint32_t pixmap(QSize size) {
        const xcb_pixmap_t made = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen_->root_depth, made, screen_->root,
                          static_cast<std::uint16_t>(size.width()),
                          static_cast<std::uint16_t>(size.height()));
        return made;
    }

    QImage read(std::uint32_t drawable, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        for (int top = 0; top < size.height(); ++top) {
            xcb_get_image_reply_t* row = xcb_get_image_reply(
                connection_,
                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0,
                              static_cast<std::int16_t>(top),
                              static_cast<std::uint16_t>(size.width()), 1, ~0u),
                nullptr);
            if (!row) return {};
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(top));
            std::memcpy(line, xcb_get_image_data(row), 4 * std::size_t(size.width()));
            for (int x = 0; x < size.width(); ++x) line[x] |= 0xFF000000u;  // the unused byte
            std::free(row);
        }
        return image;
    }

    void paint(std::uint32_t drawable, const QRect& target, const std::vector<const Overlay*>& on,
               const QRegion& part) {
        paint_->paint(drawable, *paint_->format_of(0), k_background, target, on, part);
    }

    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    QImage source_;
    std::unique_ptr<ServerPaint> paint_;
};

// A text line as the saver has it: grey glyph-like strokes with soft edges on transparency.
Overlay text_line(QPoint at) {
    QImage image(180, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(160, 160, 160), 5));
    for (int x = 10; x < 170; x += 23) painter.drawLine(x, 5, x + 9, 35);
    painter.end();
    return {image, at};
}

struct Screen {
    const char* name;
    QSize size;
    QRect target;
};

const Screen k_screens[] = {
    {"1920x1080", {1920, 1080}, {0, 0, 1920, 1080}},
    {"3840x2160", {3840, 2160}, {0, 0, 3840, 2160}},
    {"1366x768", {1366, 768}, {0, 0, 1366, 768}},
    {"1024x768, the source's shape", {1024, 768}, {0, 0, 1024, 768}},
    {"a preview smaller than the source", {152, 112}, {0, 0, 152, 112}},
    {"as wide as the source, not as high", {640, 300}, {0, 0, 640, 300}},
    {"the picture inside the window", {1000, 700}, {37, 21, 926, 658}},
    {"1081 rows", {1200, 1081}, {0, 0, 1200, 1081}},
};

TEST_F(ServerPaintTest, AnyPaintedPartsHoldTheWholePaintsPixels) {
    for (const Screen& screen : k_screens) {
        SCOPED_TRACE(screen.name);
        const Overlay line = text_line({screen.size.width() / 2 - 90, screen.size.height() / 2 - 20});
        const std::vector<const Overlay*> overlays{&line};
        const std::uint32_t whole = pixmap(screen.size);
        paint(whole, screen.target, overlays, QRegion(QRect(QPoint(0, 0), screen.size)));
        const std::uint32_t parts = pixmap(screen.size);
        for (const QRegion& part : damaged_parts(screen.size)) {
            paint(parts, screen.target, overlays, part);
        }
        const QImage expected = read(whole, screen.size);
        const QImage painted = read(parts, screen.size);
        xcb_free_pixmap(connection_, whole);
        xcb_free_pixmap(connection_, parts);
        ASSERT_FALSE(expected.isNull());
        ASSERT_FALSE(painted.isNull());
        long differing = 0;
        for (int y = 0; y < expected.height(); ++y) {
            differing += !std::equal(
                reinterpret_cast<const QRgb*>(expected.constScanLine(y)),
                reinterpret_cast<const QRgb*>(expected.constScanLine(y)) + expected.width(),
                reinterpret_cast<const QRgb*>(painted.constScanLine(y)));
        }
        EXPECT_EQ(differing, 0) << "rows that differ from the whole paint";

        // Around the picture the background; in it, a stretch larger than the source agrees with
        // Qt's smooth one to a few levels of a channel: the picture is placed and scaled right.
        const QRect t = screen.target;
        if (t.left() > 0) {
            EXPECT_EQ(expected.pixel(t.left() - 1, t.top()), k_background.rgb());
        }
        if (t.width() >= source_.width() && t.height() >= source_.height()) {
            const QImage smooth =
                source_.scaled(t.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_RGB32);
            const QRect text(line.at, line.image.size());
            int largest = 0;
            for (int y = 0; y < t.height(); ++y) {
                for (int x = 0; x < t.width(); ++x) {
                    if (text.contains(t.left() + x, t.top() + y)) continue;
                    const QRgb a = expected.pixel(t.left() + x, t.top() + y), b = smooth.pixel(x, y);
                    largest = std::max({largest, std::abs(qRed(a) - qRed(b)),
                                        std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                }
            }
            EXPECT_LE(largest, k_smooth_difference) << "largest difference from Qt's smooth stretch";
        }
        // The text line is there, drawn over the picture: a stroke's pixel is not the picture's.
        const std::uint32_t bare = pixmap(screen.size);
        paint(bare, screen.target, {}, QRegion(QRect(QPoint(0, 0), screen.size)));
        const QImage picture_only = read(bare, screen.size);
        xcb_free_pixmap(connection_, bare);
        const QPoint stroke = line.at + QPoint(14, 20);
        EXPECT_NE(expected.pixel(stroke), picture_only.pixel(stroke));
    }
}

}  // namespace
}  // namespace tavolune::qt
