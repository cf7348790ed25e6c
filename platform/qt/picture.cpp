#include "platform/qt/picture.h"

#include <QPaintDevice>
#include <QPainter>

#include "core/saver/paint_bands.h"

namespace tavolune::qt {
namespace {

// At most this many rows a band: fewer bands stretch fewer margin rows, and a band image of
// 1920 × 144 pixels is 1.1 MiB, made and dropped within a paint.
constexpr int k_band_rows = 128;

}  // namespace

void Picture::paint(QPainter& painter, const QRect& target, const QRegion& damaged) {
    if (source_.isNull() || target.isEmpty()) return;
    const QRegion part = damaged.intersected(target);
    if (part.isEmpty()) return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    const int source_rows = source_.height();
    const saver::BandGrid grid =
        saver::band_grid(target.top(), target.height(), source_rows, k_band_rows);
    painter.save();
    // Every pixel of the target is the picture's: copied, not blended.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!grid.exact || ratio != 1.0 ||
        qint64(pixels.width()) * pixels.height() <= qint64(source_.width()) * source_rows) {
        if (stretched_.size() != pixels || stretched_.devicePixelRatio() != ratio) {
            stretched_ = source_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            stretched_.setDevicePixelRatio(ratio);
        }
        painter.setClipRegion(part, Qt::IntersectClip);
        painter.drawImage(target.topLeft(), stretched_);
        painter.restore();
        return;
    }
    stretched_ = QImage();  // a window that grew past the source needs it no more

    const QRect rows = part.boundingRect();
    for (const int top : saver::band_tops(grid, rows.top(), rows.bottom() + 1)) {
        const QRegion copied = part.intersected(QRect(target.left(), top, target.width(), grid.rows));
        if (copied.isEmpty()) continue;
        const saver::BandStretch band =
            saver::band_stretch(grid, target.top(), target.height(), source_rows, top);
        if (band.from >= band.to || band.y0 >= band.y1) continue;
        const QImage stretched =
            source_.copy(0, band.from, source_.width(), band.to - band.from)
                .scaled(target.width(), band.y1 - band.y0, Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
        painter.save();
        painter.setClipRegion(copied, Qt::IntersectClip);
        painter.drawImage(QPoint(target.left(), band.y0), stretched);
        painter.restore();
    }
    painter.restore();
}

}  // namespace tavolune::qt
