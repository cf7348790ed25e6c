// The saver window on Qt: a frameless, stays-on-top widget over the screen (or a child of a saver
// daemon's window) that draws the core's SaverScene and hands its input to the core.
#pragma once

#include <QSize>

#include "core/platform.h"
#include "platform/qt/picture.h"
#include "platform/qt/saver_input.h"

namespace tavolune::qt {

class SaverWindow final : public SaverInputWindow {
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
    void mouse(MouseAction action, QPoint at) override;

private:
    QSize resized_to_;
    Picture picture_;
    int grab_attempts_ = 0;
};

}  // namespace tavolune::qt
