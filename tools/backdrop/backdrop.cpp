#include "backdrop.h"

#include "palette.h"
#include "render.h"
#include "text_box.h"

namespace backdrop {

IndexedImage make_backdrop() {
    return quantize(render_backdrop());
}

std::vector<std::uint8_t> make_backdrop_file() {
    return encode_bitmap(make_backdrop());
}

std::optional<std::string> check_backdrop_layout(std::span<const std::uint8_t> file) {
    std::string error;
    const std::optional<IndexedImage> image = decode_bitmap(file, error);
    if (!image) return error;

    const PixelBox area = black_text_area();
    for (int y = area.y0; y < area.y1; ++y) {
        for (int x = area.x0; x < area.x1; ++x) {
            const std::uint8_t index = image->at(x, y);
            const Rgb8 c = image->palette[index];
            if (c != Rgb8{0, 0, 0}) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") in the text area is palette entry " + std::to_string(index) + " = (" +
                       std::to_string(c.r) + ", " + std::to_string(c.g) + ", " +
                       std::to_string(c.b) + "), not pure black";
            }
        }
    }

    return std::nullopt;
}

std::optional<std::string> compare_backdrop(std::span<const std::uint8_t> file,
                                            std::span<const std::uint8_t> expected) {
    if (file.size() != expected.size()) {
        return "file is " + std::to_string(file.size()) + " bytes, the generator makes " +
               std::to_string(expected.size());
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] != expected[i]) {
            std::string where = "in the headers";
            if (i >= pixel_offset) {
                const std::size_t p = i - pixel_offset;
                const std::size_t row = p / row_stride;
                where = "at pixel (" + std::to_string(p % row_stride) + ", " +
                        std::to_string(image_height - 1 - row) + ")";
            } else if (i >= file_header_size + info_header_size) {
                where = "in palette entry " +
                        std::to_string((i - file_header_size - info_header_size) / 4);
            }
            return "byte " + std::to_string(i) + " (" + where + ") is " + std::to_string(file[i]) +
                   ", the generator makes " + std::to_string(expected[i]) +
                   ": regenerate with the backdrop target";
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_backdrop_file(std::span<const std::uint8_t> file,
                                               std::span<const std::uint8_t> expected) {
    if (auto problem = check_backdrop_layout(file)) return problem;
    return compare_backdrop(file, expected);
}

}  // namespace backdrop
