#include "bitmap.h"

#include <string_view>

namespace backdrop {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFFU));
    out.push_back(static_cast<std::uint8_t>((v >> 8U) & 0xFFU));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFFU);
    put16(out, v >> 16U);
}

std::uint32_t get16(std::span<const std::uint8_t> f, std::size_t at) {
    return static_cast<std::uint32_t>(f[at]) | (static_cast<std::uint32_t>(f[at + 1]) << 8U);
}

std::uint32_t get32(std::span<const std::uint8_t> f, std::size_t at) {
    return get16(f, at) | (get16(f, at + 2) << 16U);
}

// 72 dots per inch, the value most painting programs write.
constexpr std::uint32_t pels_per_metre = 2835;

}  // namespace

std::vector<std::uint8_t> encode_bitmap(const IndexedImage& image) {
    std::vector<std::uint8_t> out;
    out.reserve(file_size);
    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    put32(out, file_size);
    put16(out, 0);
    put16(out, 0);
    put32(out, pixel_offset);
    // BITMAPINFOHEADER
    put32(out, info_header_size);
    put32(out, image_width);
    put32(out, image_height);  // positive: bottom-up rows
    put16(out, 1);             // planes
    put16(out, 8);             // bits per pixel
    put32(out, 0);             // BI_RGB
    put32(out, pixel_bytes);
    put32(out, pels_per_metre);
    put32(out, pels_per_metre);
    put32(out, palette_size);  // colours used
    put32(out, 0);             // colours important: all
    for (const Rgb8& c : image.palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    for (int y = image_height - 1; y >= 0; --y) {
        for (int x = 0; x < image_width; ++x) out.push_back(image.at(x, y));
        for (std::uint32_t pad = image_width; pad < row_stride; ++pad) out.push_back(0);
    }
    return out;
}

std::optional<IndexedImage> decode_bitmap(std::span<const std::uint8_t> file, std::string& error) {
    if (file.size() < file_header_size + info_header_size) {
        error =
            "file is " + std::to_string(file.size()) + " bytes, too short for the bitmap headers";
        return std::nullopt;
    }
    if (file[0] != 'B' || file[1] != 'M') {
        error = "file does not start with the bitmap magic \"BM\"";
        return std::nullopt;
    }
    struct Field {
        std::string_view name;
        std::size_t offset;
        int bytes;
        std::uint32_t expected;
        std::uint32_t alternative;  // a second accepted value
    };
    const Field fields[] = {
        {"file size field", 2, 4, file_size, file_size},
        {"reserved word 1", 6, 2, 0, 0},
        {"reserved word 2", 8, 2, 0, 0},
        {"pixel data offset", 10, 4, pixel_offset, pixel_offset},
        {"info header size", 14, 4, info_header_size, info_header_size},
        {"width", 18, 4, image_width, image_width},
        {"height", 22, 4, image_height, image_height},
        {"planes", 26, 2, 1, 1},
        {"bits per pixel", 28, 2, 8, 8},
        {"compression", 30, 4, 0, 0},
        {"image size", 34, 4, pixel_bytes, pixel_bytes},
        {"colours used", 46, 4, palette_size, 0},
    };
    for (const Field& f : fields) {
        const std::uint32_t got = f.bytes == 2 ? get16(file, f.offset) : get32(file, f.offset);
        if (got != f.expected && got != f.alternative) {
            // The height is signed: a negative one means top-down rows, which this format is not.
            const std::string shown = f.name == "height"
                                          ? std::to_string(static_cast<std::int32_t>(got))
                                          : std::to_string(got);
            error =
                std::string(f.name) + " is " + shown + ", expected " + std::to_string(f.expected);
            if (f.alternative != f.expected) error += " or " + std::to_string(f.alternative);
            return std::nullopt;
        }
    }
    if (const std::uint32_t important = get32(file, 50); important > palette_size) {
        error =
            "colours important is " + std::to_string(important) + ", more than the palette holds";
        return std::nullopt;
    }
    if (file.size() != file_size) {
        error = "file is " + std::to_string(file.size()) + " bytes, expected " +
                std::to_string(file_size);
        return std::nullopt;
    }
    IndexedImage image;
    for (std::uint32_t i = 0; i < palette_size; ++i) {
        const std::size_t at = file_header_size + info_header_size + 4 * i;
        image.palette[i] = Rgb8{file[at + 2], file[at + 1], file[at]};
    }
    image.pixels.resize(static_cast<std::size_t>(image_width) * image_height);
    for (int y = 0; y < image_height; ++y) {
        const std::size_t row =
            pixel_offset + static_cast<std::size_t>(image_height - 1 - y) * row_stride;
        for (int x = 0; x < image_width; ++x)
            image.pixels[static_cast<std::size_t>(y) * image_width + x] = file[row + x];
    }
    return image;
}

}  // namespace backdrop
