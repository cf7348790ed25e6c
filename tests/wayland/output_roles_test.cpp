// What each output's surface shows, from the saver window and the covers the core placed.
#include "platform/wayland/output_roles.h"

#include <gtest/gtest.h>

namespace tavolune::wayland {
namespace {

using Kind = OutputRole::Kind;

constexpr Rect k_left{0, 0, 1280, 800};
constexpr Rect k_right{1280, 0, 800, 600};
constexpr Rect k_below{0, 800, 1024, 768};

struct RolesCase {
    const char* why;
    std::vector<Rect> outputs;
    Rect saver;
    std::vector<Rect> covers;
    std::vector<OutputRole> roles;
    friend void PrintTo(const RolesCase& c, std::ostream* os) { *os << c.why; }
};

class RolesTest : public ::testing::TestWithParam<RolesCase> {};

TEST_P(RolesTest, EachOutputShowsWhatStandsOnIt) {
    const RolesCase& c = GetParam();
    EXPECT_EQ(output_roles(c.outputs, c.saver, c.covers), c.roles) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RolesTest,
    ::testing::Values(
        RolesCase{"one output carries the saver", {k_left}, k_left, {}, {{Kind::saver}}},
        RolesCase{"the saver on the second output announced, covers on the others, by place",
                  {k_right, k_left, k_below}, k_left, {k_below, k_right},
                  {{Kind::cover, 1}, {Kind::saver}, {Kind::cover, 0}}},
        RolesCase{"a mirror of the saver's output is black, its input the saver's",
                  {k_left, k_left}, k_left, {}, {{Kind::saver}, {Kind::other}}},
        RolesCase{"two outputs in one place share no cover",
                  {k_left, k_right, k_right}, k_left, {k_right},
                  {{Kind::saver}, {Kind::cover, 0}, {Kind::other}}},
        RolesCase{"an output the core has not placed yet is black",
                  {k_left, k_below}, k_left, {}, {{Kind::saver}, {Kind::other}}},
        RolesCase{"an output not yet described is nothing the core placed",
                  {Rect{}, k_left}, Rect{}, {}, {{Kind::other}, {Kind::other}}}));

}  // namespace
}  // namespace tavolune::wayland
