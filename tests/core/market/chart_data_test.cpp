/*
 * Checks the path from price bars to a drawable mini chart. chart_series turns a History into
 * points, mini_layout places points and reference prices across a given width, and
 * fetch_mini_chart works on answers from a fake Yahoo source, giving either a series or a message
 * to show in its place. The layout tests build their points by hand, so the expected figures
 * follow from the margins: 60 px left, 16 px right, and a plot from y 20 to 264.
 */
#include "core/market/chart_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/yahoo_fake.h"

namespace qv {
namespace {

using test::FakeAnswer;
using test::FakeBar;
using test::YahooFake;

// Also midnight UTC, so multiples of 86400 step whole days and multiples of 3600 step the hours
// after 09:00.
constexpr std::int64_t DAY0 = 1724025600;  // 2024-08-19 09:00 in Seoul

// The open copies the close, so a bar built without a close lacks its open too.
Bar bar(std::int64_t t, std::string date, std::optional<double> close, std::optional<double> high,
        std::optional<double> low, std::optional<double> adj = std::nullopt) {
  Bar b;
  b.time = t;
  b.date = std::move(date);
  b.open = close;
  b.close = close;
  b.high = high;
  b.low = low;
  b.adj_close = adj;
  return b;
}

// Highs and lows must be at least as long as closes, whose length drives the loop. Dates start at
// 2024-08-10 and stay real dates for up to 22 points.
ChartSeries series_of(const std::vector<double>& closes, const std::vector<double>& highs,
                      const std::vector<double>& lows) {
  ChartSeries s;
  for (size_t i = 0; i < closes.size(); ++i)
    s.points.push_back({closes[i], highs[i], lows[i], "2024-08-" + std::to_string(10 + i), ""});
  return s;
}

// Each of the three middle bars lacks a different price. Filtering closes, highs and lows
// separately would shift them against each other and against the dates, so the last point must
// still pair 500 with 2024-08-23.
TEST(ChartSeries, BarMissingAnyPriceIsDroppedWholeSoPricesKeepTheirDates) {
  History h;
  h.bars = {bar(DAY0, "2024-08-19", 100, 101, 99), bar(DAY0 + 86400, "2024-08-20", std::nullopt, 205, 195),
            bar(DAY0 + 2 * 86400, "2024-08-21", 300, std::nullopt, 295),
            bar(DAY0 + 3 * 86400, "2024-08-22", 400, 404, std::nullopt),
            bar(DAY0 + 4 * 86400, "2024-08-23", 500, 505, 495)};
  const ChartSeries s = chart_series(h, false);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.points[0], (ChartPoint{100, 101, 99, "2024-08-19", ""}));
  EXPECT_EQ(s.points[1], (ChartPoint{500, 505, 495, "2024-08-23", ""}));
  for (const ChartPoint& p : s.points) {
    EXPECT_LE(p.low, p.close);
    EXPECT_LE(p.close, p.high);
  }
}

// The factor is adjusted close over close, 100 / 200 = 0.5, which takes the high from 210 to 105
// and the low from 190 to 95.
TEST(ChartSeries, AdjustedCloseScalesHighAndLowAlike) {
  History h;
  h.bars = {bar(DAY0, "2024-08-19", 200, 210, 190, 100)};
  const ChartSeries s = chart_series(h, false);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_DOUBLE_EQ(s.points[0].close, 100);
  EXPECT_DOUBLE_EQ(s.points[0].high, 105);
  EXPECT_DOUBLE_EQ(s.points[0].low, 95);
}

// The offset of 32400 seconds turns midnight UTC into 09:00. With five bars, each of the five
// ticks gets its own bar, so the labels show every hour.
TEST(ChartSeries, IntradayBarsCarryTheirLocalClockTime) {
  History h;
  h.meta = {{"gmtoffset", 32400}};
  for (int i = 0; i < 5; ++i) h.bars.push_back(bar(DAY0 + i * 3600, "2024-08-19", 100, 101, 99));
  const ChartSeries s = chart_series(h, true);
  ASSERT_EQ(s.size(), 5u);
  const MiniLayout L = mini_layout(s, {}, 800);
  std::vector<std::string> ticks;
  for (const AxisTick& t : L.ticks) ticks.push_back(t.label);
  EXPECT_EQ(ticks, (std::vector<std::string>{"09:00", "10:00", "11:00", "12:00", "13:00"}));
  EXPECT_EQ(point_text(s.points[2], true), "2024-08-19 11:00  종가 100  고가 101  저가 99");
  EXPECT_EQ(tick_label(s.points[0], false), "08-19");
}

TEST(ChartSeries, IntervalsOfMinutesAndHoursAreIntraday) {
  for (const char* iv : {"1m", "5m", "90m", "1h"}) EXPECT_TRUE(is_intraday(iv)) << iv;
  for (const char* iv : {"1d", "1wk", "1mo", ""}) EXPECT_FALSE(is_intraday(iv)) << iv;
}

TEST(FirstChars, CountsCodePoints) {
  EXPECT_EQ(first_chars("삼성전자우선주", 4), "삼성전자");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("", 3), "");
}

