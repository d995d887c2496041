#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The portfolio history chart without the chart: its periods, the six statistics over a daily
// return series (percent), and the geometry of the plot (moving average, ticks, gap slots, labels).
// Days are "YYYY-MM-DD" texts in ascending order, one point per recorded day.
namespace qv {

struct HistoryPeriod {
  const char* label;
  int days;  // 0 for the year to date, worked out by `period_days`
};
// "1주" 7, "1개월" 30, "3개월" 90, "YTD", "전체" 365 (the last year).
inline constexpr std::array<HistoryPeriod, 5> PERIODS{{
    {"1주", 7},
    {"1개월", 30},
    {"3개월", 90},
    {"YTD", 0},
    {"전체", 365},
}};
inline constexpr int DEFAULT_PERIOD_DAYS = 30;
inline constexpr int HISTORY_LIMIT = 400;

// Days asked for by a period on `today`; the year to date counts 1 January and today (1 on 1 January).
int period_days(const HistoryPeriod& p, const std::chrono::year_month_day& today);

// The statistics; each is unknown (shown "—") with fewer than two points or when it cannot be
// computed (a non-finite value in the series).
struct HistoryStats {
  std::optional<double> max_drawdown;  // percentage points below the running peak, ≥ 0
  std::optional<double> best;
  std::optional<double> worst;
  std::optional<double> sigma;   // population standard deviation of the day-to-day differences
  std::optional<double> change;  // last − first
  std::optional<double> mean;
};
std::optional<double> max_drawdown(const std::vector<double>& r);
std::optional<double> volatility(const std::vector<double>& r);
HistoryStats history_stats(const std::vector<double>& r);

// Cell texts in the order 최대 낙폭, 최고 수익, 최저 수익, 변동성(σ), 기간 수익, 평균 수익:
// "-5.00%", "+4.00%", "-2.00%", "1.23%", "+3.00%", "+1.50%"; "—" for an unknown value.
inline constexpr std::array<const char*, 6> STAT_CAPTIONS{"최대 낙폭", "최고 수익", "최저 수익",
                                                          "변동성(σ)", "기간 수익", "평균 수익"};
inline constexpr const char* STAT_UNKNOWN = "—";
std::array<std::string, 6> history_stat_texts(const HistoryStats& s);

// The 7-day moving average: (position, mean of the returns at position−6 … position) from
// position 6 on; empty below seven points.
std::vector<std::pair<int, double>> moving_average_7(const std::vector<double>& r);
// The returns cross zero (minimum below 0 and maximum above 0): the dashed zero line is drawn.
bool crosses_zero(const std::vector<double>& r);
// x ticks at 0, n/4, n/2, 3n/4, n−1 (integer division), ascending without duplicates.
std::vector<int> x_tick_positions(int n);
// "MM-DD" of a day text.
std::string mm_dd(std::string_view day);
// Slots to shade: i when a trading day lies strictly between day i and day i+1. A pair whose
// days cannot be read is left unshaded.
std::vector<int> gap_slots(const std::vector<std::string>& days);
// Left-axis label: "+2.5%", "-1.0%".
std::string return_axis_label(double pct);
// Right-axis label: from a million "12M", below "850K".
std::string value_axis_label(double won);
// The last point's label: "+1.23%".
std::string last_return_label(double pct);
// The axis range of a series: its minimum and maximum widened by 8 % of the span on both sides
// (by 1 % of the value, at least 0.5, when the series is flat). {0, 1} for an empty series.
std::pair<double, double> padded_range(const std::vector<double>& v);
// Round tick values inside [lo, hi], about `target` of them, the step a 1, 2 or 5 multiple of a
// power of ten and never below `min_step` (so that labels cut to `min_step` stay distinct).
std::vector<double> nice_ticks(double lo, double hi, int target, double min_step = 0);
// The info line: "평가액 12,345,678원  |  01-02 ~ 03-04  (45일)"; without the value part when
// `last_value` is unknown or 0. Empty for an empty `days`.
std::string history_info_line(const std::vector<std::string>& days, std::optional<double> last_value);

}  // namespace qv
