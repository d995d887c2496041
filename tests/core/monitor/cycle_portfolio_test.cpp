// Phases 9 to 16: totals, rebalance, price history, summaries, state save and next interval.
#include <filesystem>

#include "core/monitor/cycle_fixture.h"
#include "core/storage/cycle_record.h"
#include "core/storage/db.h"

namespace qv::test {
namespace {

// Runs whole monitor cycles at chosen times over a small portfolio and checks what the late phases
// leave: messages, price-history rows, saved markers, the update for the window and the stored
// record. Configuration, holdings and state must be saved before run(), since the cycle works from
// what is stored. Several tests run again a little later, to show that a marker from the earlier
// run holds a repeat back or that enough time has passed. To isolate one message, tests preset the
// markers of the others. The rebalance text and the next interval are also tested by direct calls,
// without a full cycle.
class PortfolioCycleTest : public CycleTest {
 protected:
  // The cost is 10 x 70000 + 20 x 50000 = 1700000 and the value 710000 + 1020000 = 1730000; later
  // totals rest on these numbers. Both holdings are marked as peak-initialised, so the cycle
  // starts no peak task for them.
  void two_holdings() {
    config({{"hourly_summary_enabled", true}});
    holdings({holding("005930", "KS", 10, 70000), holding("035720", "KQ", 20, 50000)});
    MonitorState st;
    st.holding("005930.KS").set(keys::peak_init_done, true);
    st.holding("035720.KQ").set(keys::peak_init_done, true);
    save_state(st, nullptr);
    prices_["005930.KS"] = price_ok(71000);
    prices_["035720.KQ"] = price_ok(51000);
  }
};

// Fills only code, ticker and value. With a total of 100 the value reads directly as a percentage.
PositionStatus weighted(const std::string& code, const std::string& ticker, double value) {
  PositionStatus s;
  s.code = code;
  s.ticker = ticker;
  s.current_value = value;
  return s;
}

TEST(RebalanceSummaryTest, LinesSortedByDifference) {
  const std::vector<PositionStatus> st = {weighted("A", "A.KS", 36), weighted("B", "B.KS", 40),
                                          weighted("C", "C.KS", 24)};
  const Json targets = {{"A", 0.30}, {"B", 0.50}, {"C", 0.20}};
  // The order follows the size of the difference, not its sign: B is 10 points under and comes
  // before A, 6 points over. C is only 4 points over, below the threshold of 5, and gets no line.
  EXPECT_EQ(cycle::_rebalance_summary(st, 100, targets, 0.05),
            "- B: 40.0% (target 50.0%, diff -10.0%p)\n- A: 36.0% (target 30.0%, diff +6.0%p)");
}

// Two keys that find the same holding each give their own line: against 100 % held, 50 % makes +50
// and 60 % makes +40. A target that is no number, such as the one for X, gives none.
TEST(RebalanceSummaryTest, EdgesOfTheThresholdAndKeys) {
  // 0.35 - 0.30 is a hair below 0.05 in binary arithmetic.
  EXPECT_EQ(cycle::_rebalance_summary({weighted("A", "A.KS", 35), weighted("B", "B.KS", 65)}, 100,
                                      {{"A", 0.30}}, 0.05),
            "");
  // A target for a stock not held counts as 0 %; a ticker key and a bare code find the same holding.
  EXPECT_EQ(
      cycle::_rebalance_summary({weighted("005930", "005930.KS", 100)}, 100,
                                {{"000660", 0.1}, {"005930.KS", 0.5}, {"005930", 0.6}, {"X", "n/a"}}, 0.05),
      "- 005930.KS: 100.0% (target 50.0%, diff +50.0%p)\n"
      "- 005930: 100.0% (target 60.0%, diff +40.0%p)\n"
      "- 000660: 0.0% (target 10.0%, diff -10.0%p)");
  // At most eight lines; equal differences keep the configured order.
  Json many = Json::object();
  // None of the ten is held, so each is 10 points under and the sort has nothing to tell them
  // apart by.
  for (int i = 0; i < 10; ++i) many["K" + std::to_string(i)] = 0.1;
  std::string out = cycle::_rebalance_summary({}, 100, many, 0.05);
  // Seven line breaks mean eight lines, as the last one ends without a break.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7);
  EXPECT_EQ(out.substr(0, 5), "- K0:");
}

TEST_F(PortfolioCycleTest, RebalanceAttemptStartsTheCooldown) {
  two_holdings();
  // 005930 holds 710000 of 1730000, about 41 %, far from the target of 90 %.
  config({{"rebalance_targets", {{"005930.KS", 0.9}}}});
  // The notifier refuses the message in this first run.
  accept_ = 0;
  at("2024-01-13 10:00:00");  // a Saturday: rebalance ignores the market and the window
  run();
  ASSERT_EQ(sent_types(), std::vector<std::string>{"rebalance"});
  EXPECT_EQ(sent_[0].data.size(), 1u);
  EXPECT_TRUE(sent_[0].data.contains("summary"));
  // The time is stored although the message was refused, so the cooldown runs from the attempt and
  // not from a delivery.
  EXPECT_EQ(state().get(keys::_rebalance::last_sent_at), "2024-01-13 10:00:00");
  accept_ = 1;
  // One second short of six hours after the attempt nothing is sent; at exactly six hours the next
  // one goes out.
  at("2024-01-13 15:59:59");
  run();
  EXPECT_EQ(sent_.size(), 1u);
  at("2024-01-13 16:00:00");
  run();
  EXPECT_EQ(sent_.size(), 2u);
  ASSERT_EQ(load_history(10).size(), 2u);  // the refused attempt is kept as undelivered
  // The history comes newest first: entry 0 is the delivered message of 16:00, entry 1 the refused
  // one of 10:00.
  EXPECT_EQ(load_history(10)[0].type, "RebalancingAlert");
  EXPECT_EQ(load_history(10)[0].name, "Portfolio");
  EXPECT_FALSE(load_history(10)[0].undelivered());
  EXPECT_TRUE(load_history(10)[1].undelivered());
  EXPECT_TRUE(alerts_.empty());  // not handed to the window
}

TEST_F(PortfolioCycleTest, PriceHistoryRowsAndDailyCleanup) {
  two_holdings();
  prices_["005930.KS"] = price_ok(71000, std::nullopt, std::nullopt, "naver:sise");
  at("2024-01-15 10:00:00");
  run();
  {
    DB db;
    // Stock rows are stored under the bare code, without the market suffix.
    auto a = db.list_price_history("005930");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].ts, "2024-01-15 10:00:00");
    EXPECT_EQ(a[0].price, 71000.0);
    auto total = db.list_price_history(SERIES_PORTFOLIO);
    ASSERT_EQ(total.size(), 1u);
    EXPECT_EQ(total[0].price, 710000.0 + 1020000.0);
    auto rate = db.list_price_history(SERIES_PROFIT_PCT);
    ASSERT_EQ(rate.size(), 1u);
    // 30000 / 1700000, about 1.76 %.
    EXPECT_NEAR(rate[0].price, (1730000.0 - 1700000.0) / 1700000.0 * 100, 1e-9);
  }
  EXPECT_TRUE(logged("price_history cleanup done (keep 365 days)"));
  // The marker holds only the date, so the cleanup runs at most once a day.
  EXPECT_EQ(state().get(keys::_ph_maint::last_cleanup_date), "2024-01-15");
  // Without a market-data client the back-fill returns at once, and that counts as done for the day.
  EXPECT_EQ(state().get(keys::_ph_maint::last_backfill_date), "2024-01-15");
  // Drops the log of the first run; otherwise its cleanup line would be found again below.
  clear_records();
  at("2024-01-15 10:30:00");
  run();
  EXPECT_FALSE(logged_prefix("price_history cleanup"));
}

