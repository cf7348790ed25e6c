// The saver inside a window another program (a saver daemon) gave it: a saver that leaves the
// keyboard, the pointer and the stacking to the window's owner, one to a window.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/program.h"
#include "tests/core/scripted_runtime.h"

namespace tavolune {
namespace {

using testing::ScriptedRuntime;

struct InGivenWindow : ::testing::Test {
    void start(Size window = {320, 240}) {
        rt.arguments = "/s";
        rt.given = {true, std::nullopt};
        rt.settings[{"Tavolune", "UserName", "UserName"}] = "Alice";
        rt.clock = {2026, 12, 20, 12, 0, 0};  // "There are -9851 Days Remaining.": 31 characters
        rt.client = window;
        rt.start(program);
    }
    ScriptedRuntime rt;
    Program program{rt};
};

TEST_F(InGivenWindow, DrawsThereSizedByItsWindowAndLeavesPointerAndStackingAlone) {
    start();
    ASSERT_TRUE(rt.hosted);
    ASSERT_TRUE(rt.saver_up());
    EXPECT_EQ(program.saver().placement(), saver::Placement::given_window);
    // A small window gets the small text: 16 points, each character 8 px wide in the test metrics.
    EXPECT_EQ(rt.scene().image, (Rect{0, 0, 320, 240}));
    EXPECT_EQ(rt.scene().countdown.bounds, (Rect{36, 104, 248, 32}));
    EXPECT_EQ(rt.scene().greeting.bounds, (Rect{104, 72, 112, 32}));
    EXPECT_EQ(rt.scene().greeting.text, "Welcome Alice.");
    EXPECT_TRUE(rt.scene().greeting.visible && rt.scene().countdown.visible &&
                rt.scene().image_visible);

    rt.set_client_size({1824, 1200});  // the daemon's window grows
    EXPECT_EQ(rt.scene().countdown.font.points, 30);
    EXPECT_EQ(rt.scene().countdown.bounds, (Rect{680, 570, 465, 60}));
    EXPECT_EQ(rt.repaints.back(), (Rect{0, 0, 1824, 1200}));

    EXPECT_EQ(rt.pointer_calls, 0);
    EXPECT_EQ(rt.window_notices, 0);
    EXPECT_TRUE(rt.kept_above.empty());
}

TEST_F(InGivenWindow, KeysAndTheMouseLeaveItToTheWindowsOwnerWhileTheRefreshGoesOn) {
    start();
    for (int i = 0; i < 10; ++i) {
        rt.key_down();
        rt.mouse(MouseAction::move, 10 + i, 10);
        rt.mouse(MouseAction::button_down, 20, 20 + i);
    }
    EXPECT_TRUE(rt.saver_up());
    EXPECT_EQ(program.saver().mouse_events_left(), 3);

    rt.clock = {1999, 12, 31, 23, 59, 59};
    rt.advance(2);
    EXPECT_EQ(rt.scene().countdown.text, "There are -1 Days Remaining.");
    // Only the changed line is drawn again, as in a window of its own.
    const Rect line = rt.scene().countdown.bounds;
    EXPECT_EQ(rt.repaints.back().top, line.top);
    EXPECT_EQ(rt.repaints.back().height, line.height);
    const std::size_t repaints = rt.repaints.size();
    rt.advance(30);
    EXPECT_EQ(rt.repaints.size(), repaints);
}

TEST_F(InGivenWindow, EndsWhenItsWindowGoesWithoutTouchingThePointer) {
    start();
    rt.close_saver_by_system();
    EXPECT_TRUE(rt.ended);
    EXPECT_FALSE(rt.error);
    EXPECT_EQ(rt.pointer_calls, 0);
}

TEST_F(InGivenWindow, OneSaverPerWindowWhateverRunsElsewhere) {
    // A saver in windows of its own does not hold this one back...
    rt.other_instance = true;
    start();
    EXPECT_TRUE(rt.hosted);
    EXPECT_TRUE(rt.saver_up());

    // ...but a second start for the same window ends at once, with no window and no failure.
    ScriptedRuntime second;
    second.arguments = "/S";
    second.given = {true, std::nullopt};
    second.instance_in_given_window = true;
    Program second_program(second);
    second.start(second_program);
    EXPECT_EQ((std::vector<std::string>{"saver loaded", "instance in window asked", "end"}),
              second.log);
    EXPECT_FALSE(second.error);
    EXPECT_FALSE(second.hosted);
}

TEST(GivenWindow, AWindowThatCannotBeUsedFailsWithTheReasonAndShowsNothing) {
    // Named wrongly: nothing else is asked. Named well but not usable: the window system's reason.
    for (const bool named_well : {false, true}) {
        SCOPED_TRACE(named_well);
        ScriptedRuntime rt;
        rt.arguments = "/S";
        if (named_well) {
            rt.given = {true, std::nullopt};
            rt.given_window_refusal = "there is no window 66";
        } else {
            rt.given = {true, "no window named"};
        }
        Program program(rt);
        rt.start(program);
        EXPECT_EQ(rt.error, named_well ? "there is no window 66" : "no window named");
        EXPECT_EQ(rt.log, named_well
                              ? (std::vector<std::string>{
                                    "saver loaded", "instance in window asked", "end with error"})
                              : (std::vector<std::string>{"saver loaded", "end with error"}));
        EXPECT_FALSE(rt.saver_shown);
        EXPECT_EQ(rt.pointer_calls, 0);
    }
}

// The dialog opens as ever, and other arguments end at once, whatever window is given.
TEST(GivenWindow, OnlyTheSaverAsksForIt) {
    for (const char* arguments : {"/c", "", "/p 1234", "/S 0x1A00007"}) {
        SCOPED_TRACE(arguments);
        ScriptedRuntime rt;
        rt.arguments = arguments;
        rt.given = {true, "bad"};
        rt.dialog_script = [](ScriptedRuntime& r) { r.click_cancel(); };
        Program program(rt);
        rt.start(program);
        EXPECT_EQ(rt.log, std::string(arguments) == "/c"
                              ? (std::vector<std::string>{"saver loaded", "timer off",
                                                          "dialog shown, timer off", "setting read",
                                                          "dialog unloaded", "end"})
                              : (std::vector<std::string>{"saver loaded", "end"}));
        EXPECT_FALSE(rt.error);
        EXPECT_EQ(rt.given_window_asks, 0);
    }
}

}  // namespace
}  // namespace tavolune
