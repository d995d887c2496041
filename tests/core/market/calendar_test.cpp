#include "core/market/calendar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/base/i18n.h"

namespace qv {
namespace {

using namespace std::chrono;

year_month_day ymd(int y, unsigned m, unsigned d) { return year_month_day{year(y), month(m), day(d)}; }

LocalTime at(int y, int mo, int d, int h, int mi, int s) {
  LocalTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  t.weekday = weekday_of(y, mo, d);
  return t;
}

std::string listed(int y) {
  std::string out;
  for (const auto& d : kr_holidays(y)) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u-%02u", static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

struct YearCase {
  int year;
  const char* holidays;
};

TEST(KrHolidays, RecentYearsMatchThePublishedLists) {
  const YearCase cases[] = {
      {2023, "01-01 01-21 01-22 01-23 01-24 03-01 05-05 05-27 05-29 06-06 08-15 09-28 09-29 09-30 10-02 10-03 "
             "10-09 12-25"},
      {2024, "01-01 02-09 02-10 02-11 02-12 03-01 04-10 05-05 05-06 05-15 06-06 08-15 09-16 09-17 09-18 10-01 "
             "10-03 10-09 12-25"},
      {2025, "01-01 01-27 01-28 01-29 01-30 03-01 03-03 05-05 05-06 06-03 06-06 08-15 10-03 10-05 10-06 10-07 "
             "10-08 10-09 12-25"},
      {2026, "01-01 02-16 02-17 02-18 03-01 03-02 05-01 05-05 05-24 05-25 06-03 06-06 07-17 08-15 08-17 09-24 "
             "09-25 09-26 10-03 10-05 10-09 12-25"},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.year), c.holidays) << c.year;
}

TEST(KrHolidays, SubstituteRulesAndTheirYears) {
  // 2017: Chuseok eve on National Foundation Day gives 10-06; Seollal on a Sunday gives 01-30.
  EXPECT_EQ(listed(2017), "01-01 01-27 01-28 01-29 01-30 03-01 05-03 05-05 05-09 06-06 08-15 10-02 10-03 10-04 "
                          "10-05 10-06 10-09 12-25");
  // Liberation Day on a weekend: a substitute from 2021 (2021-08-16), none before (2015-08-15, a Saturday).
  EXPECT_TRUE(_is_kr_holiday(ymd(2021, 8, 16)));
  EXPECT_FALSE(_is_kr_holiday(ymd(2015, 8, 17)));
  // Christmas on a Sunday: no substitute in 2022, rule only from 2023.
  EXPECT_FALSE(_is_kr_holiday(ymd(2022, 12, 26)));
  // Labour Day and Constitution Day, public holidays with substitutes from 2026: first cases in 2027.
  EXPECT_TRUE(_is_kr_holiday(ymd(2027, 5, 3)));
  EXPECT_TRUE(_is_kr_holiday(ymd(2027, 7, 19)));
  EXPECT_FALSE(_is_kr_holiday(ymd(2025, 5, 1)));  // exchange-only closure, not a public holiday
  EXPECT_FALSE(_is_kr_holiday(ymd(2012, 7, 17)));
  // National Foundation Day on Chuseok 2028: one substitute after the block.
  EXPECT_EQ(listed(2028), "01-01 01-26 01-27 01-28 03-01 04-12 05-01 05-02 05-05 06-06 07-17 08-15 10-02 10-03 "
                          "10-04 10-05 10-09 12-25");
  // 2036: the Chuseok block overlaps National Foundation Day and ends on a Sunday: two substitutes.
  const auto y2036 = kr_holidays(2036);
  EXPECT_TRUE(y2036.count(ymd(2036, 10, 6)));
  EXPECT_TRUE(y2036.count(ymd(2036, 10, 7)));
  EXPECT_FALSE(y2036.count(ymd(2036, 10, 8)));
  // Memorial Day never has a substitute (2026-06-06 is a Saturday).
  EXPECT_FALSE(_is_kr_holiday(ymd(2026, 6, 8)));
}

TEST(KrHolidays, LunarDatesFollowTheKoreanCalendar) {
  // Years with leap months next to the holiday months and dates where the Chinese calendar differs.
  EXPECT_TRUE(_is_kr_holiday(ymd(2020, 4, 30)));   // Buddha's Birthday, leap 4th month 2020
  EXPECT_TRUE(_is_kr_holiday(ymd(2012, 5, 28)));   // leap 3rd month 2012
  EXPECT_TRUE(_is_kr_holiday(ymd(2023, 5, 27)));   // a day later than the Chinese date
  EXPECT_FALSE(_is_kr_holiday(ymd(2023, 5, 26)));
  EXPECT_TRUE(_is_kr_holiday(ymd(1995, 9, 9)));    // Chuseok, leap 8th month 1995
  EXPECT_TRUE(_is_kr_holiday(ymd(2028, 1, 27)));   // Seollal 2028
}

TEST(KrHolidays, OldRulesAndOneOffs) {
  EXPECT_TRUE(_is_kr_holiday(ymd(2005, 4, 5)));   // Arbor Day until 2005
  EXPECT_FALSE(_is_kr_holiday(ymd(2006, 4, 5)));
  EXPECT_TRUE(_is_kr_holiday(ymd(1990, 10, 1)));  // Armed Forces Day until 1990
  EXPECT_FALSE(_is_kr_holiday(ymd(1991, 10, 1)));
  EXPECT_FALSE(_is_kr_holiday(ymd(2012, 10, 9)));  // Hangul Day again from 2013
  EXPECT_TRUE(_is_kr_holiday(ymd(2013, 10, 9)));
  EXPECT_TRUE(_is_kr_holiday(ymd(1998, 1, 2)));
  EXPECT_FALSE(_is_kr_holiday(ymd(1999, 1, 2)));
  EXPECT_TRUE(_is_kr_holiday(ymd(2002, 7, 1)));
  EXPECT_TRUE(_is_kr_holiday(ymd(2022, 3, 9)));
  EXPECT_FALSE(_is_kr_holiday(ymd(2024, 12, 31)));  // the year-end closing day is not a public holiday
}

TEST(KrHolidays, AnyYearHasTheFixedHolidays) {
  for (int y = 1990; y <= 2100; y += 7) {
    const auto s = kr_holidays(y);
    EXPECT_TRUE(s.count(ymd(y, 1, 1))) << y;
    EXPECT_TRUE(s.count(ymd(y, 12, 25))) << y;
    EXPECT_GE(s.size(), 14u) << y;
  }
}

TEST(KrHolidays, CacheFillsOnceUnderConcurrentFirstUse) {
  _clear_holiday_cache();
  std::atomic<int> go{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      go.fetch_add(1);
      while (go.load() < 8) std::this_thread::yield();
      for (int n = 0; n < 200; ++n) {
        const int y = 2023 + (n + i) % 4;
        if (!_is_kr_holiday(ymd(y, 1, 1))) ++wrong;
        if (_is_kr_holiday(ymd(y, 1, 3)) && y != 2025) ++wrong;
        if (!is_trading_day(ymd(y, 7, 1)) && weekday(sys_days(ymd(y, 7, 1))).iso_encoding() < 6) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(_holiday_calendar_computations(), 4);  // once per year, whatever the number of threads
  _is_kr_holiday(ymd(2024, 5, 6));
  EXPECT_EQ(_holiday_calendar_computations(), 4);
}

TEST(ParseHhmm, ReadsHoursAndMinutes) {
  EXPECT_EQ(parse_hhmm("15:35"), (TimeOfDay{15, 35, 0, 0}));
  EXPECT_EQ(parse_hhmm("9:5"), (TimeOfDay{9, 5, 0, 0}));
  EXPECT_EQ(parse_hhmm(" 09 : 00 "), (TimeOfDay{9, 0, 0, 0}));
  EXPECT_EQ(parse_hhmm("00:00"), (TimeOfDay{0, 0, 0, 0}));
  EXPECT_EQ(parse_hhmm("23:59"), (TimeOfDay{23, 59, 0, 0}));
}

TEST(ParseHhmm, RejectsAnythingElseNamingTheValue) {
  set_language("ko");
  for (const char* bad : {"1535", "15:35:00", "24:00", "12:60", "-1:00", "ab:cd", "", ":", "12:", "1.5:00", "9:5x"}) {
    try {
      parse_hhmm(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + bad + "'"), std::string::npos) << e.what();
    }
  }
  set_language("en");
  try {
    parse_hhmm("1535");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Time is not in HH:MM form: '1535'");
  }
  set_language("ko");
}

struct OpenCase {
  LocalTime moment;
  bool open;
};

TEST(IsMarketOpen, BothEndsCount) {
  const TimeOfDay open = parse_hhmm("09:00"), close = parse_hhmm("15:30");
  const OpenCase cases[] = {
      {at(2024, 1, 17, 8, 59, 59), false}, {at(2024, 1, 17, 9, 0, 0), true},  {at(2024, 1, 17, 12, 0, 0), true},
      {at(2024, 1, 17, 15, 30, 0), true},  {at(2024, 1, 17, 15, 30, 1), false},
      {at(2024, 1, 20, 10, 0, 0), false},  // Saturday
      {at(2024, 1, 21, 10, 0, 0), false},  // Sunday
      {at(2024, 2, 12, 10, 0, 0), false},  // substitute holiday
      {at(2024, 4, 10, 10, 0, 0), false},  // election day
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_market_open(c.moment, open, close), c.open) << c.moment.month << "-" << c.moment.day << " " << c.moment.hour;
}

TEST(IsMarketOpen, FractionOfASecondAfterTheCloseIsClosed) {
  const TimeOfDay open = parse_hhmm("09:00"), close = parse_hhmm("15:30");
  const SysTime close_instant = from_local(at(2024, 1, 17, 15, 30, 0));
  EXPECT_TRUE(is_market_open(close_instant, open, close));
  EXPECT_FALSE(is_market_open(close_instant + milliseconds(500), open, close));
  EXPECT_TRUE(is_market_open(from_local(at(2024, 1, 17, 9, 0, 0)), open, close));
  EXPECT_FALSE(is_market_open(from_local(at(2024, 1, 17, 9, 0, 0)) - milliseconds(1), open, close));
}

TEST(TradingDays, PublicCalendarAndFixedDateTest) {
  EXPECT_FALSE(is_trading_day(ymd(2025, 1, 1)));
  EXPECT_FALSE(is_trading_day(ymd(2031, 1, 1)));
  EXPECT_TRUE(is_trading_day(ymd(2024, 1, 17)));    // an ordinary Wednesday
  EXPECT_FALSE(is_trading_day(ymd(2024, 1, 20)));   // Saturday
  EXPECT_FALSE(is_trading_day(ymd(2024, 9, 17)));   // Chuseok
  EXPECT_TRUE(is_trading_day(at(2024, 1, 17, 23, 59, 59)));
  // The fixed-date test knows no lunar holidays but the fixed ones.
  EXPECT_TRUE(_is_trading_day(ymd(2024, 9, 17)));
  EXPECT_FALSE(_is_trading_day(ymd(2024, 12, 25)));
  EXPECT_FALSE(_is_trading_day(ymd(2023, 10, 9)));
  EXPECT_FALSE(_is_trading_day(ymd(2024, 1, 20)));
  EXPECT_TRUE(_is_trading_day(ymd(2024, 4, 10)));   // an election day
  EXPECT_TRUE(_is_trading_day(at(2024, 1, 17, 0, 0, 0)));
}

TEST(TradingDays, WithoutAHolidayCalendarEveryWeekdayTrades) {
  _set_holiday_calendar_enabled(false);
  EXPECT_TRUE(is_trading_day(ymd(2025, 1, 1)));
  EXPECT_FALSE(is_trading_day(ymd(2025, 1, 4)));
  EXPECT_TRUE(is_market_open(at(2024, 2, 12, 10, 0, 0), parse_hhmm("09:00"), parse_hhmm("15:30")));
  EXPECT_FALSE(is_market_open(at(2024, 2, 10, 10, 0, 0), parse_hhmm("09:00"), parse_hhmm("15:30")));
  EXPECT_TRUE(kr_holidays(2025).empty());
  _set_holiday_calendar_enabled(true);
  EXPECT_FALSE(is_trading_day(ymd(2025, 1, 1)));
}

}  // namespace
}  // namespace qv
