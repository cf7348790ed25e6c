// Where the saver's two text lines land on the backdrop. The saver stretches the 640 x 480
// picture over the whole screen (aspect not kept) and draws, centred, a countdown line with its
// centre on the screen's middle and a greeting of the same height directly above it. That text
// must fall on the black inside of the ring at every common screen size; this file turns the
// saver's text sizes into the region of the picture that has to stay black.
#pragma once

#include <span>

namespace backdrop {

struct Screen {
    int width;
    int height;
};

// Common screens from 800 x 600 to 3840 x 2160: 4:3 and 16:9, and the 16:10 and 5:4 ones too.
std::span<const Screen> common_screens();

// The saver's text size in points for a screen of this height.
int text_points(int screen_height);

struct Box {
    double left;
    double top;
    double right;
    double bottom;
};

// Both lines together, in screen pixels (96 dots per inch), generously sized: a bold serif line
// of 32 characters at half an em each, one and a quarter ems high.
Box text_block_on_screen(Screen screen);

// The same block carried back into picture coordinates (640 x 480, y down).
Box text_block_in_picture(Screen screen);

// Whole picture pixels [x0, x1) x [y0, y1) (y down) covering the text block of every common
// screen plus a margin: every one of them must be pure black.
struct PixelBox {
    int x0;
    int y0;
    int x1;
    int y1;
};
PixelBox black_text_area();

inline constexpr int text_margin_pixels = 6;

}  // namespace backdrop
