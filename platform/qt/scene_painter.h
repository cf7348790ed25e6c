// Painting the core's SaverScene with QPainter: one function for every surface the Linux program
// shows the saver on (a Qt widget, a Wayland shared-memory buffer).
#pragma once

#include <QImage>
#include <QRegion>

#include "core/platform.h"
#include "platform/qt/picture.h"

class QPainter;

namespace tavolune::qt {

// The backdrop, compiled into the program as a Qt resource.
QImage backdrop();

// Paints the `damaged` part of `scene` onto the painter's device, in the order core/platform.h
// gives: the background, the picture stretched to its place, then the visible lines.
void paint_scene(QPainter& painter, const SaverScene& scene, Picture& picture,
                 const QRegion& damaged);

}  // namespace tavolune::qt
