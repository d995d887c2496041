// Phases 1 to 8 of the cycle: windows, re-activation, holdings, prices and failures, statuses, templates.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/monitor/cycle_fixture.h"
#include "fakes/chat_fake.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

class HoldingsCycleTest : public CycleTest {};

struct WindowCase {
  const char* what;
  const char* time;
  Json cfg;
  // Alerts are sendable when the notification window is open and the day is a trading day; an open
  // window alone is not enough.
  bool market_open, trading_day, window, sendable;
  const char* log;
  std::chrono::milliseconds fraction{0};  // added to the time: the cycle time keeps its fraction of a second
};

// Runs just the load and window phases instead of a full cycle, which is why exactly one log line
// is expected. The cases sit on both sides of each limit: at 15:30:00 the market still counts as
// open, 200 ms later it is closed while the window stays open, and at 16:30:00.2 the window is
// closed too.
TEST_F(HoldingsCycleTest, WindowsAndBlockLog) {
  const std::vector<WindowCase> cases = {
      {"weekday in hours", "2024-01-15 10:00:00", Json::object(), true, true, true, true,
       "Alerts active: trading day / time OK"},
      {"window end is inclusive", "2024-01-15 16:30:00", Json::object(), false, true, true, true,
       "Alerts active: trading day / time OK"},
      {"after the window", "2024-01-15 16:30:01", Json::object(), false, true, false, false,
       "Alerts blocked: Off-hours"},
      {"before the window", "2024-01-15 08:59:59", Json::object(), false, true, false, false,
       "Alerts blocked: Off-hours"},
      {"saturday", "2024-01-13 10:00:00", Json::object(), false, false, false, false,
       "Alerts blocked: Weekend, Holiday/non-trading day"},
      {"saturday, weekends allowed, holidays not", "2024-01-13 10:00:00", Json{{"notify_weekends", true}},
       false, false, false, false, "Alerts blocked: Holiday/non-trading day"},
      {"saturday evening, weekends allowed", "2024-01-13 20:00:00", Json{{"notify_weekends", true}}, false,
       false, false, false, "Alerts blocked: Holiday/non-trading day, Off-hours"},
      {"saturday, both allowed: window open but not sendable", "2024-01-13 10:00:00",
       Json{{"notify_weekends", true}, {"notify_holidays", true}}, false, false, true, false,
       "Alerts active: trading day / time OK"},
      {"public holiday on a weekday", "2024-02-09 10:00:00", Json::object(), false, false, false, false,
       "Alerts blocked: Holiday/non-trading day"},
      {"market open, window not yet", "2024-01-15 09:30:00", Json{{"notify_time_start", "10:00"}}, true, true,
       false, false, "Alerts blocked: Off-hours"},
      {"the close itself", "2024-01-15 15:30:00", Json::object(), true, true, true, true,
       "Alerts active: trading day / time OK"},
      {"a fraction after the close", "2024-01-15 15:30:00", Json::object(), false, true, true, true,
       "Alerts active: trading day / time OK", 200ms},
      {"a fraction after the window", "2024-01-15 16:30:00", Json::object(), false, true, false, false,
       "Alerts blocked: Off-hours", 200ms},
      {"a fraction before the next second", "2024-01-15 16:29:59", Json::object(), false, true, true, true,
       "Alerts active: trading day / time OK", 999ms},
  };
  for (const auto& wc : cases) {
    SCOPED_TRACE(wc.what);
    at(wc.time);
    // at() sets whole seconds, so the clock is set a second time with the fraction added.
    clock_->clock().set(from_local(lt(wc.time)) + wc.fraction);
    // Starts from the defaults for each case. Merging into the stored configuration would carry
    // notify_weekends from one case into the next.
    Json cfg = default_config();
    cfg["language"] = "en";
    for (auto it = wc.cfg.begin(); it != wc.cfg.end(); ++it) cfg[it.key()] = it.value();
    save_config(cfg);
    clear_records();
    cycle::Cycle c(cb_, deps());
    cycle::load(c);
    cycle::phase_windows(c);
    EXPECT_EQ(c.market_open, wc.market_open);
    EXPECT_EQ(c.trading_day, wc.trading_day);
    EXPECT_EQ(c.notify_window, wc.window);
    EXPECT_EQ(c.alerts_sendable, wc.sendable);
    ASSERT_EQ(logs_.size(), 1u);
    EXPECT_EQ(logs_[0], wc.log);
  }
}

