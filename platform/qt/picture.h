// The saver's picture on Linux, painted onto whatever part of the window needs it with the pixels
// of a smooth stretch of the whole picture, while the program keeps nothing as large as the
// screen beside Qt's own backing store.
#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <utility>

class QPainter;

namespace tavolune::qt {

class Picture {
public:
    explicit Picture(QImage source) : source_(std::move(source)) {}

    // Paints the picture stretched smoothly to `target` (aspect not kept) onto the `damaged` part
    // of the painter's device. Every pixel is the one a smooth stretch of the whole picture to
    // `target` gives it, whatever part is painted.
    //
    // A target larger than the source whose height the band grid matches exactly (every usual
    // screen height; see core/saver/paint_bands.h) is stretched band by band, each band from its own
    // source rows, and nothing is kept between paints. Any other target (at most the source's
    // pixels, an odd height, a scaled desktop with more device pixels than the widget's) is
    // stretched whole once per size and kept.
    void paint(QPainter& painter, const QRect& target, const QRegion& damaged);

private:
    QImage source_;
    QImage stretched_;  // the kept whole stretch, at device pixels
};

}  // namespace tavolune::qt
