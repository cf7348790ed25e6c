// Reading the backdrop's BMP: uncompressed and run-length encoded rows, bottom-up and top-down,
// and bytes that are no such bitmap.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/picture/bitmap.h"

namespace tavolune::picture {
namespace {

// Builds small bitmaps byte by byte in memory and checks what the two readers under test make of
// them. `dib` lays down header, palette and pixel bytes through this little-endian writer.
// `read_dib` then either yields indices and a palette that are compared with lists written out by
// hand, or must yield nothing. The last test puts a file header before such a block and goes
// through `read_bmp_file` instead.
void put32(std::vector<std::byte>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::byte>(value >> (8 * i)));
}

// A DIB's header and a palette of `colours` entries (entry i is 0x00i0i0i), then `pixels`.
std::vector<std::byte> dib(int width, int height, std::uint32_t compression,
                           std::initializer_list<int> pixels, std::uint32_t colours = 4,
                           std::uint16_t bits = 8) {
    std::vector<std::byte> bytes;
    put32(bytes, 40);
    put32(bytes, static_cast<std::uint32_t>(width));
    // A negative height wraps to its two's complement bits here, which is how a DIB says that its
    // rows run top to bottom: -2 is stored as 0xFFFFFFFE.
    put32(bytes, static_cast<std::uint32_t>(height));
    bytes.push_back(std::byte{1});
    bytes.push_back(std::byte{0});
    bytes.push_back(static_cast<std::byte>(bits));
    bytes.push_back(std::byte{0});
    put32(bytes, compression);
    for (int i = 0; i < 3; ++i) put32(bytes, 0);  // image size, resolution
    put32(bytes, colours);
    put32(bytes, 0);
    // The fourth byte of an entry is 0xAA, not zero, so a reader that let it through would give
    // 0xAA020202 where the palette test expects 0x020202.
    for (std::uint32_t c = 0; c < colours; ++c) put32(bytes, c << 16 | c << 8 | c | 0xAA000000u);
    for (int p : pixels) bytes.push_back(static_cast<std::byte>(p));
    return bytes;
}

std::vector<int> rows_of(const IndexedBitmap& bitmap) {
    return {bitmap.indices.begin(), bitmap.indices.end()};
}

TEST(Bitmap, ReadsRowsTopFirstWhateverTheEncoding) {
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        int width;
        std::vector<int> rows;  // top to bottom
    };
    // Both rows differ in each two-row case, so a wrong row order shows. In the delta case, 1,1
    // draws index 1 at the bottom left and leaves x at 1; 0,2,1,1 moves one right and one up; 1,2
    // then draws index 2 at the top right. That gives 0 0 2 over 1 0 0.
    const Case cases[] = {
        {"uncompressed bottom-up, rows padded to 4 bytes",
         dib(3, 2, 0, {1, 2, 3, 0, 3, 2, 1, 0}),
         3,
         {3, 2, 1, 1, 2, 3}},
        {"uncompressed top-down", dib(3, -2, 0, {1, 2, 3, 0, 3, 2, 1, 0}), 3, {1, 2, 3, 3, 2, 1}},
        {"RLE8 runs and end of rows",
         dib(3, 2, 1, {3, 1, 0, 0, 2, 2, 1, 3, 0, 1}),
         3,
         {2, 2, 3, 1, 1, 1}},
        {"RLE8 absolute mode, odd length padded",
         dib(3, 2, 1, {0, 3, 1, 2, 3, 0, 0, 0, 3, 2, 0, 1}),
         3,
         {2, 2, 2, 1, 2, 3}},
        {"RLE8 delta skips pixels, which stay index 0",
         dib(3, 2, 1, {1, 1, 0, 2, 1, 1, 1, 2, 0, 1}),
         3,
         {0, 0, 2, 1, 0, 0}},
        {"RLE8 stream without an end mark", dib(2, 1, 1, {2, 3}), 2, {3, 3}},
    };
    for (const Case& c : cases) {
        const auto bitmap = read_dib(c.bytes);
        // An assertion, not an expectation: the lines below dereference the result.
        ASSERT_TRUE(bitmap) << c.what;
        EXPECT_EQ(bitmap->width, c.width) << c.what;
        EXPECT_EQ(rows_of(*bitmap), c.rows) << c.what;
    }
}

TEST(Bitmap, PaletteIsRgbAndUnusedEntriesBlack) {
    // Three colours are declared, so entry 2 is the last one stored and entry 3 has to be filled
    // in by the reader.
    const auto bitmap = read_dib(dib(1, 1, 0, {2, 0, 0, 0}, 3));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->colour(0, 0), 0x020202u);
    EXPECT_EQ(bitmap->palette[2], 0x020202u);
    EXPECT_EQ(bitmap->palette[3], 0u);
}

TEST(Bitmap, RefusesWhatIsNoSuchBitmap) {
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
    };
    // Each case breaks one rule. Rows of 3 pixels take 4 bytes, so the 3 by 2 picture needs 8 and
    // gets 5; the run of 4 stands in a row of 3; the bare header has 39 of its 40 bytes.
    const Case cases[] = {
        {"24 bits a pixel", dib(1, 1, 0, {1, 2, 3, 0}, 0, 24)},
        {"uncompressed rows cut short", dib(3, 2, 0, {1, 2, 3, 0, 3})},
        {"an RLE8 run past the row's end", dib(3, 1, 1, {4, 1, 0, 1})},
        {"an RLE8 row past the bitmap's bottom", dib(1, 1, 1, {1, 1, 0, 0, 1, 1, 0, 1})},
        {"an RLE8 delta past the bitmap", dib(2, 2, 1, {0, 2, 3, 0, 0, 1})},
        {"RLE8 literals cut short", dib(4, 1, 1, {0, 4, 1, 2})},
        {"RLE8 top-down", dib(2, -1, 1, {2, 1, 0, 1})},
        {"no pixels at all", dib(0, 1, 0, {})},
        {"a palette larger than 256", dib(1, 1, 0, {0, 0, 0, 0}, 257)},
        {"a header cut short", std::vector<std::byte>(39)},
    };
    for (const Case& c : cases) EXPECT_FALSE(read_dib(c.bytes)) << c.what;
}

TEST(Bitmap, ReadsAWholeFileAfterItsHeader) {
    const std::vector<std::byte> pixels = dib(1, 1, 0, {3, 0, 0, 0});
    std::vector<std::byte> file{std::byte{'B'}, std::byte{'M'}};
    put32(file, static_cast<std::uint32_t>(14 + pixels.size()));
    put32(file, 0);
    // Where the pixels start: 14 bytes of file header, 40 of DIB header and four palette entries
    // of 4 bytes, so 70.
    put32(file, 14 + 40 + 4 * 4);
    file.insert(file.end(), pixels.begin(), pixels.end());
    const auto bitmap = read_bmp_file(file);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->colour(0, 0), 0x030303u);
    file[0] = std::byte{'X'};
    EXPECT_FALSE(read_bmp_file(file));
}

}  // namespace
}  // namespace tavolune::picture
