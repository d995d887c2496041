/*
 * Works out Korean public holidays and, from them, whether the market trades on a day or at an
 * instant. A question is reduced to a local date, weekends are ruled out first, and only then is
 * the year's holiday set looked up. That set is built once per year from the holiday tables and
 * ICU's lunar calendar, and kept in a cache shared by all callers under a mutex. When the calendar
 * is switched off or cannot be computed, only weekends close the market. _is_trading_day stands
 * apart and uses neither the cache nor ICU.
 */
#include "core/market/calendar.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "core/market/calendar_data.h"
#include "core/base/i18n.h"
#include "core/base/text.h"

namespace qv {

namespace {

using namespace std::chrono;
using namespace _calendar;

constexpr std::int64_t kMsPerDay = 86'400'000;

bool is_weekend(sys_days d) {
  const unsigned wd = weekday(d).iso_encoding();  // 1 = Monday … 7 = Sunday
  return wd >= 6;
}

// Gregorian dates of lunar month/day in the Korean calendar year that begins in `year`.
class LunarConverter {
 public:
  LunarConverter() {
    UErrorCode st = U_ZERO_ERROR;
    // createInstance takes ownership of the time zone, hence the clone of the shared GMT object.
    cal_.reset(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), icu::Locale("ko_KR@calendar=dangi"), st));
    // ICU may hand back a different calendar type without an error, which would turn lunar dates
    // into wrong ones; the type check makes ok() false instead.
    if (U_FAILURE(st) || !cal_ || std::string(cal_->getType()) != "dangi") cal_.reset();
  }
  bool ok() const { return cal_ != nullptr; }

  // Call only when ok() is true, as cal_ is dereferenced unchecked.
  std::optional<sys_days> to_gregorian(int year, int lunar_month, int lunar_day) {
    UErrorCode st = U_ZERO_ERROR;
    cal_->clear();
    // This calendar numbers its years 2333 ahead: 2024 is set as 4357. ICU months start at 0, so
    // lunar month 8 is set as 7.
    cal_->set(UCAL_EXTENDED_YEAR, year + 2333);
    cal_->set(UCAL_MONTH, lunar_month - 1);
    cal_->set(UCAL_IS_LEAP_MONTH, 0);
    cal_->set(UCAL_DATE, lunar_day);
    cal_->set(UCAL_HOUR_OF_DAY, 12);  // midday keeps the day clear of any zone edge
    const UDate t = cal_->getTime(st);
    if (U_FAILURE(st)) return std::nullopt;
    // The division drops the half day: noon on 2 January 1970 is 129,600,000 ms, which gives day
    // 1.
    const auto days = static_cast<std::int64_t>(t) / kMsPerDay;
    return sys_days(std::chrono::days(days));
  }

 private:
  std::unique_ptr<icu::Calendar> cal_;
};

// One holiday before merging. Two holidays on the same date stay two entries, which is how an
// overlap is recognised later.
struct Entry {
  sys_days date;
  bool substitutable;
  Substitute rule;
};

