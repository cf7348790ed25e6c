// The backdrop the program carries is the picture the build was given, pixel for pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/scene/backdrop.h"

namespace tavolune::scene {
namespace {

// The picture's file, read here on its own: the colour of pixel (x, y) counted from the top, as the
// 8-bit BMP's palette gives it.
class BmpFile {
public:
    explicit BmpFile(const char* path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::uint32_t word(std::size_t at, int size) const {
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes_.at(at + i);
        return value;
    }
    int width() const { return static_cast<int>(word(18, 4)); }
    int height() const { return static_cast<int>(word(22, 4)); }  // positive: bottom-up rows
    std::uint32_t colour(int x, int y) const {
        const std::size_t stride = (static_cast<std::size_t>(width()) + 3) & ~std::size_t{3};
        const std::size_t row = static_cast<std::size_t>(height() - 1 - y);
        const unsigned char index = bytes_.at(word(10, 4) + row * stride + x);
        const std::size_t entry = 14 + word(14, 4) + index * 4u;
        return 0xff000000u | bytes_.at(entry + 2) << 16 | bytes_.at(entry + 1) << 8 |
               bytes_.at(entry);
    }
    bool read() const { return bytes_.size() > 54; }

private:
    std::vector<unsigned char> bytes_;
};

TEST(Backdrop, IsThePictureOfTheBuildDecodedTopRowFirst) {
    const BmpFile file(TAVOLUNE_TEST_BACKDROP);
    ASSERT_TRUE(file.read());
    ASSERT_EQ(file.word(28, 2), 8u) << "the test reads 8-bit pictures only";
    const Image& image = backdrop();
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 480);
    ASSERT_EQ(image.width, file.width());
    ASSERT_EQ(image.height, file.height());
    ASSERT_EQ(image.pixels.size(), 640u * 480u);
    const struct {
        int x, y;
    } places[] = {{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}, {17, 401}, {500, 33}};
    for (const auto& place : places) {
        EXPECT_EQ(image.pixels[static_cast<std::size_t>(place.y) * 640 + place.x],
                  file.colour(place.x, place.y))
            << "at " << place.x << ", " << place.y;
    }
    // Every pixel, not only those: the picture is the file's all through, opaque.
    std::size_t differing = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (image.pixels[static_cast<std::size_t>(y) * 640 + x] != file.colour(x, y))
                ++differing;
        }
    }
    EXPECT_EQ(differing, 0u);
    // Decoded anew (after the first decoding let the file's bytes go), the same picture.
    const Image again = decode_backdrop();
    EXPECT_EQ(again.width, image.width);
    EXPECT_EQ(again.height, image.height);
    EXPECT_TRUE(again.pixels == image.pixels);
}

}  // namespace
}  // namespace tavolune::scene
