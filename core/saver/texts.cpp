#include "core/saver/texts.h"

#include "core/arithmetic.h"

namespace tavolune::saver {
namespace {

constexpr std::int64_t k_seconds_per_day = 86'400;

}  // namespace

std::int64_t civil_day_number(int year, int month, int day) {
    // Years counted from March, so that the leap day ends the year; eras of 400 years.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t year_of_era = y - era * 400;                               // [0, 399]
    const std::int64_t month_from_march = (month + 9) % 12;                       // [0, 11]
    const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;  // [0, 365]
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;  // [0, 146096]
    return era * 146'097 + day_of_era - 719'468;
}

std::int64_t wall_clock_seconds(const LocalDateTime& t) {
    return civil_day_number(t.year, t.month, t.day) * k_seconds_per_day + t.hour * 3600 +
           t.minute * 60 + t.second;
}

std::int64_t whole_days_remaining(const LocalDateTime& now) {
    return floor_div(wall_clock_seconds(k_target) - wall_clock_seconds(now), k_seconds_per_day);
}

std::string countdown_text(const LocalDateTime& now) {
    // Plain digits with a leading "-" when negative: no grouping, no decimal point.
    return "There are " + std::to_string(whole_days_remaining(now)) + " Days Remaining.";
}

std::string greeting_text(std::string_view user_name) {
    std::string text = "Welcome ";
    text += user_name;
    text += '.';
    return text;
}

}  // namespace tavolune::saver
