// Peak initialisation and the price-history back-fill.
#include <limits>
#include <optional>

#include "core/monitor/cycle_fixture.h"

namespace qv::test {
namespace {

// Feeds canned daily bars to the peak initialisation and to the price-history back-fill, then
// checks what each leaves behind. A test sets the clock, puts histories in the market-data table
// under their tickers and starts the job, mostly by a direct call and once through a whole cycle.
// Results are read from the monitor state, the database, the log lines and the recorded queries.
// Peak tests expect a holding to be marked once its history was read, even an empty one, but not
// after an error. Back-fill tests depend on the latest recorded day, so those rows must be written
// before the job runs.
class PeaksTest : public CycleTest {
 protected:
  // The base set-up comes first, then the table client is installed. The test keeps its own
  // pointer to it, so answers can still be added or changed afterwards.
  void SetUp() override {
    CycleTest::SetUp();
    md_ = std::make_shared<TableMarketData>();
    set_market_data(md_);
  }

  // The buy date goes into both the position and the item. An empty string stands for a holding
  // without a buy date.
  PeakInitItem item(const std::string& buy_date) {
    Position p = holding("005930", "KS", 10, 70000);
    p.buy_date = buy_date;
    return {p, p.ticker(), buy_date, p.buy_price};
  }

  // Returns a copy made under the lock, so the caller can index the lines without holding it.
  std::vector<std::string> log_lines() {
    std::lock_guard lk(mu_);
    return logs_;
  }

  // The clock and the date argument both come from today, so the two cannot disagree.
  void backfill(const std::vector<Position>& active, const std::string& today) {
    at(today + " 10:00:00");
    DB db;
    _backfill_price_history(db, active, today, cb_.on_log);
  }

  // One return row is enough to make a day count as recorded. These rows also show up later when a
  // test counts the return series.
  void record_days(const std::vector<std::string>& days) {
    DB db;
    for (const auto& d : days) db.add_price(d + " 15:30:00", SERIES_PROFIT_PCT, 1.0, SOURCE_PORTFOLIO);
  }

