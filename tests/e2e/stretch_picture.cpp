// Test tool: the picture stretched to a size as a whole, in one paint, as the saver has it
// stretched: by the X server of DISPLAY (the X11 saver window), or with --by-qt by Qt (where the
// X server does not stretch it: the Wayland surfaces). What every pixel of the saver's picture
// must be, however much of it is painted at a time.
//   stretch_picture [--by-qt] PICTURE WIDTH HEIGHT OUT.ppm
#include <xcb/xcb.h>

#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/qt/picture.h"
#include "platform/qt/server_paint.h"

namespace {

int stretch_by_qt(const char* program, const QImage& picture, int width, int height,
                  const char* out) {
    QImage stretched(width, height, QImage::Format_RGB32);
    stretched.fill(Qt::black);
    {
        QPainter painter(&stretched);
        const QRect whole(0, 0, width, height);
        tavolune::qt::Picture(picture).paint(painter, whole, QRegion(whole));
    }
    if (!stretched.convertToFormat(QImage::Format_RGB888).save(QString::fromLocal8Bit(out), "PPM")) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, out);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool by_qt = argc == 6 && std::strcmp(argv[1], "--by-qt") == 0;
    if (by_qt) {
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s [--by-qt] PICTURE WIDTH HEIGHT OUT.ppm\n", argv[0]);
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
    if (by_qt) return stretch_by_qt(argv[0], picture, width, height, argv[4]);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::string problem;
    {
        const auto paint = tavolune::qt::ServerPaint::open(connection, picture, &problem);
        if (!paint) {
            std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
            return 1;
        }
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
        const QRect whole(0, 0, width, height);
        paint->paint(pixmap, *paint->format_of(0), Qt::black, whole, {}, QRegion(whole));
        QImage stretched(width, height, QImage::Format_RGB32);
        for (int top = 0; top < height; ++top) {  // a row a request: any size fits
            xcb_get_image_reply_t* row = xcb_get_image_reply(
                connection,
                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0,
                              static_cast<std::int16_t>(top), static_cast<std::uint16_t>(width), 1,
                              ~0u),
                nullptr);
            if (!row) {
                std::fprintf(stderr, "%s: cannot read the stretched picture back\n", argv[0]);
                return 1;
            }
            std::memcpy(stretched.scanLine(top), xcb_get_image_data(row), 4 * std::size_t(width));
            std::free(row);
        }
        xcb_free_pixmap(connection, pixmap);
        if (!stretched.convertToFormat(QImage::Format_RGB888)
                 .save(QString::fromLocal8Bit(argv[4]), "PPM")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
            return 1;
        }
    }
    xcb_disconnect(connection);
    return 0;
}
