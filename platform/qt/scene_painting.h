// The saver's scene painted with QPainter, by any backend that paints with it.
#pragma once

#include <QRegion>

#include "core/platform.h"

class QPainter;
class QPaintDevice;

namespace tavolune::qt {

class Picture;

// Paints the `damaged` part of `scene` onto the painter's device, in the scene's order: the
// background, `picture` stretched to the scene's image, then the visible lines, each drawn from its
// baseline with the metrics of `device`, deciding nothing itself.
void paint_scene(QPainter& painter, const QPaintDevice* device, const SaverScene& scene,
                 Picture& picture, const QRegion& damaged);

}  // namespace tavolune::qt