// ---- layout ----

TEST(MiniLayout, SingleBarHasGridDotAndFiveLabelsOnBarZero) {
  // The number of ticks stays five even when there is one bar to point at, and a hover far to the
  // right of that bar still finds it.
  const MiniLayout L = mini_layout(series_of({100}, {101}, {99}), {}, 800);
  EXPECT_EQ(L.grid.size(), 5u);
  ASSERT_EQ(L.xs.size(), 1u);
  EXPECT_DOUBLE_EQ(L.xs[0], 60);
  ASSERT_EQ(L.ticks.size(), 5u);
  for (const AxisTick& t : L.ticks) EXPECT_EQ(t.index, 0u);
  EXPECT_EQ(L.last_label, "100");
  EXPECT_EQ(L.index_at(500), 0u);
}

// The buy price of 12000 replaces 10200 as the top, so the raw span is 12000 - 9800 = 2200.
// Padding of 3 %, or 66, goes on both ends: vmin is 9734 and the range 2332. The line then sits at
// about y 26.9, just under the top edge at 20.
TEST(MiniLayout, BuyLineAboveTheBandWidensTheRangeAndSitsNearTheTop) {
  const MiniLayout L =
      mini_layout(series_of({10000, 10100}, {10200, 10150}, {9800, 9900}), {12000, 0, 0}, 800);
  EXPECT_DOUBLE_EQ(L.vmin, 9800 - 66);
  EXPECT_DOUBLE_EQ(L.range, 2200 + 132);
  ASSERT_EQ(L.refs.size(), 1u);
  EXPECT_EQ(L.refs[0].kind, RefKind::buy);
  EXPECT_EQ(L.refs[0].label, "12,000");
  EXPECT_NEAR(L.refs[0].y, 20 + (1 - 2266.0 / 2332.0) * 244, 1e-9);
  EXPECT_LT(L.refs[0].y, 30);
  EXPECT_EQ(L.grid.front().label, "9,734");
  EXPECT_EQ(L.grid.back().label, "12,066");
  EXPECT_DOUBLE_EQ(L.grid.back().y, 20);
  EXPECT_DOUBLE_EQ(L.grid.front().y, 264);
  EXPECT_DOUBLE_EQ(L.xs.back(), 800 - 16);
}

// All three reference prices lie below the lowest low of 179.2, so here the range widens downward,
// to 171.25 before padding.
TEST(MiniLayout, DollarSeriesLabelsKeepTheirCents) {
  ChartSeries s = series_of({180.55, 182.1}, {181, 183.4}, {179.2, 181});
  s.currency = Currency::usd;
  const MiniLayout L = mini_layout(s, {175.5, 171.25, 176.12}, 800);
  EXPECT_EQ(L.last_label, "$182.10");
  std::vector<std::string> refs;
  for (const RefLine& r : L.refs) refs.push_back(r.label);
  EXPECT_EQ(refs, (std::vector<std::string>{"$175.50", "$171.25", "BEP $176.12"}));
  EXPECT_EQ(L.grid.front().label, "$170.89");  // 171.25 − 3 % of the 12.15 range
  EXPECT_EQ(point_text(s.points[1], false, Currency::usd),
            "2024-08-11  종가 $182.10  고가 $183.40  저가 $181.00");
}

