// Every monitor covered: the saver window over the primary one, black covers over the others, one
// tolerance for all the windows, and the windows following the monitors as they change.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/program.h"
#include "core/saver/monitors.h"
#include "tests/core/scripted_runtime.h"

namespace tavolune::saver {
namespace {

using testing::ScriptedRuntime;

struct LayoutCase {
    const char* why;
    std::vector<Monitor> monitors;
    Rect saver;
    std::vector<Rect> covers;
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.why; }
};

class WindowsForTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WindowsForTest, SaverWindowOnThePrimaryACoverOnEveryOther) {
    const LayoutCase& c = GetParam();
    const MonitorWindows windows = windows_for(c.monitors);
    EXPECT_EQ(windows.saver, c.saver) << c.why;
    EXPECT_EQ(windows.covers, c.covers) << c.why;
}

constexpr Rect k_left{0, 0, 1024, 768};
constexpr Rect k_right{1024, 0, 800, 600};

INSTANTIATE_TEST_SUITE_P(
    Desks, WindowsForTest,
    ::testing::Values(
        LayoutCase{"one monitor", {{k_left, true}}, k_left, {}},
        LayoutCase{
            "two, the primary on the left", {{k_left, true}, {k_right, false}}, k_left, {k_right}},
        LayoutCase{"two, the primary on the right and listed second",
                   {{k_left, false}, {k_right, true}},
                   k_right,
                   {k_left}},
        LayoutCase{"three, left of and above the primary at negative coordinates",
                   {{{-1280, 0, 1280, 1024}, false},
                    {{0, 0, 1920, 1080}, true},
                    {{200, -900, 1600, 900}, false}},
                   {0, 0, 1920, 1080},
                   {{-1280, 0, 1280, 1024}, {200, -900, 1600, 900}}},
        LayoutCase{"a primary that is itself at negative coordinates",
                   {{{0, 0, 1024, 768}, false}, {{-1600, -132, 1600, 900}, true}},
                   {-1600, -132, 1600, 900},
                   {{0, 0, 1024, 768}}},
        LayoutCase{"none flagged primary: the first is",
                   {{k_right, false}, {k_left, false}},
                   k_right,
                   {k_left}},
        LayoutCase{"a mirror of the primary, and a part of it, get no cover that would hide it",
                   {{k_left, true}, {k_left, false}, {{0, 0, 640, 480}, false}, {k_right, false}},
                   k_left,
                   {k_right}},
        LayoutCase{"a monitor reported twice is covered once",
                   {{k_left, true}, {k_right, false}, {k_right, false}},
                   k_left,
                   {k_right}},
        LayoutCase{"a monitor with no area is none, even when flagged primary",
                   {{{0, 0, 0, 0}, true}, {k_right, false}},
                   k_right,
                   {}},
        LayoutCase{"no monitor at all", {}, Rect{}, {}}));

// The saver started on a desk of monitors, the pointer resting at `rest` on the saver window.
struct Desk {
    explicit Desk(std::vector<Monitor> monitors, std::optional<Point> rest = Point{10, 10}) {
        rt.arguments = "/S";
        rt.monitor_list = std::move(monitors);
        rt.pointer = rest;
        rt.start(program);
    }
    ScriptedRuntime rt;
    Program program{rt};
};

TEST(Monitors, TheSaverStandsOnThePrimaryAndCoversTheRestFromItsStart) {
    Desk desk({{k_left, false}, {k_right, true}, {{-640, 0, 640, 480}, false}});
    EXPECT_EQ(desk.rt.saver_place, k_right);
    EXPECT_EQ(desk.rt.covers, (std::vector<Rect>{k_left, {-640, 0, 640, 480}}));
    EXPECT_TRUE(desk.rt.pointer_hidden);  // one pointer for all windows, hidden once
}