// No price is set up, so the only holding gets no status. The window still receives an update,
// with a return of 0 despite there being no cost to divide by, and the daily price-history upkeep
// is not marked as done.
TEST_F(PortfolioCycleTest, NoStatusesMeansZeroTotalsAndNoRows) {
  holdings({holding("005930", "KS", 10, 70000)});
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(updates_.size(), 1u);
  EXPECT_TRUE(updates_[0].statuses.empty());
  EXPECT_EQ(updates_[0].summary.total_rate, 0.0);
  EXPECT_EQ(updates_[0].summary.last_update, "2024-01-15 10:00:00");
  EXPECT_TRUE(updates_[0].summary.market_open);
  DB db;
  EXPECT_TRUE(db.list_price_history(SERIES_PORTFOLIO).empty());
  EXPECT_FALSE(state().contains("_ph_maint"));
}

TEST_F(PortfolioCycleTest, HourlySummaryEverySecondHalfHourCycle) {
  two_holdings();
  int raised = 0;  // a summary is no raised alert
  cb_.on_raised = [&](const std::string&, const AlertEvent&) { ++raised; };
  std::vector<std::string> times = {"2024-01-15 10:00:00", "2024-01-15 10:30:00", "2024-01-15 11:00:00",
                                    "2024-01-15 11:30:00"};
  std::vector<size_t> counts;
  for (const auto& ts : times) {
    at(ts);
    run();
    counts.push_back(sent_.size());
  }
  // Without a stored time the first cycle sends at once. 10:30 is too soon after 10:00, 11:00 is
  // an hour later and sends, and 11:30 is again too soon.
  EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 2, 2}));
  // The message goes out as plain text without a type or data, while the entry for the window does
  // carry the type HourlySummary.
  EXPECT_EQ(sent_[0].alert_type, "");
  EXPECT_TRUE(sent_[0].data.is_null());
  EXPECT_EQ(alerts_[0].type, "HourlySummary");
  EXPECT_EQ(state().get(keys::_hourly::last_sent), "2024-01-15 11:00:00");
  EXPECT_EQ(raised, 0);
}

