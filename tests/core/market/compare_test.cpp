/*
 * Checks the comparison of several tickers, from typed text to drawn lines. resolve_compare_entry
 * turns text into a ticker and name, CompareModel keeps the list and decides when closes must be
 * fetched, and compare_layout turns the model's cached closes into percent lines on one date axis,
 * with a correlation when two series share enough dates. The model does no fetching itself:
 * request hands out the tickers and range, and finish takes the results back, so these tests play
 * the caller with made-up closes. fetch_close_series is tested apart, against a fake Yahoo source.
 */
#include "core/market/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/market/stock_master.h"
#include "core/storage/paths.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"

namespace qv {
namespace {

using test::FakeBar;
using test::YahooFake;

// Day d of August 2024 (past 31 running into September).
std::string fmt_day(int d) {
  // Day 40 becomes 2024-09-09, and days up to 61 stay valid. Zero padding makes the strings sort
  // in date order.
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-%02d-%02d", d <= 31 ? 8 : 9, d <= 31 ? d : d - 31);
  return buf;
}

// Consecutive calendar days from 2024-08-{first}.
std::vector<std::string> days(int n, int first = 1) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(fmt_day(first + i));
  return out;
}

// A failed ASSERT leaves only this helper, so unequal lengths never reach the indexing below, but
// the calling test carries on.
void expect_near_all(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "at " << i;
}

CloseSeries series(std::vector<std::string> dates, std::vector<double> closes) {
  return {std::move(dates), std::move(closes)};
}

class CompareEntryTest : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so QV_BASE already names the temporary directory when
  // the paths are reloaded. Dropping the cache here and in TearDown keeps stock data from passing
  // between tests.
  void SetUp() override {
    reload_paths();
    invalidate_cache();
  }
  void TearDown() override { invalidate_cache(); }
  test::TempDir dir_;
  test::ScopedEnv base_{"QV_BASE", dir_.str()};
  test::ScopedEnv portfolio_{"QV_PORTFOLIO", std::nullopt};
};

