#include "platform/qt/cover_window.h"

#include <QPaintEvent>
#include <QPainter>
#include <utility>

#include "core/saver/design.h"
#include "platform/qt/convert.h"

namespace tavolune::qt {

CoverWindow::CoverWindow(Events& events, std::function<bool()> saver_up, std::size_t index)
    : SaverInputWindow(events, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      saver_up_(std::move(saver_up)),
      index_(index) {
    setWindowTitle(from_utf8(saver::k_window_title));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);  // The saver window keeps the keyboard focus
    setMouseTracking(true);
}

void CoverWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), to_qcolor(events_.saver_scene().background));
}

bool CoverWindow::saver_up() const { return saver_up_(); }

void CoverWindow::mouse(MouseAction action, QPoint at) {
    events_.on_cover_mouse(index_, action, at.x(), at.y());
}

}  // namespace tavolune::qt