// 16:00 lies between the market close at 15:30 and the default window end at 16:30. A closed
// window therefore shows that the market hours were used and not the default window.
TEST_F(HoldingsCycleTest, NotifyWindowFallsBackToMarketHoursWhenKeysAreMissing) {
  at("2024-01-15 16:00:00");
  Json cfg = default_config();
  cfg["language"] = "en";
  cfg.erase("notify_time_start");
  cfg.erase("notify_time_end");
  cycle::Cycle c(cb_, deps());
  cycle::load(c);
  c.cfg = cfg;  // load_config would fill the keys in again
  cycle::phase_windows(c);
  EXPECT_FALSE(c.notify_window);  // the market closes at 15:30
}

// A badly written time is read as its default and named; the cycle goes on.
TEST_F(HoldingsCycleTest, MarketTimeThatIsNotHhMmIsReadAsItsDefault) {
  at("2024-01-15 10:00:00");
  config({{"market_open", "9시"}});
  EXPECT_NO_THROW(run());
  EXPECT_TRUE(logged_prefix("[WARN] config.json: \"market_open\""));
}

// The run takes place at 09:00:30, half a minute before re-activation at 09:01, so the holding is
// still inactive when the cycle looks for something to monitor. The interface still gets an
// update, with no statuses and a total of 0, and no price is asked for.
TEST_F(HoldingsCycleTest, NoActiveHoldingsSavesStateAndGoesOn) {
  at("2024-01-15 10:00:00");
  holdings({holding("005930", "KS", 10, 70000, 0.1, 0.08, /*active=*/false)});
  // Before the re-activation time, so the holding stays inactive.
  at("2024-01-15 09:00:30");
  EXPECT_EQ(run(), 30 * 60);
  EXPECT_FALSE(logged("Fetching price: All Stocks..."));
  EXPECT_TRUE(logged("No active stocks found"));
  EXPECT_TRUE(price_calls_.empty());
  ASSERT_EQ(updates_.size(), 1u);
  EXPECT_TRUE(updates_[0].statuses.empty());
  EXPECT_EQ(updates_[0].risk.level, "LOW");
  EXPECT_EQ(updates_[0].summary.total_current, 0.0);
  EXPECT_TRUE(state().contains("_reactivate"));
  EXPECT_FALSE(state().contains("_rebalance"));  // no prices, no rebalance check
}

// The alert comes with the third failure in a row. Failures four and five still raise the count
// but send nothing, because the day's alert has been used. A successful price then sets the count
// back to 0.
TEST_F(HoldingsCycleTest, PriceFailureCountingAndOneAlertPerDay) {
  holdings({holding("005930", "KS", 10, 70000)});
  std::vector<std::int64_t> counts;
  const char* times[] = {"2024-01-15 10:00:00", "2024-01-15 10:30:00", "2024-01-15 11:00:00",
                         "2024-01-15 11:30:00", "2024-01-15 12:00:00"};
  for (const char* ts : times) {
    at(ts);
    run();
    // The fallback of -1 tells a missing key from a stored count of 0.
    counts.push_back(entry(state(), "005930.KS")->get_or(keys::price_fail_count, -1));
  }
  EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(sent_types(), std::vector<std::string>{"price_fail"});
  EXPECT_EQ(sent_[0].data, (Json{{"name", "Stock 005930"},
                                 {"code", "005930"},
                                 {"market", "KS"},
                                 {"attempts", 3},
                                 {"error", "가격 조회 실패: 005930.KS | no answer"}}));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].type, "PriceFetchFailed");
  EXPECT_EQ(alerts_[0].level, "SUMMARY");
  EXPECT_TRUE(logged("Fetch failed: Stock 005930 (#3) | 가격 조회 실패: 005930.KS | no answer"));
  EXPECT_EQ(load_history(10).size(), 1u);

  prices_["005930.KS"] = price_ok(71000);
  at("2024-01-15 12:30:00");
  run();
  EXPECT_EQ(entry(state(), "005930.KS")->get_or(keys::price_fail_count, -1), 0);
}