// If the configured five minutes were taken as they are, all three runs would send. Exactly two
// messages show that a longer minimum gap applies.
TEST_F(PortfolioCycleTest, HourlySummaryRespectsMinimumInterval) {
  two_holdings();
  config({{"hourly_summary_interval_minutes", 5}});
  for (const char* ts : {"2024-01-15 10:00:00", "2024-01-15 10:10:00", "2024-01-15 10:15:00"}) {
    at(ts);
    run();
  }
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(PortfolioCycleTest, HourlySummaryTemplateAndUnreadableTime) {
  two_holdings();
  config({{"message_templates_enabled", true}});
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(sent_.size(), 1u);
  // The first 26 characters are exactly the heading of the template.
  EXPECT_EQ(sent_[0].message.substr(0, 26), "[Portfolio] Hourly Summary");
  MonitorState st = state();
  // The T and the missing seconds differ from the form the cycle writes itself, such as 2024-01-15
  // 10:00:00.
  st.set(keys::_hourly::last_sent, std::string("2024-01-15T10:00"));
  save_state(st, nullptr);
  at("2024-01-15 11:00:00");
  // A stored time that cannot be read is not taken as never sent: the error leaves the cycle and
  // reaches the caller.
  EXPECT_ANY_THROW(run());
}

TEST_F(PortfolioCycleTest, DailySummaryAfterCloseOnATradingDay) {
  two_holdings();
  at("2024-01-15 15:34:59");
  run();
  EXPECT_TRUE(sent_.empty());  // market closed: no hourly; before the daily time
  // Late enough for the daily summary but still before the after-close report, so one alert is
  // expected.
  at("2024-01-15 15:50:00");
  run();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].type, "DailySummary");
  EXPECT_EQ(state().get(keys::_daily::last_date), "2024-01-15");
  at("2024-01-15 15:55:00");
  run();
  // The date stored at 15:50 holds back a second summary on the same day.
  EXPECT_EQ(alerts_.size(), 1u);
}

TEST_F(PortfolioCycleTest, NoSummariesOnSaturday) {
  two_holdings();
  // With weekend messages allowed, only the missing trading day can be what stops the summaries.
  // On a Monday the same time would bring the after-close report.
  config({{"notify_weekends", true}});
  at("2024-01-13 16:10:00");
  run();
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PortfolioCycleTest, AfterCloseReportInsideTheWindowOnly) {
  two_holdings();
  MonitorState st = state();
  // Marks the daily summary as sent, so the report is the only message left for 16:10.
  st.set(keys::_daily::last_date, std::string("2024-01-15"));
  save_state(st, nullptr);
  at("2024-01-15 16:10:00");
  run();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].type, "AfterCloseReport");
  EXPECT_EQ(state().get(keys::_report::last_date), "2024-01-15");
  st = state();
  // Set back by a day, so the marker no longer blocks the report and only the end of the window
  // can hold it back at 16:31.
  st.set(keys::_report::last_date, std::string("2024-01-14"));
  save_state(st, nullptr);
  at("2024-01-15 16:31:00");
  run();
  EXPECT_EQ(alerts_.size(), 1u);
}

