// The scene drawn by the X server (RenderCanvas): whatever parts are drawn, in whatever order, at
// any size and place, they hold the pixels a drawing of the whole gives, text lines included; the
// stretch is pixman's bilinear one of the whole picture, computed here in the process; and a line's
// mask lands where its ink box says, in its colour. Needs the display DISPLAY names (the
// end-to-end tests run it on one of theirs).
#include <gtest/gtest.h>
#include <pixman.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/scene/backdrop.h"
#include "platform/scene/text_renderer.h"
#include "platform/x11/render_canvas.h"
#include "tests/picture/pixman_stretch.h"

namespace tavolune::x11 {
namespace {

constexpr Rgb k_background{255, 0, 255};
constexpr Rgb k_grey{160, 160, 160};

// An image read back from the server: 0x00RRGGBB words, row after row.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> words;
    std::uint32_t at(int x, int y) const { return words[std::size_t(y) * width + x] & 0xFFFFFF; }
};

// The damaged parts a window system reports, each a list of rectangles drawn one after the other:
// bands of a few rows at odd places that together cover the window, single rows and columns, a
// text line's box, the corner, one pixel, and a union of pieces.
std::vector<std::vector<Rect>> damaged_parts(int w, int h) {
    std::vector<std::vector<Rect>> parts;
    for (int top = 0; top < h; top += 61) parts.push_back({{0, top, w, std::min(61, h - top)}});
    parts.push_back({{0, h / 3, w, 1}});
    parts.push_back({{w / 2 + 1, 0, 1, h}});
    parts.push_back({{w / 5 + 3, h / 2 - 37, w / 2 + 11, 53}});
    parts.push_back({{w - 2, h - 3, 2, 3}});
    parts.push_back({{w / 7, h / 9, 1, 1}});
    parts.push_back({{w / 4, h / 4, w / 3, 7}, {w / 3, h / 4 + 5, 17, h / 3}});
    return parts;
}

class RenderCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection_), 0) << "no display to draw on";
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        std::string problem;
        canvas_ = RenderCanvas::open(connection_, *screen_, scene::backdrop(), problem);
        ASSERT_TRUE(canvas_) << problem;
        line_ = text_.render({"Times New Roman", 30, true}, "There are 42 Days Remaining.");
        ASSERT_FALSE(line_.ink.empty());
    }
    void TearDown() override {
        canvas_.reset();
        xcb_disconnect(connection_);
    }

    xcb_pixmap_t pixmap(int width, int height) {
        const xcb_pixmap_t made = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen_->root_depth, made, screen_->root,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
        return made;
    }

    Pixels read(xcb_drawable_t drawable, int width, int height) {
        Pixels image{width, height, {}};
        for (int top = 0; top < height; ++top) {
            xcb_get_image_reply_t* row =
                xcb_get_image_reply(connection_,
                                    xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                                                  0, static_cast<std::int16_t>(top),
                                                  static_cast<std::uint16_t>(width), 1, ~0u),
                                    nullptr);
            if (!row) return {};
            const auto* words = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(row));
            image.words.insert(image.words.end(), words, words + width);
            std::free(row);
        }
        return image;
    }

    // What a frame draws for `area`: the background, the picture stretched to `target`, the line.
    void draw(xcb_drawable_t drawable, const Rect& target, Point line_at, bool with_line,
              const Rect& area) {
        canvas_->draw_on(drawable);
        canvas_->fill(area, k_background);
        canvas_->picture(target, area);
        if (with_line) canvas_->text(line_, line_at, k_grey, area);
    }

    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    std::unique_ptr<RenderCanvas> canvas_;
    scene::TextRenderer text_;
    scene::TextMask line_;
};

// The backdrop stretched to `width` × `height` by pixman in this process: bilinear, the edges
// padded, the transform the same 16.16 scale the canvas gives the server.
Pixels pixman_stretch(int width, int height) {
    const scene::Image& source = scene::backdrop();
    return {width, height,
            reference::pixman_stretch(source.pixels, source.width, source.height, width, height)};
}

struct Screen {
    const char* name;
    int width, height;
    Rect target;
};

const Screen k_screens[] = {
    {"1920x1080", 1920, 1080, {0, 0, 1920, 1080}},
    {"3840x2160", 3840, 2160, {0, 0, 3840, 2160}},
    {"1366x768", 1366, 768, {0, 0, 1366, 768}},
    {"1024x768, the source's shape", 1024, 768, {0, 0, 1024, 768}},
    {"a preview smaller than the source", 152, 112, {0, 0, 152, 112}},
    {"as wide as the source, not as high", 640, 300, {0, 0, 640, 300}},
    {"the picture inside the window", 1000, 700, {37, 21, 926, 658}},
    {"1081 rows", 1200, 1081, {0, 0, 1200, 1081}},
};

