/*
 * Checks the figures and labels behind a chart of returns over time: the six statistics cells,
 * period lengths, moving average, axis ticks, gap shading and the info line. The tests pass
 * literal numbers or ISO dates straight to the functions and share no state. Some functions are
 * checked together because their results must fit: history_stats feeds history_stat_texts, and the
 * step chosen by nice_ticks must suit the rounding in value_axis_label.
 */
#include "core/rules/history_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono;
using Texts = std::array<std::string, 6>;

// The cells are, in order, the largest drawdown, highest return, lowest return, volatility of the
// day-to-day differences, change from first to last, and mean. For 1, 3, −2, 4 the last two are 4
// − 1 = 3 and 6 / 4 = 1.5. Only the volatility has no sign.
TEST(HistoryStats, TheSixCells) {
  struct Case {
    std::vector<double> r;
    Texts want;
  };
  const std::vector<Case> cases = {
      // Differences +2, -5, +6: mean 1, population variance (1 + 36 + 25) / 3 = 20.67, σ 4.55.
      {{1, 3, -2, 4}, {"-5.00%", "+4.00%", "-2.00%", "4.55%", "+3.00%", "+1.50%"}},
      // Never fell: the drawdown keeps its minus.
      {{0.5, 1.0, 1.5}, {"-0.00%", "+1.50%", "+0.50%", "0.00%", "+1.00%", "+1.00%"}},
      // Two points: one difference, σ 0 in the population form.
      {{2, -1}, {"-3.00%", "+2.00%", "-1.00%", "0.00%", "-3.00%", "+0.50%"}},
      {{0, 0}, {"-0.00%", "+0.00%", "+0.00%", "0.00%", "+0.00%", "+0.00%"}},
  };
  for (const auto& c : cases) EXPECT_EQ(history_stat_texts(history_stats(c.r)), c.want) << c.r.size();
}

TEST(HistoryStats, UnknownBelowTwoPointsOrWithBadValues) {
  const Texts dashes{"—", "—", "—", "—", "—", "—"};
  EXPECT_EQ(history_stat_texts(history_stats({})), dashes);
  EXPECT_EQ(history_stat_texts(history_stats({3.5})), dashes);
  // One NaN blanks all six cells, not only those it would touch.
  EXPECT_EQ(history_stat_texts(history_stats({1, std::numeric_limits<double>::quiet_NaN(), 2})), dashes);
  // Empty rather than 0, since 0 already means that the returns never fell.
  EXPECT_FALSE(max_drawdown({1}));
  EXPECT_FALSE(volatility({1}));
}

TEST(HistoryStats, DrawdownFollowsTheRunningPeak) {
  EXPECT_DOUBLE_EQ(*max_drawdown({5, 1, 10, 8}), 4.0);  // the first fall is the larger one
  // The peak starts at the first value, −1, so the fall to −6 is 5. Starting from 0 would give 6.
  EXPECT_DOUBLE_EQ(*max_drawdown({-1, -3, -2, -6}), 5.0);
  EXPECT_DOUBLE_EQ(*max_drawdown({1, 2, 3}), 0.0);
}

TEST(HistoryPeriods, DaysAskedFor) {
  // A date in mid-March, so the year-to-date count of 74 cannot be mistaken for one of the fixed
  // lengths.
  const year_month_day mid{year{2026}, March, day{15}};
  EXPECT_EQ(period_days(PERIODS[0], mid), 7);
  EXPECT_EQ(period_days(PERIODS[1], mid), 30);
  EXPECT_EQ(period_days(PERIODS[2], mid), 90);
  EXPECT_EQ(period_days(PERIODS[4], mid), 365);
  EXPECT_EQ(period_days(PERIODS[3], mid), 31 + 28 + 15);
  // Today is counted, so 1 January asks for one day and not zero.
  EXPECT_EQ(period_days(PERIODS[3], year_month_day{year{2026}, January, day{1}}), 1);
  // The count follows the calendar: 31 December of a leap year is day 366.
  EXPECT_EQ(period_days(PERIODS[3], year_month_day{year{2024}, December, day{31}}), 366);
  EXPECT_STREQ(PERIODS[3].label, "YTD");
}