// The prices are given in the order buy, trail, break-even, and 0 means no line. A break-even
// equal to the buy price is left out, as it would lie on the same spot.
TEST(MiniLayout, ReferenceLinesShownAsAsked) {
  struct Case {
    RefPrices refs;
    std::vector<RefKind> kinds;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {{10000, 0, 10000}, {RefKind::buy}, {"10,000"}},  // break-even equal to the buy price
      {{10000, 9000, 10034}, {RefKind::buy, RefKind::trail, RefKind::bep}, {"10,000", "9,000", "BEP 10,034"}},
      {{0, 9500, 0}, {RefKind::trail}, {"9,500"}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    const MiniLayout L = mini_layout(series_of({10000, 10100}, {10200, 10150}, {9800, 9900}), c.refs, 800);
    std::vector<RefKind> kinds;
    std::vector<std::string> labels;
    for (const RefLine& r : L.refs) {
      kinds.push_back(r.kind);
      labels.push_back(r.label);
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(labels, c.labels);
  }
}

// A span of 0 would make the price-to-pixel scale divide by zero, so it counts as 1; 3 % padding
// on both ends then gives 1.06.
TEST(MiniLayout, FlatSeriesCountsItsRangeAsOne) {
  const MiniLayout L = mini_layout(series_of({50, 50}, {50, 50}, {50, 50}), {}, 800);
  EXPECT_DOUBLE_EQ(L.range, 1.06);
  EXPECT_DOUBLE_EQ(L.vmin, 50 - 0.03);
}

// 476 less the margins of 60 and 16 leaves 400 px for 8 gaps. The midpoint between the first two
// bars is x 85, so 84 picks bar 0 and 86 picks bar 1. Positions beyond the ends clamp to the
// nearest bar, while an empty layout has no index at all.
TEST(MiniLayout, TicksAndHoverIndexFollowTheBars) {
  std::vector<double> c(9, 100);
  const MiniLayout L = mini_layout(series_of(c, c, c), {}, 476);  // 50 px per bar
  std::vector<std::size_t> idx;
  for (const AxisTick& t : L.ticks) idx.push_back(t.index);
  EXPECT_EQ(idx, (std::vector<std::size_t>{0, 2, 4, 6, 8}));
  EXPECT_EQ(L.index_at(60), 0u);
  EXPECT_EQ(L.index_at(84), 0u);
  EXPECT_EQ(L.index_at(86), 1u);
  EXPECT_EQ(L.index_at(-100), 0u);
  EXPECT_EQ(L.index_at(10000), 8u);
  EXPECT_FALSE(mini_layout({}, {}, 800).index_at(100));
}

// Canvas widths of 0 and 1 are not used; the widget's width less 4 is tried next, so 1000 gives
// 996. A widget of 3 px is no use either and leads to the default of 800. The minimum applies
// last, raising 300 to 400.
TEST(MiniWidth, CanvasThenWidgetThenDefaultAtLeast400) {
  struct Case {
    int canvas, widget, want;
  };
  for (const Case& c :
       std::vector<Case>{{900, 1000, 900}, {1, 1000, 996}, {0, 0, 800}, {1, 3, 800}, {300, 1000, 400}})
    EXPECT_EQ(mini_width(c.canvas, c.widget), c.want) << c.canvas << " " << c.widget;
}

// ---- fetch ----

class MiniFetchTest : public ::testing::Test {
 protected:
  // One test sets the market data source to nullptr, and this keeps that from reaching later
  // tests. It runs while fake and env still exist; env refers to fake and so must be declared
  // after it.
  void TearDown() override { restore_market_data(); }
  YahooFake fake;
  YahooFake::Env env{fake};
};

// The fake serves daily bars here, yet the series is intraday: the flag follows the requested
// interval of 1h, not the spacing of the bars.
TEST_F(MiniFetchTest, AsksForTheTabsIntervalAndRange) {
  fake.set_bars("005930.KS", test::daily_bars({100, 101, 102}));
  const MiniFetch f = fetch_mini_chart("005930.KS", MINI_PERIODS[0]);
  ASSERT_TRUE(f.series) << f.message;
  EXPECT_EQ(f.series->size(), 3u);
  EXPECT_TRUE(f.series->intraday);
  auto req = fake.requests_to("/v8/finance/chart/005930.KS");
  ASSERT_FALSE(req.empty());
  EXPECT_EQ(req[0].param("interval"), "1h");
  EXPECT_EQ(req[0].param("range"), "1d");
  EXPECT_EQ(mini_status_text(MINI_PERIODS[1].label, 62), "일봉  62개  (Yahoo Finance)");
}

// The last bar must keep its own date and its high of 404 although the two bars before it are
// gone.
TEST_F(MiniFetchTest, NullsInTheAnswerDropWholeBars) {
  std::vector<FakeBar> bars = test::daily_bars({100, 200, 300, 400});
  bars[1].close = std::nullopt;
  bars[1].adj_close = std::nullopt;
  bars[2].close = std::nullopt;
  bars[2].adj_close = std::nullopt;
  fake.set_bars("000660.KS", bars);
  const MiniFetch f = fetch_mini_chart("000660.KS", MINI_PERIODS[1]);
  ASSERT_TRUE(f.series) << f.message;
  ASSERT_EQ(f.series->size(), 2u);
  EXPECT_EQ(f.series->points[0].date, "2024-08-19");
  EXPECT_DOUBLE_EQ(f.series->points[1].close, 400);
  EXPECT_DOUBLE_EQ(f.series->points[1].high, 404);
  EXPECT_EQ(f.series->points[1].date, "2024-08-22");
}

// Covers an unknown ticker, a server error, an answer whose bars all lack a low, and no source at
// all. Where only the start of a message is fixed, rfind with position 0 serves as a starts-with
// test.
TEST_F(MiniFetchTest, FailuresBecomeThePlaceholderText) {
  fake.set_chart("BAD.KS", FakeAnswer::text(500, "boom"));
  std::vector<FakeBar> holes = test::daily_bars({1, 2});
  for (auto& b : holes) b.low = std::nullopt;
  fake.set_bars("HOLES.KS", holes);
  EXPECT_EQ(fetch_mini_chart("NOPE.KS", MINI_PERIODS[1]).message,
            "데이터 없음\n원인: 종목을 찾을 수 없음 (HTTP 404)");
  EXPECT_EQ(fetch_mini_chart("BAD.KS", MINI_PERIODS[1])
                .message.rfind("데이터 없음\n원인: chart request failed: HTTP 500", 0),
            0u);
  EXPECT_EQ(fetch_mini_chart("HOLES.KS", MINI_PERIODS[1]).message, "데이터 조회 실패\n\n유효 데이터 0건");
  set_market_data(nullptr);
  const MiniFetch none = fetch_mini_chart("005930.KS", MINI_PERIODS[1]);
  EXPECT_FALSE(none.series);
  EXPECT_EQ(none.message.rfind("데이터 조회 실패", 0), 0u);
}

// Without a current position either key lands on the last bar, index 4 of 5. The 99 only stands
// for no position in the failure message.
TEST(ChartData, KeysStepTheHoverAndStopAtTheEnds) {
  struct Case {
    std::optional<std::size_t> at;
    bool back;
    std::size_t want;
  };
  for (const Case& c : {Case{std::nullopt, true, 4}, Case{std::nullopt, false, 4}, Case{2, true, 1},
                        Case{2, false, 3}, Case{0, true, 0}, Case{4, false, 4}})
    EXPECT_EQ(stepped_hover(c.at, 5, c.back), c.want) << c.at.value_or(99) << " back " << c.back;
  EXPECT_EQ(stepped_hover(0, 1, false), 0u);
}

}  // namespace
}  // namespace qv
