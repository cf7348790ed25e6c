#include "platform/qt/picture.h"

#include <QPaintDevice>
#include <QPainter>

namespace tavolune::qt {

void Picture::paint(QPainter& painter, const QRect& target, const QRegion& damaged) {
    if (source_.isNull() || target.isEmpty()) return;
    const QRegion part = damaged.intersected(target);
    if (part.isEmpty()) return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    if (stretched_.size() != pixels || stretched_.devicePixelRatio() != ratio) {
        stretched_ = source_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        stretched_.setDevicePixelRatio(ratio);
    }
    painter.save();
    // Every pixel of the target is the picture's: copied, not blended.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setClipRegion(part, Qt::IntersectClip);
    painter.drawImage(target.topLeft(), stretched_);
    painter.restore();
}

}  // namespace tavolune::qt
