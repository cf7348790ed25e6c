// Test tool: the backdrop the program carries stretched to a size as a whole, in one drawing, by
// the X server of DISPLAY, as the X11 saver window has it stretched: what every pixel of the
// saver's picture must be, however much of it is drawn at a time.
//   stretch_picture WIDTH HEIGHT OUT.ppm
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/scene/backdrop.h"
#include "platform/x11/render_canvas.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT.ppm\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
        std::fprintf(stderr, "%s: %sx%s is no size\n", argv[0], argv[1], argv[2]);
        return 1;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::string problem;
    auto canvas = tavolune::x11::RenderCanvas::open(connection, *screen,
                                                    tavolune::scene::backdrop(), problem);
    if (!canvas) {
        std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
        return 1;
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
    canvas->draw_on(pixmap);
    const tavolune::Rect whole{0, 0, width, height};
    canvas->picture(whole, whole);
    std::vector<unsigned char> rgb;
    rgb.reserve(3 * std::size_t(width) * height);
    for (int top = 0; top < height; ++top) {  // a row a request: any size fits
        xcb_get_image_reply_t* row =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0,
                                              static_cast<std::int16_t>(top),
                                              static_cast<std::uint16_t>(width), 1, ~0u),
                                nullptr);
        if (!row) {
            std::fprintf(stderr, "%s: cannot read the stretched picture back\n", argv[0]);
            return 1;
        }
        const unsigned char* pixels = xcb_get_image_data(row);  // blue, green, red, unused
        for (int x = 0; x < width; ++x) {
            rgb.push_back(pixels[4 * x + 2]);
            rgb.push_back(pixels[4 * x + 1]);
            rgb.push_back(pixels[4 * x]);
        }
        std::free(row);
    }
    canvas.reset();
    xcb_free_pixmap(connection, pixmap);
    xcb_disconnect(connection);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out || std::fprintf(out, "P6\n%d %d\n255\n", width, height) < 0 ||
        std::fwrite(rgb.data(), 1, rgb.size(), out) != rgb.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
        return 1;
    }
    return 0;
}
