// While the saver is up: the refresh, the keyboard and mouse that end it, and the pointer.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/program.h"
#include "tests/core/scripted_runtime.h"

namespace tavolune::saver {
namespace {

using testing::ScriptedRuntime;

struct Saver : ::testing::Test {
    void SetUp() override {
        rt.arguments = "/S";
        rt.settings[{"Tavolune", "UserName", "UserName"}] = "Alice";
        rt.start(program);
        ASSERT_TRUE(rt.saver_up());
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
    const Rect line = rt.scene().countdown.bounds;
    int delivered = 0;
    for (const char* e = GetParam().events; *e != '\0' && rt.saver_up(); ++e) {
        ++delivered;
        switch (*e) {
            case 'k':
                rt.key_down();
                break;
            case 'm':
                rt.mouse(MouseAction::move, 5 + delivered, 5);
                break;
            case 'b':
                rt.mouse(MouseAction::button_down, 700, 700);
                break;
            case 't':
                rt.mouse(MouseAction::move, line.left + 3, line.top + line.height / 2);
                break;
        }
    }
    EXPECT_EQ(rt.saver_up() ? 0 : delivered, GetParam().ends_after) << GetParam().events;
}

INSTANTIATE_TEST_SUITE_P(Sessions, DismissalTest,
                         ::testing::Values(InputCase{"mmm", 0}, InputCase{"mmmm", 4},
                                           InputCase{"bbbb", 4}, InputCase{"mbmb", 4},
                                           InputCase{"k", 1}, InputCase{"mmmk", 4},
                                           InputCase{"mk", 2}, InputCase{"tttttttt", 0},
                                           InputCase{"tmtmtmt", 0}, InputCase{"tmtmtmtm", 8},
                                           InputCase{"ttk", 3}, InputCase{"mmmmmm", 4}));

TEST_F(Saver, AMouseEventOverAHiddenLineCounts) {
    ScriptedRuntime nameless;
    nameless.arguments = "/S";
    Program p{nameless};
    nameless.start(p);
    const Rect greeting = nameless.scene().greeting.bounds;
    ASSERT_FALSE(nameless.scene().greeting.visible);
    for (int i = 0; i < 4; ++i) {
        nameless.mouse(MouseAction::move, greeting.left + i, greeting.top + 1);
    }
    EXPECT_FALSE(nameless.saver_up());
}

// A session at known positions: the pointer rests at `rest` (or nowhere known) as the window
// appears, then each event is a move ('m'), a press ('b') or a pointer enter ('e') at its point.
struct MotionCase {
    const char* why;
    std::optional<Point> rest;
    std::vector<std::pair<char, Point>> events;
    int ends_after;  // how many events were delivered when the saver ended; 0: still up
    friend void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.why; }
};

class MotionTest : public ::testing::TestWithParam<MotionCase> {};

TEST_P(MotionTest, AMoveCountsOnlyWhereThePointerWasNot) {
    const MotionCase& c = GetParam();
    ScriptedRuntime rt;
    rt.arguments = "/S";
    rt.pointer = c.rest;
    Program program{rt};
    rt.start(program);
    int delivered = 0;
    for (const auto& [kind, at] : c.events) {
        if (!rt.saver_up()) break;
        ++delivered;
        const MouseAction action = kind == 'b'   ? MouseAction::button_down
                                   : kind == 'e' ? MouseAction::enter
                                                 : MouseAction::move;
        rt.mouse(action, at.x, at.y);
    }
    EXPECT_EQ(rt.saver_up() ? 0 : delivered, c.ends_after) << c.why;
}

constexpr Point k_rest{100, 100};
constexpr Point k_a{200, 100};
constexpr Point k_b{300, 100};
constexpr Point k_c{400, 100};
constexpr Point k_d{500, 100};
constexpr Point k_text{512, 384};  // on the countdown line, with no greeting above it

INSTANTIATE_TEST_SUITE_P(
    Sessions, MotionTest,
    ::testing::Values(
        MotionCase{"the move of appearing under the resting pointer is none",
                   k_rest,
                   {{'m', k_rest}, {'m', k_a}, {'m', k_b}, {'m', k_c}, {'m', k_d}},
                   5},
        MotionCase{"reports of a pointer at rest never end it",
                   k_rest,
                   {{'m', k_rest},
                    {'m', k_rest},
                    {'m', k_rest},
                    {'m', k_rest},
                    {'m', k_rest},
                    {'m', k_rest}},
                   0},
        MotionCase{"each report is compared with the one before, not with the start",
                   k_rest,
                   {{'m', k_a}, {'m', k_a}, {'m', k_rest}, {'m', k_rest}, {'m', k_a}},
                   0},
        MotionCase{"a move back to an earlier place is a movement",
                   k_rest,
                   {{'m', k_a}, {'m', k_rest}, {'m', k_a}, {'m', k_rest}},
                   4},
        MotionCase{"presses at the resting pointer count, the fourth ends it",
                   k_rest,
                   {{'b', k_rest}, {'b', k_rest}, {'b', k_rest}, {'b', k_rest}},
                   4},
        MotionCase{"a toolkit's move before each press is none",
                   k_rest,
                   {{'m', k_rest},
                    {'b', k_rest},
                    {'b', k_rest},
                    {'m', k_rest},
                    {'b', k_rest},
                    {'b', k_rest}},
                   6},
        MotionCase{"a press tells where the pointer is: a move reported there next is none",
                   k_rest,
                   {{'b', k_a}, {'m', k_a}, {'b', k_b}, {'m', k_b}, {'m', k_b}, {'b', k_c}},
                   0},
        MotionCase{"a place reached over a text line is known: leaving it is a movement",
                   k_rest,
                   {{'m', k_text}, {'m', k_rest}, {'m', k_a}, {'m', k_b}, {'m', k_c}},
                   5},
        MotionCase{"with the resting place unknown the first report is a movement",
                   std::nullopt,
                   {{'m', k_rest}, {'m', k_a}, {'m', k_b}, {'m', k_c}},
                   4},
        MotionCase{"an enter names the unknown resting place: three presses there leave it up",
                   std::nullopt,
                   {{'e', k_rest}, {'b', k_rest}, {'b', k_rest}, {'b', k_rest}, {'m', k_rest}},
                   0},
        MotionCase{"after an enter named the resting place, the fourth press ends it",
                   std::nullopt,
                   {{'e', k_rest},
                    {'m', k_rest},
                    {'b', k_rest},
                    {'b', k_rest},
                    {'b', k_rest},
                    {'b', k_rest}},
                   6},
        MotionCase{"an enter over a text line names the resting place too",
                   std::nullopt,
                   {{'e', k_text}, {'m', k_text}, {'m', k_a}, {'m', k_b}, {'m', k_c}, {'m', k_d}},
                   6},
        MotionCase{"with the resting place known an enter elsewhere is a movement",
                   k_rest,
                   {{'e', k_a}, {'m', k_b}, {'m', k_c}, {'m', k_d}},
                   4},
        MotionCase{"a second enter where the pointer already was is none",
                   std::nullopt,
                   {{'e', k_rest}, {'m', k_a}, {'e', k_a}, {'m', k_b}, {'m', k_c}, {'m', k_d}},
                   6},
        MotionCase{"presses over a text line still do not count",
                   k_text,
                   {{'b', k_text}, {'b', k_text}, {'b', k_text}, {'b', k_text}, {'b', k_text}},
                   0}));

// Where the window system learns the pointer's place only from reports over the saver's windows,
// the stale place it names is not the rest: the first report of another place is.
TEST(FoundOnEntry, TheFirstReportOfANewPlaceIsTheRest) {
    const MotionCase cases[] = {
        {"entering at the rest, away from the stale place, then four moves",
         k_a,
         {{'m', k_rest}, {'m', k_a}, {'m', k_b}, {'m', k_c}, {'m', k_d}},
         5},
        {"reports at the stale place first, then the rest: presses alone, the fourth ends it",
         k_a,
         {{'m', k_a}, {'m', k_rest}, {'b', k_rest}, {'b', k_rest}, {'b', k_rest}, {'b', k_rest}},
         6},
        {"a first press tells the rest and counts",
         std::nullopt,
         {{'b', k_rest}, {'m', k_rest}, {'m', k_a}, {'m', k_b}, {'m', k_c}},
         5},
        {"when the stale place was the rest, the first move away is taken for it: the fifth ends "
         "it",
         k_rest,
         {{'m', k_rest}, {'m', k_a}, {'m', k_b}, {'m', k_c}, {'m', k_d}, {'m', k_rest}},
         6},
    };
    for (const MotionCase& c : cases) {
        ScriptedRuntime rt;
        rt.arguments = "/S";
        rt.pointer = c.rest;
        rt.found_on_entry = true;
        Program program{rt};
        rt.start(program);
        int delivered = 0;
        for (const auto& [kind, at] : c.events) {
            if (!rt.saver_up()) break;
            ++delivered;
            rt.mouse(kind == 'b' ? MouseAction::button_down : MouseAction::move, at.x, at.y);
        }
        EXPECT_EQ(rt.saver_up() ? 0 : delivered, c.ends_after) << c.why;
    }
}

TEST_F(Saver, ThePointerHiddenAtStartIsShownExactlyOnceWhenTheWindowGoes) {
    EXPECT_TRUE(rt.pointer_hidden);
    rt.key_down();
    EXPECT_FALSE(rt.pointer_hidden);
    EXPECT_EQ(rt.pointer_calls, 2);
    const std::vector<std::string> tail(rt.log.end() - 3, rt.log.end());
    EXPECT_EQ((std::vector<std::string>{"pointer shown", "saver unloaded", "end"}), tail);
}

TEST_F(Saver, AWindowSystemCloseShowsThePointerToo) {
    rt.close_saver_by_system();
    EXPECT_FALSE(rt.saver_up());
    EXPECT_FALSE(rt.pointer_hidden);
}

TEST_F(Saver, RefreshRunsEverySecondAcrossMidnightWithoutReadingTheSettingAgain) {
    rt.clock = {1999, 12, 30, 23, 59, 58};
    rt.tick();
    EXPECT_EQ(rt.scene().countdown.text, "There are 1 Days Remaining.");
    rt.settings[{"Tavolune", "UserName", "UserName"}] = "Bob";
    rt.advance(2);  // 23:59:59, then midnight
    EXPECT_EQ(rt.scene().countdown.text, "There are 1 Days Remaining.");
    rt.advance(1);
    EXPECT_EQ(rt.scene().countdown.text, "There are 0 Days Remaining.");
    rt.advance(2 * 86'400);
    EXPECT_EQ(rt.scene().countdown.text, "There are -2 Days Remaining.");
    EXPECT_EQ(rt.scene().greeting.text, "Welcome Alice.");
    EXPECT_TRUE(rt.saver_up());
    EXPECT_EQ(rt.kept_above.size(), 1u);  // no resize from the timer
}

TEST_F(Saver, ATickWithUnchangedTextsRepaintsNothingAndAChangedLineOnlyItsArea) {
    rt.clock = {1999, 12, 30, 12, 0, 0};
    rt.tick();  // 9851 days become 1: the countdown line shrinks in place
    const Rect before{326, 360, 372, 48};
    const Rect after{326, 360, 324, 48};
    ASSERT_EQ(rt.scene().countdown.bounds, after);
    EXPECT_EQ(rt.repaints.back(), united(before, after));
    const std::size_t repaints = rt.repaints.size();
    const int measures = rt.measure_calls;
    rt.advance(60);
    EXPECT_EQ(rt.repaints.size(), repaints);
    EXPECT_EQ(rt.measure_calls, measures);
}

}  // namespace
}  // namespace tavolune::saver
