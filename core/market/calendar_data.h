#pragma once

// Tables of the South Korean public-holiday calendar (facts, read by calendar.cpp).
namespace qv::_calendar {

// How a holiday earns a substitute day once its substitution is in force.
enum class Substitute {
  kNever,
  kSundayOrOverlap,    // the lunar-new-year and harvest blocks: Saturday does not count
  kWeekendOrOverlap,   // Saturday, Sunday or another holiday
};

// A holiday on a fixed Gregorian date.
struct FixedHoliday {
  int month, day;
  int first_year, last_year;  // public holiday in these years (inclusive)
  int substitute_from;        // first year with substitution; 0 = never
  const char* name;
};

// A holiday on a date of the Korean lunisolar calendar; `offset` days are added to it
// (the eve of the new year is the day before lunar 1/1, since month 12 may have 29 days).
struct LunarHoliday {
  int lunar_month, lunar_day, offset;
  int first_year, last_year;
  int substitute_from;
  Substitute rule;
  const char* name;
};

// Elections and designated temporary holidays: no substitutes.
struct OneOffHoliday {
  int year, month, day;
  const char* name;
};

inline constexpr int kForever = 9999;

inline constexpr FixedHoliday kFixedHolidays[] = {
    {1, 1, 0, kForever, 0, "New Year's Day"},
    {1, 2, 0, 1998, 0, "New Year holiday"},
    {3, 1, 0, kForever, 2021, "Independence Movement Day"},
    {4, 5, 0, 2005, 0, "Arbor Day"},
    {5, 1, 2026, kForever, 2026, "Labour Day"},
    {5, 5, 1975, kForever, 2014, "Children's Day"},
    {6, 6, 0, kForever, 0, "Memorial Day"},
    {7, 17, 0, 2007, 0, "Constitution Day"},
    {7, 17, 2026, kForever, 2026, "Constitution Day"},
    {8, 15, 0, kForever, 2021, "Liberation Day"},
    {10, 1, 1976, 1990, 0, "Armed Forces Day"},
    {10, 3, 0, kForever, 2021, "National Foundation Day"},
    {10, 9, 0, 1990, 0, "Hangul Day"},
    {10, 9, 2013, kForever, 2021, "Hangul Day"},
    {12, 25, 0, kForever, 2023, "Christmas Day"},
};

inline constexpr LunarHoliday kLunarHolidays[] = {
    {1, 1, -1, 1989, kForever, 2014, Substitute::kSundayOrOverlap, "Seollal eve"},
    {1, 1, 0, 1989, kForever, 2014, Substitute::kSundayOrOverlap, "Seollal"},
    {1, 2, 0, 1989, kForever, 2014, Substitute::kSundayOrOverlap, "Seollal day after"},
    {4, 8, 0, 1975, kForever, 2023, Substitute::kWeekendOrOverlap, "Buddha's Birthday"},
    {8, 14, 0, 1989, kForever, 2014, Substitute::kSundayOrOverlap, "Chuseok eve"},
    {8, 15, 0, 1989, kForever, 2014, Substitute::kSundayOrOverlap, "Chuseok"},
    {8, 16, 0, 1989, kForever, 2014, Substitute::kSundayOrOverlap, "Chuseok day after"},
};

inline constexpr OneOffHoliday kOneOffHolidays[] = {
    {2000, 4, 13, "General election"},
    {2002, 6, 13, "Local elections"},
    {2002, 7, 1, "Temporary holiday (World Cup)"},
    {2002, 12, 19, "Presidential election"},
    {2004, 4, 15, "General election"},
    {2006, 5, 31, "Local elections"},
    {2007, 12, 19, "Presidential election"},
    {2008, 4, 9, "General election"},
    {2010, 6, 2, "Local elections"},
    {2012, 4, 11, "General election"},
    {2012, 12, 19, "Presidential election"},
    {2014, 6, 4, "Local elections"},
    {2015, 8, 14, "Temporary holiday"},
    {2016, 4, 13, "General election"},
    {2016, 5, 6, "Temporary holiday"},
    {2017, 5, 9, "Presidential election"},
    {2017, 10, 2, "Temporary holiday"},
    {2018, 6, 13, "Local elections"},
    {2020, 4, 15, "General election"},
    {2020, 8, 17, "Temporary holiday"},
    {2022, 3, 9, "Presidential election"},
    {2022, 6, 1, "Local elections"},
    {2023, 10, 2, "Temporary holiday"},
    {2024, 4, 10, "General election"},
    {2024, 10, 1, "Temporary holiday (Armed Forces Day)"},
    {2025, 1, 27, "Temporary holiday"},
    {2025, 6, 3, "Presidential election"},
    {2026, 6, 3, "Local elections"},
    // Scheduled by the election law; a designated change will need an update here.
    {2028, 4, 12, "General election"},
    {2030, 6, 12, "Local elections"},
};

}  // namespace qv::_calendar
