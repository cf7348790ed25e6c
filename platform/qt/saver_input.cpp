#include "platform/qt/saver_input.h"

#include <QCloseEvent>
#include <QMouseEvent>

namespace tavolune::qt {

SaverInputWindow::SaverInputWindow(Events& events, Qt::WindowFlags flags)
    : QWidget(nullptr, flags), events_(events) {}

void SaverInputWindow::keyPressEvent(QKeyEvent*) {
    if (saver_up()) events_.on_key_down();
}

void SaverInputWindow::mouseMoveEvent(QMouseEvent* event) {
    if (saver_up()) mouse(MouseAction::move, event->position().toPoint());
}

void SaverInputWindow::mousePressEvent(QMouseEvent* event) {
    if (saver_up()) mouse(MouseAction::button_down, event->position().toPoint());
}

// Qt sends a double-click instead of the second press; it is a press all the same.
void SaverInputWindow::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void SaverInputWindow::closeEvent(QCloseEvent* event) {
    if (saver_up()) events_.on_close();
    event->accept();
}

}  // namespace tavolune::qt