  std::shared_ptr<TableMarketData> md_;
};

TEST_F(PeaksTest, PeakRaisedToHighestHighSinceBuyDateNeverLowered) {
  at("2024-03-04 10:00:00");
  md_->answers["005930.KS"] = TableMarketData::bars(
      {{"2024-01-15", 76000, 75000}, {"2024-02-01", 82000, 80000}, {"2024-03-04", 79000, 78000}});
  // The stored peak is once below and once above the highest bar: 75000 rises to 82000, while
  // 90000 stays.
  for (double stored : {75000.0, 90000.0}) {
    SCOPED_TRACE(stored);
    SharedMonitorState st;
    st.with([&](MonitorState& m) { m.holding("005930.KS").set(keys::peak_price, stored); });
    _init_peaks({item("2024-01-15")}, st, load_config());
    st.read([&](const MonitorState& m) {
      const HoldingState* e = m.find_holding("005930.KS");
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->get(keys::peak_price), std::max(stored, 82000.0));
      EXPECT_EQ(e->get(keys::peak_init_done), true);
    });
  }
  ASSERT_FALSE(md_->calls.empty());
  // The first query belongs to the round with 75000. The table client keeps its calls across both
  // rounds.
  EXPECT_EQ(md_->calls[0].query.start, "2024-01-15");
  EXPECT_EQ(md_->calls[0].query.end, "2024-03-05");  // the end is exclusive: today is included
  EXPECT_EQ(md_->calls[0].query.interval, "1d");
  // Marked items are saved.
  EXPECT_EQ(state().find_holding("005930.KS")->get(keys::peak_init_done), true);
}

// A bar that cannot be true never raises the peak: it would put the trailing line above the price and
// trigger a false sale. A Korean day (limit ±30 %) cannot close or open more than 50 % below its high.
TEST_F(PeaksTest, BarsThatCannotBeTrueDoNotRaiseThePeak) {
  // Both need their own rows: a comparison with NaN is false, whereas infinity is greater than
  // every finite high.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    // Optional, so that a case can leave the close out altogether.
    std::optional<double> high, close;
  };
  // 128000 is 1.6 times 80000. In the second of the two 60 % cases the bar's own close of 127000
  // looks fine, and only the close of the day before, 80000, gives it away. The high of 95000 in
  // the last three cases is plausible in itself, about 19 % above 80000, so there the unusable
  // close is what rules the bar out.
  for (const Case& c : std::vector<Case>{{"high 0", 0, 80000},
                                         {"negative high", -90000, 80000},
                                         {"high not a number", nan, 80000},
                                         {"infinite high", inf, 80000},
                                         {"high 60 % above the close", 128000, 80000},
                                         {"high 60 % above the previous close", 128000, 127000},
                                         {"close 0", 95000, 0},
                                         {"close not a number", 95000, nan},
                                         {"no close", 95000, std::nullopt}}) {
    SCOPED_TRACE(c.what);
    at("2024-03-04 10:00:00");
    History h = TableMarketData::bars({{"2024-01-15", 76000, 75000}, {"2024-02-01", 82000, 80000}});
    // Starts as a copy of the good last bar and becomes the day after it, which makes 80000 the
    // previous close.
    Bar bad = h.bars.back();
    bad.date = "2024-02-02";
    bad.high = c.high;
    bad.close = c.close;
    // With these left out, only the high, the close and the bar before can decide the case.
    bad.open = bad.low = bad.adj_close = std::nullopt;
    h.bars.push_back(bad);
    md_->answers["005930.KS"] = h;
    // A fresh state for each case, so no peak carries over from the one before.
    SharedMonitorState st;
    _init_peaks({item("2024-01-15")}, st, load_config());
    st.read([&](const MonitorState& m) {
      const HoldingState* e = m.find_holding("005930.KS");
      ASSERT_NE(e, nullptr);
      // The good bar of 2024-02-01 still counts, and the bad one does not keep the holding from
      // being marked.
      EXPECT_EQ(e->get(keys::peak_price), 82000.0);
      EXPECT_EQ(e->get(keys::peak_init_done), true);
    });
  }
}

// A market without a daily limit may move that far in a day.
TEST_F(PeaksTest, AUsHighFarAboveItsCloseCounts) {
  at("2024-03-04 10:00:00");
  // 300 is about 76 % above the close of 170, which would rule the bar out for a Korean stock.
  md_->answers["AAPL"] = TableMarketData::bars({{"2024-02-01", 180, 170}, {"2024-02-02", 300, 170}});
  Position p = holding("AAPL", "US", 1, 150);
  SharedMonitorState st;
  _init_peaks({{p, p.ticker(), "2024-01-15", p.buy_price}}, st, load_config());
  st.read([&](const MonitorState& m) { EXPECT_EQ(m.find_holding("AAPL")->get(keys::peak_price), 300.0); });
}

TEST_F(PeaksTest, WithoutBuyDateTheLastThirtyDaysCount) {
  at("2024-03-04 10:00:00");
  SharedMonitorState st;
  _init_peaks({item("")}, st, load_config());
  ASSERT_EQ(md_->calls.size(), 1u);
  // Thirty calendar days before 2024-03-04, counted across 29 February.
  EXPECT_EQ(md_->calls[0].query.start, "2024-02-03");
}

TEST_F(PeaksTest, EmptyHistoryMarksWithoutPeakAndFailureLeavesUnmarked) {
  at("2024-03-04 10:00:00");
  // The error text is what makes this history a failure. 005930.KS has no entry in the table and
  // stands for a request that worked but found no bars.
  History broken;
  broken.error = "HTTP 500";
  md_->answers["000660.KS"] = broken;
  SharedMonitorState st;
  Position other = holding("000660", "KS", 1, 100000);
  _init_peaks({item("2024-01-15"), {other, other.ticker(), "", 100000}}, st, load_config());
  st.read([&](const MonitorState& m) {
    const HoldingState* e = m.find_holding("005930.KS");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->get(keys::peak_init_done), true);
    EXPECT_FALSE(e->has(keys::peak_price));
    // The failed holding gets no entry at all, so it still counts as unmarked, and a cycle starts
    // the initialisation for unmarked holdings.
    EXPECT_EQ(m.find_holding("000660.KS"), nullptr);
  });
}

