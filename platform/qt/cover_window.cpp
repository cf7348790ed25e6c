#include "platform/qt/cover_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>

#include "core/dialog/design.h"
#include "platform/qt/convert.h"
#include "platform/qt/qt_platform.h"

namespace tavolune::qt {

CoverWindow::CoverWindow(QtPlatform& platform, std::size_t index)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      platform_(platform), index_(index) {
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

void CoverWindow::keyPressEvent(QKeyEvent*) {
    if (platform_.saver_up()) platform_.events().on_key_down();
}

void CoverWindow::mouseMoveEvent(QMouseEvent* event) { mouse(MouseAction::move, event); }

void CoverWindow::mousePressEvent(QMouseEvent* event) { mouse(MouseAction::button_down, event); }

void CoverWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    mouse(MouseAction::button_down, event);
}

void CoverWindow::closeEvent(QCloseEvent* event) {
    if (platform_.saver_up()) platform_.saver_closed_by_system();
    event->accept();
}

void CoverWindow::mouse(MouseAction action, QMouseEvent* event) {
    if (!platform_.saver_up()) return;
    const QPoint at = event->position().toPoint();
    platform_.events().on_cover_mouse(index_, action, at.x(), at.y());
}

}  // namespace tavolune::qt
