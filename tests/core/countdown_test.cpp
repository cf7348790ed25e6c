// The countdown and greeting texts, and the wall-clock date arithmetic beneath them.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "core/arithmetic.h"
#include "core/program.h"
#include "core/saver/texts.h"
#include "tests/core/scripted_runtime.h"

namespace tavolune::saver {
namespace {

TEST(FloorDiv, RoundsTowardsMinusInfinityWhateverTheSigns) {
    struct Case {
        std::int64_t a, b, quotient;
    };
    for (const Case c : {Case{7, 2, 3}, Case{-7, 2, -4}, Case{7, -2, -4}, Case{-7, -2, 3},
                         Case{-8, 2, -4}, Case{8, -2, -4}, Case{0, 5, 0}, Case{-1, 86'400, -1},
                         Case{-86'400, 86'400, -1}, Case{-86'401, 86'400, -2}}) {
        EXPECT_EQ(floor_div(c.a, c.b), c.quotient) << c.a << " / " << c.b;
    }
}

struct CountCase {
    LocalDateTime now;
    std::int64_t days;
    const char* why;
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.why; }
};

class CountdownTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountdownTest, FloorsTheDaysLeft) {
    EXPECT_EQ(whole_days_remaining(GetParam().now), GetParam().days) << GetParam().why;
    EXPECT_EQ(countdown_text(GetParam().now),
              "There are " + std::to_string(GetParam().days) + " Days Remaining.");
}

INSTANTIATE_TEST_SUITE_P(
    Instants, CountdownTest,
    ::testing::Values(CountCase{{1999, 12, 29, 12, 0, 0}, 2, "noon two and a half days before"},
                      CountCase{{1999, 12, 31, 0, 0, 0}, 1, "the last day's midnight"},
                      CountCase{{1999, 12, 31, 0, 0, 1}, 0, "one second into the last day"},
                      CountCase{{1999, 12, 31, 23, 59, 59}, 0, "the last second before"},
                      CountCase{{2000, 1, 1, 0, 0, 0}, 0, "the target itself"},
                      CountCase{{2000, 1, 1, 0, 0, 1}, -1, "one second after"},
                      CountCase{{2000, 1, 1, 23, 59, 59}, -1, "the end of the first day after"},
                      CountCase{{2000, 1, 2, 0, 0, 0}, -1, "the next midnight"},
                      CountCase{{2000, 1, 2, 0, 0, 1}, -2, "just after the next midnight"},
                      CountCase{{2000, 3, 1, 12, 0, 0}, -61, "past the leap day of 2000"},
                      CountCase{{1998, 12, 31, 12, 0, 0}, 365, "a year before"},
                      CountCase{
                          {1996, 3, 1, 0, 0, 0}, 1401, "four years before, across 1996's leap day"},
                      CountCase{{2026, 12, 20, 12, 0, 0}, -9851, "today"},
                      CountCase{{1601, 1, 1, 0, 0, 0}, 145'731, "the first year"},
                      CountCase{{9999, 12, 31, 23, 59, 59}, -2'921'940, "the last second"},
                      CountCase{{1969, 12, 31, 23, 59, 59}, 10'957, "before 1970"},
                      CountCase{{2038, 1, 19, 3, 14, 8}, -13'899, "past 32-bit seconds"}));

TEST(Countdown, UsesPlainDigitsAndTheSameWordsForEveryCount) {
    EXPECT_EQ(countdown_text({1999, 12, 30, 12, 0, 0}), "There are 1 Days Remaining.");
    EXPECT_EQ(countdown_text({1972, 6, 1, 0, 0, 0}), "There are 10075 Days Remaining.");
    EXPECT_EQ(countdown_text({2001, 1, 1, 0, 0, 1}), "There are -367 Days Remaining.");
}

TEST(Countdown, ChangesAtLocalMidnightAlsoOnDaylightSavingDays) {
    // Local wall-clock values carry no zone: a day whose clocks jump still turns at midnight,
    // both at a spring-forward and at a fall-back change, and a change at midnight itself.
    for (const LocalDateTime day :
         {LocalDateTime{2026, 3, 29}, LocalDateTime{2026, 10, 25}, LocalDateTime{2026, 9, 6}}) {
        LocalDateTime before = day;
        before.hour = 0;
        const LocalDateTime last_second = testing::add_seconds(before, -1);
        const LocalDateTime first_second = testing::add_seconds(before, 1);
        EXPECT_EQ(whole_days_remaining(last_second) - 1, whole_days_remaining(first_second));
        EXPECT_EQ(whole_days_remaining(before), whole_days_remaining(last_second));
    }
}

TEST(CivilDayNumber, CountsEveryDayFrom1601To9999) {
    // An independent count: step through every day of every month.
    auto days_in = [](int year, int month) {
        static constexpr int k_lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month == 2 && leap ? 29 : k_lengths[month - 1];
    };
    std::int64_t expected = civil_day_number(1601, 1, 1);
    EXPECT_EQ(expected, -134'774);
    for (int year = 1601; year <= 9999; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= days_in(year, month); ++day) {
                const std::int64_t got = civil_day_number(year, month, day);
                if (got != expected) {
                    FAIL() << year << "-" << month << "-" << day << ": " << got
                           << " != " << expected;
                }
                ++expected;
            }
        }
    }
    EXPECT_EQ(civil_day_number(1970, 1, 1), 0);
    EXPECT_EQ(civil_day_number(2000, 1, 1), 10'957);
}

TEST(Greeting, KeepsTheNameExactlyAsStored) {
    EXPECT_EQ(greeting_text("Alice"), "Welcome Alice.");
    EXPECT_EQ(greeting_text("   "), "Welcome    .");
    EXPECT_EQ(greeting_text(" Bo & Ann "), "Welcome  Bo & Ann .");
    EXPECT_EQ(greeting_text("\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x90\x8D"),
              "Welcome \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x90\x8D.");
}

TEST(Greeting, ANameOfSpacesIsShown) {
    testing::ScriptedRuntime rt;
    rt.arguments = "/S";
    rt.settings[{"Tavolune", "UserName", "UserName"}] = "  ";
    Program program(rt);
    rt.start(program);
    EXPECT_EQ(rt.scene().greeting.text, "Welcome   .");
    EXPECT_TRUE(rt.scene().greeting.visible);
}

}  // namespace
}  // namespace tavolune::saver
