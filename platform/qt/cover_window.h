// A cover on Qt: a frameless, stays-on-top window over a monitor beside the saver window's,
// filled with the scene's background; its input goes to the core.
#pragma once

#include <cstddef>
#include <functional>

#include "core/platform.h"
#include "platform/qt/saver_input.h"

namespace tavolune::qt {

class CoverWindow final : public SaverInputWindow {
public:
    // The cover of the core's cover number `index`, beside the saver window, which tells whether
    // the saver is up.
    CoverWindow(Events& events, std::function<bool()> saver_up, std::size_t index);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool saver_up() const override;
    void mouse(MouseAction action, QPoint at) override;

private:
    std::function<bool()> saver_up_;
    std::size_t index_;
};

}  // namespace tavolune::qt
