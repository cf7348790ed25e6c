// What a window of the running saver, its own or a cover, does with input: keys, mouse moves and
// presses, and the window system's close go to the core, the same for each.
#pragma once

#include <QPoint>
#include <QWidget>

#include "core/platform.h"

namespace tavolune::qt {

class SaverInputWindow : public QWidget {
protected:
    SaverInputWindow(Events& events, Qt::WindowFlags flags);

    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // Whether the saver is up: input before its end goes to the core, none after.
    virtual bool saver_up() const = 0;
    // A mouse report at `at`, client pixels, while the saver is up.
    virtual void mouse(MouseAction action, QPoint at) = 0;

    Events& events_;
};

}  // namespace tavolune::qt
