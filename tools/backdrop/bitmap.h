// The backdrop's file format: a 640 x 480 Windows bitmap with a 256-entry palette, uncompressed,
// rows stored bottom-up. Everything else in the tool works on top-down rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace backdrop {

inline constexpr int image_width = 640;
inline constexpr int image_height = 480;
inline constexpr std::uint32_t file_header_size = 14;
inline constexpr std::uint32_t info_header_size = 40;
inline constexpr std::uint32_t palette_size = 256;
inline constexpr std::uint32_t pixel_offset =
    file_header_size + info_header_size + 4 * palette_size;
inline constexpr std::uint32_t row_stride = (image_width + 3) / 4 * 4;
inline constexpr std::uint32_t pixel_bytes = row_stride * image_height;
inline constexpr std::uint32_t file_size = pixel_offset + pixel_bytes;

struct Rgb8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

struct IndexedImage {
    std::array<Rgb8, palette_size> palette{};
    std::vector<std::uint8_t> pixels;  // image_width * image_height indices, top row first

    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * image_width + x];
    }
};

std::vector<std::uint8_t> encode_bitmap(const IndexedImage& image);

// Reads a file in exactly the backdrop's format. On a mismatch returns nothing and puts a one-line
// reason (naming the field and both values) in `error`.
std::optional<IndexedImage> decode_bitmap(std::span<const std::uint8_t> file, std::string& error);

}  // namespace backdrop