TEST(HistoryGeometry, MovingAverageNeedsSevenPoints) {
  EXPECT_TRUE(moving_average_7({1, 2, 3, 4, 5, 6}).empty());
  const auto seven = moving_average_7({1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(seven.size(), 1u);
  // Each average sits at the last point of its window, so the first of seven points lands on index
  // 6: 28 / 7 = 4.
  EXPECT_EQ(seven[0].first, 6);
  EXPECT_DOUBLE_EQ(seven[0].second, 4.0);
  const auto eight = moving_average_7({1, 2, 3, 4, 5, 6, 7, 15});
  ASSERT_EQ(eight.size(), 2u);
  EXPECT_EQ(eight[1].first, 7);
  // The window has moved on by one: the leading 1 is dropped and the average is 42 / 7 = 6.
  EXPECT_DOUBLE_EQ(eight[1].second, (2 + 3 + 4 + 5 + 6 + 7 + 15) / 7.0);
}

TEST(HistoryGeometry, ZeroLineOnlyWhenReturnsCrossZero) {
  EXPECT_TRUE(crosses_zero({-1, 2}));
  // Touching zero is not crossing it; there must be values strictly on both sides.
  EXPECT_FALSE(crosses_zero({0, 2}));
  EXPECT_FALSE(crosses_zero({-2, 0}));
  EXPECT_FALSE(crosses_zero({}));
}

TEST(HistoryGeometry, XTicks) {
  // Short series get a tick at each point.
  EXPECT_EQ(x_tick_positions(2), (std::vector<int>{0, 1}));
  EXPECT_EQ(x_tick_positions(3), (std::vector<int>{0, 1, 2}));
  // Ticks fall at quarters of the count, cut to whole indexes: 10 / 4 gives 2 and 30 / 4 gives 7.
  // The last is the final index 9, as 10 would lie past the end.
  EXPECT_EQ(x_tick_positions(10), (std::vector<int>{0, 2, 5, 7, 9}));
  EXPECT_EQ(x_tick_positions(60), (std::vector<int>{0, 15, 30, 45, 59}));
  EXPECT_TRUE(x_tick_positions(0).empty());
}

TEST(HistoryGeometry, GapShadingUsesTheMarketCalendar) {
  struct Case {
    const char* a;
    const char* b;
    bool shaded;
  };
  const std::vector<Case> cases = {
      {"2026-01-09", "2026-01-12", false},  // Friday, Monday
      {"2026-01-09", "2026-01-13", true},   // Friday, Tuesday: Monday was a trading day
      {"2026-08-14", "2026-08-17", false},  // Friday, Monday
      {"2025-08-14", "2025-08-16", false},  // 15 August between them
      {"2027-08-13", "2027-08-17", false},  // Monday 16 August 2027 is a substitute holiday
      {"2026-01-12", "2026-01-13", false},  // neighbours
      {"2026-02-13", "2026-02-19", false},  // the lunar new year: 16–18 February 2026
      {"2026-02-13", "2026-02-20", true},  {"2026-13-01", "2026-01-13", false},  // unreadable day
  };
  // A gap is shaded only when a trading day without a record lies between the two dates. Weekends
  // and holidays alone do not count, and an unreadable date shades nothing.
  for (const auto& c : cases) {
    const auto slots = gap_slots({c.a, c.b});
    EXPECT_EQ(!slots.empty(), c.shaded) << c.a << " " << c.b;
  }
  // A slot is named by the index of its left-hand day: 0 for the missing Monday the 12th, 2 for
  // the missing 15th.
  EXPECT_EQ(gap_slots({"2026-01-09", "2026-01-13", "2026-01-14", "2026-01-16"}), (std::vector<int>{0, 2}));
}

TEST(HistoryGeometry, Labels) {
  EXPECT_EQ(mm_dd("2026-03-04"), "03-04");
  EXPECT_EQ(return_axis_label(2.5), "+2.5%");
  // Zero takes a plus sign, like the gains.
  EXPECT_EQ(return_axis_label(0), "+0.0%");
  EXPECT_EQ(return_axis_label(-1.04), "-1.0%");
  EXPECT_EQ(value_axis_label(12'400'000), "12M");
  EXPECT_EQ(value_axis_label(1'000'000), "1M");
  // Below a million the label changes to thousands, which is why 0 reads 0K.
  EXPECT_EQ(value_axis_label(850'000), "850K");
  EXPECT_EQ(value_axis_label(0), "0K");
  EXPECT_EQ(last_return_label(3.456), "+3.46%");
  EXPECT_EQ(last_return_label(-0.5), "-0.50%");
}

TEST(HistoryGeometry, AxisRangeAndTicks) {
  // No values still give a range with some width, so scaling to it cannot divide by zero.
  EXPECT_EQ(padded_range({}), (std::pair<double, double>{0, 1}));
  const auto r = padded_range({-1, 4});
  // The span is 5 and each side gets 8 % of it: 0.4.
  EXPECT_DOUBLE_EQ(r.first, -1.4);
  EXPECT_DOUBLE_EQ(r.second, 4.4);
  // Equal values have no span to take a share of, so half a unit is added on both sides.
  EXPECT_EQ(padded_range({2, 2}), (std::pair<double, double>{1.5, 2.5}));
  // The count is a wish, not a limit: 5 are asked for and a step of 1 yields six.
  EXPECT_EQ(nice_ticks(-1.4, 4.4, 5), (std::vector<double>{-1, 0, 1, 2, 3, 4}));
  const auto f = nice_ticks(0.1, 0.95, 4);
  ASSERT_EQ(f.size(), 4u);
  // Multiples of 0.2 are not exact in binary, hence the tolerance.
  EXPECT_NEAR(f.front(), 0.2, 1e-12);
  EXPECT_NEAR(f.back(), 0.8, 1e-12);
  // Money in millions keeps a whole million between ticks, so no two labels read the same.
  const auto m = nice_ticks(11.8e6, 14.4e6, 5, 1e6);
  // The last argument is the smallest step. Half-million steps would put 12,500,000 on the same
  // label as one of its neighbours.
  EXPECT_EQ(m, (std::vector<double>{12e6, 13e6, 14e6}));
  std::vector<std::string> labels;
  for (double t : m) labels.push_back(value_axis_label(t));
  EXPECT_EQ(labels, (std::vector<std::string>{"12M", "13M", "14M"}));
  EXPECT_TRUE(nice_ticks(3, 3, 5).empty());
}

TEST(HistoryGeometry, InfoLine) {
  const std::vector<std::string> days{"2026-01-02", "2026-01-05", "2026-03-04"};
  EXPECT_EQ(history_info_line(days, 12'345'678.4), "평가액 12,345,678원  |  01-02 ~ 03-04  (3일)");
  // A value of 0 is treated like an unknown one: the amount and its separator are both left out.
  EXPECT_EQ(history_info_line(days, 0.0), "01-02 ~ 03-04  (3일)");
  EXPECT_EQ(history_info_line(days, std::nullopt), "01-02 ~ 03-04  (3일)");
  // Without days there is no line at all, even if a value is known.
  EXPECT_EQ(history_info_line({}, 5.0), "");
}

}  // namespace
}  // namespace qv
