// The core's values as Qt's, for the Linux backend's windows.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <string_view>

#include "core/platform.h"

namespace tavolune::qt {

inline QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QRect to_qrect(const Rect& r) {
    return {r.left, r.top, r.width, r.height};
}

inline QColor to_qcolor(const Rgb& c) {
    return {c.red, c.green, c.blue};
}

// A font as the core asks for it, with serif faces of the same metrics to fall back on.
inline QFont qt_font(const Font& font) {
    QFont qfont;
    // Fontconfig maps the face to a metric-compatible serif where it is missing; the list and the
    // style hint keep the choice among serif faces should that alias be missing too.
    qfont.setFamilies({from_utf8(font.face), QStringLiteral("Liberation Serif"),
                       QStringLiteral("Tinos"), QStringLiteral("Nimbus Roman"),
                       QStringLiteral("Times"), QStringLiteral("DejaVu Serif"),
                       QStringLiteral("serif")});
    qfont.setStyleHint(QFont::Serif);
    qfont.setPointSize(font.points > 0 ? font.points : 1);
    qfont.setBold(font.bold);
    return qfont;
}

}  // namespace tavolune::qt
