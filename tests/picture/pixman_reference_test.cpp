// The stretch against pixman's bilinear filter, which the X server's RENDER runs for the Linux
// program's picture: the backdrop at the screen sizes that matter, with the transform, filter and
// edge repeat the Linux program sets.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/picture/bilinear_stretch.h"
#include "platform/picture/bitmap.h"
#include "tests/picture/pixman_stretch.h"
#include "tests/picture/stretch_fixture.h"

namespace tavolune::picture {
namespace {

IndexedBitmap read_backdrop() {
    std::ifstream file(TAVOLUNE_BACKDROP_FILE, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    const auto bitmap = read_bmp_file(std::as_bytes(std::span(bytes)));
    if (!bitmap) ADD_FAILURE() << "cannot read " << TAVOLUNE_BACKDROP_FILE;
    return bitmap.value_or(IndexedBitmap{});
}

// The picture stretched by pixman as the X server does it for the Linux program.
std::vector<std::uint32_t> pixman_stretch(const IndexedBitmap& source, int width, int height) {
    std::vector<std::uint32_t> source_pixels;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) source_pixels.push_back(source.colour(x, y));
    }
    return reference::pixman_stretch(source_pixels, source.width, source.height, width, height);
}

struct Difference {
    int largest = 0;       // of any channel, in levels of 255
    long long pixels = 0;  // that differ at all
};
Difference compare(const std::vector<std::uint32_t>& ours,
                   const std::vector<std::uint32_t>& theirs) {
    Difference difference;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        int largest = 0;
        for (int shift : {0, 8, 16}) {
            largest = std::max(
                largest, std::abs(int(ours[i] >> shift & 0xFF) - int(theirs[i] >> shift & 0xFF)));
        }
        difference.largest = std::max(difference.largest, largest);
        difference.pixels += largest > 0;
    }
    return difference;
}

TEST(PixmanReference, BackdropMatchesTheXServersStretch) {
    const IndexedBitmap backdrop = read_backdrop();
    ASSERT_EQ(backdrop.width, 640);
    ASSERT_EQ(backdrop.height, 480);
    const std::pair<int, int> sizes[] = {{1920, 1080}, {1280, 800}, {3840, 2160}, {1366, 768},
                                         {1024, 768},  {800, 600},  {640, 480},   {2560, 1440},
                                         {333, 217},   {1, 1}};
    for (const auto& [width, height] : sizes) {
        const Difference difference = compare(whole_stretch(backdrop, width, height),
                                              pixman_stretch(backdrop, width, height));
        // Both weigh with 7-bit weights and truncate once: the same integers.
        EXPECT_EQ(difference.largest, 0)
            << width << "x" << height << ": " << difference.pixels << " pixels differ";
    }
}

TEST(PixmanReference, NoisyPictureMatchesTooUpAndDown) {
    // Every pixel unlike its neighbours: a weight or a source pixel off by one shows.
    const IndexedBitmap noisy = noisy_bitmap(97, 61);
    const std::pair<int, int> sizes[] = {{1920, 1080}, {50, 30}, {97, 61}, {1, 61}, {300, 1}};
    for (const auto& [width, height] : sizes) {
        const Difference difference =
            compare(whole_stretch(noisy, width, height), pixman_stretch(noisy, width, height));
        EXPECT_EQ(difference.largest, 0)
            << width << "x" << height << ": " << difference.pixels << " pixels differ";
    }
}

}  // namespace
}  // namespace tavolune::picture
