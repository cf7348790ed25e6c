// Whether a pointer position the window system reports is a movement of the pointer.
#pragma once

#include <optional>

#include "core/platform.h"

namespace tavolune::saver {

// Window systems report moves that did not happen: a window appearing or changing above a resting
// pointer, or a move reported along with a press where the pointer rests. Such a report names the
// position the pointer already had, so a movement is a report of any other position. Every
// reported position, moved or not, becomes the last known one.
class PointerMotion {
public:
    // Starts from where the pointer rests; from nowhere when that is not known, so that the first
    // report is a movement.
    void rest_at(std::optional<Point> position) {
        last_ = position;
        learning_ = false;
    }

    // Where the pointer rests is learnt from the first report of another place than `stale`,
    // where the window system last knew it (reports there say nothing new): that report is no
    // movement either.
    void rest_at_first_report(std::optional<Point> stale) {
        last_ = stale;
        learning_ = true;
    }
    bool resting_place_known() const { return last_.has_value(); }

    // Whether `position` differs from the last known position; it becomes the last known one.
    bool moved_to(Point position) {
        bool moved = last_ != position;
        if (learning_ && moved) {
            learning_ = false;
            moved = false;
        }
        last_ = position;
        return moved;
    }

private:
    std::optional<Point> last_;
    bool learning_ = false;  // the rest is not known yet
};

}  // namespace tavolune::saver
