// Build tool: the menu icon, the backdrop fitted whole into a square, its black ground clear so the
// ring stands on any menu's colour.
//   make_icon BACKDROP.bmp OUT.png SIZE
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BACKDROP OUT.png SIZE\n", argv[0]);
        return 2;
    }
    const QImage backdrop(QString::fromLocal8Bit(argv[1]));
    const int size = std::atoi(argv[3]);
    if (backdrop.isNull() || size <= 0) {
        std::fprintf(stderr, "%s: cannot read %s, or %s is no size\n", argv[0], argv[1], argv[3]);
        return 1;
    }
    QImage fitted = backdrop.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
    // Black is clear and dark shades see-through; from a third of full brightness on, opaque.
    for (int y = 0; y < fitted.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(fitted.scanLine(y));
        for (int x = 0; x < fitted.width(); ++x) {
            const QRgb c = row[x];
            const int alpha = std::min(255, 3 * std::max({qRed(c), qGreen(c), qBlue(c)}));
            row[x] = qRgba(qRed(c), qGreen(c), qBlue(c), alpha);
        }
    }
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.drawImage((size - fitted.width()) / 2, (size - fitted.height()) / 2, fitted);
    painter.end();
    if (!icon.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
