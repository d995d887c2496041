#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/market/chart_data.h"
#include "core/market/market_data.h"
#include "core/market/stock_master.h"

// The comparison of several instruments' returns over one period (the compare page): what the user
// typed resolved to a ticker, the comparison list with its cache and one-at-a-time fetching, the
// series aligned by date, the correlation and the geometry of the drawing.
namespace qv {

inline constexpr std::size_t MAX_TICKERS = 6;

struct ComparePeriod {
  const char* label;
  const char* range;
};
inline constexpr std::array<ComparePeriod, 4> COMPARE_PERIODS{{
    {"1개월", "1mo"},
    {"3개월", "3mo"},
    {"6개월", "6mo"},
    {"1년", "1y"},
}};
inline constexpr const char* COMPARE_DEFAULT_RANGE = "3mo";
// The label of a range ("3개월"); the range itself when unknown.
std::string compare_period_label(std::string_view range);

// By position in the comparison list, repeating after six.
inline constexpr std::array<const char*, 6> COMPARE_COLORS{"#4B9EF5", "#4CAF93", "#E05C5C",
                                                           "#F5A623", "#B47CF5", "#5CE0E0"};
inline const char* compare_color(std::size_t position) {
  return COMPARE_COLORS[position % COMPARE_COLORS.size()];
}

struct CompareIndex {
  const char* label;
  const char* ticker;
  const char* colour;  // theme key
};
inline constexpr std::array<CompareIndex, 3> COMPARE_INDICES{{
    {"KOSPI", "^KS11", "blue"},
    {"KOSDAQ", "^KQ11", "green"},
    {"S&P500", "^GSPC", "orange"},
}};

inline constexpr std::array<const char*, 4> COMPARE_MARKETS{"KS", "KQ", "ET", "US"};

struct CompareEntry {
  std::string ticker;
  std::string name;
  bool operator==(const CompareEntry&) const = default;
};

// What the user typed, with the market chosen beside it: an index ticker (^…), a code (digits;
// padded to six for Korean markets, ET priced as .KS), or a name searched in the stock master
// (every market when US is chosen; with no hit a US choice takes the text as the symbol).
// nullopt: nothing found (or nothing typed).
// `held`: the portfolio's holdings, which the name search puts first among equal matches.
std::optional<CompareEntry> resolve_compare_entry(std::string_view text, std::string_view market,
                                                  const HeldCodes& held = {});
// The warning shown when nothing was found.
std::string entry_not_found_text(std::string_view text);

// Daily closes (adjusted where the answer carries them), oldest first.
struct CloseSeries {
  std::vector<std::string> dates;  // YYYY-MM-DD
  std::vector<double> closes;
  bool operator==(const CloseSeries&) const = default;
};
// nullopt (the failure marker) for an answer without a single close.
std::optional<CloseSeries> close_series(const History& h);

using CompareResults = std::map<std::string, std::optional<CloseSeries>>;
// Blocking (background threads only): each ticker's daily closes for the range, one after another.
CompareResults fetch_close_series(const std::vector<std::string>& tickers, const std::string& range);

// The comparison list, the period, the cache and the fetch in progress. The cache keeps every
// answer under the period it was asked for, so an answer that arrives after a period change never
// passes for the new period's data.
class CompareModel {
 public:
  enum class Added { added, full, duplicate };
  Added add(const std::string& ticker, const std::string& name);
  // The status text for a refused add (empty for `added`).
  static std::string add_status(Added result, const std::string& ticker);
  void remove(const std::string& ticker);
  void clear();
  const std::vector<CompareEntry>& entries() const { return entries_; }

  const std::string& period() const { return period_; }
  // A new period forgets what was cached for it before (its data are fetched afresh).
  void set_period(const std::string& range);

  // What a fetch request does: nothing (empty list), draw (everything cached), wait for the running
  // fetch (it is carried out when that one ends), or start a fetch of `request()` tickers.
  enum class Fetch { none, draw, queued, start };
  struct Request {
    std::vector<std::string> tickers;
    std::string range;
  };
  Fetch request(Request* out);
  bool running() const { return running_; }
  // Stores a fetch's answers under the range they were asked for and ends it. True when a request
  // was queued meanwhile (call `request` again).
  bool finish(const std::string& range, const CompareResults& results);
  // A fetch that could not run at all.
  void abort();

  // The cache entry of a ticker for the current period: nullptr when not fetched yet; a pointer to
  // nullopt for the failure marker.
  const std::optional<CloseSeries>* cached(const std::string& ticker) const;
  // The list's tickers that still lack data for the current period.
  std::vector<std::string> pending() const;

 private:
  std::vector<CompareEntry> entries_;
  std::string period_ = COMPARE_DEFAULT_RANGE;
  std::map<std::string, CompareResults> cache_;  // range → ticker → series
  bool running_ = false;
  bool queued_ = false;
};

// Returns in percent since the first close; empty for fewer than two closes.
std::vector<double> normalised_returns(const std::vector<double>& closes);

// Pearson's r of the returns between consecutive dates that both series have; nullopt with fewer
// than ten shared dates. 0 when either return series does not vary.
inline constexpr std::size_t MIN_SHARED_DATES = 10;
std::optional<double> return_correlation(const CloseSeries& a, const CloseSeries& b);
// "상관계수 r = +0.873  (강한 양의 상관)"
std::string correlation_text(double r);

inline constexpr Margins COMPARE_MARGINS{66, 110, 24, 36};

struct CompareLine {
  std::size_t position = 0;  // in the comparison list: its colour
  std::string ticker, name;
  std::vector<std::string> dates;
  std::vector<double> values;  // percent since the first point
  std::vector<double> xs, ys;
  std::string end_label;  // "삼성전자  +12.3%"
};

// Everything the compare chart draws, in canvas pixels.
struct CompareLayout {
  double w = 0, h = 0;
  Margins m = COMPARE_MARGINS;
  // When empty, "데이터 없음" is shown (no valid entry at all); otherwise the lines are drawn.
  bool no_data = true;
  std::vector<CompareLine> lines;
  double vmin = 0, range = 1;
  std::vector<GridLine> grid;  // six, bottom to top
  std::optional<double> zero_y;
  std::vector<std::string> axis;  // the first line's dates: the x axis
  std::vector<AxisTick> ticks;    // six
  std::string period_label;
  std::optional<double> r;
  std::string status;

  // x of a fractional position on the axis.
  double x_at(double pos) const;
  double y(double v) const;
  // The axis date nearest to a canvas x; nullopt without an axis.
  std::optional<std::size_t> axis_index_at(double px) const;
  // "2024-08-19  KOSPI +1.2%  S&P500 -0.4%" for an axis date (a line without that date shows "—").
  std::string hover_text(std::size_t axis_index) const;
};

// Lays out the current period's cached series of the list. Every line is placed by date on the
// first line's dates (a date between two axis dates falls between them; dates outside the axis are
// left out) and starts at 0 % on its first date within the axis.
CompareLayout compare_layout(const CompareModel& model, double w, double h,
                             const Margins& m = COMPARE_MARGINS);

inline constexpr const char* COMPARE_EMPTY_STATUS = "종목을 추가하면 비교 차트가 표시됩니다.";

}  // namespace qv