TEST_F(PortfolioCycleTest, MonthlyStatisticsOnTheFirstTradingDay) {
  two_holdings();
  {
    std::vector<AlertEvent> hist;
    auto ev = [](const char* ts, const char* type, const char* level, const char* code) {
      AlertEvent e;
      e.ts = ts;
      e.type = type;
      e.level = level;
      e.code = code;
      e.name = code;
      e.message = "m";
      return e;
    };
    // Outside the reported month: it must not count, and X must not appear among the top stocks.
    hist.push_back(ev("2023-12-30 10:00:00", "TrailStopNear", "NEAR", "X"));
    hist.push_back(ev("2024-01-03 10:00:00", "TrailStopNear", "NEAR", "005930"));
    hist.push_back(ev("2024-01-04 10:00:00", "TrailStopTrigger", "TRIGGER", "035720"));
    // Counts in the total, the levels and the types, but has no code and so is missing from the
    // top stocks.
    hist.push_back(ev("2024-01-05 10:00:00", "HourlySummary", "SUMMARY", ""));
    hist.push_back(ev("2024-01-08 10:00:00", "TrailStopNear", "NEAR", "035720"));
    save_history(hist, nullptr);
  }
  MonitorState st = state();
  // The daily summary and the after-close report are marked as done for this day, which leaves the
  // monthly report alone.
  st.set(keys::_daily::last_date, std::string("2024-02-01"));
  st.set(keys::_report::last_date, std::string("2024-02-01"));
  save_state(st, nullptr);
  at("2024-02-01 16:10:00");  // a Thursday
  run();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].type, "MonthlyStats");
  EXPECT_EQ(sent_[0].message,
            "📈 Monthly Stats Report (2024-01)\n"
            "- Total alerts: 4\n"
            "- Level: NEAR:2, SUMMARY:1, TRIGGER:1\n"
            "- Type: TrailStopNear:2, HourlySummary:1, TrailStopTrigger:1\n"
            "- Top stocks: 035720(2), 005930(1)");
  // The marker names the month reported on, not the one it was sent in. It stops the second run
  // ten minutes later.
  EXPECT_EQ(state().get(keys::_monthly::last_sent_month), "2024-01");
  at("2024-02-01 16:20:00");
  run();
  EXPECT_EQ(alerts_.size(), 1u);
}

TEST_F(PortfolioCycleTest, NoMonthlyStatisticsWhenTheFirstIsNoTradingDay) {
  two_holdings();
  AlertEvent e;
  // Gives May something to report, so an empty month cannot be the reason for the silence.
  e.ts = "2024-05-10 10:00:00";
  e.type = "TrailStopNear";
  e.level = "NEAR";
  e.code = "005930";
  save_history({e}, nullptr);
  // Weekend and holiday messages are allowed, so only the trading-day rule can hold the report
  // back.
  config({{"notify_weekends", true}, {"notify_holidays", true}});
  at("2024-06-01 16:10:00");  // a Saturday
  run();
  EXPECT_TRUE(alerts_.empty());
  EXPECT_FALSE(state().contains("_monthly"));
}

TEST_F(PortfolioCycleTest, UnusableDatabaseLeavesTheCycleRunning) {
  two_holdings();
  // A directory where the database file should be: every open fails; storage falls back to its files.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(get_db_path() + suffix);
  // The old database file has to be gone first, because a directory cannot be created where a file
  // exists. The holdings were saved before this point.
  std::filesystem::create_directories(get_db_path());
  at("2024-01-15 10:00:00");
  // The cycle still returns its normal interval in seconds, half an hour with the market open.
  EXPECT_EQ(run(), 30 * 60);
  ASSERT_EQ(updates_.size(), 1u);
  EXPECT_EQ(updates_[0].statuses.size(), 2u);
  EXPECT_FALSE(state().contains("_ph_maint"));
  EXPECT_TRUE(logged_prefix("Next check:"));
}

// One row for the interval phase: settings laid over the defaults, the risk level, and the
// expected seconds and log line. The time only decides whether the market counts as open.
struct IntervalCase {
  const char* what;
  const char* time;
  Json cfg;
  bool high_risk;
  int seconds;
  const char* log;
};

