/*
 * Lays a scene down from back to front through QPainter, each layer painting over the one before,
 * so the order of the steps matters.
 */
#include "platform/qt/scene_painting.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/qt/convert.h"
#include "platform/qt/picture.h"

namespace tavolune::qt {

void paint_scene(QPainter& painter, const QPaintDevice* device, const SaverScene& scene,
                 Picture& picture, const QRegion& damaged) {
    painter.fillRect(damaged.boundingRect(), to_qcolor(scene.background));
    if (scene.image_visible && !scene.image.empty()) {
        picture.paint(painter, to_qrect(scene.image), damaged);
    }
    for (const LabelView* label : {&scene.greeting, &scene.countdown}) {
        if (!label->visible || label->text.empty()) continue;
        const QFont font = qt_font(label->font);
        painter.setFont(font);
        painter.setPen(to_qcolor(label->colour));
        // Drawn from the baseline so no flag can read '&' as a mnemonic and nothing is clipped.
        const QFontMetrics metrics(font, device);
        // A QPoint given to drawText is the left end of the baseline, so the ascent is added: with
        // bounds.top 100 and an ascent of 20, the baseline lies at 120.
        painter.drawText(QPoint(label->bounds.left, label->bounds.top + metrics.ascent()),
                         from_utf8(label->text));
    }
}

}  // namespace tavolune::qt