// For the Korean markets a short number is padded to six digits and gets a suffix: 5930 becomes
// 005930.KS, and 123 under KQ becomes 000123.KQ. Under US digits stay as typed and letters are put
// in upper case. Blank text gives no entry.
TEST_F(CompareEntryTest, TypedTextBecomesATickerWithAName) {
  struct Case {
    std::string text, market;
    std::optional<CompareEntry> want;
  };
  const std::vector<Case> cases = {
      {"5930", "KS", CompareEntry{"005930.KS", "삼성전자"}},
      {" 069500 ", "ET", CompareEntry{"069500.KS", "KODEX 200"}},
      {"123", "KQ", CompareEntry{"000123.KQ", "000123"}},  // unknown code: not validated, named by itself
      {"^KS11", "US", CompareEntry{"^KS11", "^KS11"}},
      {"삼성전자", "KS", CompareEntry{"005930.KS", "삼성전자"}},
      {"삼성전자", "US", CompareEntry{"005930.KS", "삼성전자"}},  // US searches every market first
      {"kodex 200", "ET", CompareEntry{"069500.KS", "KODEX 200"}},
      {"aapl", "US", CompareEntry{"AAPL", "AAPL"}},
      {"1234", "US", CompareEntry{"1234", "1234"}},
      {"없는종목이름", "KS", std::nullopt},
      {"삼성전자", "KQ", std::nullopt},  // the market filter applies to Korean markets
      {"   ", "KS", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_compare_entry(c.text, c.market), c.want) << c.text << " " << c.market;
  // The typed text is trimmed before it is quoted in the message.
  EXPECT_EQ(entry_not_found_text(" 없는종목 "),
            "'없는종목' 종목을 찾을 수 없습니다.\n코드(6자리) 또는 종목명으로 다시 입력하세요.");
}

// ---- the list and its fetches ----

TEST(CompareModel, AddRefusesDuplicatesAndASeventhEntry) {
  // A and the five tickers of the loop fill the six places, so G is the first to be refused for
  // lack of room.
  CompareModel m;
  EXPECT_EQ(m.add("A", "Alpha"), CompareModel::Added::added);
  EXPECT_EQ(m.add("A", "again"), CompareModel::Added::duplicate);
  EXPECT_EQ(CompareModel::add_status(CompareModel::Added::duplicate, "A"), "A 이미 추가됨");
  for (const char* t : {"B", "C", "D", "E", "F"}) EXPECT_EQ(m.add(t, ""), CompareModel::Added::added);
  EXPECT_EQ(m.add("G", "g"), CompareModel::Added::full);
  EXPECT_EQ(CompareModel::add_status(CompareModel::Added::full, "G"), "최대 6개까지 비교 가능합니다.");
  EXPECT_EQ(m.entries().size(), 6u);
  EXPECT_EQ(m.entries()[1].name, "B");  // an empty name becomes the ticker
}

// request answers none for an empty list, start when tickers must be fetched, queued while a fetch
// is running, and draw once everything is cached. finish returns true if a request was queued
// meanwhile, which tells the caller to ask again; that second request names only B, as A is cached
// by then.
TEST(CompareModel, OneFetchAtATimeAndARequestMeanwhileIsQueued) {
  CompareModel m;
  CompareModel::Request r;
  EXPECT_EQ(m.request(&r), CompareModel::Fetch::none);
  m.add("A", "a");
  ASSERT_EQ(m.request(&r), CompareModel::Fetch::start);
  EXPECT_EQ(r.tickers, std::vector<std::string>{"A"});
  EXPECT_EQ(r.range, "3mo");
  m.add("B", "b");
  EXPECT_EQ(m.request(nullptr), CompareModel::Fetch::queued);
  EXPECT_TRUE(m.finish("3mo", {{"A", series(days(2), {1, 2})}}));
  ASSERT_EQ(m.request(&r), CompareModel::Fetch::start);
  EXPECT_EQ(r.tickers, std::vector<std::string>{"B"});
  EXPECT_FALSE(m.finish("3mo", {{"B", std::nullopt}}));
  // A failure marker counts as cached.
  EXPECT_EQ(m.request(&r), CompareModel::Fetch::draw);
  // Two levels of absence: a null pointer means nothing is cached for the ticker, while a pointer
  // to an empty optional means its fetch failed.
  ASSERT_NE(m.cached("B"), nullptr);
  EXPECT_FALSE(*m.cached("B"));
}

// finish is given the range of the request it answers, because the selected period may have
// changed while the fetch ran. The queued request then starts a fetch for the new period.
TEST(CompareModel, AnswerForAnEarlierPeriodIsKeptUnderThatPeriod) {
  CompareModel m;
  CompareModel::Request r;
  m.add("A", "a");
  ASSERT_EQ(m.request(&r), CompareModel::Fetch::start);
  m.set_period("1y");
  EXPECT_EQ(m.request(nullptr), CompareModel::Fetch::queued);
  EXPECT_TRUE(m.finish(r.range, {{"A", series(days(2), {1, 2})}}));
  EXPECT_EQ(m.cached("A"), nullptr);  // the 3-month closes do not pass for the year's
  ASSERT_EQ(m.request(&r), CompareModel::Fetch::start);
  EXPECT_EQ(r.range, "1y");
  m.finish(r.range, {{"A", series(days(3), {1, 2, 3})}});
  ASSERT_NE(m.cached("A"), nullptr);
  EXPECT_EQ((*m.cached("A"))->closes.size(), 3u);
  // Coming back to a period fetches it afresh.
  m.set_period("3mo");
  EXPECT_EQ(m.pending(), std::vector<std::string>{"A"});
}

// Two orders are tried: removal while the fetch is still running, where the late answer must not
// be cached, and removal after the closes were stored, where they must be dropped. A is pending
// again both times.
TEST(CompareModel, RemovedTickerIsFetchedAgainWhenReAdded) {
  CompareModel m;
  CompareModel::Request r;
  m.add("A", "a");
  m.request(&r);
  m.remove("A");
  m.finish(r.range, {{"A", series(days(2), {1, 2})}});
  m.add("A", "a");
  EXPECT_EQ(m.pending(), std::vector<std::string>{"A"});
  m.request(&r);
  m.finish(r.range, {{"A", series(days(2), {1, 2})}});
  m.remove("A");
  m.add("A", "a");
  EXPECT_EQ(m.pending(), std::vector<std::string>{"A"});
  m.clear();
  EXPECT_TRUE(m.entries().empty());
  EXPECT_EQ(m.request(nullptr), CompareModel::Fetch::none);
}

// ---- returns and correlation ----

TEST(CompareReturns, PercentSinceTheFirstClose) {
  // Each value is close / first close - 1 in percent: 220 / 200 gives 10 and 150 / 200 gives -25.
  // A single close makes no line, and a first close of 0 cannot be divided by, so both give an
  // empty result.
  expect_near_all(normalised_returns({200, 220, 150}), {0, 10, -25});
  EXPECT_TRUE(normalised_returns({200}).empty());
  EXPECT_TRUE(normalised_returns({0, 1}).empty());
}

// The minimum counts shared dates, not returns: ten dates yield nine daily returns and are enough,
// nine dates are not.
TEST(CompareCorrelation, NeedsTenSharedDates) {
  std::vector<double> a9 = {100, 102, 101, 105, 103, 108, 107, 110, 109};
  std::vector<double> b9 = {50, 51, 50.4, 52, 51.6, 54, 53, 55.5, 54.1};
  EXPECT_FALSE(return_correlation(series(days(9), a9), series(days(9), b9)));
  a9.push_back(112);
  b9.push_back(56);
  const auto r = return_correlation(series(days(10), a9), series(days(10), b9));
  ASSERT_TRUE(r);
  EXPECT_GT(*r, 0.8);
}

TEST(CompareCorrelation, OfDailyReturnsNotOfTheCurves) {
  // Both rise over the period, but one's daily moves mirror the other's: r of the curves would be
  // near 1, r of the returns is -1.
  std::vector<double> a = {100}, b = {100};
  // The two daily moves add up to 0.02 each day: a gains 3 % when b loses 1 %, and the other way
  // round. That exact mirror makes r -1 while both series climb.
  for (int i = 1; i < 12; ++i) {
    const double up = i % 2 ? 0.03 : -0.01;
    a.push_back(a.back() * (1 + up));
    b.push_back(b.back() * (1 + (0.02 - up)));
  }
  const auto r = return_correlation(series(days(12), a), series(days(12), b));
  ASSERT_TRUE(r);
  EXPECT_NEAR(*r, -1, 1e-9);
  EXPECT_EQ(correlation_text(*r), "상관계수 r = -1.000  (강한 음의 상관)");
}

TEST(CompareCorrelation, UsesOnlyDatesBothHave) {
  // b lacks day 5 and has day 40 that a lacks; on shared days b moves exactly like a.
  std::vector<std::string> da = days(12), db;
  std::vector<double> a, b;
  for (int i = 0; i < 12; ++i) a.push_back(100 + i * i);
  // Returns have to be taken after the dates are matched. Across the gap both series then move
  // from index 4 to 6, a from 116 to 136 and b from 232 to 272, which is the same ratio; one-day
  // moves of a would have no partner in b.
  for (int i = 0; i < 12; ++i) {
    if (i == 5) continue;
    db.push_back(da[i]);
    b.push_back(2 * a[i]);
  }
  db.push_back(fmt_day(40));
  b.push_back(1);
  const auto r = return_correlation(series(da, a), series(db, b));
  ASSERT_TRUE(r);
  EXPECT_NEAR(*r, 1, 1e-12);
  // A constant series has no variance, so the formula would divide by zero; the result is 0
  // instead of NaN.
  const auto flat = return_correlation(series(days(10), std::vector<double>(10, 5)), series(da, a));
  ASSERT_TRUE(flat);
  EXPECT_EQ(*flat, 0);
}

TEST(CompareCorrelation, VerdictByStrength) {
  struct Case {
    double r;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{0.8, "상관계수 r = +0.800  (강한 양의 상관)"},
                                         {0.79, "상관계수 r = +0.790  (중간 상관)"},
                                         {-0.5, "상관계수 r = -0.500  (중간 상관)"},
                                         {0.2, "상관계수 r = +0.200  (약한/무 상관)"},
                                         {-0.85, "상관계수 r = -0.850  (강한 음의 상관)"}})
    EXPECT_EQ(correlation_text(c.r), c.text);
}

