#include "platform/scene/backdrop.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/picture/bitmap.h"

// The BMP's bytes, compiled in by cmake/embed_bytes.cmake.
extern const unsigned char tavolune_backdrop_bmp[];
extern const std::size_t tavolune_backdrop_bmp_size;

namespace tavolune::scene {
namespace {

// The picture library's reading of the file, as opaque 0xffRRGGBB pixels; empty when the bytes
// are no 8-bit BMP.
Image decode(const unsigned char* data, std::size_t size) {
    Image image;
    const std::optional<picture::IndexedBitmap> bitmap =
        picture::read_bmp_file({reinterpret_cast<const std::byte*>(data), size});
    if (!bitmap) return image;
    image.width = bitmap->width;
    image.height = bitmap->height;
    image.pixels.resize(static_cast<std::size_t>(bitmap->width) * bitmap->height);
    for (int y = 0; y < bitmap->height; ++y) {
        std::uint32_t* out = image.pixels.data() + static_cast<std::size_t>(y) * bitmap->width;
        for (int x = 0; x < bitmap->width; ++x) out[x] = 0xff000000u | bitmap->colour(x, y);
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
