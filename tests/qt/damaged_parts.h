// The damaged parts of a window the painting tests repaint, one at a time, to compare with a paint
// of the whole: every shape a window system reports — bands of a few rows at odd places that
// together cover the window, single rows and columns, a text line's box, the corner, one pixel,
// and a union of pieces.
#pragma once

#include <QRect>
#include <QRegion>
#include <QSize>
#include <algorithm>
#include <vector>

namespace tavolune::qt {

inline std::vector<QRegion> damaged_parts(QSize size) {
    const int w = size.width(), h = size.height();
    std::vector<QRegion> parts;
    for (int top = 0; top < h; top += 61) parts.emplace_back(0, top, w, std::min(61, h - top));
    parts.emplace_back(0, h / 3, w, 1);
    parts.emplace_back(w / 2 + 1, 0, 1, h);
    parts.emplace_back(w / 5 + 3, h / 2 - 37, w / 2 + 11, 53);
    parts.emplace_back(w - 2, h - 3, 2, 3);
    parts.emplace_back(w / 7, h / 9, 1, 1);
    QRegion pieces(w / 4, h / 4, w / 3, 7);
    pieces += QRect(w / 3, h / 4 + 5, 17, h / 3);
    parts.push_back(pieces);
    return parts;
}

}  // namespace tavolune::qt