TEST_F(PeaksTest, NothingMarkedNothingSaved) {
  at("2024-03-04 10:00:00");
  History broken;
  broken.error = "timeout";
  md_->answers["005930.KS"] = broken;
  SharedMonitorState st;
  _init_peaks({item("2024-01-15")}, st, load_config());
  // Reads the saved state, not the local one: when every item fails, nothing is written.
  EXPECT_TRUE(state().empty());
}

TEST_F(PeaksTest, CycleStartsPeakInitialisationForUnmarkedHoldings) {
  Position p = holding("005930", "KS", 10, 70000);
  p.buy_date = "2024-01-15";
  Position zero = holding("000660", "KS", 1, 0);  // no buy price: never initialised
  holdings({p, zero});
  md_->answers["005930.KS"] = TableMarketData::bars({{"2024-02-01", 82000, 80000}});
  prices_["005930.KS"] = price_ok(78000);
  at("2024-03-04 18:00:00");
  run();
  // The initialisation runs apart from the cycle, so the state and the recorded calls may be read
  // only after this wait.
  ASSERT_TRUE(_wait_peak_tasks(std::chrono::seconds(10)));
  MonitorState st = state();
  EXPECT_EQ(st.find_holding("005930.KS")->get(keys::peak_price), 82000.0);
  EXPECT_EQ(st.find_holding("005930.KS")->get(keys::peak_init_done), true);
  size_t peak_calls = 0;
  // The buy date as start picks out the peak query, as the cycle may ask for other histories too.
  // Each match adds one.
  for (const auto& c : md_->calls) peak_calls += c.query.start == "2024-01-15";
  EXPECT_EQ(peak_calls, 1u);
  // Marked: the next cycle starts no task for it.
  md_->calls.clear();
  at("2024-03-04 20:00:00");
  run();
  ASSERT_TRUE(_wait_peak_tasks(std::chrono::seconds(10)));
  for (const auto& c : md_->calls) EXPECT_NE(c.query.start, "2024-01-15");
}

TEST_F(PeaksTest, FirstBackfillCoversThirtyCalendarDays) {
  std::vector<std::tuple<std::string, double, double>> rows;
  for (int d = 1; d <= 29; ++d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "2024-02-%02d", d);
    // The close encodes the date: 115 is 15 February, 201 is 1 March. Weekends and the holiday get
    // bars too, so a day missing from the result was left out by the back-fill and not for want of
    // data.
    rows.emplace_back(buf, 0, 100.0 + d);
  }
  for (int d = 1; d <= 15; ++d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "2024-03-%02d", d);
    rows.emplace_back(buf, 0, 200.0 + d);
  }
  md_->answers["005930.KS"] = TableMarketData::bars(rows);
  Position p = holding("005930", "KS", 2, 100);
  backfill({p}, "2024-03-15");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "백필: 기존 데이터 없음 → 최근 30거래일 초기 백필 시작");
  // The range starts the day after 2024-02-14, which is 30 days before today, and ends yesterday.
  // Without weekends and 1 March that leaves 11 days in February and 9 in March.
  EXPECT_EQ(lines[1], "백필 시작: 20거래일 누락 (2024-02-15~2024-03-14)");
  // Three rows for each of the 20 days: the stock's price, the portfolio value and the return.
  EXPECT_EQ(lines[2], "백필 완료: 60행 삽입");
  ASSERT_EQ(md_->calls.size(), 1u);
  EXPECT_EQ(md_->calls[0].query.start, "2023-09-12");  // 185 days back
  DB db;
  auto prices = db.list_price_history("005930");
  ASSERT_EQ(prices.size(), 20u);
  EXPECT_EQ(prices[0].ts, "2024-02-15 15:30:00");
  EXPECT_EQ(prices[0].price, 115.0);
  auto values = db.list_price_history(SERIES_PORTFOLIO);
  // Two shares at 115. They cost 200, so the return below is 30 / 200 = 15 %.
  EXPECT_EQ(values[0].price, 230.0);
  auto rates = db.list_price_history(SERIES_PROFIT_PCT);
  EXPECT_NEAR(rates[0].price, 15.0, 1e-9);
  EXPECT_EQ(db.get_price_history_existing_days().count("2024-03-01"), 0u);  // a fixed holiday
}