TEST(Monitors, WindowsEndTogetherAndThePointerShowsOnce) {
    Desk desk({{k_left, true}, {k_right, false}});
    desk.rt.key_down();  // a key on a cover reaches the core as any key does
    EXPECT_FALSE(desk.rt.saver_up());
    EXPECT_TRUE(desk.rt.covers.empty());
    EXPECT_FALSE(desk.rt.pointer_hidden);
    EXPECT_EQ(desk.rt.pointer_calls, 2);
}

// A session across windows: 'f' an event on the saver window, 'c' on cover 0, at client pixels; 'm'
// a move, 'b' a press.
struct Event {
    char window;
    char kind;
    Point at;
};

struct ToleranceCase {
    const char* why;
    std::vector<Event> events;
    int ends_after;  // events delivered when the saver ended; 0: still up
    friend void PrintTo(const ToleranceCase& c, std::ostream* os) { *os << c.why; }
};

class SharedToleranceTest : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(SharedToleranceTest, OneCountForAllWindowsInDesktopPixels) {
    const ToleranceCase& c = GetParam();
    // The cover stands right of the saver window and lower: its client origin is desktop (1024,
    // 100).
    Desk desk({{k_left, true}, {{1024, 100, 800, 600}, false}});
    int delivered = 0;
    for (const Event& e : c.events) {
        if (!desk.rt.saver_up()) break;
        ++delivered;
        const MouseAction action = e.kind == 'b' ? MouseAction::button_down : MouseAction::move;
        if (e.window == 'f')
            desk.rt.mouse(action, e.at.x, e.at.y);
        else
            desk.rt.cover_mouse(0, action, e.at.x, e.at.y);
    }
    EXPECT_EQ(desk.rt.saver_up() ? 0 : delivered, c.ends_after) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SharedToleranceTest,
    ::testing::Values(
        ToleranceCase{
            "moves on the cover alone: the fourth ends it",
            {{'c', 'm', {1, 1}}, {'c', 'm', {2, 1}}, {'c', 'm', {3, 1}}, {'c', 'm', {4, 1}}},
            4},
        ToleranceCase{
            "moves on both windows count toward the same four",
            {{'f', 'm', {20, 10}}, {'c', 'm', {5, 5}}, {'f', 'm', {30, 10}}, {'c', 'm', {6, 5}}},
            4},
        ToleranceCase{
            "presses on the cover count like presses on the saver window",
            {{'c', 'b', {5, 5}}, {'f', 'b', {700, 700}}, {'c', 'b', {5, 5}}, {'c', 'b', {5, 5}}},
            4},
        ToleranceCase{"the client point where the pointer rests, but on the cover, is a move",
                      {{'c', 'm', {10, 10}},
                       {'c', 'm', {10, 10}},
                       {'f', 'm', {10, 10}},
                       {'f', 'm', {10, 10}},
                       {'c', 'm', {10, 10}},
                       {'f', 'm', {10, 10}}},
                      6},
        // Crossing into the cover: the saver window (holding the pointer) reports the new place
        // beyond its edge, and the cover reports the same place as the pointer enters it. One move.
        ToleranceCase{"a crossing reported by both windows is one move",
                      {{'f', 'm', {1023, 300}},
                       {'f', 'm', {1030, 300}},
                       {'c', 'm', {6, 200}},
                       {'c', 'm', {6, 200}},
                       {'f', 'm', {1030, 300}}},
                      0}));

TEST(Monitors, ThePointerRestingOnACoverAsTheSaverAppearsIsNoMove) {
    // The saver window reports the pointer beyond its edge, where the cover is: the cover's first
    // report of that place is no movement.
    Desk desk({{k_left, true}, {k_right, false}}, Point{1100, 50});
    for (int i = 0; i < 5; ++i) desk.rt.cover_mouse(0, MouseAction::move, 76, 50);
    EXPECT_TRUE(desk.rt.saver_up());
    for (int i = 1; i <= 4; ++i) desk.rt.cover_mouse(0, MouseAction::move, 76 + i, 50);
    EXPECT_FALSE(desk.rt.saver_up());
}

