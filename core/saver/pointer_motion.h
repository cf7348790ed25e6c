// Whether a pointer position the window system reports is a movement of the pointer.
#pragma once

#include <optional>
#include <utility>

#include "core/platform.h"

namespace tavolune::saver {

// Window systems report moves that did not happen: a window appearing or changing above a resting
// pointer, or a toolkit's move before a press. Such a report names the position the pointer
// already had, so a movement is a report of any other position. Every reported position, moved or
// not, becomes the last known one.
class PointerMotion {
public:
    // Starts from where the pointer rests; from nowhere when that is not known, so that the first
    // report is a movement.
    void rest_at(std::optional<Point> position) {
        last_ = position;
        rest_from_first_report_ = false;
    }

    // Where the pointer rests is learnt from the first report, which is no movement.
    void rest_at_first_report() {
        last_.reset();
        rest_from_first_report_ = true;
    }

    // Whether `position` differs from the last known position; it becomes the last known one.
    bool moved_to(Point position) {
        const bool moved = last_ != position && !std::exchange(rest_from_first_report_, false);
        last_ = position;
        return moved;
    }

private:
    std::optional<Point> last_;
    bool rest_from_first_report_ = false;
};

}  // namespace tavolune::saver