// ---- layout ----

CompareModel model_with(const std::vector<std::pair<std::string, std::optional<CloseSeries>>>& items,
                        const std::string& range = "3mo") {
  // Goes through the same calls as a real fetch. The period is set before the request, so r.range
  // matches it and the results are cached for the period being drawn. An empty optional in items
  // acts as a failed fetch.
  CompareModel m;
  m.set_period(range);
  CompareResults res;
  for (const auto& [t, s] : items) {
    m.add(t, t + " name");
    res[t] = s;
  }
  CompareModel::Request r;
  m.request(&r);
  m.finish(r.range, res);
  return m;
}

TEST(CompareLayout, SeriesWithDifferentHolidaysAreAlignedByDate) {
  // KOSPI closed on the 3rd, the S&P 500 on the 4th.
  const CloseSeries kospi =
      series({"2024-08-01", "2024-08-02", "2024-08-04", "2024-08-05"}, {100, 110, 120, 130});
  const CloseSeries spx = series({"2024-08-01", "2024-08-02", "2024-08-03", "2024-08-05"}, {50, 50, 55, 60});
  // The first entry's dates become the axis. The other series still draws its close of the 3rd
  // between two axis dates, but has none for the 4th, so the hover text there shows a dash. Names
  // are cut to seven characters, which turns "^KS11 name" into "^KS11 n".
  const CompareLayout L = compare_layout(model_with({{"^KS11", kospi}, {"^GSPC", spx}}), 776, 360);
  ASSERT_FALSE(L.no_data);
  ASSERT_EQ(L.lines.size(), 2u);
  EXPECT_EQ(L.axis, kospi.dates);
  // Axis positions 0..3 map to x 66, 266, 466, 666.
  expect_near_all(L.lines[0].xs, {66, 266, 466, 666});
  // The 3rd lies between the 2nd and the 4th (one of two days): half way; the 5th on the 5th.
  expect_near_all(L.lines[1].xs, {66, 266, 366, 666});
  expect_near_all(L.lines[1].values, {0, 0, 10, 20});
  EXPECT_EQ(L.hover_text(2), "2024-08-04  ^KS11 n +20.0%  ^GSPC n —");
  EXPECT_EQ(L.hover_text(3), "2024-08-05  ^KS11 n +30.0%  ^GSPC n +20.0%");
  // Axis dates are 200 px apart from x 66, so 300 is at position 1.17 and the nearest date is
  // index 1.
  EXPECT_EQ(L.axis_index_at(300), 1u);
  EXPECT_EQ(L.ticks.size(), 6u);
  EXPECT_EQ(L.ticks.back().label, "08-05");
  EXPECT_EQ(L.lines[0].end_label, "^KS11 n  +30.0%");
}