// The count reaches 3 before the market opens, without an alert. The failure at 09:10 is the
// fourth, so the alert depends on the count having reached the threshold, not on being equal to
// it.
TEST_F(HoldingsCycleTest, FailuresWhileClosedCountButAlertAtFirstOpenCycle) {
  holdings({holding("005930", "KS", 10, 70000)});
  for (const char* ts : {"2024-01-15 06:00:00", "2024-01-15 07:00:00", "2024-01-15 08:00:00"}) {
    at(ts);
    run();
  }
  EXPECT_EQ(entry(state(), "005930.KS")->get_or(keys::price_fail_count, -1), 3);
  EXPECT_TRUE(sent_.empty());
  // The day must stay unmarked while alerts are held back, or the 09:10 cycle would take the alert
  // as already given.
  EXPECT_FALSE(entry(state(), "005930.KS")->has(keys::last_price_fail_alert_date));
  at("2024-01-15 09:10:00");
  run();
  EXPECT_EQ(sent_types(), std::vector<std::string>{"price_fail"});
}

// Here the market is open at 09:30 but the window starts at 10:00. Unlike a failure while the
// market is closed, this one marks the day, so the 10:30 cycle stays silent even though it could
// send.
TEST_F(HoldingsCycleTest, FailureAlertOutsideWindowIsRecordedNotSent) {
  holdings({holding("005930", "KS", 10, 70000)});
  config({{"notify_time_start", "10:00"}, {"price_fail_alert_threshold", 1}});
  at("2024-01-15 09:30:00");
  run();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(entry(state(), "005930.KS")->get_or(keys::last_price_fail_alert_date, ""), "2024-01-15");
  at("2024-01-15 10:30:00");
  run();
  EXPECT_TRUE(sent_.empty());  // the day is taken
}

// The three cycles count 1, 2 and 3. With a threshold of 2 and no daily limit, the second and the
// third each send an alert.
TEST_F(HoldingsCycleTest, FailureAlertEveryCycleWithoutDailyLimit) {
  holdings({holding("005930", "KS", 10, 70000)});
  config({{"price_fail_alert_daily_once", false}, {"price_fail_alert_threshold", 2}});
  for (const char* ts : {"2024-01-15 10:00:00", "2024-01-15 10:30:00", "2024-01-15 11:00:00"}) {
    at(ts);
    run();
  }
  EXPECT_EQ(sent_types(), (std::vector<std::string>{"price_fail", "price_fail"}));
}

// With accept_ at 0 the message is attempted once and no alert callback follows, but the history
// keeps an entry flagged as undelivered. The date is stored all the same, so a failed delivery
// uses up the day's alert.
TEST_F(HoldingsCycleTest, UndeliveredFailureAlertIsRecordedAsUndeliveredAndDayIsTaken) {
  holdings({holding("005930", "KS", 10, 70000)});
  config({{"price_fail_alert_threshold", 1}});
  accept_ = 0;
  at("2024-01-15 10:00:00");
  run();
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_TRUE(alerts_.empty());
  auto history = load_history(10);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0].undelivered());
  EXPECT_EQ(entry(state(), "005930.KS")->get_or(keys::last_price_fail_alert_date, ""), "2024-01-15");
}

// The two codes in the message differ on purpose: the Code line shows the stored market ET, while
// the error text carries the look-up ticker, which ends in .KS for this market.
TEST_F(HoldingsCycleTest, PriceFailTemplateShowsStoredMarket) {
  holdings({holding("069500", "ET", 10, 30000, 0.1, 0.08, true, "KODEX 200")});
  config({{"message_templates_enabled", true}, {"price_fail_alert_threshold", 1}});
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].message,
            "[KODEX 200] PRICE FETCH FAILED\nCode: 069500.ET\nAttempts: 1\nLast error: 가격 조회 실패: "
            "069500.KS | no answer");
}