TEST_F(PortfolioCycleTest, NextInterval) {
  // High risk shortens 30 minutes to 10, and a closed market stretches them to 120. With the
  // adaptive interval off, the closed market no longer matters and 30 stays. A configured 0 is
  // passed on as 0 and not replaced by a default.
  const std::vector<IntervalCase> cases = {
      {"market open", "2024-01-15 10:00:00", Json::object(), false, 1800,
       "Next check: 30m | risk=LOW | market=True"},
      {"market closed", "2024-01-15 18:00:00", Json::object(), false, 7200,
       "Next check: 120m | risk=LOW | market=False"},
      {"high risk", "2024-01-15 10:00:00", Json::object(), true, 600,
       "Next check: 10m | risk=HIGH | market=True"},
      {"adaptive off", "2024-01-15 18:00:00", Json{{"adaptive_interval_enabled", false}}, false, 1800,
       "Next check: 30m | risk=LOW | market=False"},
      {"zero", "2024-01-15 10:00:00", Json{{"interval_minutes_market", 0}}, false, 0,
       "Next check: 0m | risk=LOW | market=True"},
  };
  for (const auto& ic : cases) {
    SCOPED_TRACE(ic.what);
    Json cfg = default_config();
    cfg["language"] = "en";
    for (auto it = ic.cfg.begin(); it != ic.cfg.end(); ++it) cfg[it.key()] = it.value();
    // The phase is called on a cycle filled by hand: no earlier phase runs, so the configuration,
    // market flag and risk level must be set here.
    cycle::Cycle c(cb_, deps());
    c.cfg = cfg;
    c.market_open = std::string(ic.time) == "2024-01-15 10:00:00";
    c.risk.level = ic.high_risk ? "HIGH" : "LOW";
    // Leaves exactly one log line per case to compare.
    clear_records();
    EXPECT_EQ(cycle::phase_next_interval(c), ic.seconds);
    ASSERT_EQ(logs_.size(), 1u);
    EXPECT_EQ(logs_[0], ic.log);
  }
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The window learns which active holdings went unpriced and since when nothing was priced; the record
// keeps the same, so that a viewer shows what the monitor saw.
TEST_F(PortfolioCycleTest, UnpricedHoldingsCarryTheirLastStoredPrice) {
  two_holdings();
  auto list = load_positions(0.1, 0.08, nullptr);
  list.push_back(holding("000660", "KS", 1, 100000));
  list.back().active = false;  // inactive: never listed
  holdings(list);
  // The test runs over three days, and 000660 has to stay inactive on all of them.
  config({{"daily_reactivate_enabled", false}});
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(updates_.size(), 1u);
  EXPECT_TRUE(updates_[0].unpriced.empty());
  EXPECT_EQ(updates_[0].last_priced_at, "2024-01-15 10:00:00");

  prices_.erase("035720.KQ");
  // Each run falls on another day, so the date of a last price shows which run stored it.
  at("2024-01-16 10:30:00");
  run();
  ASSERT_EQ(updates_.size(), 2u);
  ASSERT_EQ(updates_[1].unpriced.size(), 1u);
  EXPECT_EQ(updates_[1].unpriced[0].position.code, "035720");
  // The price and date come from the row the first run stored in the price history.
  EXPECT_EQ(updates_[1].unpriced[0].last_price, 51000.0);
  EXPECT_EQ(updates_[1].unpriced[0].last_price_date, "2024-01-15");
  EXPECT_EQ(updates_[1].last_priced_at, "2024-01-16 10:30:00");

  prices_.clear();
  at("2024-01-17 11:00:00");
  run();
  ASSERT_EQ(updates_.size(), 3u);
  const CycleUpdate& u = updates_[2];
  EXPECT_TRUE(u.statuses.empty());
  ASSERT_EQ(u.unpriced.size(), 2u);
  // The list keeps the order of the holdings, and the inactive 000660 is still absent.
  EXPECT_EQ(u.unpriced[0].position.code, "005930");
  EXPECT_EQ(u.unpriced[0].last_price, 71000.0);
  EXPECT_EQ(u.unpriced[0].last_price_date, "2024-01-16");
  // Each holding has its own date: 005930 was last priced on the 16th, but 035720 only on the
  // 15th.
  EXPECT_EQ(u.unpriced[1].last_price_date, "2024-01-15");
  EXPECT_EQ(u.last_priced_at, "2024-01-16 10:30:00");  // the last cycle that priced anything

  auto rec = load_cycle_update();
  ASSERT_TRUE(rec);
  // Compared as JSON, which covers every written field at once.
  EXPECT_EQ(cycle_update_to_json(*rec), cycle_update_to_json(u));
  auto last = load_last_cycle();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->priced, 0);
  EXPECT_EQ(last->last_priced_at, "2024-01-16 10:30:00");
}