// The year's public holidays, or nullopt when the lunar calendar cannot be used.
std::optional<std::set<year_month_day>> compute_holidays(int y) {
  LunarConverter lunar;
  if (!lunar.ok()) return std::nullopt;
  std::vector<Entry> entries;
  for (const auto& f : kFixedHolidays) {
    if (y < f.first_year || y > f.last_year) continue;
    const year_month_day d{year(y), month(static_cast<unsigned>(f.month)), day(static_cast<unsigned>(f.day))};
    // A substitute_from of 0 means the holiday never earns a substitute; otherwise it does from
    // that year on.
    entries.push_back({sys_days(d), f.substitute_from && y >= f.substitute_from, Substitute::kWeekendOrOverlap});
  }
  for (const auto& l : kLunarHolidays) {
    if (y < l.first_year || y > l.last_year) continue;
    auto d = lunar.to_gregorian(y, l.lunar_month, l.lunar_day);
    // One failed conversion gives up the whole year, so a set with gaps is never cached.
    if (!d) return std::nullopt;
    // The offset is added after conversion, so the day before a lunar date needs no knowledge of
    // how long the previous lunar month was.
    entries.push_back({*d + std::chrono::days(l.offset), l.substitute_from && y >= l.substitute_from, l.rule});
  }
  for (const auto& o : kOneOffHolidays) {
    if (o.year != y) continue;
    const year_month_day d{year(y), month(static_cast<unsigned>(o.month)), day(static_cast<unsigned>(o.day))};
    entries.push_back({sys_days(d), false, Substitute::kNever});
  }
  // The grouping below relies on equal dates being adjacent, and substitutes are handed out in
  // date order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.date < b.date; });

  std::set<sys_days> days;
  // All holidays go in before any substitute is sought, so that a substitute cannot land on a
  // later holiday.
  for (const auto& e : entries) days.insert(e.date);

  // Each day lost to a weekend or to two holidays sharing a date earns one substitute: the
  // first later day that is neither a weekend nor a holiday (substitutes included).
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j < entries.size() && entries[j].date == entries[i].date) ++j;
    const sys_days d = entries[i].date;
    const bool sunday = weekday(d) == Sunday;
    const bool saturday = weekday(d) == Saturday;
    const std::size_t count = j - i;
    std::size_t eligible = 0;
    for (std::size_t k = i; k < j; ++k) {
      const Entry& e = entries[k];
      if (!e.substitutable) continue;
      // On a Saturday that no other holiday shares, only the kWeekendOrOverlap rule counts; a
      // Sunday or a shared date counts for any substitutable entry.
      if (count > 1 || sunday || (saturday && e.rule == Substitute::kWeekendOrOverlap)) ++eligible;
    }
    // On a weekend each eligible holiday is lost. On a weekday one of those sharing the date still
    // gives its day off: two eligible holidays on a Tuesday lose min(2, 1) = 1, a single one loses
    // 0.
    const std::size_t lost = (sunday || saturday) ? eligible : std::min(eligible, count - 1);
    for (std::size_t n = 0; n < lost; ++n) {
      sys_days s = d + std::chrono::days(1);
      while (is_weekend(s) || days.count(s)) s += std::chrono::days(1);
      // Inserted at once so the next search passes over it: two holidays lost on a Sunday take
      // Monday and Tuesday if both are free.
      days.insert(s);
    }
    i = j;
  }

  // An offset or a substitute can cross the turn of the year; only dates within `y` are kept.
  std::set<year_month_day> out;
  for (const sys_days d : days) {
    const year_month_day ymd(d);
    if (ymd.year() == year(y)) out.insert(ymd);
  }
  return out;
}

// `mu` guards `years`; the two atomics can be read without it.
struct HolidayCache {
  std::mutex mu;
  std::map<int, std::set<year_month_day>> years;
  std::atomic<bool> enabled{true};
  std::atomic<int> computations{0};
};

HolidayCache& cache() {
  static HolidayCache c;
  return c;
}

// The cached set for a year, filled on first use; nullptr when the calendar is off or failed
// (nothing is stored then, so the next question asks again). Call with the cache lock held.
const std::set<year_month_day>* holidays_locked(HolidayCache& c, int y) {
  auto it = c.years.find(y);
  if (it != c.years.end()) return &it->second;
  // Counts attempts, failed ones included, but not answers from the cache.
  c.computations.fetch_add(1);
  auto computed = compute_holidays(y);
  if (!computed) return nullptr;
  return &c.years.emplace(y, std::move(*computed)).first->second;
}

bool weekend(const year_month_day& d) { return is_weekend(sys_days(d)); }

// Accepts surrounding blanks and one leading plus. The limit of nine characters keeps the number
// within int. A minus sign can pass here, so the caller must check the range.
std::optional<int> read_part(std::string_view part) {
  const std::string p = trim(part);
  std::string_view v = p;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 9) return std::nullopt;
  int n = 0;
  auto res = std::from_chars(v.data(), v.data() + v.size(), n);
  if (res.ec != std::errc() || res.ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

TimeOfDay time_of(const LocalTime& t, int microsecond) { return {t.hour, t.minute, t.second, microsecond}; }

}  // namespace