// Three cycles of one day. At 09:30 the time for re-activation has passed but nothing is inactive,
// so the date is not stored. That leaves 11:30 free to re-activate, which stores the date, and the
// holding switched off before 13:00 then stays off.
TEST_F(HoldingsCycleTest, ReactivationOnlyWhenSomethingIsInactive) {
  holdings({holding("005930", "KS", 10, 70000)});
  prices_["005930.KS"] = price_ok(71000);
  at("2024-01-15 09:30:00");
  run();
  EXPECT_FALSE(logged("Auto-reactivated all positions"));
  EXPECT_FALSE(state().get(keys::_reactivate::last_date).has_value());

  // Deactivated by an alert at 11:00, active again after the 11:30 cycle.
  holdings({holding("005930", "KS", 10, 70000, 0.1, 0.08, false)});
  at("2024-01-15 11:30:00");
  clear_records();
  run();
  EXPECT_TRUE(logged("Auto-reactivated all positions"));
  EXPECT_EQ(state().get(keys::_reactivate::last_date), "2024-01-15");
  EXPECT_TRUE(load_positions()[0].active);
  // One look-up at 09:30 and one at 11:30: the re-activated holding is priced in the same cycle,
  // not the next. clear_records() does not reset this count.
  EXPECT_EQ(price_calls_["005930.KS"], 2);

  // A later deactivation the same day stays.
  holdings({holding("005930", "KS", 10, 70000, 0.1, 0.08, false)});
  at("2024-01-15 13:00:00");
  clear_records();
  run();
  EXPECT_FALSE(logged("Auto-reactivated all positions"));
  EXPECT_FALSE(load_positions()[0].active);
  EXPECT_TRUE(logged("No active stocks found"));
}

// One second decides: 09:00:59 is too early and 09:01:00 is enough. The day is a Saturday, so
// re-activation does not depend on a trading day.
TEST_F(HoldingsCycleTest, ReactivationWaitsForItsTimeAndRunsOnWeekends) {
  holdings({holding("005930", "KS", 10, 70000, 0.1, 0.08, false)});
  at("2024-01-13 09:00:59");  // Saturday, before 09:01
  run();
  EXPECT_FALSE(load_positions()[0].active);
  at("2024-01-13 09:01:00");
  run();
  EXPECT_TRUE(load_positions()[0].active);
}

// An ATR of 0 counts as no answer and stores no date, so the next cycle asks again. Once 1,500 is
// stored with its date, 11:00 asks nothing, and the following day asks anew. The number of calls
// goes 1, 2, 2, 3.
TEST_F(HoldingsCycleTest, AtrIsFetchedOncePerDayAndZeroIsRetried) {
  holdings({holding("005930", "KS", 10, 70000)});
  config({{"atr_trailing_enabled", true}, {"atr_period", 20}});
  prices_["005930.KS"] = price_ok(71000);
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(atr_calls_.size(), 1u);
  EXPECT_EQ(atr_calls_[0], (std::pair<std::string, int>{"005930.KS", 20}));
  EXPECT_FALSE(entry(state(), "005930.KS")->has(keys::atr_last_date));

  atr_["005930.KS"] = 1500;
  at("2024-01-15 10:30:00");
  run();
  EXPECT_EQ(atr_calls_.size(), 2u);
  EXPECT_EQ(entry(state(), "005930.KS")->get(keys::atr), 1500.0);
  EXPECT_EQ(entry(state(), "005930.KS")->get(keys::atr_last_date), "2024-01-15");

  at("2024-01-15 11:00:00");
  run();
  EXPECT_EQ(atr_calls_.size(), 2u);
  at("2024-01-16 10:00:00");
  run();
  EXPECT_EQ(atr_calls_.size(), 3u);
}