// The closes 1 and 2 fall before the axis starts on the 3rd, so 40 is the base and 44 gives +10 %.
// Using the first close of the whole series would put the line at 3900 % instead.
TEST(CompareLayout, DatesOutsideTheAxisAreLeftOutAndTheLineStartsAtZeroOnItsFirstAxisDate) {
  const CloseSeries a = series(days(5, 3), {10, 11, 12, 13, 14});
  const CloseSeries b = series(days(9, 1), {1, 2, 40, 44, 48, 52, 56, 60, 64});
  const CompareLayout L = compare_layout(model_with({{"A", a}, {"B", b}}), 800, 400);
  ASSERT_EQ(L.lines.size(), 2u);
  EXPECT_EQ(L.lines[1].dates, days(5, 3));
  expect_near_all(L.lines[1].values, {0, 10, 20, 30, 40});
}

// position is the place in the list, not among the drawn lines, so C keeps 2 although B has no
// line.
TEST(CompareLayout, FailedEntryKeepsTheColoursOfTheOthersByListPosition) {
  const CloseSeries s = series(days(3), {1, 2, 3});
  const CompareLayout L = compare_layout(model_with({{"A", s}, {"B", std::nullopt}, {"C", s}}), 800, 400);
  ASSERT_EQ(L.lines.size(), 2u);
  EXPECT_EQ(L.lines[0].position, 0u);
  EXPECT_EQ(L.lines[1].position, 2u);
  EXPECT_STREQ(compare_color(L.lines[1].position), "#E05C5C");
  EXPECT_STREQ(compare_color(7), "#4CAF93");
  EXPECT_EQ(L.status, "2개 종목 비교  |  3개월  |  기준: 기간 첫날 = 0%");
}