TEST_F(PortfolioCycleTest, WithoutTheDatabaseTheProcessRemembersWhenItLastPriced) {
  two_holdings();
  config({{"db_enabled", false}});
  at("2024-01-15 10:00:00");
  run();
  prices_.clear();
  at("2024-01-15 10:30:00");
  run();
  ASSERT_EQ(updates_.size(), 2u);
  // Nothing is stored in a database here, so the time survives from the first run only within the
  // same process.
  EXPECT_EQ(updates_[1].last_priced_at, "2024-01-15 10:00:00");
  ASSERT_EQ(updates_[1].unpriced.size(), 2u);
  EXPECT_EQ(updates_[1].unpriced[0].last_price, 0.0);  // no history to ask
  EXPECT_EQ(updates_[1].unpriced[0].last_price_date, "");
}

TEST_F(PortfolioCycleTest, RecordRebuildsTheUpdateTheWindowGot) {
  two_holdings();
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(updates_.size(), 1u);
  auto rec = load_cycle_update();
  ASSERT_TRUE(rec);
  const CycleUpdate& u = updates_[0];
  // Checked with ASSERT because the loop below indexes both lists by the same position.
  ASSERT_EQ(rec->statuses.size(), 2u);
  for (size_t i = 0; i < u.statuses.size(); ++i) {
    EXPECT_EQ(rec->statuses[i].to_json(), u.statuses[i].to_json());
    EXPECT_EQ(rec->statuses[i].price_source, u.statuses[i].price_source);
  }
  EXPECT_EQ(rec->risk.to_json(), u.risk.to_json());
  EXPECT_EQ(rec->summary.to_json(), u.summary.to_json());
  EXPECT_EQ(rec->last_priced_at, "2024-01-15 10:00:00");
  // With the database off nothing is kept, so nothing is shown as if current.
  Config off = load_config();
  off["db_enabled"] = false;
  // The record of this run is still stored; the changed configuration alone makes the load return
  // nothing.
  EXPECT_FALSE(load_cycle_update(&off));
}

// The record the cycle writes is, byte for byte, the record of the same counts and update built as one
// document.
TEST_F(PortfolioCycleTest, RecordTextIsThatOfTheWholeDocument) {
  two_holdings();
  // The failed price puts 035720 on the unpriced list, so that part of the record is compared with
  // content in it.
  prices_["035720.KQ"] = price_fail("down");
  holdings({holding("005930", "KS", 10, 70000), holding("035720", "KQ", 20, 50000),
            holding("000660", "KS", 3, 120000)});
  prices_["000660.KS"] = price_ok(125000.5);
  // A fractional price makes the comparison cover how decimals are written.
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(updates_.size(), 1u);
  ASSERT_EQ(updates_[0].unpriced.size(), 1u);
  // Fetches the raw text from the table. Going through the loader would parse it and hide
  // differences in spacing, key order or number format. Without a row the result is empty.
  auto stored = [] {
    std::string text;
    _db::run([&](DB& db) {
      auto st = db.connection().prepare("SELECT value FROM state_kv WHERE key = ?");
      st.bind_all(LAST_CYCLE_KEY);
      if (st.step()) text = st.get_text(0);
    });
    return text;
  };
  // Has to be read before the save below, which overwrites the same key.
  const std::string written = stored();
  const auto last = load_last_cycle();
  ASSERT_TRUE(last);
  // The counts come from the record just loaded and the update from what the window received,
  // written this time as one document.
  save_last_cycle({last->ts, last->risk, last->next_sec, last->holdings, last->priced, last->last_priced_at,
                   cycle_update_to_json(updates_[0])});
  EXPECT_EQ(written, stored());
  // Makes sure that the text compared does hold a filled unpriced list.
  EXPECT_NE(written.find("\"unpriced\":[{"), std::string::npos) << written;
}

}  // namespace
}  // namespace qv::test
