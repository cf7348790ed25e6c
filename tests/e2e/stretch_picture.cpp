// Test tool: the picture stretched smoothly to a size, as a whole, in one step: what every pixel
// of the saver's picture must be, however it is painted.
//   stretch_picture PICTURE WIDTH HEIGHT OUT.ppm
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PICTURE WIDTH HEIGHT OUT.ppm\n", argv[0]);
        return 2;
    }
    const QImage picture(QString::fromLocal8Bit(argv[1]));
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if (picture.isNull() || width <= 0 || height <= 0) {
        std::fprintf(stderr, "%s: cannot read %s, or %sx%s is no size\n", argv[0], argv[1],
                     argv[2], argv[3]);
        return 1;
    }
    const QImage stretched =
        picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888);
    if (!stretched.save(QString::fromLocal8Bit(argv[4]), "PPM")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
        return 1;
    }
    return 0;
}
