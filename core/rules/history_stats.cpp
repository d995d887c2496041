/*
 * Turns a series of daily percent returns and its matching day texts into the numbers and labels
 * of a history chart. The functions are pure and share no state. history_stats gathers the six
 * figures, using max_drawdown and volatility for two of them, and history_stat_texts then formats
 * that result. The axis and gap functions work independently on the same series or on its days.
 */
#include "core/rules/history_stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/base/text.h"
#include "core/market/calendar.h"

namespace qv {

namespace {

using namespace std::chrono;

bool all_finite(const std::vector<double>& r) {
  return std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); });
}

// Turns a result that overflowed to infinity or became NaN into an unknown value, so finite inputs
// with huge sums do not reach the display as numbers.
std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// Reads only the first ten characters, so "2024-03-04 09:00" parses as 2024-03-04. Digits are
// checked by hand, and ok() then rejects days that do not exist, such as 2023-02-30.
std::optional<year_month_day> parse_day(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

int period_days(const HistoryPeriod& p, const year_month_day& today) {
  if (p.days > 0) return p.days;
  const sys_days first{today.year() / January / 1};
  // The +1 counts today as well: on 1 February the difference is 31 days and the result is 32.
  return static_cast<int>((sys_days{today} - first).count()) + 1;
}

// Makes one pass with a running peak. The series is already in percent, so the fall is a plain
// difference in points, not a ratio: for 5, 8, 3, 6 the peak reaches 8 and the result is 5. A
// series that never falls gives 0.
std::optional<double> max_drawdown(const std::vector<double>& r) {
  if (r.size() < 2 || !all_finite(r)) return std::nullopt;
  double peak = r.front(), worst = 0;
  for (double v : r) {
    peak = std::max(peak, v);
    worst = std::max(worst, peak - v);
  }
  return worst;
}

// Divides by the number of differences, which is one less than the number of points. For 0, 1, 3
// the differences are 1 and 2, the mean is 1.5, the squares sum to 0.5, and the root of 0.5 / 2 is
// 0.5.
std::optional<double> volatility(const std::vector<double>& r) {
  if (r.size() < 2 || !all_finite(r)) return std::nullopt;
  std::vector<double> d(r.size() - 1);
  for (std::size_t i = 1; i < r.size(); ++i) d[i - 1] = r[i] - r[i - 1];
  const double mean = std::accumulate(d.begin(), d.end(), 0.0) / static_cast<double>(d.size());
  double ss = 0;
  for (double x : d) ss += (x - mean) * (x - mean);
  return finite(std::sqrt(ss / static_cast<double>(d.size())));
}

HistoryStats history_stats(const std::vector<double>& r) {
  HistoryStats s;
  // Leaves every field unknown together. The check also guarantees a non-empty series, which the
  // dereferenced max_element and min_element below and the front and back calls need.
  if (r.size() < 2 || !all_finite(r)) return s;
  s.max_drawdown = max_drawdown(r);
  s.best = *std::max_element(r.begin(), r.end());
  s.worst = *std::min_element(r.begin(), r.end());
  s.sigma = volatility(r);
  s.change = finite(r.back() - r.front());
  s.mean = finite(std::accumulate(r.begin(), r.end(), 0.0) / static_cast<double>(r.size()));
  return s;
}

std::array<std::string, 6> history_stat_texts(const HistoryStats& s) {
  auto or_unknown = [](const std::optional<double>& v, auto fmt) {
    return v ? fmt(*v) : std::string(STAT_UNKNOWN);
  };
  auto signed2 = [](double v) { return format_fixed(v, 2, true) + "%"; };
  return {
      // The fall is always written with its minus, -0.00% included.
      or_unknown(s.max_drawdown, [](double v) { return "-" + format_fixed(std::abs(v), 2) + "%"; }),
      or_unknown(s.best, signed2),
      or_unknown(s.worst, signed2),
      or_unknown(s.sigma, [](double v) { return format_fixed(v, 2) + "%"; }),
      or_unknown(s.change, signed2),
      or_unknown(s.mean, signed2),
  };
}

std::vector<std::pair<int, double>> moving_average_7(const std::vector<double>& r) {
  std::vector<std::pair<int, double>> out;
  // The first full window ends at index 6 and covers 0 to 6. The end iterator is exclusive, hence
  // the + 1 in the sum. Starting lower would move the begin iterator before the series.
  for (std::size_t i = 6; i < r.size(); ++i) {
    const double sum =
        std::accumulate(r.begin() + static_cast<long>(i) - 6, r.begin() + static_cast<long>(i) + 1, 0.0);
    out.emplace_back(static_cast<int>(i), sum / 7.0);
  }
  return out;
}

bool crosses_zero(const std::vector<double>& r) {
  if (r.empty()) return false;
  const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
  return *lo < 0 && *hi > 0;
}

std::vector<int> x_tick_positions(int n) {
  if (n <= 0) return {};
  std::vector<int> t{0, n / 4, n / 2, 3 * n / 4, n - 1};
  std::sort(t.begin(), t.end());
  // Short series make the quarter positions coincide: n = 2 gives 0, 0, 1, 1, 1 and leaves 0, 1,
  // while n = 10 keeps 0, 2, 5, 7, 9.
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

std::string mm_dd(std::string_view day) {
  return day.size() >= 10 ? std::string(day.substr(5, 5)) : std::string(day);
}

std::vector<int> gap_slots(const std::vector<std::string>& days) {
  std::vector<int> out;
  for (std::size_t i = 0; i + 1 < days.size(); ++i) {
    const auto a = parse_day(days[i]), b = parse_day(days[i + 1]);
    if (!a || !b) continue;
    // Both end days are excluded, so neighbouring, equal or descending days never enter the loop.
    // The break at the first trading day found keeps a slot from being listed twice.
    for (sys_days d = sys_days{*a} + std::chrono::days{1}; d < sys_days{*b}; d += std::chrono::days{1}) {
      if (is_trading_day(year_month_day{d})) {
        out.push_back(static_cast<int>(i));
        break;
      }
    }
  }
  return out;
}

std::pair<double, double> padded_range(const std::vector<double>& v) {
  if (v.empty()) return {0, 1};
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  double a = *lo, b = *hi;
  // A flat series needs its own padding, or the range would have no height: a flat 200 is padded
  // by 2, a flat 10 by 0.5.
  const double pad = b > a ? (b - a) * 0.08 : std::max(std::abs(a) * 0.01, 0.5);
  return {a - pad, b + pad};
}

std::vector<double> nice_ticks(double lo, double hi, int target, double min_step) {
  std::vector<double> out;
  // Written as !(hi > lo) so that NaN bounds fail too. A positive span also keeps log10 below
  // within its domain.
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || target < 1) return out;
  const double raw = (hi - lo) / target;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  // Picks whichever of 1, 2, 5 or 10 times the power of ten lies nearest to the raw step; a tie
  // keeps the smaller one. For 0 to 10 with target 4, raw is 2.5 and mag is 1, so the step is 2
  // and six ticks result.
  for (double m : {2.0, 5.0, 10.0})
    if (std::abs(m * mag - raw) < std::abs(step - raw)) step = m * mag;
  if (min_step > 0 && step < min_step) step = std::ceil(step / min_step) * min_step;
  // Starts at the first multiple of step at or above lo. Repeated addition gathers rounding error,
  // so the small tolerance keeps a last tick that lands just past hi, and a tick that should be
  // zero is set to exactly 0.0.
  for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
    out.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
  return out;
}

std::string return_axis_label(double pct) { return format_fixed(pct, 1, true) + "%"; }

std::string value_axis_label(double won) {
  if (std::abs(won) >= 1e6) return format_fixed(won / 1e6, 0) + "M";
  return format_fixed(won / 1e3, 0) + "K";
}

std::string last_return_label(double pct) { return format_fixed(pct, 2, true) + "%"; }

std::string history_info_line(const std::vector<std::string>& days, std::optional<double> last_value) {
  if (days.empty()) return {};
  std::string s;
  if (last_value && std::isfinite(*last_value) && *last_value != 0)
    s = "평가액 " + fmt_whole(*last_value) + "원  |  ";
  s += mm_dd(days.front()) + " ~ " + mm_dd(days.back()) + "  (" + std::to_string(days.size()) + "일)";
  return s;
}

}  // namespace qv
