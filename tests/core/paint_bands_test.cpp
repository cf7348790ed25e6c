// The band grid: which bands a repainted area needs, and which source rows each band stretches to
// land where a whole stretch puts them.
#include <gtest/gtest.h>

#include <vector>

#include "core/saver/paint_bands.h"

namespace tavolune::saver {
namespace {

TEST(PaintBands, GridFollowsTheCellsOfTheStretch) {
    struct Case {
        const char* what;
        int top, rows, source_rows, band_rows;
        BandGrid grid;
    };
    const Case cases[] = {
        {"1080 rows: cells of 9 rows for 4 source rows", 0, 1080, 480, 64, {0, 63, 9, 4, true}},
        {"2160 rows: cells of 9 rows for 2 source rows", 0, 2160, 480, 64, {0, 63, 9, 2, true}},
        {"768 rows: cells of 8 for 5", 0, 768, 480, 64, {0, 64, 8, 5, true}},
        {"1440 rows: cells of 3 for 1", 0, 1440, 480, 64, {0, 63, 3, 1, true}},
        {"a cell as large as a band", 10, 1050, 480, 35, {10, 35, 35, 16, true}},
        {"the picture's own height", 0, 480, 480, 64, {0, 64, 1, 1, true}},
        {"1081 rows: no cell fits a band", 0, 1081, 480, 64, {0, 64, 6, 1, false}},
        {"658 rows from row 21", 21, 658, 480, 64, {21, 64, 4, 1, false}},
        {"no picture", 0, 0, 480, 64, {0, 64, 0, 0, false}},
    };
    for (const Case& c : cases) {
        const BandGrid grid = band_grid(c.top, c.rows, c.source_rows, c.band_rows);
        EXPECT_EQ(grid.origin, c.grid.origin) << c.what;
        EXPECT_EQ(grid.rows, c.grid.rows) << c.what;
        EXPECT_EQ(grid.margin, c.grid.margin) << c.what;
        EXPECT_EQ(grid.source_margin, c.grid.source_margin) << c.what;
        EXPECT_EQ(grid.exact, c.grid.exact) << c.what;
    }
}

TEST(PaintBands, TheBandsThatMeetTheRows) {
    struct Case {
        const char* what;
        BandGrid grid;
        int first, end;
        std::vector<int> tops;
    };
    const Case cases[] = {
        {"the whole screen", {0, 64}, 0, 200, {0, 64, 128, 192}},
        {"one row inside a band", {0, 64}, 70, 71, {64}},
        {"a band's last row and the next one's first", {0, 64}, 127, 129, {64, 128}},
        {"rows that end where a band starts", {0, 64}, 10, 64, {0}},
        {"a grid from the picture's top", {21, 63}, 21, 85, {21, 84}},
        {"rows above the grid's origin", {21, 63}, 0, 30, {-42, 21}},
        {"a negative first row", {0, 10}, -15, -5, {-20, -10}},
        {"no rows", {0, 64}, 50, 50, {}},
        {"rows upside down", {0, 64}, 60, 10, {}},
        {"a grid with no rows", {0, 0}, 0, 100, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(band_tops(c.grid, c.first, c.end), c.tops) << c.what;
    }
}

TEST(PaintBands, EachBandStretchesItsSourceRowsToWhereTheWholeStretchPutsThem) {
    struct Case {
        const char* what;
        int top, rows, band_top;
        BandStretch stretch;
    };
    const BandGrid grid_1080 = band_grid(0, 1080, 480, 64);
    const BandGrid grid_658 = band_grid(21, 658, 480, 64);
    const struct {
        const BandGrid& grid;
        Case c;
    } cases[] = {
        // 63 rows from 4 source rows' margin above and below: whole cells, exactly.
        {grid_1080, {"the first band: the margin stops at the source's top", 0, 1080, 0,
                     {0, 32, 0, 72}}},
        {grid_1080, {"the second band", 0, 1080, 63, {24, 60, 54, 135}}},
        {grid_1080, {"the last band: the margin stops at the source's bottom", 0, 1080, 1071,
                     {472, 480, 1062, 1080}}},
        // 64 rows, not a whole number of source rows: rounded to whole rows, a row of margin.
        {grid_658, {"a band of an odd height", 21, 658, 85, {45, 95, 83, 151}}},
        {grid_1080, {"a band below the picture", 0, 1080, 1134, {0, 0, 0, 0}}},
        {grid_1080, {"a band above the picture", 200, 1080, 63, {0, 0, 0, 0}}},
    };
    for (const auto& [grid, c] : cases) {
        const BandStretch s = band_stretch(grid, c.top, c.rows, 480, c.band_top);
        EXPECT_EQ(s.from, c.stretch.from) << c.what;
        EXPECT_EQ(s.to, c.stretch.to) << c.what;
        EXPECT_EQ(s.y0, c.stretch.y0) << c.what;
        EXPECT_EQ(s.y1, c.stretch.y1) << c.what;
    }
}

}  // namespace
}  // namespace tavolune::saver
