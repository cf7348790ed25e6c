#include "core/saver/paint_bands.h"

#include <algorithm>
#include <numeric>

#include "core/arithmetic.h"

namespace tavolune::saver {

BandGrid band_grid(int top, int rows, int source_rows, int band_rows) {
    BandGrid grid;
    grid.origin = top;
    grid.rows = band_rows;
    if (rows <= 0 || source_rows <= 0 || band_rows <= 0) return grid;
    const int cells = std::gcd(rows, source_rows);
    const int cell_rows = rows / cells;
    if (cell_rows <= band_rows) {
        // One cell of margin: its source rows land exactly on cell_rows target rows.
        grid.rows = band_rows / cell_rows * cell_rows;
        grid.source_margin = source_rows / cells;
        grid.margin = cell_rows;
        grid.exact = true;
    } else {
        // One source row of margin, one more for the rounding of the band's own rows, and one
        // target row for the rounding of where they land.
        grid.source_margin = 1;
        grid.margin = static_cast<int>(floor_div(2LL * rows + source_rows - 1, source_rows)) + 1;
    }
    return grid;
}

std::vector<int> band_tops(const BandGrid& grid, int first, int end) {
    std::vector<int> tops;
    if (grid.rows <= 0 || first >= end) return tops;
    const long long start = grid.origin + floor_div(first - grid.origin, grid.rows) * grid.rows;
    for (long long band = start; band < end; band += grid.rows) {
        tops.push_back(static_cast<int>(band));
    }
    return tops;
}

BandStretch band_stretch(const BandGrid& grid, int top, int rows, int source_rows, int band_top) {
    BandStretch stretch;
    if (rows <= 0 || source_rows <= 0) return stretch;
    const long long target = rows;
    const long long source = source_rows;
    // The band's rows within the picture, and the source rows they come from, with the margin.
    const long long first = band_top - top;
    const long long last = first + grid.rows;
    const long long from =
        std::max<long long>(0, floor_div(first * source, target) - grid.source_margin);
    const long long to = std::min<long long>(
        source, floor_div(last * source + target - 1, target) + grid.source_margin);
    if (from >= to) return stretch;
    stretch.from = static_cast<int>(from);
    stretch.to = static_cast<int>(to);
    // Where those source rows land in a whole stretch, rounded to whole rows.
    stretch.y0 = top + static_cast<int>(floor_div(2 * from * target + source, 2 * source));
    stretch.y1 = top + static_cast<int>(floor_div(2 * to * target + source, 2 * source));
    return stretch;
}

}  // namespace tavolune::saver
