// The saver window on Qt: a frameless, stays-on-top widget over the screen (or a child of a saver
// daemon's window) that draws the core's SaverScene and hands its input to the core.
#pragma once

#include <QSize>
#include <QWidget>

#include "core/platform.h"
#include "platform/qt/picture.h"

namespace tavolune::qt {

class QtPlatform;

class SaverWindow final : public QWidget {
public:
    explicit SaverWindow(QtPlatform& platform);

    // Grabs the keyboard and the pointer, retrying while the window is not yet viewable.
    void take_input();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The default handlers repaint the whole window to show or hide a focus frame it has not,
    // or the colours of an active window, which nothing drawn depends on.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void mouse(MouseAction action, QMouseEvent* event);

    QtPlatform& platform_;
    QSize resized_to_;
    Picture picture_;
    int grab_attempts_ = 0;
};

}  // namespace tavolune::qt
