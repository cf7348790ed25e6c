// The backdrop's stretch: the pixels of known cases (the filter's weights, the edges repeated
// outward), and any part drawn alone equal to the same part of the whole stretch.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture/bilinear_stretch.h"
#include "tests/picture/stretch_fixture.h"

namespace tavolune::picture {
namespace {

IndexedBitmap bitmap_of(int width, int height, const std::vector<std::uint32_t>& colours) {
    IndexedBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        bitmap.palette[i] = colours[i];
        bitmap.indices.push_back(static_cast<std::uint8_t>(i));
    }
    return bitmap;
}

TEST(BilinearStretch, StepIsTheSizesRatioIn16_16Rounded) {
    EXPECT_EQ(stretch_step(640, 1920), 21845);  // 21845.33
    EXPECT_EQ(stretch_step(480, 800), 39322);   // 39321.6
    EXPECT_EQ(stretch_step(640, 640), 65536);
    EXPECT_EQ(stretch_step(640, 1), 640 << 16);
    EXPECT_EQ(stretch_step(1, 3), 21845);
    EXPECT_EQ(stretch_step(1, 131072), 1);  // exactly ½: up
}

TEST(BilinearStretch, PixelsOfKnownCases) {
    struct Case {
        const char* what;
        IndexedBitmap source;
        int width, height;
        std::vector<std::uint32_t> pixels;
    };
    const Case cases[] = {
        // Centres at -¼, ¼, ¾, 1¼ source pixels: the outer ones repeat the edge (weights of
        // 96/128 and 32/128 in between).
        {"up ×2 across, edges repeated",
         bitmap_of(2, 1, {0x000000, 0x808080}),
         4,
         1,
         {0x000000, 0x202020, 0x606060, 0x808080}},
        {"up ×2 down, edges repeated",
         bitmap_of(1, 2, {0x000000, 0x808080}),
         1,
         4,
         {0x000000, 0x202020, 0x606060, 0x808080}},
        {"channels apart",
         bitmap_of(2, 1, {0xFF0000, 0x0000FF}),
         4,
         1,
         {0xFF0000, 0xBF003F, 0x3F00BF, 0x0000FF}},
        // One pixel for four: the centre of them all, each weighed ¼, truncated.
        {"down to one pixel",
         bitmap_of(2, 2, {0x000000, 0x030303, 0x050505, 0xFF00FF}),
         1,
         1,
         {0x410241}},
        {"a one-pixel source everywhere", bitmap_of(1, 1, {0x123456}), 3, 2,
         std::vector<std::uint32_t>(6, 0x123456)},
        {"its own size: the source",
         bitmap_of(3, 1, {0x010203, 0xFFFEFD, 0x7F8081}),
         3,
         1,
         {0x010203, 0xFFFEFD, 0x7F8081}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(whole_stretch(c.source, c.width, c.height), c.pixels) << c.what;
    }
}

TEST(BilinearStretch, AtItsOwnSizeIsTheSource) {
    const IndexedBitmap source = noisy_bitmap(64, 48);
    const std::vector<std::uint32_t> pixels = whole_stretch(source, 64, 48);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(pixels[static_cast<std::size_t>(y * 64 + x)], source.colour(x, y))
                << x << "," << y;
        }
    }
}

