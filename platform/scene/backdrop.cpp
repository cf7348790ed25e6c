#include "platform/scene/backdrop.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The BMP's bytes, compiled in by cmake/embed_bytes.cmake.
extern const unsigned char tavolune_backdrop_bmp[];
extern const std::size_t tavolune_backdrop_bmp_size;

namespace tavolune::scene {
namespace {

std::uint32_t little_endian(const unsigned char* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// An uncompressed 8-bit palette BMP (BITMAPINFOHEADER or later), rows bottom-up or top-down,
// each padded to four bytes. Anything else is no picture.
Image decode(const unsigned char* data, std::size_t size) {
    Image image;
    if (size < 54 || data[0] != 'B' || data[1] != 'M') return image;
    const std::uint32_t pixels_at = little_endian(data + 10, 4);
    const std::uint32_t header_size = little_endian(data + 14, 4);
    const auto width = static_cast<std::int32_t>(little_endian(data + 18, 4));
    const auto height = static_cast<std::int32_t>(little_endian(data + 22, 4));
    const std::uint32_t bits = little_endian(data + 28, 2);
    const std::uint32_t compression = little_endian(data + 30, 4);
    std::uint32_t colours = little_endian(data + 46, 4);
    if (colours == 0) colours = 256;
    if (header_size < 40 || bits != 8 || compression != 0 || width <= 0 || height == 0 ||
        colours > 256) {
        return image;
    }
    const bool top_down = height < 0;
    const int rows = top_down ? -height : height;
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
    const std::size_t palette_at = 14 + header_size;
    if (palette_at + colours * 4 > size || pixels_at + stride * rows > size) return image;

    std::uint32_t palette[256] = {};
    for (std::uint32_t i = 0; i < colours; ++i) {
        const unsigned char* entry = data + palette_at + i * 4;  // blue, green, red, unused
        palette[i] = 0xff000000u | (std::uint32_t{entry[2]} << 16) | (std::uint32_t{entry[1]} << 8) |
                     entry[0];
    }
    image.width = width;
    image.height = rows;
    image.pixels.resize(static_cast<std::size_t>(width) * rows);
    for (int y = 0; y < rows; ++y) {
        const unsigned char* row = data + pixels_at + stride * (top_down ? y : rows - 1 - y);
        std::uint32_t* out = image.pixels.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) out[x] = palette[row[x]];
    }
    return image;
}

}  // namespace

Image decode_backdrop() {
    Image decoded = decode(tavolune_backdrop_bmp, tavolune_backdrop_bmp_size);
    if (decoded.pixels.empty()) {
        // The build embeds the picture it was given; one it cannot read is the build's fault.
        std::fputs("tavolune: the backdrop compiled into the program is no 8-bit BMP\n", stderr);
        std::abort();
    }
    // The file's bytes are read again only for another decoding: their pages of the program's
    // file need not stay in memory meanwhile (the kernel reads them in again when touched).
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        const auto start = reinterpret_cast<std::uintptr_t>(tavolune_backdrop_bmp);
        const std::uintptr_t first = (start + page - 1) / page * page;
        const std::uintptr_t end = (start + tavolune_backdrop_bmp_size) / page * page;
        if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    }
    return decoded;
}

const Image& backdrop() {
    static const Image image = decode_backdrop();
    return image;
}

}  // namespace tavolune::scene