// Needs exactly one colon but no leading zeros: " 9:5" is 09:05, while "9:05:00", "24:00" and
// "9:60" throw std::invalid_argument.
TimeOfDay parse_hhmm(std::string_view text) {
  const std::size_t colon = text.find(':');
  std::optional<int> h, m;
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    h = read_part(text.substr(0, colon));
    m = read_part(text.substr(colon + 1));
  }
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) {
    const std::string shown = "'" + std::string(text) + "'";
    throw std::invalid_argument(get_language() == "en" ? "Time is not in HH:MM form: " + shown
                                                       : "시간 형식(HH:MM)이 올바르지 않습니다: " + shown);
  }
  return {*h, *m, 0, 0};
}

bool _is_kr_holiday(const year_month_day& date) {
  HolidayCache& c = cache();
  // Checked before locking, so an impossible date or a disabled calendar costs no computation.
  if (!date.ok() || !c.enabled.load()) return false;
  std::lock_guard lk(c.mu);
  const auto* set = holidays_locked(c, static_cast<int>(date.year()));
  return set && set->count(date) > 0;
}

std::set<year_month_day> kr_holidays(int y) {
  HolidayCache& c = cache();
  if (!c.enabled.load()) return {};
  std::lock_guard lk(c.mu);
  const auto* set = holidays_locked(c, y);
  // Returned as a copy, because the cached set may be cleared once the lock is released.
  return set ? *set : std::set<year_month_day>{};
}

bool is_market_open(const LocalTime& moment, const TimeOfDay& open_time, const TimeOfDay& close_time) {
  const year_month_day d = to_ymd(moment);
  if (weekend(d) || _is_kr_holiday(d)) return false;
  // Fractions are taken as 0 here, so the whole second of the closing time still counts as open;
  // the SysTime overload closes right after its first microsecond.
  const TimeOfDay now = time_of(moment, 0);
  return open_time <= now && now <= close_time;
}

bool is_market_open(SysTime moment, const TimeOfDay& open_time, const TimeOfDay& close_time) {
  const LocalTime lt = to_local(moment);
  const year_month_day d = to_ymd(lt);
  if (weekend(d) || _is_kr_holiday(d)) return false;
  // Local offsets are whole seconds, so the fraction of the instant is the local one.
  auto us = duration_cast<microseconds>(moment.time_since_epoch()).count() % 1'000'000;
  // Before 1970 the remainder is negative: -250,000 becomes 750,000.
  if (us < 0) us += 1'000'000;
  const TimeOfDay now = time_of(lt, static_cast<int>(us));
  return open_time <= now && now <= close_time;
}

bool is_trading_day(const year_month_day& date) { return !weekend(date) && !_is_kr_holiday(date); }
bool is_trading_day(const LocalTime& day) { return is_trading_day(to_ymd(day)); }

// Knows only weekends and the fixed dates listed, whatever the calendar switch says; lunar
// holidays, substitutes and one-off closures on weekdays count as trading days.
bool _is_trading_day(const year_month_day& date) {
  if (weekend(date)) return false;
  static constexpr unsigned kFixed[][2] = {{1, 1}, {3, 1}, {5, 5}, {6, 6}, {8, 15}, {10, 3}, {10, 9}, {12, 25}};
  const unsigned m = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
  for (const auto& f : kFixed)
    if (f[0] == m && f[1] == d) return false;
  return true;
}

bool _is_trading_day(const LocalTime& day) { return _is_trading_day(to_ymd(day)); }

year_month_day to_ymd(const LocalTime& t) {
  return year_month_day{year(t.year), month(static_cast<unsigned>(t.month)), day(static_cast<unsigned>(t.day))};
}

// Cached years survive switching off and are used again once it is back on.
void _set_holiday_calendar_enabled(bool enabled) { cache().enabled.store(enabled); }

// Leaves the enabled switch as it is; the count restarts with the emptied cache.
void _clear_holiday_cache() {
  std::lock_guard lk(cache().mu);
  cache().years.clear();
  cache().computations.store(0);
}

int _holiday_calendar_computations() { return cache().computations.load(); }

}  // namespace qv
