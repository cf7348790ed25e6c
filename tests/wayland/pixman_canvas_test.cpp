// The Wayland client's canvas: what pixman draws for the scene into a buffer, however the damage
// cuts it and wherever the buffer stands in the saver window.
#include "platform/wayland/pixman_canvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/scene/backdrop.h"

namespace tavolune::wayland {
namespace {

// An image of its own memory, for the canvas to draw on.
struct Target {
    Target(int w, int h, pixman_format_code_t format = PIXMAN_x8r8g8b8)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {
        image = pixman_image_create_bits(format, w, h, pixels.data(), w * 4);
    }
    ~Target() { pixman_image_unref(image); }
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * width + x] | 0xff000000u;
    }
    std::uint32_t raw(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
    int width, height;
    std::vector<std::uint32_t> pixels;
    pixman_image_t* image = nullptr;
};

constexpr Rect k_window{0, 0, 333, 207};  // no whole ratio to 640×480

TEST(PixmanCanvas, PictureDrawnInPartsEqualsItDrawnWhole) {
    Target whole(k_window.width, k_window.height);
    PixmanCanvas(whole.image, {0, 0}, PixmanCanvas::Layer::whole).picture(k_window, k_window);

    Target parts(k_window.width, k_window.height);
    {
        PixmanCanvas canvas(parts.image, {0, 0}, PixmanCanvas::Layer::whole);
        for (const Rect& part : {Rect{0, 0, 100, 207}, Rect{100, 0, 233, 50},
                                 Rect{100, 50, 17, 157}, Rect{117, 50, 216, 157}}) {
            canvas.picture(k_window, part);
        }
    }
    // A buffer that holds only a part of the window, standing at (40, 30) in it.
    Target offset(90, 60);
    PixmanCanvas(offset.image, {40, 30}, PixmanCanvas::Layer::whole).picture(k_window, k_window);

    for (int y = 0; y < k_window.height; ++y) {
        for (int x = 0; x < k_window.width; ++x) {
            ASSERT_EQ(parts.at(x, y), whole.at(x, y)) << x << "," << y;
            if (x >= 40 && x < 130 && y >= 30 && y < 90) {
                ASSERT_EQ(offset.at(x - 40, y - 30), whole.at(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(PixmanCanvas, PictureCornersAreThePicturesOwnWithNothingBlendedIn) {
    const scene::Image& source = scene::backdrop();
    Target target(source.width * 2, source.height * 2);
    const Rect all{0, 0, target.width, target.height};
    PixmanCanvas(target.image, {0, 0}, PixmanCanvas::Layer::whole).picture(all, all);
    const auto source_at = [&source](int x, int y) {
        return source.pixels[static_cast<std::size_t>(y) * source.width + x] | 0xff000000u;
    };
    EXPECT_EQ(target.at(0, 0), source_at(0, 0));
    EXPECT_EQ(target.at(target.width - 1, 0), source_at(source.width - 1, 0));
    EXPECT_EQ(target.at(0, target.height - 1), source_at(0, source.height - 1));
    EXPECT_EQ(target.at(target.width - 1, target.height - 1),
              source_at(source.width - 1, source.height - 1));
}

scene::TextMask mask_of(Rect ink) {
    scene::TextMask mask{ink, {}};
    // Every byte its own coverage, so a misplaced row or column shows.
    for (int y = 0; y < ink.height; ++y) {
        for (int x = 0; x < ink.width; ++x) {
            mask.coverage.push_back(
                static_cast<std::uint8_t>(x == 0 ? 255 : (x * 7 + y * 13) % 256));
        }
    }
    return mask;
}

struct TextCase {
    const char* why;
    Point origin;  // where the buffer stands in the window
    Point at;      // the line's box
    Rect clip;
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.why; }
};

class TextTest : public ::testing::TestWithParam<TextCase> {};

// Grey over black: each pixel the grey in proportion to its coverage, only within the clip.
TEST_P(TextTest, MaskLandsAtItsInkWithinTheClip) {
    const TextCase& c = GetParam();
    const scene::TextMask mask = mask_of({3, 5, 13, 7});  // a width of no whole 32-bit words
    const Rgb grey{0xc0, 0xc0, 0xc0};
    Target target(64, 48);
    PixmanCanvas(target.image, c.origin, PixmanCanvas::Layer::whole).text(mask, c.at, grey, c.clip);
    for (int y = 0; y < target.height; ++y) {
        for (int x = 0; x < target.width; ++x) {
            const int wx = x + c.origin.x, wy = y + c.origin.y;  // window pixels
            const int mx = wx - c.at.x - mask.ink.left, my = wy - c.at.y - mask.ink.top;
            int expected = 0;
            if (mx >= 0 && mx < mask.ink.width && my >= 0 && my < mask.ink.height &&
                c.clip.contains(wx, wy)) {
                expected =
                    mask.coverage[static_cast<std::size_t>(my) * mask.ink.width + mx] * 0xc0 / 255;
            }
            const int blue = static_cast<int>(target.raw(x, y) & 0xff);
            ASSERT_NEAR(blue, expected, 1) << c.why << " at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextTest,
    ::testing::Values(
        TextCase{"whole, at the buffer's corner", {0, 0}, {10, 8}, {0, 0, 64, 48}},
        TextCase{"cut by the clip", {0, 0}, {10, 8}, {15, 0, 5, 48}},
        TextCase{"a buffer standing inside the window", {100, 200}, {105, 210}, {0, 0, 1000, 1000}},
        TextCase{"half off the buffer", {0, 0}, {-8, -6}, {-100, -100, 300, 300}}));

// Over a picture shown apart: the fill and the picture leave the buffer clear, and the text is
// the grey premultiplied by its coverage, its alpha the coverage.
TEST(PixmanCanvas, TextLayerHoldsOnlyTheLines) {
    Target layer(40, 30, PIXMAN_a8r8g8b8);
    const scene::TextMask mask = mask_of({0, 0, 9, 4});
    {
        PixmanCanvas canvas(layer.image, {0, 0}, PixmanCanvas::Layer::text_only);
        const Rect all{0, 0, 40, 30};
        canvas.fill(all, {0, 0, 0});
        canvas.picture(all, all);
        canvas.text(mask, {2, 3}, {0xc0, 0xc0, 0xc0}, all);
    }
    for (int y = 0; y < layer.height; ++y) {
        for (int x = 0; x < layer.width; ++x) {
            const int mx = x - 2, my = y - 3;
            const bool inked = mx >= 0 && mx < 9 && my >= 0 && my < 4;
            const int coverage = inked ? mask.coverage[static_cast<std::size_t>(my) * 9 + mx] : 0;
            const std::uint32_t pixel = layer.raw(x, y);
            ASSERT_NEAR(static_cast<int>(pixel >> 24), coverage, 1) << x << "," << y;
            ASSERT_NEAR(static_cast<int>(pixel & 0xff), coverage * 0xc0 / 255, 1) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tavolune::wayland
