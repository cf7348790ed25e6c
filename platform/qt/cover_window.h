// A cover on Qt: a frameless, stays-on-top window over a monitor beside the saver window's,
// filled with the scene's background; its input goes to the core.
#pragma once

#include <QWidget>
#include <cstddef>

#include "core/platform.h"

namespace tavolune::qt {

class QtPlatform;

class CoverWindow final : public QWidget {
public:
    // The cover of the core's cover number `index`.
    CoverWindow(QtPlatform& platform, std::size_t index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void mouse(MouseAction action, QMouseEvent* event);

    QtPlatform& platform_;
    std::size_t index_;
};

}  // namespace tavolune::qt
