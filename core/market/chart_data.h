#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/market/market_data.h"

// The price chart of one stock (the chart page's mini chart): its periods, the bars it draws, the
// fetch behind it and the geometry of the drawing, all without a window.
namespace qv {

struct ChartPeriod {
  const char* label;
  const char* interval;
  const char* range;
};

inline constexpr std::array<ChartPeriod, 4> MINI_PERIODS{{
    {"1시간", "1h", "1d"},
    {"일봉", "1d", "3mo"},
    {"주봉", "1wk", "6mo"},
    {"월봉", "1mo", "2y"},
}};
inline constexpr std::size_t MINI_DEFAULT_PERIOD = 1;  // 일봉

// Bars of minutes or hours.
bool is_intraday(std::string_view interval);

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n);

// One bar with all three prices; `time` is the bar's start "HH:MM" in the exchange's time zone for
// intraday bars and empty otherwise.
struct ChartPoint {
  double close = 0, high = 0, low = 0;
  std::string date;  // YYYY-MM-DD
  std::string time;

  bool operator==(const ChartPoint&) const = default;
};

struct ChartSeries {
  std::vector<ChartPoint> points;
  bool intraday = false;
  // The prices' currency: labels in won ("71,500") or dollars ("$180.55").
  Currency currency = Currency::krw;

  bool empty() const { return points.empty(); }
  std::size_t size() const { return points.size(); }
};

// The bars of an answer as the chart draws them. A bar without a close, high or low is dropped as
// a whole, so every price stays with its own date. Prices are adjusted for splits and dividends
// where the answer carries an adjusted close (high and low scaled with the close).
ChartSeries chart_series(const History& h, bool intraday);

// The tick text under a bar: "HH:MM" for intraday bars, "MM-DD" otherwise.
std::string tick_label(const ChartPoint& p, bool intraday);
// What hovering over a bar shows: "2024-08-19  종가 10,000  고가 10,100  저가 9,900" (the date
// followed by the time for intraday bars), dollars as "$180.55".
std::string point_text(const ChartPoint& p, bool intraday, Currency c = Currency::krw);

// The result of one fetch: the series, or the text the chart shows instead.
struct MiniFetch {
  std::optional<ChartSeries> series;
  std::string message;
};
// Blocking (background threads only): the ticker's bars for the period through the market-data client.
MiniFetch fetch_mini_chart(const std::string& ticker, const ChartPeriod& period);

// "일봉  62개  (Yahoo Finance)"
std::string mini_status_text(std::string_view label, std::size_t n);

// The three reference prices; 0 means not shown.
struct RefPrices {
  double buy = 0, trail = 0, bep = 0;
  // A value the price range must reach down to without a line of its own (a simulated trailing line).
  double floor = 0;
};

struct Margins {
  double left, right, top, bottom;
};
inline constexpr Margins MINI_MARGINS{60, 16, 20, 36};
inline constexpr int MINI_HEIGHT = 300;

struct GridLine {
  double value = 0;
  double y = 0;
  std::string label;
};

struct AxisTick {
  std::size_t index = 0;
  double x = 0;
  std::string label;
};

enum class RefKind { buy, trail, bep };
struct RefLine {
  RefKind kind;
  double price = 0;
  double y = 0;
  std::string label;
};

// Everything the mini chart draws, in canvas pixels.
struct MiniLayout {
  double w = 0, h = 0;
  Margins m = MINI_MARGINS;
  double vmin = 0, range = 1;
  std::vector<GridLine> grid;  // five, bottom to top
  std::vector<double> xs;      // per bar
  std::vector<double> close_y, high_y, low_y;
  std::vector<RefLine> refs;    // buy, trail, bep as shown
  std::string last_label;       // the last close
  std::vector<AxisTick> ticks;  // five (several may fall on the same bar)

  double x(std::size_t i) const;
  double y(double v) const;
  // The bar nearest to a canvas x; nullopt without bars.
  std::optional<std::size_t> index_at(double px) const;
};

// Where a Left (`back`) or Right key press moves the hover among `n` points: from no hover to the last
// point, else one step, never past either end. `n` must not be 0.
std::size_t stepped_hover(std::optional<std::size_t> at, std::size_t n, bool back);

// The drawing width for a canvas of `canvas_w` inside a widget of `widget_w`: the canvas's width, or
// the widget's minus 4 while the canvas is not laid out (800 when neither is), at least 400.
int mini_width(int canvas_w, int widget_w);

MiniLayout mini_layout(const ChartSeries& s, const RefPrices& refs, double w, double h = MINI_HEIGHT,
                       const Margins& m = MINI_MARGINS);

}  // namespace qv
