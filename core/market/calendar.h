#pragma once

#include <chrono>
#include <compare>
#include <set>
#include <string_view>

#include "core/base/clock.h"

// The Korean market calendar: market hours, trading days, South Korean public holidays.
namespace qv {

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
  auto operator<=>(const TimeOfDay&) const = default;
};

// "HH:MM" → that time with zero seconds. Blanks around each part and single digits are
// accepted ("9:5" → 09:05); anything else throws std::invalid_argument naming the text.
TimeOfDay parse_hhmm(std::string_view text);

// Whether `date` is a South Korean public holiday (substitute, election and designated
// temporary holidays included). Each year is computed once and cached; thread-safe.
bool _is_kr_holiday(const std::chrono::year_month_day& date);
// All public holidays of a year, sorted (empty when the calendar is unavailable).
std::set<std::chrono::year_month_day> kr_holidays(int year);

// Weekday, not a public holiday, and open ≤ time of day ≤ close (both ends open).
bool is_market_open(const LocalTime& moment, const TimeOfDay& open_time, const TimeOfDay& close_time);
// The same for an instant, with its fraction of a second (15:30:00.5 is after a 15:30 close).
bool is_market_open(SysTime moment, const TimeOfDay& open_time, const TimeOfDay& close_time);

// Not Saturday or Sunday and not a public holiday.
bool is_trading_day(const std::chrono::year_month_day& date);
bool is_trading_day(const LocalTime& day);

// The fixed-date test of the history back-fill: weekends and eight fixed-date holidays only.
bool _is_trading_day(const std::chrono::year_month_day& date);
bool _is_trading_day(const LocalTime& day);

// The calendar date of a local time.
std::chrono::year_month_day to_ymd(const LocalTime& t);

// Tests: switch the holiday calendar off (every weekday trades) and empty the cache.
void _set_holiday_calendar_enabled(bool enabled);
void _clear_holiday_cache();
// How many years were computed since the last clear (each year at most once).
int _holiday_calendar_computations();

}  // namespace qv
