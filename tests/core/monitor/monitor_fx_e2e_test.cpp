// The real monitor with won and dollar holdings, stock splits and frozen quotes, against the loopback fakes.
#include "core/monitor/monitor_e2e_fixture.h"

namespace qv::test {
namespace {

// Runs the monitor over holdings whose figures need converting or correcting: dollars into won,
// share counts and prices after a split, and quotes whose time stands still. Several tests run
// further cycles on the same directory, so the stored rate, the scaled position or the repeat
// counter of one cycle becomes the input of the next. Totals are checked in the webhook text and
// in the stored portfolio series, where portfolio_value_at() looks for the exact timestamp of the
// run and gives -1 if there is no such point. Fake answers stay in force until replaced, so each
// cycle's quotes must be set before it starts.
double portfolio_value_at(const fs::path& dir, const std::string& ts) {
  DB db = DB::open_file(dir / "portfolios" / "default" / "quorvane.db");
  for (const auto& pt : db.list_price_history(SERIES_PORTFOLIO))
    if (pt.ts == ts) return pt.price;
  return -1;
}

TEST_F(MonitorE2ETest, WonAndDollarHoldingsAddUpInWon) {
  write_config();
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 72000);
  add_holding(stock("AAPL", "Apple", "US", 2, 150), 200);
  quote("005930.KS", {71000, 71500}, "2024-01-15 15:50:00");
  quote("AAPL", {185, 190}, "2024-01-15 15:50:00");
  quote("KRW=X", {1290, 1300}, "2024-01-15 15:50:00");
  RunResult r = once("2024-01-15 15:50:00");

  // 10 × 71,500 + 2 × 190 × 1,300 = 1,209,000; bought 10 × 70,000 + 2 × 150 × 1,300 = 1,090,000.
  const auto texts = received();
  ASSERT_EQ(texts.size(), 1u) << r.out;
  EXPECT_TRUE(contains(texts[0], "1,090,000")) << texts[0];
  EXPECT_TRUE(contains(texts[0], "1,209,000")) << texts[0];
  EXPECT_TRUE(contains(texts[0], "+119,000")) << texts[0];
  // The message mentions the exchange rate only when there is something to warn about; here a
  // fresh one was found.
  EXPECT_FALSE(contains(texts[0], "환율")) << texts[0];
  EXPECT_DOUBLE_EQ(portfolio_value_at(dir_.path(), "2024-01-15 15:50:00"), 1209000.0);
  const Json st = file_json("state.json");
  EXPECT_EQ(st["_fx"]["usd_krw"], 1300.0);
  EXPECT_EQ(st["_fx"]["date"], "2024-01-15");
  // The per-share figures stay in dollars.
  EXPECT_EQ(st["AAPL"]["peak_price"], 200.0);
  // The "=" of the symbol may reach the server percent-encoded or plain, so either spelling counts
  // as the look-up.
  EXPECT_EQ(yahoo_.count("/chart/KRW%3DX") + yahoo_.count("/chart/KRW=X") > 0, true);

  // The next day the rate look-up fails: the stored rate values the dollars.
  yahoo_.set_chart("KRW=X", FakeAnswer::not_found());
  quote("AAPL", {190, 200}, "2024-01-16 10:00:00");
  quote("005930.KS", {71500, 71500}, "2024-01-16 10:00:00");
  r = once("2024-01-16 10:00:00");
  EXPECT_TRUE(contains(r.out, "환율 조회 실패")) << r.out;
  EXPECT_TRUE(contains(r.out, "1,300.00")) << r.out;
  // 715,000 + 2 × 200 × 1,300.
  EXPECT_DOUBLE_EQ(portfolio_value_at(dir_.path(), "2024-01-16 10:00:00"), 1235000.0);
}

// No KRW=X quote is set and no earlier cycle has stored a rate, so there is nothing to fall back
// on. The total is the won holding alone, 10 × 71,500 = 715,000.
TEST_F(MonitorE2ETest, WithoutAnyRateDollarsAreLeftOutAndTheTotalsSaySo) {
  write_config();
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 72000);
  add_holding(stock("AAPL", "Apple", "US", 2, 150), 200);
  quote("005930.KS", {71000, 71500}, "2024-01-15 15:50:00");
  quote("AAPL", {185, 190}, "2024-01-15 15:50:00");
  RunResult r = once("2024-01-15 15:50:00");
  const auto texts = received();
  ASSERT_EQ(texts.size(), 1u) << r.out;
  EXPECT_TRUE(contains(texts[0], "715,000")) << texts[0];
  EXPECT_TRUE(contains(texts[0], "환율 미확인: 미국 종목 1개는 합계에서 제외")) << texts[0];
  EXPECT_DOUBLE_EQ(portfolio_value_at(dir_.path(), "2024-01-15 15:50:00"), 715000.0);
  // A failed look-up must not store a placeholder, which a later cycle could take for a real rate.
  EXPECT_FALSE(file_json("state.json").contains("_fx"));
}

