// The picture painted by Qt (where the X server does not stretch it): whatever part is painted, at
// any size, it shows the pixels of the source stretched smoothly as a whole.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "platform/qt/picture.h"
#include "tests/qt/damaged_parts.h"

namespace tavolune::qt {
namespace {

const QColor k_untouched(255, 0, 255);

QImage backdrop() {
    const QImage source(QStringLiteral(TAVOLUNE_TEST_BACKDROP));
    EXPECT_FALSE(source.isNull()) << "cannot read " << TAVOLUNE_TEST_BACKDROP;
    return source;
}

// A window of `size` (device pixels `ratio` times as many), magenta, with the picture painted at
// `target` once for each of `parts`, each clipped to its part, as a paint event clips its painter.
QImage paint_parts(QSize size, qreal ratio, QImage::Format format, const QRect& target,
                   const std::vector<QRegion>& parts) {
    Picture picture(backdrop());
    QImage window((QSizeF(size) * ratio).toSize(), format);
    window.setDevicePixelRatio(ratio);
    window.fill(k_untouched);
    for (const QRegion& part : parts) {
        QPainter painter(&window);
        painter.setClipRegion(part);  // as a paint event's painter is clipped to its region
        picture.paint(painter, target, part);
    }
    return window;
}

// Where two pictures differ: the number of pixels and the largest difference of a channel.
struct Difference {
    long pixels = 0;
    int largest = 0;
};

Difference compare(const QImage& a, const QImage& b) {
    Difference difference;
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < left.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            if (p[x] == q[x]) continue;
            ++difference.pixels;
            difference.largest = std::max({difference.largest, std::abs(qRed(p[x]) - qRed(q[x])),
                                           std::abs(qGreen(p[x]) - qGreen(q[x])),
                                           std::abs(qBlue(p[x]) - qBlue(q[x]))});
        }
    }
    return difference;
}

struct Screen {
    const char* name;
    QSize size;
    QRect target;
    qreal ratio;
    QImage::Format format;
};

const Screen k_screens[] = {
    {"1920x1080", {1920, 1080}, {0, 0, 1920, 1080}, 1, QImage::Format_RGB32},
    {"3840x2160", {3840, 2160}, {0, 0, 3840, 2160}, 1, QImage::Format_RGB32},
    {"1366x768, premultiplied", {1366, 768}, {0, 0, 1366, 768}, 1,
     QImage::Format_ARGB32_Premultiplied},
    {"1680x1050: cells of 35 rows", {1680, 1050}, {0, 0, 1680, 1050}, 1, QImage::Format_RGB32},
    {"1024x768, the source's shape", {1024, 768}, {0, 0, 1024, 768}, 1, QImage::Format_RGB32},
    {"a preview smaller than the source", {152, 112}, {0, 0, 152, 112}, 1, QImage::Format_RGB32},
    {"as wide as the source, not as high", {640, 300}, {0, 0, 640, 300}, 1, QImage::Format_RGB32},
    {"the picture inside the window, cells of 329 rows", {1000, 700}, {37, 21, 926, 658}, 1,
     QImage::Format_RGB32},
    {"1081 rows, no cells at all", {1200, 1081}, {0, 0, 1200, 1081}, 1, QImage::Format_RGB32},
    {"a scaled desktop, 1.5 device pixels a pixel", {1280, 720}, {0, 0, 1280, 720}, 1.5,
     QImage::Format_RGB32},
};

TEST(Picture, AnyPaintedPartHasTheWholeStretchsPixels) {
    // The picture stretched once, whole, with Qt's smooth scaling, at the device's pixels.
    const QImage source = backdrop();
    for (const Screen& screen : k_screens) {
        SCOPED_TRACE(screen.name);
        QImage stretch((QSizeF(screen.size) * screen.ratio).toSize(), screen.format);
        stretch.setDevicePixelRatio(screen.ratio);
        stretch.fill(k_untouched);
        {
            QImage picture = source.scaled((QSizeF(screen.target.size()) * screen.ratio).toSize(),
                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            picture.setDevicePixelRatio(screen.ratio);
            QPainter painter(&stretch);
            painter.drawImage(screen.target.topLeft(), picture);
        }
        const QRegion all(QRect(QPoint(0, 0), screen.size));
        const std::vector<QRegion> parts = damaged_parts(screen.size);
        QRegion covered;
        for (const QRegion& part : parts) covered += part;
        // What the parts left untouched stays magenta.
        QImage expected = stretch;
        {
            QPainter painter(&expected);
            painter.setClipRegion(all - covered);
            painter.fillRect(all.boundingRect(), k_untouched);
        }
        for (const auto& [what, painted, wanted] :
             {std::tuple{"one paint of the whole",
                         paint_parts(screen.size, screen.ratio, screen.format, screen.target, {all}),
                         stretch},
              std::tuple{"paints of parts",
                         paint_parts(screen.size, screen.ratio, screen.format, screen.target, parts),
                         expected}}) {
            const Difference difference = compare(painted, wanted);
            EXPECT_EQ(difference.pixels, 0)
                << what << ": the largest difference is " << difference.largest;
        }
    }
}

}  // namespace
}  // namespace tavolune::qt
