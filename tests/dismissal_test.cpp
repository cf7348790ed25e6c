// While the saver is up: the refresh, the keyboard and mouse that end it, and the pointer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/program.h"
#include "tests/scripted_runtime.h"

namespace tavolune::saver {
namespace {

using testing::ScriptedRuntime;

struct Saver : ::testing::Test {
    void SetUp() override {
        rt.arguments = "/S";
        rt.settings[{"Tavolune", "UserName", "UserName"}] = "Alice";
        rt.start(program);
        ASSERT_TRUE(rt.form1_up());
    }
    ScriptedRuntime rt;
    Program program{rt};
};

// A session of input: 'k' a key down, 'm' a mouse move, 'b' a button press, each on the picture;
// 't' a mouse move over the visible countdown line.
struct InputCase {
    const char* events;
    int ends_after;  // how many events were delivered when the saver ended; 0: still up
    friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.events; }
};

class DismissalTest : public Saver, public ::testing::WithParamInterface<InputCase> {};

TEST_P(DismissalTest, AKeyOrTheFourthMouseEventEndsIt) {
    const Rect line = rt.scene().label2.bounds;
    int delivered = 0;
    for (const char* e = GetParam().events; *e != '\0' && rt.form1_up(); ++e) {
        ++delivered;
        switch (*e) {
            case 'k': rt.key_down(); break;
            case 'm': rt.mouse(MouseAction::move, 5 + delivered, 5); break;
            case 'b': rt.mouse(MouseAction::button_down, 700, 700); break;
            case 't': rt.mouse(MouseAction::move, line.left + 3, line.top + line.height / 2); break;
        }
    }
    EXPECT_EQ(rt.form1_up() ? 0 : delivered, GetParam().ends_after) << GetParam().events;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DismissalTest,
    ::testing::Values(InputCase{"mmm", 0}, InputCase{"mmmm", 4}, InputCase{"bbbb", 4},
                      InputCase{"mbmb", 4}, InputCase{"k", 1}, InputCase{"mmmk", 4},
                      InputCase{"mk", 2}, InputCase{"tttttttt", 0}, InputCase{"tmtmtmt", 0},
                      InputCase{"tmtmtmtm", 8}, InputCase{"ttk", 3}, InputCase{"mmmmmm", 4}));

TEST_F(Saver, AMouseEventOverAHiddenLineCounts) {
    ScriptedRuntime nameless;
    nameless.arguments = "/S";
    Program p{nameless};
    nameless.start(p);
    const Rect greeting = nameless.scene().label1.bounds;
    ASSERT_FALSE(nameless.scene().label1.visible);
    for (int i = 0; i < 4; ++i) nameless.mouse(MouseAction::move, greeting.left, greeting.top + 1);
    EXPECT_FALSE(nameless.form1_up());
}

TEST_F(Saver, TheMoveOfAppearingUnderARestingPointerCountsLikeAnyOther) {
    rt.mouse(MouseAction::move, 400, 100);  // delivered as the window appears
    rt.mouse(MouseAction::move, 401, 100);
    rt.mouse(MouseAction::move, 402, 100);
    EXPECT_TRUE(rt.form1_up());
    rt.mouse(MouseAction::move, 403, 100);
    EXPECT_FALSE(rt.form1_up());
}

TEST_F(Saver, ThePointerHiddenAtStartIsShownExactlyOnceWhenTheWindowGoes) {
    EXPECT_EQ(rt.cursor_count, -1);
    rt.key_down();
    EXPECT_EQ(rt.cursor_count, 0);
    EXPECT_EQ(rt.show_cursor_calls, 2);
    const std::vector<std::string> tail(rt.log.end() - 3, rt.log.end());
    EXPECT_EQ((std::vector<std::string>{"pointer shown", "Form1 unloaded", "end"}), tail);
}

TEST_F(Saver, AWindowSystemCloseShowsThePointerToo) {
    rt.close_form1_by_system();
    EXPECT_FALSE(rt.form1_up());
    EXPECT_EQ(rt.cursor_count, 0);
}

TEST_F(Saver, RefreshRunsEverySecondAcrossMidnightWithoutReadingTheSettingAgain) {
    rt.clock = {1999, 12, 30, 23, 59, 58};
    rt.tick();
    EXPECT_EQ(rt.scene().label2.text, "There are 1 Days Remaining.");
    rt.settings[{"Tavolune", "UserName", "UserName"}] = "Bob";
    rt.advance(2);  // 23:59:59, then midnight
    EXPECT_EQ(rt.scene().label2.text, "There are 1 Days Remaining.");
    rt.advance(1);
    EXPECT_EQ(rt.scene().label2.text, "There are 0 Days Remaining.");
    rt.advance(2 * 86'400);
    EXPECT_EQ(rt.scene().label2.text, "There are -2 Days Remaining.");
    EXPECT_EQ(rt.scene().label1.text, "Welcome Alice.");
    EXPECT_TRUE(rt.form1_up());
    EXPECT_EQ(rt.set_window_pos_calls.size(), 1u);  // no resize from the timer
}

TEST_F(Saver, ATickWithUnchangedTextsRepaintsNothingAndAChangedLineOnlyItsArea) {
    rt.clock = {1999, 12, 30, 12, 0, 0};
    rt.tick();  // 9851 days become 1: the countdown line shrinks in place
    const Rect before{326, 360, 372, 48};
    const Rect after{326, 360, 324, 48};
    ASSERT_EQ(rt.scene().label2.bounds, after);
    EXPECT_EQ(rt.repaints.back(), united(before, after));
    const std::size_t repaints = rt.repaints.size();
    const int measures = rt.measure_calls;
    rt.advance(60);
    EXPECT_EQ(rt.repaints.size(), repaints);
    EXPECT_EQ(rt.measure_calls, measures);
}

}  // namespace
}  // namespace tavolune::saver
