// The saver inside a window a saver daemon made for it: the variable naming the window, and a saver
// that leaves the keyboard, the pointer and the stacking to the window's owner.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/host_window.h"
#include "core/program.h"
#include "tests/core/scripted_runtime.h"

namespace tavolune {
namespace {

using testing::ScriptedRuntime;

struct WindowIdCase {
    const char* text;
    std::optional<HostWindowId> id;
    friend void PrintTo(const WindowIdCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class WindowIdTest : public ::testing::TestWithParam<WindowIdCase> {};

TEST_P(WindowIdTest, DecimalOrHexadecimalAndNothingElse) {
    EXPECT_EQ(parse_window_id(GetParam().text), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WindowIdTest,
    ::testing::Values(
        // As daemons write them: hexadecimal with upper-case digits, or decimal.
        WindowIdCase{"0x1A00007", 0x1A00007}, WindowIdCase{"0X1a00007", 0x1A00007},
        WindowIdCase{"27262983", 27262983}, WindowIdCase{"0x000001", 1}, WindowIdCase{"007", 7},
        WindowIdCase{"4294967295", 0xFFFFFFFF}, WindowIdCase{"0xFFFFFFFF", 0xFFFFFFFF},
        // No window at all: X's None.
        WindowIdCase{"0", std::nullopt}, WindowIdCase{"0x0", std::nullopt},
        // Beyond 32 bits, however many digits.
        WindowIdCase{"4294967296", std::nullopt}, WindowIdCase{"0x100000000", std::nullopt},
        WindowIdCase{"99999999999999999999999999", std::nullopt},
        WindowIdCase{"0x00000000000000000000000001", 1},
        // Not a number.
        WindowIdCase{"", std::nullopt}, WindowIdCase{"0x", std::nullopt},
        WindowIdCase{"x1A", std::nullopt}, WindowIdCase{"1A00007", std::nullopt},
        WindowIdCase{"0x1G", std::nullopt}, WindowIdCase{"-1", std::nullopt},
        WindowIdCase{"+1", std::nullopt}, WindowIdCase{"0x-1", std::nullopt},
        WindowIdCase{" 0x1A", std::nullopt}, WindowIdCase{"0x1A ", std::nullopt},
        WindowIdCase{"0x1A\n", std::nullopt}, WindowIdCase{"1e3", std::nullopt},
        WindowIdCase{"0b101", std::nullopt}, WindowIdCase{"12.0", std::nullopt},
        WindowIdCase{"\xD9\xA3", std::nullopt}));  // an Arabic-Indic digit three

TEST(HostWindowMessages, SayWhatTheVariableHoldsInOneLine) {
    EXPECT_EQ(invalid_host_window_message(""),
              "XSCREENSAVER_WINDOW is set but empty; it must name the X window to draw into");
    EXPECT_EQ(invalid_host_window_message("window-7"),
              "XSCREENSAVER_WINDOW is \"window-7\", which is not an X window id (decimal, or "
              "hexadecimal after 0x)");
    // Control characters, quotes and bytes beyond ASCII are shown escaped: the line stays one line.
    EXPECT_EQ(invalid_host_window_message("0x1\n\"\\\xC3\xA9"),
              "XSCREENSAVER_WINDOW is \"0x1\\x0A\\x22\\x5C\\xC3\\xA9\", which is not an X window id "
              "(decimal, or hexadecimal after 0x)");
    const std::string shown = invalid_host_window_message(std::string(1000, '9') + "z");
    EXPECT_NE(shown.find("\"" + std::string(64, '9') + "...\""), std::string::npos) << shown;
    EXPECT_EQ(unusable_host_window_message("there is no window 0x42 on :3"),
              "cannot draw into the window XSCREENSAVER_WINDOW names: there is no window 0x42 on :3");
}

constexpr HostWindowId k_window = 0x1A00007;

struct InHostWindow : ::testing::Test {
    void start(const char* variable = "0x1A00007", Size window = {320, 240}) {
        rt.arguments = "/s";
        rt.environment["XSCREENSAVER_WINDOW"] = variable;
        rt.host_windows.insert(k_window);
        rt.settings[{"Tavolune", "UserName", "UserName"}] = "Alice";
        rt.clock = {2026, 12, 20, 12, 0, 0};  // "There are -9851 Days Remaining.": 31 characters
        rt.client = window;
        rt.start(program);
    }
    ScriptedRuntime rt;
    Program program{rt};
};

TEST_F(InHostWindow, DrawsThereSizedByItsWindowAndLeavesPointerAndStackingAlone) {
    start();
    ASSERT_EQ(rt.hosted_in, k_window);
    ASSERT_TRUE(rt.saver_up());
    EXPECT_EQ(program.saver().placement(), saver::Placement::host_window);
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
    EXPECT_TRUE(rt.kept_above.empty());
}

TEST_F(InHostWindow, KeysAndTheMouseLeaveItToTheWindowsOwnerWhileTheRefreshGoesOn) {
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

TEST_F(InHostWindow, EndsWhenItsWindowGoesWithoutTouchingThePointer) {
    start();
    rt.close_saver_by_system();
    EXPECT_TRUE(rt.ended);
    EXPECT_FALSE(rt.error);
    EXPECT_EQ(rt.pointer_calls, 0);
}

TEST_F(InHostWindow, OneSaverPerWindowWhateverRunsElsewhere) {
    // A saver of its own window, or savers in other windows, do not hold this one back...
    rt.other_instance = true;
    rt.windows_with_instance = {k_window + 1};
    start();
    EXPECT_EQ(rt.hosted_in, k_window);
    EXPECT_TRUE(rt.saver_up());

    // ...but a second start for the same window ends at once, with no window and no failure.
    ScriptedRuntime second;
    second.arguments = "/S";
    second.environment["XSCREENSAVER_WINDOW"] = "0x1a00007";
    second.host_windows.insert(k_window);
    second.windows_with_instance.insert(k_window);
    Program second_program(second);
    second.start(second_program);
    EXPECT_EQ((std::vector<std::string>{"saver loaded", "instance in window asked", "end"}),
              second.log);
    EXPECT_FALSE(second.error);
    EXPECT_FALSE(second.hosted_in);
}

TEST_F(InHostWindow, AMissingWindowFailsWithTheWindowSystemsReasonAndShowsNothing) {
    start("0x42");
    EXPECT_EQ(rt.error, "cannot draw into the window XSCREENSAVER_WINDOW names: there is no window 66");
    EXPECT_FALSE(rt.saver_shown);
    EXPECT_EQ(rt.pointer_calls, 0);
}

TEST(HostWindowVariable, InvalidFailsBeforeAnythingElseIsAsked) {
    for (const char* value : {"", "abc", "0x", "0", "-5", " 42", "0x100000000"}) {
        SCOPED_TRACE(value);
        ScriptedRuntime rt;
        rt.arguments = "/S";
        rt.environment["XSCREENSAVER_WINDOW"] = value;
        rt.host_windows.insert(42);
        Program program(rt);
        rt.start(program);
        EXPECT_EQ((std::vector<std::string>{"saver loaded", "end with error"}), rt.log);
        EXPECT_EQ(rt.error, invalid_host_window_message(value));
        EXPECT_FALSE(rt.saver_shown);
    }
}

TEST(HostWindowVariable, OnlyTheSaverLooksAtIt) {
    // The dialog opens as ever, and other arguments end at once, whatever the variable holds.
    for (const char* value : {"0x1A00007", "not a window"}) {
        SCOPED_TRACE(value);
        ScriptedRuntime dialog;
        dialog.arguments = "/c";
        dialog.environment["XSCREENSAVER_WINDOW"] = value;
        dialog.dialog_script = [](ScriptedRuntime& r) { r.click_cancel(); };
        Program dialog_program(dialog);
        dialog.start(dialog_program);
        EXPECT_EQ((std::vector<std::string>{"saver loaded", "timer off",
                                            "dialog shown, timer off", "setting read",
                                            "dialog unloaded", "end"}),
                  dialog.log);

        for (const char* arguments : {"", "/p 1234", "/S 0x1A00007"}) {
            ScriptedRuntime other;
            other.arguments = arguments;
            other.environment["XSCREENSAVER_WINDOW"] = value;
            Program other_program(other);
            other.start(other_program);
            EXPECT_EQ((std::vector<std::string>{"saver loaded", "end"}), other.log) << arguments;
            EXPECT_FALSE(other.error);
        }
    }
}

}  // namespace
}  // namespace tavolune
