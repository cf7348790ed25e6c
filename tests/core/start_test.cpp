// The load step: single instance, the choice of mode, and the saver's start.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/program.h"
#include "core/settings.h"
#include "tests/core/scripted_runtime.h"

namespace tavolune {
namespace {

using testing::ScriptedRuntime;

enum class Mode { saver, dialog, none };

struct ArgumentCase {
    const char* text;
    Mode mode;
    friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentTest, OnlySlashSOrSlashCInEitherCaseDoAnything) {
    ScriptedRuntime rt;
    rt.arguments = GetParam().text;
    rt.dialog_script = [](ScriptedRuntime& r) { r.click_cancel(); };
    Program program(rt);
    rt.start(program);

    switch (GetParam().mode) {
        case Mode::saver:
            EXPECT_TRUE(rt.saver_shown);
            EXPECT_FALSE(rt.ended);
            EXPECT_TRUE(rt.pointer_hidden);
            break;
        case Mode::dialog:
            EXPECT_FALSE(rt.saver_shown);
            EXPECT_TRUE(rt.ended);
            EXPECT_EQ((std::vector<std::string>{"saver loaded", "timer off",
                                                "dialog shown, timer off", "setting read",
                                                "dialog unloaded", "end"}),
                      rt.log);
            break;
        case Mode::none:
            EXPECT_EQ((std::vector<std::string>{"saver loaded", "end"}), rt.log);
            EXPECT_EQ(rt.pointer_calls, 0);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentTest,
    ::testing::Values(ArgumentCase{"/s", Mode::saver}, ArgumentCase{"/S", Mode::saver},
                      ArgumentCase{"/c", Mode::dialog}, ArgumentCase{"/C", Mode::dialog},
                      ArgumentCase{"", Mode::none}, ArgumentCase{"/S ", Mode::none},
                      ArgumentCase{" /S", Mode::none}, ArgumentCase{"/S1", Mode::none},
                      ArgumentCase{"S", Mode::none}, ArgumentCase{"C", Mode::none},
                      ArgumentCase{"/X", Mode::none}, ArgumentCase{"/C /S", Mode::none},
                      ArgumentCase{"/s:1", Mode::none}, ArgumentCase{"/c:1234", Mode::none},
                      ArgumentCase{"/p 1234", Mode::none}, ArgumentCase{"//S", Mode::none},
                      // Only ASCII letters change case: no other character may become "S".
                      ArgumentCase{"/\xC5\xBF", Mode::none}, ArgumentCase{"/\xEF\xBD\x93", Mode::none}));

TEST(SecondInstance, EndsAtOnceWhateverItAsksFor) {
    for (const char* argument : {"/S", "/C", "/s", ""}) {
        SCOPED_TRACE(argument);
        ScriptedRuntime rt;
        rt.other_instance = true;
        rt.arguments = argument;
        Program program(rt);
        rt.start(program);
        EXPECT_EQ((std::vector<std::string>{"saver loaded", "end"}), rt.log);
        EXPECT_FALSE(rt.saver_shown);
        EXPECT_EQ(rt.pointer_calls, 0);
    }
}

TEST(SaverStart, ReadsTheNameSetsBothTextsAndHidesThePointerOnce) {
    ScriptedRuntime rt;
    rt.arguments = "/s";
    rt.settings[{"Tavolune", "UserName", "UserName"}] = "Alice";
    rt.clock = {1999, 12, 29, 12, 0, 0};
    Program program(rt);
    rt.start(program);

    EXPECT_EQ(program.saver().user_name(), "Alice");
    EXPECT_EQ(program.saver().mouse_events_left(), 3);
    EXPECT_EQ(rt.scene().greeting.text, "Welcome Alice.");
    EXPECT_EQ(rt.scene().countdown.text, "There are 2 Days Remaining.");
    EXPECT_EQ(rt.pointer_calls, 1);
    EXPECT_TRUE(rt.pointer_hidden);
    EXPECT_TRUE(rt.refresh_enabled);
}

TEST(SaverStart, WithoutANameLeavesTheGreetingUnset) {
    ScriptedRuntime rt;
    rt.arguments = "/S";
    Program program(rt);
    rt.start(program);

    EXPECT_EQ(program.saver().user_name(), "");
    EXPECT_EQ(rt.scene().greeting.text, "");
    EXPECT_FALSE(rt.scene().greeting.visible);
    EXPECT_TRUE(rt.scene().countdown.visible);
}

TEST(UpperCase, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(upper_case("/s /c az AZ 09 \xC3\xA9"), "/S /C AZ AZ 09 \xC3\xA9");
}

}  // namespace
}  // namespace tavolune
