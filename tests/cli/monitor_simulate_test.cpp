// `quorvane-monitor simulate` on the real binary against the loopback chart service: a held holding's own
// settings, a stock that is not held, the sweep, and the failures.
#include "core/monitor/monitor_e2e_fixture.h"

namespace qv::test {
namespace {

class MonitorSimulateTest : public MonitorE2ETest {
 protected:
  // Daily bars from 2024-01-02 on.
  void history(const std::string& ticker, const std::vector<Ohlc>& rows) {
    yahoo_.set_bars(ticker, ohlc_bars(rows, unix_at("2024-01-02 09:00:00")));
  }
};

// 2024-01-02 to 2024-01-04.
const std::vector<Ohlc> GAP_DOWN = {{100, 110, 100, 108}, {90, 91, 85, 88}, {88, 96, 87, 95}};

TEST_F(MonitorSimulateTest, AHeldHoldingUsesItsOwnSettingsAndKeepsTheBars) {
  write_config();
  Position p = stock("005930", "삼성전자", "KS", 10, 100);
  p.buy_date = "2024-01-02";
  add_holding(p);
  history("005930.KS", GAP_DOWN);

  RunResult r = monitor({"simulate", "005930", "--json"}, "2024-01-05 18:00:00");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["exit_date"], "2024-01-03");
  EXPECT_EQ(j["exit_price"], 90.0);  // the gap fills at the open, under the trailing line of 99
  EXPECT_EQ(j["exit_line"], "trailing");
  EXPECT_DOUBLE_EQ(j["exit_return_pct"].get<double>(), -10.0);
  EXPECT_EQ(j["peak_before_exit"], 110.0);
  EXPECT_EQ(j["days_held"], 1);
  EXPECT_DOUBLE_EQ(j["hold_return_pct"].get<double>(), -5.0);

  // With the chart service gone the stored bars still serve; the failed fetch is said.
  yahoo_.stop();
  r = monitor({"simulate", "005930", "--trail", "0.3", "--stop", "0.3"}, "2024-01-08 18:00:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "no exit")) << r.out;
  EXPECT_TRUE(contains(r.out, "fees and taxes are not counted")) << r.out;
  EXPECT_TRUE(contains(r.err, "could not be fetched")) << r.err;
}

// Bought before the chart begins (a listing after the buy date): the empty years are asked once, not at every
// simulation; an earlier buy date asks only for the years before those.
TEST_F(MonitorSimulateTest, YearsBeforeTheListingAreAskedOnce) {
  write_config();
  Position p = stock("005930", "삼성전자", "KS", 10, 100);
  p.buy_date = "2020-01-02";
  add_holding(p);
  history("005930.KS", GAP_DOWN);
  const auto asked = [&] { return yahoo_.count("chart/005930.KS"); };

  RunResult r = monitor({"simulate", "005930"}, "2024-01-05 18:00:00");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const int first = asked();
  EXPECT_EQ(first, 5);  // 2020, 2021, 2022, 2023 and the days to tomorrow
  r = monitor({"simulate", "005930"}, "2024-01-05 18:00:00");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(asked() - first, 1);  // the days after the last stored bar only

  r = monitor({"simulate", "005930", "--from", "2018-06-01"}, "2024-01-05 18:00:00");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(asked() - first, 1 + 2 + 1);  // 2018-06 to 2020-01 in two pieces, and the tail
}

TEST_F(MonitorSimulateTest, AStockNotHeldNeedsAStartAndBuysAtItsClose) {
  write_config();
  history("000660.KS", GAP_DOWN);
  RunResult r = monitor({"simulate", "000660"}, "2024-01-05 18:00:00");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "--from")) << r.err;

  r = monitor({"simulate", "000660", "--from", "2024-01-02", "--sweep", "--json"}, "2024-01-05 18:00:00");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Json rows = Json::parse(r.out);
  ASSERT_EQ(rows.size(), 31u);
  EXPECT_DOUBLE_EQ(rows[0]["trailing_pct"].get<double>(), 0.03);
  EXPECT_EQ(rows[28]["preset"], "Conservative");
  EXPECT_FALSE(rows[28].contains("trailing_pct"));
  int best = 0;
  for (const auto& row : rows) {
    best += row["best"].get<bool>();
    // Bought at the close of 2024-01-02 (108), so the gap to 90 is a loss of 16.7 %.
    if (row["exit_price"] == 90.0) {
      EXPECT_NEAR(row["exit_return_pct"].get<double>(), (90.0 - 108) / 108 * 100, 1e-9);
    }
  }
  EXPECT_EQ(best, 1);
}

TEST_F(MonitorSimulateTest, BadArgumentsAndNoHistory) {
  write_config();
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"simulate"},
                                             {"simulate", "005930", "--trail", "10"},
                                             {"simulate", "005930", "--from", "2024-13-01"},
                                             {"simulate", "005930", "--market", "XX"},
                                             {"simulate", "005930", "--bogus"}}) {
    RunResult r = monitor(args, "2024-01-05 18:00:00");
    EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
  }
  RunResult r = monitor({"simulate", "999999", "--from", "2024-01-02"}, "2024-01-05 18:00:00");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "no price history")) << r.err;
}

}  // namespace
}  // namespace qv::test