// Each target drawn in bands of `band` rows (top to bottom, and again bottom to top, each band a
// fresh call) and in columns, compared with the whole.
TEST(BilinearStretch, AnyPartDrawnAloneEqualsTheWholeStretch) {
    struct Case {
        int source_width, source_height, width, height;
        std::vector<int> bands;
    };
    const Case cases[] = {
        {640, 480, 1920, 1080, {1, 7, 63, 64, 1080}},
        {640, 480, 1280, 800, {17, 64}},
        {640, 480, 1366, 768, {5, 64}},
        {640, 480, 641, 479, {3, 64}},  // odd sizes, almost the source's
        {640, 480, 320, 240, {1, 13}},  // down
        {640, 480, 97, 31, {2, 31}},    // far down, odd
        {640, 480, 1, 1, {1}},
        {640, 480, 1, 1080, {1, 64}},
        {640, 480, 1920, 1, {1}},
        {3, 2, 1000, 999, {7, 64}},  // far up from a tiny source
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.source_width) + "x" +
                                 std::to_string(c.source_height) + " to " +
                                 std::to_string(c.width) + "x" + std::to_string(c.height);
        const IndexedBitmap source = noisy_bitmap(c.source_width, c.source_height);
        const std::vector<std::uint32_t> whole = whole_stretch(source, c.width, c.height);
        for (const int band : c.bands) {
            std::vector<std::uint32_t> parts(whole.size(), 0xDEADBEEF);
            BilinearStretch stretch(source, c.width, c.height);
            std::vector<std::uint32_t> buffer(static_cast<std::size_t>(c.width) *
                                              static_cast<std::size_t>(band));
            const int bands = (c.height + band - 1) / band;
            for (int up = 0; up < 2; ++up) {
                for (int k = 0; k < bands; ++k) {
                    const int top = (up ? bands - 1 - k : k) * band;
                    // A band's buffer holds only its own rows; rows past the target stay as
                    // they are.
                    stretch.draw(0, top, c.width, top + band, buffer.data(), c.width);
                    for (int y = top; y < std::min(top + band, c.height); ++y) {
                        std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(y - top) * c.width,
                                    c.width,
                                    parts.begin() + static_cast<std::ptrdiff_t>(y) * c.width);
                    }
                }
                ASSERT_EQ(parts, whole)
                    << what << " in bands of " << band << (up ? ", upwards" : "");
            }
        }
        // A part of a few columns and rows, as a repaint of a small area draws it, then the
        // whole width again from the same stretch.
        BilinearStretch stretch(source, c.width, c.height);
        const int left = c.width / 3;
        const int right = std::max(left + 1, c.width / 2);
        const int top = c.height / 4;
        const int bottom = std::max(top + 1, c.height / 3);
        std::vector<std::uint32_t> part(static_cast<std::size_t>(right - left) *
                                        static_cast<std::size_t>(bottom - top));
        stretch.draw(left, top, right, bottom, part.data(), right - left);
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                ASSERT_EQ(part[static_cast<std::size_t>((y - top) * (right - left) + (x - left))],
                          whole[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) +
                                static_cast<std::size_t>(x)])
                    << what << " at " << x << "," << y;
            }
        }
        std::vector<std::uint32_t> row(static_cast<std::size_t>(c.width));
        stretch.draw(0, bottom - 1, c.width, bottom, row.data(), c.width);
        EXPECT_TRUE(std::equal(row.begin(), row.end(),
                               whole.begin() + static_cast<std::ptrdiff_t>(bottom - 1) * c.width))
            << what << ": the whole row after a part of it";
    }
}

TEST(BilinearStretch, NothingOutsideTheTargetOrOfAnEmptySource) {
    const IndexedBitmap source = noisy_bitmap(4, 4);
    BilinearStretch stretch(source, 8, 8);
    std::vector<std::uint32_t> buffer(4 * 4, 0xDEADBEEF);
    // Rows and columns past the target are not written, those inside land where they belong.
    stretch.draw(6, -2, 10, 2, buffer.data(), 4);
    const std::vector<std::uint32_t> whole = whole_stretch(source, 8, 8);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool inside = y >= 2 && x < 2;
            EXPECT_EQ(buffer[static_cast<std::size_t>(y * 4 + x)],
                      inside ? whole[static_cast<std::size_t>((y - 2) * 8 + 6 + x)] : 0xDEADBEEF)
                << x << "," << y;
        }
    }
    const IndexedBitmap nothing;
    BilinearStretch empty(nothing, 8, 8);
    empty.draw(0, 0, 4, 4, buffer.data(), 4);
    BilinearStretch no_target(source, 0, 8);
    no_target.draw(0, 0, 4, 4, buffer.data(), 4);
    EXPECT_EQ(buffer[0], 0xDEADBEEF);
}

}  // namespace
}  // namespace tavolune::picture
