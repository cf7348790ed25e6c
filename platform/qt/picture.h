// The saver's picture painted by Qt, where the X server does not stretch it (server_paint.h): onto
// whatever part of the window needs it, with the pixels of a smooth stretch of the whole picture.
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
    // The stretch is made once per size and kept.
    void paint(QPainter& painter, const QRect& target, const QRegion& damaged);

private:
    QImage source_;
    QImage stretched_;  // the kept whole stretch, at device pixels
};

}  // namespace tavolune::qt
