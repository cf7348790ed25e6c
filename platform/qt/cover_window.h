// A cover on Qt: a frameless, stays-on-top window over a monitor beside the saver window's,
// filled with the scene's background; its input goes to the core.
#pragma once

#include <cstddef>

#include "core/platform.h"
#include "platform/qt/saver_input.h"

namespace tavolune::qt {

class CoverWindow final : public SaverInputWindow {
public:
    // The cover of the core's cover number `index`.
    CoverWindow(QtPlatform& platform, std::size_t index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouse(MouseAction action, QPoint at) override;

private:
    std::size_t index_;
};

}  // namespace tavolune::qt
