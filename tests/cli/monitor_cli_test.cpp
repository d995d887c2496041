// The monitor's own commands and options, on the real binary: portfolio choice, the once summary and its exit
// status, status without a cycle.
#include "core/monitor/monitor_e2e_fixture.h"
#include "core/storage/cycle_record.h"

namespace qv::test {
namespace {

class MonitorCliTest : public MonitorE2ETest {};

TEST_F(MonitorCliTest, UnknownPortfolioIsAnErrorListingTheKnownOnes) {
  write_config();
  RunResult r = monitor({"--portfolio", "growth", "once"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "no portfolio named growth")) << r.err;
  EXPECT_TRUE(contains(r.err, "known portfolios: default")) << r.err;
  EXPECT_FALSE(fs::exists(dir_.path() / "portfolios" / "growth"));

  // --create makes it and records it in the index, without making it the window's active one.
  r = monitor({"--portfolio", "growth", "--create", "once"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir_.path() / "portfolios" / "growth" / "config.json"));
  const Json idx = Json::parse(read_file(dir_.path() / "portfolios.json"));
  EXPECT_EQ(idx["items"], Json::array({"default", "growth"}));
  EXPECT_EQ(idx["active"], "default");
  EXPECT_TRUE(contains(r.out, "portfolio: growth")) << r.out;

  r = monitor({"--portfolio=growth", "status"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MonitorCliTest, RefusedPortfolioNamesNameTheRule) {
  struct Case {
    std::string name, expect;
  };
  for (const Case& c : std::vector<Case>{{"../escape", "/"}, {"..", ".."}, {"a|b", "|"}, {"CON", "CON"}}) {
    RunResult r = monitor({"--portfolio", c.name, "--create", "once"}, "2024-01-15 18:00:00");
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_TRUE(contains(r.err, c.expect)) << c.name << ": " << r.err;
    EXPECT_FALSE(contains(r.out, "cycle done")) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
}

TEST_F(MonitorCliTest, OnceEndsWithASummaryLine) {
  write_config();
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 71000);
  add_holding(stock("ZZZZ", "Nowhere Inc", "US", 1, 10));
  quote("005930.KS", {70500, 70800, 71000}, "2024-01-15 10:00:00");
  RunResult r = monitor({"once"}, "2024-01-15 10:00:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out,
                       "cycle done: 2 holdings, 1 priced (yahoo 1), 1 failed look-up, 0 alerts delivered, "
                       "0 failed deliveries, next check in 30 min"))
      << r.out;
}

TEST_F(MonitorCliTest, OnceWithNoReachableChannelCountsTheFailedDelivery) {
  write_config();
  Config c = load_config();
  c["webhooks"] = Json::array(
      {Json{{"type", "custom"}, {"name", "closed"}, {"url", "http://127.0.0.1:9/x"}, {"enabled", true}}});
  c["hourly_summary_enabled"] = true;
  save_config(c);
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 71000);
  quote("005930.KS", {70500, 70800, 71000}, "2024-01-15 10:00:00");
  RunResult r = monitor({"once"}, "2024-01-15 10:00:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "0 alerts delivered, 1 failed delivery")) << r.out;
}

TEST_F(MonitorCliTest, StatusShowsWhatIsStoredWithoutACycle) {
  write_config();
  RunResult r = monitor({"status"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "last cycle: none recorded")) << r.out;
  EXPECT_TRUE(contains(r.out, "holdings: 0 (0 active)")) << r.out;
  EXPECT_TRUE(contains(r.out, "last alerts: none")) << r.out;

  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 80000);
  add_holding(stock("000660", "SK하이닉스", "KS", 1, 100000));
  quote("005930.KS", {72000, 71000}, "2024-01-15 10:00:00");
  quote("000660.KS", {101000, 100500}, "2024-01-15 10:00:00");
  once("2024-01-15 10:00:00");  // 71,000 is below the 72,000 trailing line: one trigger
  const int requests = yahoo_.count("");

  r = monitor({"status"}, "2024-01-15 10:05:00");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(yahoo_.count(""), requests);  // no look-up
  EXPECT_TRUE(contains(r.out, "last cycle: 2024-01-15 10:00:00 | risk ")) << r.out;
  EXPECT_TRUE(contains(r.out, "2 of 2 holdings priced | next check 2024-01-15 10:")) << r.out;
  EXPECT_TRUE(contains(r.out, "holdings: 2 (1 active)")) << r.out;
  EXPECT_TRUE(contains(r.out, "  2024-01-15 10:00:00 [TRIGGER] ")) << r.out;
  EXPECT_TRUE(contains(r.out, "삼성전자")) << r.out;
  // The record has a row of its own: the state document keeps its form.
  EXPECT_FALSE(file_json("state.json").contains(LAST_CYCLE_KEY));
}

}  // namespace
}  // namespace qv::test
