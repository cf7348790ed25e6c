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
                  {k_right, k_left, k_below},
                  k_left,
                  {k_below, k_right},
                  {{Kind::cover, 1}, {Kind::saver}, {Kind::cover, 0}}},
        RolesCase{"a mirror of the saver's output is black, its input the saver's",
                  {k_left, k_left},
                  k_left,
                  {},
                  {{Kind::saver}, {Kind::other}}},
        RolesCase{"two outputs in one place share no cover",
                  {k_left, k_right, k_right},
                  k_left,
                  {k_right},
                  {{Kind::saver}, {Kind::cover, 0}, {Kind::other}}},
        RolesCase{"an output the core has not placed yet is black",
                  {k_left, k_below},
                  k_left,
                  {},
                  {{Kind::saver}, {Kind::other}}},
        RolesCase{"an output not yet described is nothing the core placed",
                  {Rect{}, k_left},
                  Rect{},
                  {},
                  {{Kind::other}, {Kind::other}}}));

struct PlacesCase {
    const char* why;
    std::vector<OutputPixels> outputs;
    std::vector<Rect> places;
    friend void PrintTo(const PlacesCase& c, std::ostream* os) { *os << c.why; }
};

class PlacesTest : public ::testing::TestWithParam<PlacesCase> {};

TEST_P(PlacesTest, OutputsInDevicePixels) {
    const PlacesCase& c = GetParam();
    EXPECT_EQ(device_places(c.outputs), c.places) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Scales, PlacesTest,
    ::testing::Values(
        PlacesCase{"unscaled outputs are the layout",
                   {{{0, 0, 1280, 800}, {1280, 800}}, {{1280, 0, 800, 600}, {800, 600}}},
                   {{0, 0, 1280, 800}, {1280, 0, 800, 600}}},
        PlacesCase{"outputs all at scale 2: the layout doubled",
                   {{{0, 0, 960, 540}, {1920, 1080}}, {{960, 0, 960, 540}, {1920, 1080}}},
                   {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
        PlacesCase{"a scale-2 output left of an unscaled one: side by side, not overlapping",
                   {{{0, 0, 960, 540}, {1920, 1080}}, {{960, 0, 1280, 800}, {1280, 800}}},
                   {{0, 0, 1920, 1080}, {1920, 0, 1280, 800}}},
        PlacesCase{"an unscaled output left of a scale-2 one: a gap, never an overlap",
                   {{{0, 0, 1280, 800}, {1280, 800}}, {{1280, 0, 960, 540}, {1920, 1080}}},
                   {{0, 0, 1280, 800}, {2560, 0, 1920, 1080}}},
        PlacesCase{"a fractional scale, 1.5",
                   {{{0, 0, 1280, 720}, {1920, 1080}}, {{1280, 0, 1280, 720}, {1920, 1080}}},
                   {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}},
        PlacesCase{"an output not yet described has no place",
                   {{}, {{0, 0, 1280, 800}, {1280, 800}}},
                   {Rect{}, {0, 0, 1280, 800}}}));

}  // namespace
}  // namespace tavolune::wayland