TEST_F(MonitorE2ETest, WonOnlyPortfolioMakesNoRateLookUp) {
  write_config();
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 72000);
  quote("005930.KS", {71000, 71500}, "2024-01-15 15:50:00");
  once("2024-01-15 15:50:00");
  // "KRW" is common to the encoded and the plain spelling of the symbol, so neither may have been
  // requested.
  EXPECT_EQ(yahoo_.count("KRW"), 0);
  EXPECT_FALSE(file_json("state.json").contains("_fx"));
}

TEST_F(MonitorE2ETest, SplitScalesTheStoredFiguresOnceAndFiresNoTrigger) {
  write_config();
  Position p = stock("005930", "삼성전자", "KS", 10, 55000);
  // The split of 15 January must fall after this date to concern the holding.
  p.buy_date = "2024-01-02";
  add_holding(p, 60000);
  // The raw closes drop by 80 %. Against the unscaled peak of 60,000 and buy price of 55,000, a
  // price of 12,000 would trip both exit lines, so the scaling has to come before the alert
  // checks.
  quote("005930.KS", {60000, 12000}, "2024-01-15 10:00:00");
  yahoo_.set_splits("005930.KS", {{unix_at("2024-01-15 09:00:00"), 5, 1}});
  RunResult r = once("2024-01-15 10:00:00");

  auto texts = received();
  ASSERT_EQ(texts.size(), 1u) << r.out;
  EXPECT_TRUE(contains(texts[0], "✂️ 액면분할 반영")) << texts[0];
  EXPECT_TRUE(contains(texts[0], "1 → 5 (2024-01-15)")) << texts[0];
  EXPECT_TRUE(contains(texts[0], "매수가: 55,000 → 11,000")) << texts[0];
  EXPECT_TRUE(contains(texts[0], "수량: 10 → 50")) << texts[0];
  EXPECT_TRUE(contains(texts[0], "피크가: 60,000 → 12,000")) << texts[0];
  auto list = load_positions();
  ASSERT_EQ(list.size(), 1u);
  // Price is divided and quantity multiplied by 5, so the cost stays the same: 10 × 55,000 = 50 ×
  // 11,000 = 550,000.
  EXPECT_DOUBLE_EQ(list[0].buy_price, 11000);
  EXPECT_DOUBLE_EQ(list[0].qty, 50);
  EXPECT_TRUE(list[0].active);
  Json st = file_json("state.json")["005930.KS"];
  EXPECT_EQ(st["peak_price"], 12000.0);
  EXPECT_EQ(file_json("alert_history.json")[0]["type"], "액면분할");

  // The history is adjusted afterwards; the split stays applied once.
  quote("005930.KS", {12000, 12100}, "2024-01-15 10:30:00");
  r = once("2024-01-15 10:30:00");
  EXPECT_EQ(received().size(), 1u) << r.out;
  list = load_positions();
  // A second application would give 2,200 and 250 shares. The peak, meanwhile, follows the market
  // again and rises from 12,000 to 12,100.
  EXPECT_DOUBLE_EQ(list[0].buy_price, 11000);
  EXPECT_DOUBLE_EQ(list[0].qty, 50);
  EXPECT_EQ(file_json("state.json")["005930.KS"]["peak_price"], 12100.0);
}