TEST_F(RenderCanvasTest, AnyDrawnPartsHoldTheWholeDrawingsPixels) {
    for (const Screen& screen : k_screens) {
        SCOPED_TRACE(screen.name);
        const int w = screen.width, h = screen.height;
        const Point at{w / 2 - line_.ink.width / 2, h / 2 - 20};
        const xcb_pixmap_t whole = pixmap(w, h);
        draw(whole, screen.target, at, true, {0, 0, w, h});
        const xcb_pixmap_t parts = pixmap(w, h);
        for (const std::vector<Rect>& part : damaged_parts(w, h)) {
            for (const Rect& r : part) draw(parts, screen.target, at, true, r);
        }
        const xcb_pixmap_t bare = pixmap(w, h);
        draw(bare, screen.target, at, false, {0, 0, w, h});
        const Pixels expected = read(whole, w, h);
        const Pixels drawn = read(parts, w, h);
        const Pixels picture_only = read(bare, w, h);
        for (const xcb_pixmap_t p : {whole, parts, bare}) xcb_free_pixmap(connection_, p);
        ASSERT_EQ(expected.words.size(), std::size_t(w) * h);
        ASSERT_EQ(drawn.words.size(), std::size_t(w) * h);
        long differing = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) differing += expected.at(x, y) != drawn.at(x, y);
        }
        EXPECT_EQ(differing, 0) << "pixels that differ from the whole drawing";

        // Around the picture the background; in it, away from the line, pixman's stretch of the
        // whole picture: placed and scaled right, pixel for pixel.
        const Rect& t = screen.target;
        if (t.left > 0) {
            EXPECT_EQ(expected.at(t.left - 1, t.top), 0xFF00FFu);
        }
        const Pixels stretched = pixman_stretch(t.width, t.height);
        const Rect ink{at.x + line_.ink.left, at.y + line_.ink.top, line_.ink.width,
                       line_.ink.height};
        int largest = 0;
        for (int y = 0; y < t.height; ++y) {
            for (int x = 0; x < t.width; ++x) {
                if (ink.contains(t.left + x, t.top + y)) continue;
                const std::uint32_t a = expected.at(t.left + x, t.top + y), b = stretched.at(x, y);
                for (const int shift : {0, 8, 16}) {
                    largest = std::max(
                        largest, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
                }
            }
        }
        // The X server's RENDER filter is pixman's: the same transform gives the same pixels.
        EXPECT_EQ(largest, 0) << "largest difference from pixman's bilinear stretch";

        // The line is there, in its colour where its coverage is full, and nowhere else.
        long full = 0, grey = 0, outside_changed = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool changed = expected.at(x, y) != picture_only.at(x, y);
                if (!ink.contains(x, y)) {
                    outside_changed += changed;
                    continue;
                }
                const auto c =
                    line_.coverage[std::size_t(y - ink.top) * ink.width + (x - ink.left)];
                if (c == 255) {
                    ++full;
                    grey += expected.at(x, y) == 0xA0A0A0u;
                }
            }
        }
        EXPECT_GT(full, 100) << "too little of the line is fully covered to tell";
        EXPECT_EQ(grey, full) << "fully covered pixels of the line that are not its grey";
        EXPECT_EQ(outside_changed, 0) << "pixels outside the line's ink box the line changed";
    }
}

TEST_F(RenderCanvasTest, ALineDrawnAnewShowsItsNewText) {
    // The same mask object made again for another text, as a line is when its text changes: the
    // server is given the new mask, not the one it holds for the old text.
    const int w = 800, h = 200;
    const xcb_pixmap_t target = pixmap(w, h);
    const Rect all{0, 0, w, h};
    canvas_->draw_on(target);
    canvas_->fill(all, {0, 0, 0});
    canvas_->text(line_, {10, 10}, k_grey, all);
    const Pixels first = read(target, w, h);
    line_ = text_.render({"Times New Roman", 30, true}, "There are 43 Days Remaining.");
    canvas_->fill(all, {0, 0, 0});
    canvas_->text(line_, {10, 10}, k_grey, all);
    const Pixels second = read(target, w, h);
    canvas_->fill(all, {0, 0, 0});
    scene::TextMask fresh =
        text_.render({"Times New Roman", 30, true}, "There are 43 Days Remaining.");
    canvas_->text(fresh, {10, 10}, k_grey, all);
    const Pixels reference = read(target, w, h);
    xcb_free_pixmap(connection_, target);
    EXPECT_NE(first.words, second.words);
    EXPECT_EQ(second.words, reference.words);
}

}  // namespace
}  // namespace tavolune::x11
