// The load step: single instance, the choice of mode, and the saver's start.
#include <gtest/gtest.h>

#include <algorithm>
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
            EXPECT_EQ(
                (std::vector<std::string>{"saver loaded", "timer off", "dialog shown, timer off",
                                          "setting read", "dialog unloaded", "end"}),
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
                      ArgumentCase{"/\xC5\xBF", Mode::none},
                      ArgumentCase{"/\xEF\xBD\x93", Mode::none}));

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

// A program that answers on its command line (the Linux one): the same two modes, "--help" and
// "--version" on standard output with status 0, and one line on standard error with status 2 for
// anything else. The program without one (the Windows saver) answers nothing: the table above.
enum class Answer { saver, dialog, help, version, usage_error };

struct CommandLineCase {
    const char* text;
    Answer answer;
    friend void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, AnswersWhatTheArgumentsAskFor) {
    for (const bool other_instance : {false, true}) {
        SCOPED_TRACE(other_instance ? "another instance runs" : "alone");
        ScriptedRuntime rt;
        rt.command_line = true;
        rt.command_line_help_text = "What the backend reads: A_VARIABLE, a_file.ini\n";
        rt.other_instance = other_instance;
        rt.arguments = GetParam().text;
        rt.dialog_script = [](ScriptedRuntime& r) { r.click_cancel(); };
        Program program(rt);
        rt.start(program);

        const Answer answer = GetParam().answer;
        if (answer == Answer::saver || answer == Answer::dialog) {
            EXPECT_FALSE(rt.said.has_value());
            EXPECT_EQ(rt.saver_shown, answer == Answer::saver && !other_instance);
            const bool dialog_shown =
                std::find(rt.log.begin(), rt.log.end(), "dialog shown, timer off") != rt.log.end();
            EXPECT_EQ(dialog_shown, answer == Answer::dialog && !other_instance);
            continue;
        }
        // Whatever else runs: an answer, and no window, no setting read, the pointer untouched.
        EXPECT_EQ((std::vector<std::string>{"saver loaded", "end saying"}), rt.log);
        EXPECT_EQ(rt.pointer_calls, 0);
        ASSERT_TRUE(rt.said.has_value());
        const std::string& text = rt.said->text;
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        switch (answer) {
            case Answer::help:
                EXPECT_EQ(rt.said->stream, OutputStream::standard_output);
                EXPECT_EQ(rt.said->exit_status, 0);
                for (const char* part :
                     {"/S", "/C", "--version", rt.command_line_help_text.c_str(), "man tavolune"}) {
                    EXPECT_NE(text.find(part), std::string::npos) << "the usage lacks " << part;
                }
                break;
            case Answer::version:
                EXPECT_EQ(rt.said->stream, OutputStream::standard_output);
                EXPECT_EQ(rt.said->exit_status, 0);
                EXPECT_EQ(text.rfind("tavolune ", 0), 0u) << text;
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
                break;
            default:
                EXPECT_EQ(rt.said->stream, OutputStream::standard_error);
                EXPECT_EQ(rt.said->exit_status, 2);
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
                EXPECT_NE(text.find("/S runs the saver, /C opens its settings"), std::string::npos)
                    << text;
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"/s", Answer::saver}, CommandLineCase{"/C", Answer::dialog},
        CommandLineCase{"--help", Answer::help}, CommandLineCase{"--version", Answer::version},
        // Exactly those two: no abbreviation, no other case, nothing after them.
        CommandLineCase{"-h", Answer::usage_error}, CommandLineCase{"/?", Answer::usage_error},
        CommandLineCase{"--HELP", Answer::usage_error},
        CommandLineCase{"--hepl", Answer::usage_error},
        CommandLineCase{"--vers", Answer::usage_error},
        CommandLineCase{"--help ", Answer::usage_error},
        CommandLineCase{"--help --version", Answer::usage_error},
        CommandLineCase{"-version", Answer::usage_error},
        CommandLineCase{"/S now", Answer::usage_error}, CommandLineCase{"", Answer::usage_error}));

TEST(CommandLine, TheUsageErrorNamesWhatWasGivenOnOneLine) {
    EXPECT_EQ(unknown_arguments_line("--hepl"),
              "tavolune: unknown argument \"--hepl\": /S runs the saver, /C opens its settings "
              "(tavolune --help tells more)\n");
    EXPECT_EQ(unknown_arguments_line("").rfind("tavolune: no argument: ", 0), 0u);
    // Control characters of an argument would break the line or move the terminal's cursor.
    const std::string line = unknown_arguments_line("a\nb\x1b[2J\x7f\xC3\xA9");
    EXPECT_NE(line.find("\"a\\x0ab\\x1b[2J\\x7f\xC3\xA9\""), std::string::npos) << line;
}

TEST(CommandLine, WithoutOneHelpAndVersionAskForNothingAndNothingIsSaid) {
    for (const char* argument : {"--help", "--version", "-h", "/?", ""}) {
        SCOPED_TRACE(argument);
        ScriptedRuntime rt;
        rt.arguments = argument;
        Program program(rt);
        rt.start(program);
        EXPECT_EQ((std::vector<std::string>{"saver loaded", "end"}), rt.log);
        EXPECT_FALSE(rt.said.has_value());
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