TEST_F(MonitorE2ETest, SplitBeforeTheBuyDateOrWithTheGuardOffChangesNothing) {
  write_config({{"split_guard_enabled", false}});
  Position p = stock("005930", "삼성전자", "KS", 10, 12000);
  p.buy_date = "2024-01-02";
  add_holding(p, 12500);
  quote("005930.KS", {12000, 12100}, "2024-01-15 10:00:00");
  // This split is later than the buy date and would turn 10 shares into 50; only the switch in the
  // config prevents it.
  yahoo_.set_splits("005930.KS", {{unix_at("2024-01-15 09:00:00"), 5, 1}});
  once("2024-01-15 10:00:00");
  EXPECT_DOUBLE_EQ(load_positions()[0].qty, 10);

  write_config();
  // The guard is on again, but the split falls on the buy date itself. It counts as already
  // contained in the buy price, so the quantity stays 10.
  yahoo_.set_splits("005930.KS", {{unix_at("2024-01-02 09:00:00"), 5, 1}});
  once("2024-01-15 10:30:00");
  EXPECT_DOUBLE_EQ(load_positions()[0].qty, 10);
  EXPECT_TRUE(received().empty());
}

TEST_F(MonitorE2ETest, FrozenQuoteGivesOneNoticePerDay) {
  write_config();
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 72000);
  const std::int64_t frozen_at = unix_at("2024-01-15 09:55:00");
  std::vector<std::string> notices;
  auto run = [&](const std::string& ts) {
    quote("005930.KS", {71000, 71000}, ts);
    // Pins the quote time to 09:55 after quote() has set the bars for the new run, so the clock
    // moves on while the quote does not.
    yahoo_.set_meta("005930.KS", Json{{"regularMarketTime", frozen_at}});
    RunResult r = once(ts);
    notices = received();
    return r;
  };
  // First seen at 10:00; three more cycles with the same quote time and 30 minutes later it counts.
  for (const char* ts : {"2024-01-15 10:00:00", "2024-01-15 10:10:00", "2024-01-15 10:20:00"}) {
    run(ts);
    EXPECT_TRUE(notices.empty()) << ts;
  }
  run("2024-01-15 10:30:00");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(contains(notices[0], "⏸ 시세 멈춤")) << notices[0];
  EXPECT_TRUE(contains(notices[0], "출처: yahoo")) << notices[0];
  EXPECT_TRUE(contains(notices[0], "마지막 시세 시각: 2024-01-15 09:55:00")) << notices[0];
  // Still frozen, but the day's notice has gone out. The list holds all messages so far, so it
  // stays at 1 here and grows to 2 on the next day.
  run("2024-01-15 11:00:00");
  EXPECT_EQ(notices.size(), 1u);
  run("2024-01-16 10:00:00");
  EXPECT_EQ(notices.size(), 2u);

  // A quote that moves again starts the watch over.
  quote("005930.KS", {71000, 71000}, "2024-01-16 10:30:00");
  yahoo_.set_meta("005930.KS", Json{{"regularMarketTime", unix_at("2024-01-16 10:29:00")}});
  once("2024-01-16 10:30:00");
  EXPECT_EQ(file_json("state.json")["005930.KS"]["quote_same_cycles"], 0);
}

TEST_F(MonitorE2ETest, FrozenQuoteNoticeCanBeTurnedOff) {
  // With one repeat enough and 40 minutes between the runs, a notice would be due; the switch
  // alone holds it back.
  write_config({{"stale_quote_alert_enabled", false}, {"stale_quote_cycles", 1}});
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 72000);
  for (const char* ts : {"2024-01-15 10:00:00", "2024-01-15 10:40:00"}) {
    quote("005930.KS", {71000, 71000}, ts);
    yahoo_.set_meta("005930.KS", Json{{"regularMarketTime", unix_at("2024-01-15 09:55:00")}});
    once(ts);
  }
  EXPECT_TRUE(received().empty());
  // Counting goes on while the notice is off; only the message is suppressed.
  EXPECT_EQ(file_json("state.json")["005930.KS"]["quote_same_cycles"], 1);
}

}  // namespace
}  // namespace qv::test
