#include "platform/picture/bilinear_stretch.h"

#include <algorithm>

namespace tavolune::picture {
namespace {

constexpr int k_weight_bits = 7;  // pixman's BILINEAR_INTERPOLATION_BITS
constexpr std::int32_t k_weight_range = 1 << k_weight_bits;
constexpr std::int32_t k_half = 1 << 15;  // half a pixel, 16.16

// Where target pixel `index`'s centre lands in the source, less half a pixel (the centre of the
// source pixel the left or upper weight belongs to), 16.16. As RENDER computes it: the centre
// (index + ½) times the step, rounded to nearest, then the half pixel off.
std::int64_t sample_position(int index, std::int32_t step) {
    return static_cast<std::int64_t>(index) * step + ((static_cast<std::int64_t>(step) + 1) >> 1) -
           k_half;
}

int clamp_index(std::int64_t index, int size) {
    return static_cast<int>(std::clamp<std::int64_t>(index, 0, size - 1));
}

// The upper of the two source pixels a position weighs, and the lower's weight.
struct Tap {
    std::int64_t index;
    std::int32_t weight;
};
Tap tap(std::int64_t position) {
    // Arithmetic shifts: the floor also for the positions left of the first pixel's centre.
    return {position >> 16,
            static_cast<std::int32_t>((position >> (16 - k_weight_bits)) & (k_weight_range - 1))};
}

}  // namespace

std::int32_t stretch_step(int source, int target) {
    const std::int64_t scaled = static_cast<std::int64_t>(source) << 16;
    return static_cast<std::int32_t>((2 * scaled + target) /
                                     (2 * static_cast<std::int64_t>(target)));
}

BilinearStretch::BilinearStretch(const IndexedBitmap& source, int width, int height)
    : source_(source) {
    if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return;
    width_ = width;
    height_ = height;
    row_step_ = stretch_step(source.height, height);
    const std::int32_t column_step = stretch_step(source.width, width);
    columns_.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const Tap at = tap(sample_position(x, column_step));
        columns_[static_cast<std::size_t>(x)] = {clamp_index(at.index, source.width),
                                                 clamp_index(at.index + 1, source.width),
                                                 at.weight};
    }
    for (auto& kept : kept_) kept.resize(3 * static_cast<std::size_t>(width));
}

void BilinearStretch::filter_row(int row, int left, int right, std::uint16_t* red,
                                 std::uint16_t* green, std::uint16_t* blue) const {
    const std::uint8_t* indices =
        source_.indices.data() +
        static_cast<std::size_t>(row) * static_cast<std::size_t>(source_.width);
    const std::uint32_t* palette = source_.palette.data();
    for (int x = left; x < right; ++x) {
        const Column& column = columns_[static_cast<std::size_t>(x)];
        const std::uint32_t a = palette[indices[column.left]];
        const std::uint32_t b = palette[indices[column.right]];
        const std::uint32_t wb = static_cast<std::uint32_t>(column.weight);
        const std::uint32_t wa = k_weight_range - wb;
        // Red and blue at once, 16 bits apart: each sum is at most 255 × 128, below 2^15.
        const std::uint32_t red_blue = (a & 0xFF00FFu) * wa + (b & 0xFF00FFu) * wb;
        const std::uint32_t g = ((a >> 8) & 0xFFu) * wa + ((b >> 8) & 0xFFu) * wb;
        red[x] = static_cast<std::uint16_t>(red_blue >> 16);
        green[x] = static_cast<std::uint16_t>(g);
        blue[x] = static_cast<std::uint16_t>(red_blue & 0xFFFFu);
    }
}

void BilinearStretch::fill_slot(int slot, int row, int left, int right) {
    std::uint16_t* planes = kept_[slot].data();
    const std::size_t plane = static_cast<std::size_t>(width_);
    filter_row(row, left, right, planes, planes + plane, planes + 2 * plane);
    kept_row_[slot] = row;
}

void BilinearStretch::draw(int left, int top, int right, int bottom, std::uint32_t* out,
                           std::ptrdiff_t stride) {
    const int x0 = std::max(left, 0);
    const int x1 = std::min(right, width_);
    const int y0 = std::max(top, 0);
    const int y1 = std::min(bottom, height_);
    if (x0 >= x1 || y0 >= y1) return;
    out += static_cast<std::ptrdiff_t>(y0 - top) * stride + (x0 - left);
    // Rows filtered for other columns are of no use here.
    if (x0 < kept_left_ || x1 > kept_right_) kept_row_[0] = kept_row_[1] = -1;
    kept_left_ = x0;
    kept_right_ = x1;
    const std::size_t plane = static_cast<std::size_t>(width_);

    for (int y = y0; y < y1; ++y, out += stride) {
        const Tap at = tap(sample_position(y, row_step_));
        const int rows[2] = {clamp_index(at.index, source_.height),
                             clamp_index(at.index + 1, source_.height)};
        // The filtered rows this target row weighs: kept ones where they are, another in the
        // slot that holds neither of them.
        const auto slot_of = [this](int row) {
            return row == kept_row_[0] ? 0 : row == kept_row_[1] ? 1 : -1;
        };
        int upper_slot = slot_of(rows[0]);
        if (upper_slot < 0) {
            upper_slot = slot_of(rows[1]) == 0 ? 1 : 0;
            fill_slot(upper_slot, rows[0], x0, x1);
        }
        int lower_slot = slot_of(rows[1]);
        if (lower_slot < 0) {
            lower_slot = 1 - upper_slot;
            fill_slot(lower_slot, rows[1], x0, x1);
        }
        const std::uint32_t wb = static_cast<std::uint32_t>(at.weight);
        const std::uint32_t wa = k_weight_range - wb;
        const std::uint16_t* upper = kept_[upper_slot].data();
        const std::uint16_t* lower = kept_[lower_slot].data();
        std::uint32_t* pixel = out;
        for (int x = x0; x < x1; ++x, ++pixel) {
            const std::size_t i = static_cast<std::size_t>(x);
            // Each sum is at most 255 × 128 × 128; the weights' 14 bits off, truncated as
            // pixman truncates.
            const std::uint32_t r = (upper[i] * wa + lower[i] * wb) >> (2 * k_weight_bits);
            const std::uint32_t g =
                (upper[plane + i] * wa + lower[plane + i] * wb) >> (2 * k_weight_bits);
            const std::uint32_t b =
                (upper[2 * plane + i] * wa + lower[2 * plane + i] * wb) >> (2 * k_weight_bits);
            *pixel = r << 16 | g << 8 | b;
        }
    }
}

}  // namespace tavolune::picture
