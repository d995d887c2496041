/*
 * Answers market-hours and trading-day questions from the weekday and the clock alone. The
 * overloads for other date and time types convert their argument and pass it on to one base
 * overload. No date counts as a holiday here: the holiday set is empty, and the switch and the
 * cache reset change nothing.
 */
#include "core/calendar.h"

#include <stdexcept>
#include <string>

namespace qv {

// Work in progress: placeholder bodies.
TimeOfDay parse_hhmm(std::string_view text) {
  // "09:30" gives {9, 30, 0, 0}; std::stoi itself throws std::invalid_argument when a part does
  // not start with a number.
  if (text.size() == 5 && text[2] == ':') return {std::stoi(std::string(text.substr(0, 2))), std::stoi(std::string(text.substr(3))), 0, 0};
  throw std::invalid_argument("not a time HH:MM: " + std::string(text));
}
bool _is_kr_holiday(const std::chrono::year_month_day&) { return false; }
std::set<std::chrono::year_month_day> kr_holidays(int) { return {}; }
bool is_market_open(const LocalTime& m, const TimeOfDay& o, const TimeOfDay& c) {
  if (m.weekday >= 5) return false;
  TimeOfDay t{m.hour, m.minute, m.second, 0};
  // Both ends belong to the session: with a close of 15:30, 15:30:00 is open and 15:30:01 is not.
  return o <= t && t <= c;
}
bool is_market_open(SysTime moment, const TimeOfDay& o, const TimeOfDay& c) { return is_market_open(to_local(moment), o, c); }
bool is_trading_day(const std::chrono::year_month_day& d) {
  return std::chrono::weekday(std::chrono::sys_days(d)).iso_encoding() <= 5;
}
bool is_trading_day(const LocalTime& d) { return is_trading_day(to_ymd(d)); }
bool _is_trading_day(const std::chrono::year_month_day& d) { return is_trading_day(d); }
bool _is_trading_day(const LocalTime& d) { return _is_trading_day(to_ymd(d)); }
std::chrono::year_month_day to_ymd(const LocalTime& t) {
  return std::chrono::year_month_day{std::chrono::year(t.year), std::chrono::month(static_cast<unsigned>(t.month)),
                                     std::chrono::day(static_cast<unsigned>(t.day))};
}
void _set_holiday_calendar_enabled(bool) {}
void _clear_holiday_cache() {}

}  // namespace qv