TEST_F(PeaksTest, BackfillAfterYesterdayDoesNothing) {
  // Yesterday is the last day a back-fill can cover, so with it recorded there is nothing to ask
  // for or to log.
  record_days({"2024-03-14"});
  backfill({holding("005930", "KS", 2, 100)}, "2024-03-15");
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(md_->calls.empty());
}

TEST_F(PeaksTest, BackfillFillsWeekdaysAfterTheLatestDay) {
  record_days({"2024-01-10", "2024-01-19"});  // the hole before the latest day stays
  // The bar of 2024-01-12 lies in the earlier hole and must not be stored. 23 and 25 January have
  // no bar.
  md_->answers["005930.KS"] = TableMarketData::bars(
      {{"2024-01-12", 0, 90}, {"2024-01-22", 0, 100}, {"2024-01-24", 0, 101}, {"2024-01-26", 0, 102}});
  backfill({holding("005930", "KS", 1, 100)}, "2024-01-29");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "백필 시작: 5거래일 누락 (2024-01-22~2024-01-26)");
  // Five days are missing but only three have a bar, so 3 x 3 rows are written; no price is
  // carried over to the other two.
  EXPECT_EQ(lines[1], "백필 완료: 9행 삽입");
  DB db;
  EXPECT_EQ(db.list_price_history("005930").size(), 3u);
}

TEST_F(PeaksTest, BackfillLooksBackAtMostHalfAYear) {
  record_days({"2023-05-25"});
  backfill({holding("005930", "KS", 1, 100)}, "2024-06-28");
  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("백필 시작: ", 0), 0u);
  // The recorded day is more than a year old, yet the range begins only 178 days before today.
  EXPECT_NE(lines[0].find("(2024-01-02~2024-06-27)"), std::string::npos) << lines[0];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "백필: 삽입할 데이터 없음 (주말/공휴일만)");  // the client had nothing
}

TEST_F(PeaksTest, BackfillWithoutCostWritesValueOnly) {
  record_days({"2024-01-24"});
  md_->answers["005930.KS"] = TableMarketData::bars({{"2024-01-26", 0, 100}});
  md_->answers["000660.KS"] = TableMarketData::bars({{"2024-01-26", 0, 50}});
  backfill({holding("005930", "KS", 1, 0), holding("000660", "KS", 2, 40)}, "2024-01-29");
  DB db;
  auto values = db.list_price_history(SERIES_PORTFOLIO);
  ASSERT_EQ(values.size(), 1u);
  // One share at 100 plus two at 50. The holding without cost counts in the value but adds nothing
  // to the cost of 80, so the return is 120 / 80 = 150 %.
  EXPECT_EQ(values[0].price, 200.0);
  auto rates = db.list_price_history(SERIES_PROFIT_PCT);
  ASSERT_EQ(rates.size(), 2u);  // the recorded day and the back-filled one
  EXPECT_NEAR(rates[1].price, (200.0 - 80.0) / 80.0 * 100.0, 1e-9);

  // Only holdings without cost on that day: a value row, no return row.
  md_->answers.erase("000660.KS");
  md_->answers["005930.KS"] = TableMarketData::bars({{"2024-01-30", 0, 100}});
  clear_records();
  // The latest day is now 2024-01-26, so the range is 29 to 31 January, and only the 30th has a
  // bar.
  backfill({holding("005930", "KS", 1, 0)}, "2024-02-01");
  EXPECT_EQ(db.list_price_history(SERIES_PORTFOLIO).size(), 2u);
  EXPECT_EQ(db.list_price_history(SERIES_PROFIT_PCT).size(), 2u);
}

}  // namespace
}  // namespace qv::test
