// The saver window's resize step: topmost placement, the picture, the text size and positions.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/program.h"
#include "core/saver/design.h"
#include "tests/core/scripted_runtime.h"

namespace tavolune::saver {
namespace {

using testing::ScriptedRuntime;

struct SaverFixture : ::testing::Test {
    void start(Size client, const char* name) {
        rt.arguments = "/S";
        rt.client = client;
        rt.clock = {2026, 12, 20, 12, 0, 0};  // "There are -9851 Days Remaining.": 31 characters
        if (name != nullptr) rt.settings[{"Tavolune", "UserName", "UserName"}] = name;
        rt.start(program);
    }
    ScriptedRuntime rt;
    Program program{rt};
};

struct HeightCase {
    int height;
    int points;
    friend void PrintTo(const HeightCase& c, std::ostream* os) { *os << c.height << " px"; }
};

class FontStepTest : public ::testing::TestWithParam<HeightCase> {};

TEST_P(FontStepTest, StepsStrictlyWithTheClientHeight) {
    EXPECT_EQ(font_points_for_height(GetParam().height), GetParam().points);
}

INSTANTIATE_TEST_SUITE_P(Heights, FontStepTest,
                         ::testing::Values(HeightCase{0, 16}, HeightCase{480, 16},
                                           HeightCase{500, 16}, HeightCase{501, 20},
                                           HeightCase{600, 20}, HeightCase{700, 20},
                                           HeightCase{701, 24}, HeightCase{768, 24},
                                           HeightCase{1000, 24}, HeightCase{1001, 30},
                                           HeightCase{1080, 30}, HeightCase{2160, 30}));

struct LayoutCase {
    Size client;
    int points;
    Rect greeting;   // "Welcome Alice.": 14 characters
    Rect countdown;  // 31 characters
    friend void PrintTo(const LayoutCase& c, std::ostream* os) {
        *os << c.client.width << "x" << c.client.height;
    }
};

class LayoutTest : public SaverFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, CentresTheCountdownWithTheGreetingJustAbove) {
    const LayoutCase& c = GetParam();
    start(c.client, "Alice");
    const SaverScene& scene = rt.scene();

    EXPECT_EQ(scene.image, (Rect{0, 0, c.client.width, c.client.height}));
    EXPECT_TRUE(scene.image_visible);
    for (const LabelView* label : {&scene.greeting, &scene.countdown}) {
        EXPECT_EQ(label->font, (Font{"Times New Roman", c.points, true}));
        EXPECT_EQ(label->colour, (Rgb{160, 160, 160}));
        EXPECT_TRUE(label->visible);
    }
    EXPECT_EQ(scene.greeting.bounds, c.greeting);
    EXPECT_EQ(scene.countdown.bounds, c.countdown);
    EXPECT_EQ(scene.greeting.bounds.top + scene.greeting.bounds.height, scene.countdown.bounds.top);
    EXPECT_EQ(scene.background, (Rgb{0, 0, 0}));
}

// Test metrics: points / 2 pixels a character, 2 * points a line.
INSTANTIATE_TEST_SUITE_P(
    Screens, LayoutTest,
    ::testing::Values(LayoutCase{{640, 480}, 16, {264, 192, 112, 32}, {196, 224, 248, 32}},
                      LayoutCase{{800, 500}, 16, {344, 202, 112, 32}, {276, 234, 248, 32}},
                      LayoutCase{{800, 600}, 20, {330, 240, 140, 40}, {245, 280, 310, 40}},
                      LayoutCase{{1024, 700}, 20, {442, 290, 140, 40}, {357, 330, 310, 40}},
                      LayoutCase{{1024, 768}, 24, {428, 312, 168, 48}, {326, 360, 372, 48}},
                      LayoutCase{{1280, 1000}, 24, {556, 428, 168, 48}, {454, 476, 372, 48}},
                      LayoutCase{{1280, 1001}, 30, {535, 411, 210, 60}, {408, 471, 465, 60}},
                      LayoutCase{{1920, 1080}, 30, {855, 450, 210, 60}, {728, 510, 465, 60}}));

TEST_F(SaverFixture, EveryResizeKeepsTheWindowTopmostAndLaysOutAnew) {
    start({1024, 768}, "Alice");
    rt.set_client_size({1920, 1080});
    rt.set_client_size({800, 600});

    EXPECT_EQ(rt.kept_above, std::vector<Window>(3, Window::saver_window));
    EXPECT_EQ(rt.scene().countdown.font.points, 20);
    EXPECT_EQ(rt.scene().countdown.bounds, (Rect{245, 280, 310, 40}));
    EXPECT_EQ(rt.repaints.back(), (Rect{0, 0, 800, 600}));
}

TEST_F(SaverFixture, AResizeBeforeTheWindowShowsIsItsMakingAndChangesNothing) {
    rt.arguments = "/S";
    program.on_load();
    program.on_resize();
    EXPECT_TRUE(rt.kept_above.empty());
    EXPECT_TRUE(rt.repaints.empty());
    EXPECT_FALSE(program.saver_scene().image_visible);
    EXPECT_EQ(program.saver_scene().countdown.font.points, 0);
}

TEST_F(SaverFixture, WithoutANameTheGreetingIsPlacedButStaysHidden) {
    start({1024, 768}, nullptr);
    rt.advance(5);
    EXPECT_FALSE(rt.scene().greeting.visible);
    EXPECT_EQ(rt.scene().greeting.text, "");
    EXPECT_EQ(rt.scene().greeting.bounds, (Rect{512, 312, 0, 48}));
    EXPECT_TRUE(rt.scene().countdown.visible);
}

TEST_F(SaverFixture, ATextThatChangesLaterKeepsItsPlaceUntilTheNextResize) {
    start({1024, 768}, nullptr);
    rt.clock = {1999, 12, 31, 23, 59, 59};  // "There are 0 Days Remaining.": 27 characters
    rt.tick();
    EXPECT_EQ(rt.scene().countdown.text, "There are 0 Days Remaining.");
    EXPECT_EQ(rt.scene().countdown.bounds, (Rect{326, 360, 324, 48}));
    rt.set_client_size({1024, 768});
    EXPECT_EQ(rt.scene().countdown.bounds, (Rect{350, 360, 324, 48}));
}

}  // namespace
}  // namespace tavolune::saver
