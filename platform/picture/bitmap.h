// The backdrop as its BMP holds it: 8-bit palette indices, decoded once into rows top to bottom.
// Plain C++: the Windows program reads it from its resource, the tests from the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavolune::picture {

struct IndexedBitmap {
    int width = 0;
    int height = 0;
    std::array<std::uint32_t, 256> palette{};  // 0x00RRGGBB; entries past the BMP's own are black
    std::vector<std::uint8_t> indices;         // width × height, the top row first

    std::uint32_t colour(int x, int y) const {
        return palette[indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)]];
    }
};

// A device-independent bitmap as a resource holds it (from its BITMAPINFOHEADER on): 8 bits a
// pixel, uncompressed or run-length encoded (RLE8), bottom-up or top-down. None when the bytes
// are no such bitmap, are cut short, or an RLE8 run would write outside it; pixels an RLE8
// stream skips (a delta, an early end) are index 0.
std::optional<IndexedBitmap> read_dib(std::span<const std::byte> dib);

// The same from a whole .bmp file (its 14-byte file header first).
std::optional<IndexedBitmap> read_bmp_file(std::span<const std::byte> file);

}  // namespace tavolune::picture
