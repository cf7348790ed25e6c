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
#include "platform/qt/x11_display.h"

namespace tavolune::qt {
namespace {

// The backdrop, compiled into the program as a Qt resource.
QImage backdrop() { return QImage(QStringLiteral(":/backdrop.bmp")); }

}  // namespace

SaverWindow::SaverWindow(QtPlatform& platform)
    : SaverInputWindow(platform, platform.saver_hosted() ? Qt::Widget : saver_top_level_flags()),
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
    const SaverScene& scene = platform_.events().saver_scene();
    QPainter painter(this);
    painter.fillRect(event->rect(), to_qcolor(scene.background));
    if (scene.image_visible && !scene.image.empty()) {
        picture_.paint(painter, to_qrect(scene.image), event->region());
    }
    for (const LabelView* label : {&scene.greeting, &scene.countdown}) {
        if (!label->visible || label->text.empty()) continue;
        const QFont font = qt_font(label->font);
        painter.setFont(font);
        painter.setPen(to_qcolor(label->colour));
        // Drawn from the baseline so no flag can read '&' as a mnemonic and nothing is clipped.
        const QFontMetrics metrics(font, this);
        painter.drawText(QPoint(label->bounds.left, label->bounds.top + metrics.ascent()),
                         from_utf8(label->text));
    }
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
