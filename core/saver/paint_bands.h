// The saver window's picture is painted in bands: horizontal strips on a fixed grid from the
// picture's top, each stretched from its own rows of the source into a buffer a band high and
// copied out. No buffer is as large as the screen, and a band is drawn the same in every paint,
// so a repainted part shows the first paint's pixels.
//
// A smooth stretch of a part of the source maps that part afresh, so a band's pixels equal the
// same rows of a whole-picture stretch only when its source rows land exactly on whole target
// rows. When the picture's height is a whole number of "cells" of a few rows that match a whole
// number of source rows (1080 = 120 × 9 target rows for 120 × 4 source rows), bands are whole
// cells and every band's mapping is exactly the whole stretch's; otherwise a band's target rows
// are rounded to whole pixels (an error below a pixel). A margin of source rows above and below,
// stretched into the buffer but not copied, keeps the filter's edge out of the copied rows.
#pragma once

#include <vector>

namespace tavolune::saver {

struct BandGrid {
    int origin = 0;         // the row where a band starts (rows above it belong to bands above)
    int rows = 1;           // rows of a band
    int margin = 0;         // rows stretched above and below a band but not copied
    int source_margin = 0;  // source rows stretched beyond the band's own, above and below
    bool exact = false;     // whether every band's mapping is exactly the whole stretch's
};

// The grid for a picture of `source_rows` rows stretched to the rows [top, top + rows), with
// bands of at most `band_rows` rows (at least one cell). With no picture (no rows on either
// side) it is a plain grid of `band_rows` from `top`.
BandGrid band_grid(int top, int rows, int source_rows, int band_rows);

// The tops of the bands that meet the rows [first, end), top to bottom; none when those rows are
// empty or the grid has no rows.
std::vector<int> band_tops(const BandGrid& grid, int first, int end);

// What the band starting at row `band_top` stretches: the source rows [from, to) onto the rows
// [y0, y1), where they land in a whole stretch. Empty (from == to) when the band misses the
// picture.
struct BandStretch {
    int from = 0;
    int to = 0;
    int y0 = 0;
    int y1 = 0;
};
BandStretch band_stretch(const BandGrid& grid, int top, int rows, int source_rows, int band_top);

}  // namespace tavolune::saver