TEST(CompareLayout, GridZeroLineAndCorrelationForTwo) {
  std::vector<double> a = {100, 102, 101, 105, 103, 108, 107, 110, 109, 112};
  std::vector<double> b = {50, 51, 50.4, 52, 51.6, 54, 53, 55.5, 54.1, 56};
  // Ten shared dates are just enough for a correlation, so its text is added to the status.
  CompareLayout L =
      compare_layout(model_with({{"A", series(days(10), a)}, {"B", series(days(10), b)}}, "1y"), 800, 400);
  ASSERT_EQ(L.grid.size(), 6u);
  ASSERT_TRUE(L.zero_y || L.vmin >= 0);
  EXPECT_EQ(L.period_label, "1년");
  ASSERT_TRUE(L.r);
  EXPECT_EQ(L.status, "2개 종목 비교  |  1년  |  기준: 기간 첫날 = 0%  |  " + correlation_text(*L.r));
  // Nine closes: no correlation.
  a.pop_back();
  b.pop_back();
  L = compare_layout(model_with({{"A", series(days(9), a)}, {"B", series(days(9), b)}}), 800, 400);
  EXPECT_FALSE(L.r);
  EXPECT_EQ(L.status.find("상관계수"), std::string::npos);
  // The widened range always holds 0, as every line starts there.
  EXPECT_TRUE(L.zero_y);
  EXPECT_EQ(L.grid.front().label, format_fixed(L.vmin, 1, true) + "%");
}

// Two kinds of empty result: no_data means no entry has any closes, while a lone close counts as
// data but cannot form a line, so the status text differs.
TEST(CompareLayout, NothingToDraw) {
  CompareLayout L = compare_layout(model_with({{"A", std::nullopt}}), 800, 400);
  EXPECT_TRUE(L.no_data);
  EXPECT_EQ(L.status, "데이터를 불러오는 중이거나 오류가 발생했습니다.");
  L = compare_layout(model_with({{"A", series(days(1), {5})}}), 800, 400);
  EXPECT_FALSE(L.no_data);
  EXPECT_TRUE(L.lines.empty());
  EXPECT_EQ(L.status, "표시할 데이터가 없습니다.");
}

// ---- fetch ----

TEST(CompareFetch, DailyAdjustedClosesPerTickerAndFailureMarkers) {
  YahooFake fake;
  YahooFake::Env env{fake};
  // The second bar loses both closes and must vanish together with its date. The third keeps its
  // plain close of 102 but has an adjusted close of 51, which must win.
  std::vector<FakeBar> bars = test::daily_bars({100, 101, 102});
  bars[1].adj_close = std::nullopt;
  bars[1].close = std::nullopt;
  bars[2].adj_close = 51;
  fake.set_bars("^KS11", bars);
  const CompareResults r = fetch_close_series({"^KS11", "NOPE"}, "6mo");
  // The failed ticker stays in the map with an empty value, so the model can cache the failure and
  // does not ask again.
  ASSERT_EQ(r.size(), 2u);
  ASSERT_TRUE(r.at("^KS11"));
  EXPECT_EQ(*r.at("^KS11"), series({"2024-08-19", "2024-08-21"}, {100, 51}));
  EXPECT_FALSE(r.at("NOPE"));
  // The caret may be recorded percent-encoded or as it is, so both spellings of the path are
  // looked up.
  auto req = fake.requests_to("/v8/finance/chart/%5EKS11");
  if (req.empty()) req = fake.requests_to("/v8/finance/chart/^KS11");
  ASSERT_FALSE(req.empty());
  EXPECT_EQ(req[0].param("range"), "6mo");
  EXPECT_EQ(req[0].param("interval"), "1d");
}

}  // namespace
}  // namespace qv