// An entry stored under the bare code is moved to the ticker key and the old key disappears. The
// price of 69,000 is below the peak of 70,000, so the cycle does not raise the peak and the moved
// value can be compared unchanged.
TEST_F(HoldingsCycleTest, CodeKeyedEntryMovesToTicker) {
  holdings({holding("005930", "KS", 10, 70000)});
  MonitorState st;
  st.holding("005930").set(keys::peak_price, 70000.0);
  st.holding("005930").set(keys::peak_init_done, true);
  save_state(st, nullptr);
  prices_["005930.KS"] = price_ok(69000);
  at("2024-01-15 10:00:00");
  run();
  MonitorState after = state();
  EXPECT_FALSE(after.contains("005930"));
  ASSERT_NE(entry(after, "005930.KS"), nullptr);
  EXPECT_EQ(entry(after, "005930.KS")->get(keys::peak_price), 70000.0);
}

// 035720 has no price in the table, so its look-up fails and it gets no status. The other two keep
// the order of the stored holdings.
TEST_F(HoldingsCycleTest, StatusesCarrySourceCloseAndHighInHoldingOrder) {
  holdings({holding("000660", "KS", 5, 120000), holding("035720", "KQ", 3, 50000),
            holding("005930", "KS", 10, 70000)});
  prices_["000660.KS"] = price_ok(130000, 128000.0, 131000.0, "yahoo_rest:query1");
  prices_["005930.KS"] = price_ok(71000, std::nullopt, std::nullopt, "naver:sise");
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(updates_.size(), 1u);
  const auto& s = updates_[0].statuses;
  // Stops the test here if the number differs, since the lines below index the first two elements.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].ticker, "000660.KS");
  EXPECT_EQ(s[0].price_source, "yahoo_rest:query1");
  EXPECT_EQ(s[0].prev_close, 128000.0);
  EXPECT_EQ(s[0].day_high, 131000.0);
  EXPECT_EQ(s[1].ticker, "005930.KS");
  EXPECT_EQ(s[1].price_source, "naver:sise");
  EXPECT_FALSE(s[1].prev_close.has_value());
  // 650,000 plus 710,000 gives 1,360,000; the holding without a price adds nothing.
  EXPECT_EQ(updates_[0].summary.total_current, 5 * 130000.0 + 10 * 71000.0);
}

TEST_F(HoldingsCycleTest, AStoredHoldingWithAnUnusableNumberIsSkippedAndTheOthersAreMonitored) {
  const double inf = std::numeric_limits<double>::infinity();
  // (SQLite keeps no NaN: it stores NULL, which reads as 0.)
  Position stop_inf = holding("000030", "KS", 1, 1000, 0.1, -inf);
  // Stored as they are in the database, as an older version or a hand-edited file left them.
  holdings({holding("000010", "KS", inf, 1000), holding("000020", "KQ", 10, -5), stop_inf,
            holding("005930", "KS", 10, 70000), holding("000040", "KS", 0, 0)});
  // Each holding has a price ready, so a missing status comes from the check on its numbers and
  // not from a failed look-up.
  for (const char* t : {"000010.KS", "000020.KQ", "000030.KS", "005930.KS", "000040.KS"})
    prices_[t] = price_ok(71000);
  at("2024-01-15 10:00:00");
  // The second pass shows that the errors are reported again in the next cycle, as clear_records()
  // has emptied the log in between.
  for (int cycle = 0; cycle < 2; ++cycle) {
    clear_records();
    EXPECT_NO_THROW(run());
    EXPECT_TRUE(
        logged("[ERROR] Stock 000010 (000010.KS): qty inf is not a number; this holding is not monitored"));
    EXPECT_TRUE(logged(
        "[ERROR] Stock 000020 (000020.KQ): buy_price -5.0 is negative; this holding is not monitored"));
    EXPECT_TRUE(
        logged("[ERROR] Stock 000030 (000030.KS): stop_loss_pct -inf is not a number; this holding is not "
               "monitored"));
    ASSERT_EQ(updates_.size(), 1u);
    std::set<std::string> monitored;
    for (const auto& st : updates_[0].statuses) monitored.insert(st.ticker);
    EXPECT_EQ(monitored, (std::set<std::string>{"005930.KS", "000040.KS"}));  // zero is a number
    updates_.clear();
  }
  // The rejected holding is dropped before the fetch, so its price is not even asked for.
  EXPECT_EQ(price_calls_.count("000010.KS"), 0u);
  EXPECT_EQ(load_positions().size(), 5u);  // nothing is removed from the store

  Json cfg = load_config();
  cfg["language"] = "ko";
  save_config(cfg);
  clear_records();
  run();
  EXPECT_TRUE(logged(
      "[ERROR] Stock 000020 (000020.KQ): buy_price -5.0: 음수입니다; 이 종목은 모니터링하지 않습니다"));
}