TEST(Monitors, CoversFollowMonitorsThatComeGoAndChange) {
    Desk desk({{k_left, true}});
    EXPECT_TRUE(desk.rt.covers.empty());
    desk.rt.monitors_change({{k_left, true}, {k_right, false}});
    EXPECT_EQ(desk.rt.covers, (std::vector<Rect>{k_right}));
    EXPECT_EQ(desk.rt.saver_place, k_left);

    // The second one grows: its cover follows. The same list again changes nothing.
    const Rect larger{1024, 0, 1280, 1024};
    desk.rt.monitors_change({{k_left, true}, {larger, false}});
    EXPECT_EQ(desk.rt.covers, (std::vector<Rect>{larger}));
    const int notices = desk.rt.window_notices;
    desk.rt.monitors_change({{k_left, true}, {larger, false}});
    EXPECT_EQ(desk.rt.window_notices, notices);

    // The primary becomes the other monitor: the saver window moves there, the old primary is
    // covered.
    desk.rt.monitors_change({{k_left, false}, {larger, true}});
    EXPECT_EQ(desk.rt.saver_place, larger);
    EXPECT_EQ(desk.rt.covers, (std::vector<Rect>{k_left}));

    // Back to one monitor: no cover is left, and a list with no monitor changes nothing.
    desk.rt.monitors_change({{larger, true}});
    EXPECT_TRUE(desk.rt.covers.empty());
    const int before_none = desk.rt.window_notices;
    desk.rt.monitors_change({});
    EXPECT_EQ(desk.rt.window_notices, before_none);
    EXPECT_EQ(desk.rt.saver_place, larger);
    EXPECT_TRUE(desk.rt.saver_up());
}

TEST(Monitors, ACoverGoneMidEventIsIgnoredAndTheNewOnesCount) {
    Desk desk({{k_left, true}, {k_right, false}, {{-800, 0, 800, 600}, false}});
    desk.rt.monitors_change({{k_left, true}, {k_right, false}});
    // An event of the cover that was second, still under way: no cover 1 any more.
    desk.program.on_cover_mouse(1, MouseAction::button_down, 5, 5);
    for (int i = 0; i < 3; ++i) desk.rt.cover_mouse(0, MouseAction::move, 100 + i, 5);
    EXPECT_TRUE(desk.rt.saver_up());
    desk.rt.cover_mouse(0, MouseAction::move, 200, 5);
    EXPECT_FALSE(desk.rt.saver_up());
}

TEST(Monitors, InADaemonsWindowOnlyThatWindowIsCovered) {
    ScriptedRuntime rt;
    rt.arguments = "/S";
    rt.given = {true, std::nullopt};
    rt.monitor_list = {{k_left, true}, {k_right, false}};
    Program program{rt};
    rt.start(program);
    ASSERT_TRUE(rt.hosted);
    rt.monitors_change({{k_left, true}, {k_right, false}, {{-800, 0, 800, 600}, false}});
    EXPECT_EQ(rt.window_notices, 0);
    EXPECT_EQ(rt.saver_place, std::nullopt);
}

TEST(Monitors, TheDialogIsCentredOnThePrimaryNotOnTheSpan) {
    ScriptedRuntime rt;
    rt.arguments = "/C";
    // The primary right of a larger monitor: the span is 2304 x 1024 from 0, 0.
    rt.monitor_list = {{{0, 0, 1280, 1024}, false}, {{1280, 100, 1024, 768}, true}};
    rt.dialog_frame = {7, 30};  // outer 199 x 153
    rt.dialog_script = [](ScriptedRuntime& r) { r.click_cancel(); };
    Program program(rt);
    rt.start(program);
    // 1280 + (1024 - 199) / 2 = 1692.5 and 100 + (768 - 153) / 2 = 407.5.
    EXPECT_EQ(rt.dialog_position, (Point{1693, 408}));
    EXPECT_EQ(rt.set_covers_calls, 0);  // the dialog covers nothing
}

}  // namespace
}  // namespace tavolune::saver
