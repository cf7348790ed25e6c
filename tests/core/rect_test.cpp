// The rectangle arithmetic every backend clips and gathers damage with.
#include <gtest/gtest.h>

#include "core/platform.h"

namespace tavolune {
namespace {

struct RectCase {
    const char* what;
    Rect a, b;
    Rect meet;    // intersected(a, b)
    Rect union_;  // united(a, b)
};

TEST(Rect, MeetsAndUnitesAsTheEdgesSay) {
    const RectCase cases[] = {
        {"overlapping", {0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, {0, 0, 15, 15}},
        {"one inside the other", {0, 0, 100, 50}, {10, 10, 5, 5}, {10, 10, 5, 5}, {0, 0, 100, 50}},
        // Right and bottom edges are exclusive: touching is not meeting.
        {"touching at an edge", {0, 0, 10, 10}, {10, 0, 10, 10}, {}, {0, 0, 20, 10}},
        {"apart", {0, 0, 4, 4}, {20, 30, 2, 2}, {}, {0, 0, 22, 32}},
        {"negative corners",
         {-10, -10, 15, 15},
         {-5, 0, 20, 3},
         {-5, 0, 10, 3},
         {-10, -10, 25, 15}},
        // An empty rectangle meets nothing and adds nothing.
        {"one empty", {3, 3, 0, 7}, {0, 0, 10, 10}, {}, {0, 0, 10, 10}},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(intersected(c.a, c.b), c.meet);
        EXPECT_EQ(intersected(c.b, c.a), c.meet);
        EXPECT_EQ(united(c.a, c.b), c.union_);
        EXPECT_EQ(united(c.b, c.a), c.union_);
    }
}

}  // namespace
}  // namespace tavolune