// The limit is 1.0 inclusive: a trailing_pct of 10 and a stop_loss_pct of exactly 1 are both
// named, while 0.99 and 0.5 pass without a warning. The warning changes nothing else, so all three
// holdings get a status.
TEST_F(HoldingsCycleTest, APercentageWhereAFractionBelongsIsAWarningNamingTheHolding) {
  holdings({holding("005930", "KS", 10, 70000, 10, 0.08), holding("000660", "KS", 5, 120000, 0.1, 1),
            holding("035720", "KQ", 3, 50000, 0.99, 0.5)});
  for (const char* t : {"005930.KS", "000660.KS", "035720.KQ"}) prices_[t] = price_ok(71000);
  at("2024-01-15 10:00:00");
  run();
  EXPECT_TRUE(
      logged("[WARN] Stock 005930 (005930.KS): trailing_pct 10.0 is 100 % or more (a fraction is meant: 0.1 "
             "= 10 %)"));
  EXPECT_TRUE(
      logged("[WARN] Stock 000660 (000660.KS): stop_loss_pct 1.0 is 100 % or more (a fraction is meant: 0.1 "
             "= 10 %)"));
  EXPECT_FALSE(logged_prefix("[WARN] Stock 035720"));
  ASSERT_EQ(updates_.size(), 1u);
  EXPECT_EQ(updates_[0].statuses.size(), 3u);  // still monitored

  // In the configured language.
  Json cfg = load_config();
  cfg["language"] = "ko";
  save_config(cfg);
  clear_records();
  run();
  EXPECT_TRUE(
      logged("[WARN] Stock 005930 (005930.KS): trailing_pct 10.0: 100 % 이상입니다 (비율로 적습니다: 0.1 "
             "= 10 %)"));
}

// Every look-up starts at once (each below waits until all are running), up to the pool's limit; the results
// are applied on the calling thread.
TEST_F(HoldingsCycleTest, FetchPoolStartsEveryLookUpAtOnceAndAppliesOnCallingThread) {
  // With the limit at 4, just four of the 25 look-ups may run together; otherwise the expected
  // number is the smaller of FETCH_THREADS and 25.
  for (size_t limit : {cycle::FETCH_THREADS, size_t(4)}) {
    std::vector<cycle::FetchTask> tasks;
    for (int i = 0; i < 25; ++i)
      tasks.push_back({holding(std::to_string(100000 + i), "KS", 1, 1), "", false, 14});
    // The tasks are built with an empty ticker, which is filled in here from each task's own
    // position.
    for (auto& t : tasks) t.ticker = t.p.ticker();
    const int together = static_cast<int>(std::min<size_t>(limit, tasks.size()));
    std::mutex mu;
    std::condition_variable cv;
    int running = 0, peak = 0;
    cycle::Deps d;
    d.get_price_detail = [&](const std::string&) {
      std::unique_lock lk(mu);
      // running counts the look-ups inside this function now, and peak keeps the highest value it
      // has had.
      peak = std::max(peak, ++running);
      cv.notify_all();
      // Waits on peak and not on running, because running falls again as soon as the first
      // look-ups return and a late waker would miss its moment. A pool that starts too few threads
      // runs into the 10 seconds and leaves peak too low, so the test fails instead of hanging.
      cv.wait_for(lk, 10s, [&] { return peak >= together; });
      --running;
      return price_ok(1);
    };
    d.calc_atr = [](const std::string&, int) { return 0.0; };
    std::set<std::string> seen;
    const auto self = std::this_thread::get_id();
    cycle::_fetch_all(
        tasks, d,
        [&](cycle::FetchResult& r) {
          // Since results are handed over on the calling thread, the handler can fill seen without
          // a lock.
          EXPECT_EQ(std::this_thread::get_id(), self);
          EXPECT_TRUE(r.success);
          seen.insert(r.ticker);
        },
        limit);
    EXPECT_EQ(seen.size(), 25u) << limit;
    // Equality checks both directions: enough look-ups started together, and the limit was not
    // exceeded.
    EXPECT_EQ(peak, together) << limit;
  }
}

