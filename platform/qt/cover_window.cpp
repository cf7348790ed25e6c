#include "platform/qt/cover_window.h"

#include <QPaintEvent>
#include <QPainter>

#include "core/dialog/design.h"
#include "platform/qt/convert.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/x11_display.h"

namespace tavolune::qt {

CoverWindow::CoverWindow(QtPlatform& platform, std::size_t index)
    : SaverInputWindow(platform, saver_top_level_flags()),
      index_(index) {
    setWindowTitle(from_utf8(dialog::k_caption));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);  // The saver window keeps the keyboard focus
    setMouseTracking(true);
}

void CoverWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), to_qcolor(platform_.events().saver_scene().background));
}

void CoverWindow::mouse(MouseAction action, QPoint at) {
    platform_.events().on_cover_mouse(index_, action, at.x(), at.y());
}

}  // namespace tavolune::qt
