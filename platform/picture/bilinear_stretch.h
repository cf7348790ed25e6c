// The backdrop stretched smoothly to any size, in integer arithmetic: the bilinear filter of the
// X server's RENDER extension (pixman), with its geometry, so that the Windows program shows the
// picture the Linux program has the X server draw. A target pixel's centre maps to the source
// by a 16.16 fixed-point step per pixel (the picture's size over the target's, rounded), the
// four source pixels around it are weighed with 7-bit weights, and the edge pixels are repeated
// outward (RENDER's "pad"). Any rows can be computed alone and equal the same rows of the whole
// stretch, so a painter needs no buffer of the whole target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/picture/bitmap.h"

namespace tavolune::picture {

// The 16.16 fixed-point step from one target pixel to the next for `source` pixels stretched to
// `target` (both > 0): source / target, rounded to nearest, as the Linux program sets RENDER's
// transform.
std::int32_t stretch_step(int source, int target);

class BilinearStretch {
public:
    // `source` (which must outlive the stretch) stretched to `width` × `height` target pixels,
    // aspect not kept. An empty source or target stretches to nothing.
    BilinearStretch(const IndexedBitmap& source, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // Writes the target's pixels [left, right) × [top, bottom) (clamped to the target) as
    // 0x00RRGGBB: the pixel (left, top) at out[0], each row `stride` pixels after the last.
    void draw(int left, int top, int right, int bottom, std::uint32_t* out, std::ptrdiff_t stride);

private:
    struct Column {
        std::int32_t left;    // the source column on the left, clamped to the picture
        std::int32_t right;   // the one on the right, clamped
        std::int32_t weight;  // of the right one, 0..127 (of 128)
    };
    // Source row `row` filtered across: each target column's two pixels weighed, per channel,
    // ×128 (at most 255 × 128), for the columns [left, right).
    void filter_row(int row, int left, int right, std::uint16_t* red, std::uint16_t* green,
                    std::uint16_t* blue) const;
    // Keeps source row `row` filtered across [left, right) in slot 0 or 1.
    void fill_slot(int slot, int row, int left, int right);

    const IndexedBitmap& source_;
    int width_ = 0;
    int height_ = 0;
    std::vector<Column> columns_;
    std::int32_t row_step_ = 0;
    // The two source rows filtered across that the last row drawn needed (-1: none yet), each as
    // three planes of `width_`: a row of the target weighs two of them, and the next row
    // usually needs one or both again.
    int kept_row_[2] = {-1, -1};
    std::vector<std::uint16_t> kept_[2];
    int kept_left_ = 0;
    int kept_right_ = 0;
};

}  // namespace tavolune::picture