// The two kinds of exception are treated differently. One thrown by a look-up becomes a result
// with success false and the exception's text as its error. One thrown by the handler leaves
// _fetch_all, and the results not yet handled are dropped: the third of twelve throws, so handled
// stays at 3.
TEST_F(HoldingsCycleTest, FetchTaskFailuresAreResultsAndApplyFailuresPropagate) {
  std::vector<cycle::FetchTask> tasks;
  for (int i = 0; i < 12; ++i) {
    tasks.push_back({holding(std::to_string(200000 + i), "KQ", 1, 1), "", false, 14});
    tasks.back().ticker = tasks.back().p.ticker();
  }
  cycle::Deps d;
  d.get_price_detail = [](const std::string& t) -> PriceResult { throw std::runtime_error("boom " + t); };
  d.calc_atr = [](const std::string&, int) { return 0.0; };
  int handled = 0;
  EXPECT_THROW(cycle::_fetch_all(tasks, d,
                                 [&](cycle::FetchResult& r) {
                                   EXPECT_FALSE(r.success);
                                   EXPECT_EQ(r.error, "boom " + r.ticker);
                                   if (++handled == 3) throw std::runtime_error("apply failed");
                                 }),
               std::runtime_error);
  EXPECT_EQ(handled, 3);
}

struct TemplateCase {
  const char* what;
  bool enabled;
  Json tmpl;  // the template under "trail_trigger", or null for none
  Json data;
  const char* expected;
};

