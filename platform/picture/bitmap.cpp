#include "platform/picture/bitmap.h"

#include <algorithm>

namespace tavolune::picture {
namespace {

constexpr std::uint32_t k_rgb = 0;   // BI_RGB
constexpr std::uint32_t k_rle8 = 1;  // BI_RLE8
constexpr std::size_t k_info_header = 40;
constexpr std::size_t k_file_header = 14;

std::uint32_t u32(std::span<const std::byte> bytes, std::size_t at) {
    return std::to_integer<std::uint32_t>(bytes[at]) |
           std::to_integer<std::uint32_t>(bytes[at + 1]) << 8 |
           std::to_integer<std::uint32_t>(bytes[at + 2]) << 16 |
           std::to_integer<std::uint32_t>(bytes[at + 3]) << 24;
}
std::uint16_t u16(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) |
                                      std::to_integer<unsigned>(bytes[at + 1]) << 8);
}

// Decodes an RLE8 stream into rows in stream order (the file's first row first). False when a
// run or a delta would leave the bitmap or the stream is cut short.
bool decode_rle8(std::span<const std::byte> data, int width, int height,
                 std::vector<std::uint8_t>& rows) {
    const auto at = [&](std::size_t i) { return std::to_integer<unsigned>(data[i]); };
    long long x = 0;
    long long y = 0;
    std::size_t i = 0;
    while (i + 1 < data.size()) {
        const unsigned count = at(i);
        const unsigned value = at(i + 1);
        i += 2;
        if (count > 0) {  // a run: count pixels of one index
            if (y >= height || x + count > static_cast<unsigned>(width)) return false;
            std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(y * width + x), count,
                        static_cast<std::uint8_t>(value));
            x += count;
        } else if (value == 0) {  // end of a row
            x = 0;
            ++y;
        } else if (value == 1) {  // end of the bitmap
            return true;
        } else if (value == 2) {  // a delta: right and down
            if (i + 1 >= data.size()) return false;
            x += at(i);
            y += at(i + 1);
            i += 2;
            if (x > width || y > height) return false;
        } else {  // absolute: `value` literal indices, padded to an even count of bytes
            const std::size_t padded = (value + 1u) & ~1u;
            if (y >= height || x + value > static_cast<unsigned>(width) ||
                i + padded > data.size()) {
                return false;
            }
            for (unsigned k = 0; k < value; ++k) {
                rows[static_cast<std::size_t>(y * width + x + k)] =
                    static_cast<std::uint8_t>(at(i + k));
            }
            x += value;
            i += padded;
        }
    }
    // A stream without its end mark is cut short only if it ended inside a two-byte code.
    return i == data.size();
}

}  // namespace

std::optional<IndexedBitmap> read_dib(std::span<const std::byte> dib) {
    if (dib.size() < k_info_header) return std::nullopt;
    const std::uint32_t header_size = u32(dib, 0);
    const auto width = static_cast<std::int32_t>(u32(dib, 4));
    const auto signed_height = static_cast<std::int32_t>(u32(dib, 8));
    const std::uint16_t bits = u16(dib, 14);
    const std::uint32_t compression = u32(dib, 16);
    const std::uint32_t used_colours = u32(dib, 32);
    const bool top_down = signed_height < 0;
    const long long height = top_down ? -static_cast<long long>(signed_height) : signed_height;
    if (header_size < k_info_header || header_size > dib.size() || bits != 8 || width <= 0 ||
        height <= 0 || width > 1 << 16 || height > 1 << 16 ||
        (compression != k_rgb && compression != k_rle8) || (compression == k_rle8 && top_down)) {
        return std::nullopt;
    }
    const std::size_t colours = used_colours == 0 ? 256 : used_colours;
    if (colours > 256 || header_size + 4 * colours > dib.size()) return std::nullopt;

    IndexedBitmap bitmap;
    bitmap.width = width;
    bitmap.height = static_cast<int>(height);
    for (std::size_t c = 0; c < colours; ++c) {
        bitmap.palette[c] = u32(dib, header_size + 4 * c) & 0xFFFFFFu;  // B, G, R, unused
    }
    const std::span<const std::byte> data = dib.subspan(header_size + 4 * colours);
    const std::size_t row_bytes = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> rows(row_bytes * static_cast<std::size_t>(height));
    if (compression == k_rle8) {
        if (!decode_rle8(data, width, bitmap.height, rows)) return std::nullopt;
    } else {
        const std::size_t stride = (row_bytes + 3) & ~std::size_t{3};
        if (data.size() < stride * (static_cast<std::size_t>(height) - 1) + row_bytes) {
            return std::nullopt;
        }
        for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
            const auto* from = reinterpret_cast<const std::uint8_t*>(data.data() + y * stride);
            std::copy_n(from, row_bytes, rows.begin() + static_cast<std::ptrdiff_t>(y * row_bytes));
        }
    }
    if (top_down) {
        bitmap.indices = std::move(rows);
    } else {
        bitmap.indices.resize(rows.size());
        for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
            std::copy_n(
                rows.begin() + static_cast<std::ptrdiff_t>(y * row_bytes), row_bytes,
                bitmap.indices.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row_bytes));
        }
    }
    return bitmap;
}

std::optional<IndexedBitmap> read_bmp_file(std::span<const std::byte> file) {
    if (file.size() < k_file_header || file[0] != std::byte{'B'} || file[1] != std::byte{'M'}) {
        return std::nullopt;
    }
    // The pixels' offset in the file is where the palette ends: honour it when it is past the
    // header and palette (a gap), by reading the DIB as header, palette, pixels.
    const std::span<const std::byte> dib = file.subspan(k_file_header);
    const std::size_t offset = u32(file, 10);
    if (dib.size() < k_info_header) return std::nullopt;
    const std::size_t header_size = u32(dib, 0);
    const std::uint32_t used = u32(dib, 32);
    const std::size_t colours = used == 0 ? 256 : used;
    const std::size_t packed = k_file_header + header_size + 4 * colours;
    if (offset == packed || colours > 256) return read_dib(dib);
    if (offset < packed || offset > file.size()) return std::nullopt;
    std::vector<std::byte> joined(
        dib.begin(), dib.begin() + static_cast<std::ptrdiff_t>(packed - k_file_header));
    joined.insert(joined.end(), file.begin() + static_cast<std::ptrdiff_t>(offset), file.end());
    return read_dib(joined);
}

}  // namespace tavolune::picture
