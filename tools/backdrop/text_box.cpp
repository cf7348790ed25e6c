#include "text_box.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "bitmap.h"

namespace backdrop {
namespace {

constexpr std::array<Screen, 26> screens{{
    // 4:3
    {800, 600},
    {1024, 768},
    {1152, 864},
    {1280, 960},
    {1400, 1050},
    {1440, 1080},
    {1600, 1200},
    {1920, 1440},
    {2048, 1536},
    {2880, 2160},
    // 16:9
    {854, 480},
    {1024, 576},
    {1280, 720},
    {1366, 768},
    {1600, 900},
    {1920, 1080},
    {2560, 1440},
    {3200, 1800},
    {3840, 2160},
    // 16:10 and 5:4
    {1280, 800},
    {1440, 900},
    {1680, 1050},
    {1920, 1200},
    {2560, 1600},
    {1280, 1024},
    {2560, 2048},
}};

constexpr double characters_per_line = 32.0;
constexpr double ems_per_character = 0.5;
constexpr double ems_per_line = 1.25;

}  // namespace

std::span<const Screen> common_screens() {
    return screens;
}

int text_points(int screen_height) {
    if (screen_height > 1000) return 30;
    if (screen_height > 700) return 24;
    if (screen_height > 500) return 20;
    return 16;
}

Box text_block_on_screen(Screen screen) {
    const double em = text_points(screen.height) * 4.0 / 3.0;  // pixels at 96 dots per inch
    const double line_width = characters_per_line * ems_per_character * em;
    const double line_height = ems_per_line * em;
    const double mid_x = screen.width / 2.0;
    const double mid_y = screen.height / 2.0;
    // Countdown line centred on the middle, greeting on top of it.
    return Box{mid_x - line_width / 2.0, mid_y - 1.5 * line_height, mid_x + line_width / 2.0,
               mid_y + 0.5 * line_height};
}

Box text_block_in_picture(Screen screen) {
    const Box b = text_block_on_screen(screen);
    const double sx = static_cast<double>(image_width) / screen.width;
    const double sy = static_cast<double>(image_height) / screen.height;
    return Box{b.left * sx, b.top * sy, b.right * sx, b.bottom * sy};
}

PixelBox black_text_area() {
    Box all = text_block_in_picture(screens.front());
    for (const Screen& s : screens) {
        const Box b = text_block_in_picture(s);
        all = Box{std::min(all.left, b.left), std::min(all.top, b.top),
                  std::max(all.right, b.right), std::max(all.bottom, b.bottom)};
    }
    return PixelBox{static_cast<int>(std::floor(all.left)) - text_margin_pixels,
                    static_cast<int>(std::floor(all.top)) - text_margin_pixels,
                    static_cast<int>(std::ceil(all.right)) + text_margin_pixels,
                    static_cast<int>(std::ceil(all.bottom)) + text_margin_pixels};
}

}  // namespace backdrop