// A placeholder without a format prints nothing for a missing key, but one with a format such as
// :.2f needs a number, so a null or missing value gives up the template and returns the built-in
// text. In "{{{name}}}" the doubled braces become literal ones around the filled name, which gives
// {A}.
TEST_F(HoldingsCycleTest, FormatWithTemplate) {
  const std::vector<TemplateCase> cases = {
      {"templates off", false, "[{name}]", {{"name", "A"}}, "builtin"},
      {"no template", true, nullptr, {{"name", "A"}}, "builtin"},
      {"empty template", true, "", {{"name", "A"}}, "builtin"},
      {"filled",
       true,
       "[{name}] {current_price} {to_trailing:.2f}%",
       {{"name", "A"}, {"current_price", 82000.0}, {"to_trailing", 1.234}},
       "[A] 82000.0 1.23%"},
      {"missing key prints empty", true, "[{name}]{nothing}", {{"name", "A"}}, "[A]"},
      {"format on absent value falls back", true, "{to_trailing:.2f}", {{"to_trailing", nullptr}}, "builtin"},
      {"format on missing key falls back", true, "{to_trailing:.2f}", Json::object(), "builtin"},
      {"unbalanced brace falls back", true, "{name", {{"name", "A"}}, "builtin"},
      {"doubled braces", true, "{{{name}}}", {{"name", "A"}}, "{A}"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Json cfg = default_config();
    cfg["message_templates_enabled"] = tc.enabled;
    if (tc.tmpl.is_null())
      cfg["message_templates"].erase("trail_trigger");
    else
      cfg["message_templates"]["trail_trigger"] = tc.tmpl;
    EXPECT_EQ(_format_with_template(cfg, "trail_trigger", tc.data, "builtin"), tc.expected);
  }
}

// Both Yahoo hosts accept connections and never answer. The real look-ups over 50 Korean holdings all ask at
// once; each host is given up after the stall time (long before the requests' own time-out) with every
// request waiting on it, none is asked again, the look-ups go on to Naver, the back-fill is skipped and left
// for a later cycle, and every stop alert goes out.
TEST_F(HoldingsCycleTest, StalledYahooHostsAreGivenUpOncePerCycle) {
  // The fakes are declared before the Env objects that refer to them, so the redirection is undone
  // before the servers go away.
  YahooFake yahoo;
  NaverFake naver;
  ChatFake chat;
  YahooFake::Env yahoo_env(yahoo);
  NaverFake::Env naver_env(naver);
  // SetUp installed no market-data client. The real one is needed here so that the back-fill has
  // something to skip.
  restore_market_data();
  yahoo.set_stalled(YahooFake::Host::any, true);
  config(
      {{"webhooks", Json::array({Json{{"type", "custom"}, {"name", "chat"}, {"url", chat.url("/hook")}}})}});
  std::vector<Position> list;
  MonitorState st;
  for (int i = 0; i < 50; ++i) {
    list.push_back(holding(std::to_string(100000 + i), "KS", 10, 10000));
    // Marks the peak as already initialised, so that the requests counted below are not mixed with
    // those for a first peak.
    st.holding(list.back().ticker()).set(keys::peak_init_done, true);
    // 10,000 less 8 % is 9,200, so a price of 9,000 triggers the stop alert for each of the 50
    // holdings.
    naver.set_sise_price(list.back().code, "9,000");  // under the stop line of 9,200
  }
  holdings(list);
  save_state(st, nullptr);
  at("2024-01-15 10:00:00");
  // Hides the fixture's deps() on purpose: the default functions make real requests, which reach
  // the fakes, and prices_ and sent_ play no part in this test.
  cycle::Deps deps = cycle::default_deps(cb_.on_log);
  // Long enough for Naver's first answer under a sanitizer (else Naver would be given up too).
  deps.hosts = std::make_shared<HostHealth>(2s);
  run_cycle(cb_, deps);

  // Both Yahoo hosts must be marked as stalled, while Naver, checked next, must not be: the marks
  // are kept per host, so one silent source does not shut out another.
  EXPECT_TRUE(deps.hosts->all_stalled({yahoo.host_url(0), yahoo.host_url(1)}));
  EXPECT_FALSE(deps.hosts->stalled(endpoints().naver_base));
  // At most one request per look-up and host (the fake takes up to 32 at a time): no retry, no REST stage.
  EXPECT_GE(yahoo.count("/v8/finance/chart/", YahooFake::Host::query1), 1);
  // 50 holdings with one request each is the ceiling per host; a retry after the stall could push
  // the count above it.
  EXPECT_LE(yahoo.count("/v8/finance/chart/", YahooFake::Host::query1), 50);
  EXPECT_LE(yahoo.count("/v8/finance/chart/", YahooFake::Host::query2), 50);
  // Exactly one page per holding, so the fallback reached Naver for each look-up and repeated
  // none.
  EXPECT_EQ(naver.count(NaverFake::Page::sise), 50);
  ASSERT_EQ(updates_.size(), 1u);
  EXPECT_EQ(updates_[0].statuses.size(), 50u);
  for (const auto& s : updates_[0].statuses) EXPECT_EQ(s.price_source, "naver:sise") << s.code;
  // Counted at the webhook itself, so these alerts were really delivered and not just produced;
  // the history must hold the same number.
  EXPECT_EQ(chat.count(), 50u);
  EXPECT_EQ(load_history(100).size(), 50u);
  EXPECT_TRUE(logged("백필 건너뜀: 시세 서버가 응답하지 않음 (다음 주기에 다시 시도)"));
  // With no date stored, the back-fill does not count as done for the day and a later cycle can
  // try it again.
  EXPECT_FALSE(state().get(keys::_ph_maint::last_backfill_date).has_value());
}

}  // namespace
}  // namespace qv::test
