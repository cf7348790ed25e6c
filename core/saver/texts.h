// The two lines the saver shows: the greeting and the countdown to 1 January 2000.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace tavolune::saver {

// The moment counted down to: 00:00:00 on 1 January 2000, local wall-clock time.
inline constexpr LocalDateTime k_target{2000, 1, 1, 0, 0, 0};

// Days since 1 January 1970 of a proleptic Gregorian date; negative before it.
std::int64_t civil_day_number(int year, int month, int day);

// Whole seconds of local wall-clock time since 1970-01-01 00:00:00: no time zone, no daylight
// saving, so every local day has 86 400 seconds.
std::int64_t wall_clock_seconds(const LocalDateTime& t);

// The whole days left until the target at `now`, rounded towards minus infinity: 0 during the
// last second before the target's midnight too, -1 from one second after it.
std::int64_t whole_days_remaining(const LocalDateTime& now);

// "There are <K> Days Remaining." for the count at `now`.
std::string countdown_text(const LocalDateTime& now);

// "Welcome <name>." with the name exactly as stored.
std::string greeting_text(std::string_view user_name);

}  // namespace tavolune::saver
