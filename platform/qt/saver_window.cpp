#include "platform/qt/saver_window.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "core/dialog/design.h"
#include "platform/qt/convert.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/scene_painter.h"

namespace tavolune::qt {
SaverWindow::SaverWindow(QtPlatform& platform)
    : SaverInputWindow(platform, platform.saver_hosted() ? Qt::Widget
                                                         : Qt::Window | Qt::FramelessWindowHint |
                                                               Qt::WindowStaysOnTopHint),
      picture_(backdrop()) {
    setWindowTitle(from_utf8(dialog::k_caption));  // shows in window lists only
    setAttribute(Qt::WA_OpaquePaintEvent);  // paintEvent covers every pixel it is asked for
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void SaverWindow::take_input() {
    // A saver holds the keyboard and the pointer: with no window manager the focus follows the
    // pointer root, and a grab is the only way keys reach us there. A grab fails until the
    // window is viewable, so it is retried for a while.
    QWindow* window = windowHandle();
    if (!window || !platform_.saver_up()) return;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;  // e.g. offscreen
    const bool keyboard = window->setKeyboardGrabEnabled(true);
    const bool mouse = window->setMouseGrabEnabled(true);
    if (keyboard && mouse) return;
    if (++grab_attempts_ < 100) {
        QTimer::singleShot(20, this, [this] { take_input(); });
    } else {
        // Another client holds a grab; keys reach the saver only when it has the focus.
        std::fprintf(stderr, "tavolune: cannot take the %s; another program holds it\n",
                     keyboard ? "pointer" : "keyboard");
    }
}

void SaverWindow::showEvent(QShowEvent*) {
    if (platform_.saver_hosted()) return;  // the host window's owner holds the input
    activateWindow();
    QTimer::singleShot(0, this, [this] { take_input(); });
}

void SaverWindow::resizeEvent(QResizeEvent*) {
    if (!platform_.saver_up() || size() == resized_to_) return;
    resized_to_ = size();
    platform_.events().on_resize();
}

void SaverWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint_scene(painter, platform_.events().saver_scene(), picture_, event->region());
}

void SaverWindow::focusInEvent(QFocusEvent*) {}

void SaverWindow::focusOutEvent(QFocusEvent*) {}

bool SaverWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        return true;
    }
    return QWidget::event(event);
}

void SaverWindow::mouse(MouseAction action, QPoint at) {
    platform_.events().on_mouse(action, at.x(), at.y());
}

}  // namespace tavolune::qt
