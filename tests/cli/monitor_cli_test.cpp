// The monitor's own commands and options, on the real binary: portfolio choice, the once summary and its exit
// status, status without a cycle.
#include "core/monitor/monitor_e2e_fixture.h"
#include "core/net/http.h"
#include "core/storage/cycle_record.h"
#include "core/storage/portfolio_lock.h"

namespace qv::test {
namespace {

// The monitor's own lines follow the configured language; these tests read them in English (the Korean
// forms are checked in monitor_files_test).
class MonitorCliTest : public MonitorE2ETest {
 protected:
  // Hides the fixture's function of the same name and fills in English only where the test gave no
  // language, so a test that asks for "ko" keeps it. The argument is taken by value because it is
  // changed here.
  void write_config(Json changes = Json::object()) {
    if (!changes.contains("language")) changes["language"] = "en";
    MonitorE2ETest::write_config(changes);
  }
};

TEST_F(MonitorCliTest, UnknownPortfolioIsAnErrorListingTheKnownOnes) {
  // In the language of the config.json in use.
  write_config({{"language", "ko"}});
  RunResult r = monitor({"--portfolio", "growth", "once"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(
      contains(r.err, "growth 포트폴리오가 없습니다; 있는 포트폴리오: default (--create로 새로 만듭니다)"))
      << r.err;
  // The same command again with the other language: the error text has to follow the file as it is
  // now.
  write_config({{"language", "en"}});
  r = monitor({"--portfolio", "growth", "once"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "no portfolio named growth")) << r.err;
  EXPECT_TRUE(contains(r.err, "known portfolios: default")) << r.err;
  // A refused name must leave no folder behind, or the next run would find the portfolio and
  // accept it.
  EXPECT_FALSE(fs::exists(dir_.path() / "portfolios" / "growth"));

  // --create makes it and records it in the index, without making it the window's active one.
  r = monitor({"--portfolio", "growth", "--create", "once"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir_.path() / "portfolios" / "growth" / "config.json"));
  const Json idx = Json::parse(read_file(dir_.path() / "portfolios.json"));
  // The new name is appended, and default stays the active one.
  EXPECT_EQ(idx["items"], Json::array({"default", "growth"}));
  EXPECT_EQ(idx["active"], "default");
  EXPECT_TRUE(contains(r.out, "portfolio: growth")) << r.out;

  r = monitor({"--portfolio=growth", "status"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MonitorCliTest, RefusedPortfolioNamesNameTheRule) {
  // A name to refuse and the piece of the error that shows which part of it broke the rule.
  struct Case {
    std::string name, expect;
  };
  // A path separator, the parent folder, a character and a device name that Windows does not allow
  // in file names. All are refused with --create given, so the option does not get round the
  // check.
  for (const Case& c : std::vector<Case>{{"../escape", "/"}, {"..", ".."}, {"a|b", "|"}, {"CON", "CON"}}) {
    RunResult r = monitor({"--portfolio", c.name, "--create", "once"}, "2024-01-15 18:00:00");
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_TRUE(contains(r.err, c.expect)) << c.name << ": " << r.err;
    EXPECT_FALSE(contains(r.out, "cycle done")) << c.name;
  }
  // Seen from the portfolios folder, ../escape would be this path.
  EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
}

TEST_F(MonitorCliTest, OnceEndsWithASummaryLine) {
  write_config();
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 71000);
  // No quote is set up for this one, so its look-up fails. The summary then has 2 holdings, 1
  // priced and 1 failed look-up, and the command still ends with status 0.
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
  // Loaded back after write_config, so that the webhook list and the summary switch are changed
  // and the other settings stay.
  Config c = load_config();
  c["webhooks"] = Json::array(
      {Json{{"type", "custom"}, {"name", "closed"}, {"url", "http://127.0.0.1:9/x"}, {"enabled", true}}});
  // Gives the cycle a message to send although no price line is crossed, so there is one delivery
  // that can fail.
  c["hourly_summary_enabled"] = true;
  save_config(c);
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 71000);
  quote("005930.KS", {70500, 70800, 71000}, "2024-01-15 10:00:00");
  RunResult r = monitor({"once"}, "2024-01-15 10:00:00");
  // A failed delivery is counted in the summary line and does not change the exit status.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "0 alerts delivered, 1 failed delivery")) << r.out;
}

TEST_F(MonitorCliTest, StatusShowsWhatIsStoredWithoutACycle) {
  write_config();
  // Asked before any cycle has run, so each field has to show its empty form instead of failing.
  RunResult r = monitor({"status"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "last cycle: none recorded")) << r.out;
  EXPECT_TRUE(contains(r.out, "monitored by: no process")) << r.out;
  EXPECT_TRUE(contains(r.out, "holdings: 0 (0 active)")) << r.out;
  EXPECT_TRUE(contains(r.out, "last alerts: none")) << r.out;

  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 80000);
  add_holding(stock("000660", "SK하이닉스", "KS", 1, 100000));
  quote("005930.KS", {72000, 71000}, "2024-01-15 10:00:00");
  quote("000660.KS", {101000, 100500}, "2024-01-15 10:00:00");
  once("2024-01-15 10:00:00");  // 71,000 is below the 72,000 trailing line: one trigger
  // The count is taken after the cycle, so that a request made by the status command would raise
  // it.
  const int requests = yahoo_.count("");

  r = monitor({"status"}, "2024-01-15 10:05:00");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(yahoo_.count(""), requests);  // no look-up
  EXPECT_TRUE(contains(r.out, "last cycle: 2024-01-15 10:00:00 | risk ")) << r.out;
  EXPECT_TRUE(contains(r.out, "2 of 2 holdings priced | next check 2024-01-15 10:")) << r.out;
  // The trigger switched its holding off: both are still listed, and one is active.
  EXPECT_TRUE(contains(r.out, "holdings: 2 (1 active)")) << r.out;
  EXPECT_TRUE(contains(r.out, "  2024-01-15 10:00:00 [TRIGGER] ")) << r.out;
  EXPECT_TRUE(contains(r.out, "삼성전자")) << r.out;
  // The record has a row of its own: the state document keeps its form.
  EXPECT_FALSE(file_json("state.json").contains(LAST_CYCLE_KEY));
}

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Two monitors on one portfolio would send every alert twice: the second `once` is refused and names the
// first, a second `run` waits for it and starts when it is gone, even when it was killed.
TEST_F(MonitorCliTest, OneMonitorPerPortfolio) {
  write_config();
  const std::string when = "2024-01-15 18:00:00";
  // The labels first and second keep the output files of the two processes apart.
  Spawned first = spawn({"run"}, when, "first");
  // The lock is checked only after this line is printed, when the process is known to have got
  // through its start.
  ASSERT_TRUE(wait_output(first, "Next check:")) << read_file(first.out) << read_file(first.err);
  EXPECT_EQ(portfolio_lock_holder("default"), static_cast<long>(first.pid));
  EXPECT_TRUE(contains(monitor({"status"}, when).out, "monitored by: process " + std::to_string(first.pid)));
  // The same words begin the refusal of once and the waiting message of run, each followed by its
  // own ending.
  const std::string held =
      "portfolio default is monitored by another process (pid " + std::to_string(first.pid) + ")";

  RunResult r = monitor({"once"}, when);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, held + "; no cycle run")) << r.err;
  // Without the summary line, it is shown that the refused command ran no cycle.
  EXPECT_FALSE(contains(r.out, "cycle done")) << r.out;
  // Another portfolio has a lock of its own.
  r = monitor({"--portfolio", "growth", "--create", "once"}, when);
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  Spawned second = spawn({"run"}, when, "second");
  ASSERT_TRUE(wait_output(second, "; waiting until it ends"))
      << read_file(second.out) << read_file(second.err);
  EXPECT_TRUE(contains(read_file(second.out), held + "; waiting until it ends"));
  EXPECT_FALSE(contains(read_file(second.out), "Monitoring started"));
  // The waiting process must not have taken over the lock while the first one lives.
  EXPECT_EQ(portfolio_lock_holder("default"), static_cast<long>(first.pid));

  // A crash leaves no stale lock.
  ::kill(first.pid, SIGKILL);
  // Collects the killed process, so that it is gone before the second one is expected to start.
  // SIGKILL lets no cleanup code run, so the lock has to come free without any.
  finish(first);
  ASSERT_TRUE(wait_output(second, "Next check:")) << read_file(second.out) << read_file(second.err);
  const std::string text = read_file(second.out);
  EXPECT_EQ(count_of(text, "waiting until it ends"), 1u) << text;  // said once, not every poll
  EXPECT_TRUE(contains(text, "portfolio default is free; monitoring starts")) << text;
  // Both texts are in the output by now; their positions show that the message about the free
  // portfolio came before the start.
  EXPECT_LT(text.find("is free"), text.find("Monitoring started")) << text;
  EXPECT_EQ(portfolio_lock_holder("default"), static_cast<long>(second.pid));

  ::kill(second.pid, SIGTERM);
  r = finish(second);
  // Ending on SIGTERM is a normal end with status 0.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(portfolio_lock_holder("default"), std::nullopt);
  // With no holder left, a single cycle is accepted again.
  once(when);
}

TEST_F(MonitorCliTest, RunWaitingForTheLockEndsOnSigterm) {
  write_config();
  // The lock is taken inside the test process, which has to look up its own paths again to reach
  // the portfolio that the spawned program uses.
  reload_paths();
  // Held until the test ends, so the spawned run cannot get the lock and its end can only come
  // from the signal.
  auto held = PortfolioLock::try_acquire("default");  // this test process is the other monitor
  ASSERT_TRUE(held);
  Spawned waiting = spawn({"run"}, "2024-01-15 18:00:00");
  // The pid in the message is that of this test process, which shows that the program names the
  // real holder.
  ASSERT_TRUE(wait_output(waiting, "(pid " + std::to_string(::getpid()) + "); waiting until it ends"))
      << read_file(waiting.out) << read_file(waiting.err);
  ::kill(waiting.pid, SIGTERM);
  RunResult r = finish(waiting);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "Monitoring started")) << r.out;
  // The second proof besides the output: no cycle left a record in the portfolio's storage.
  EXPECT_FALSE(load_last_cycle());  // no cycle ran
}

// The ten columns in the order the rows below use. Those rows end in a comma because buy_date is
// left empty.
const std::string HEADER =
    "code,name,market,qty,buy_price,target_price,trailing_pct,stop_loss_pct,active,buy_date";

// Reduces positions to keys such as 005930.KS and keeps their order, so a comparison checks the
// order of the list too.
std::vector<std::string> keys_of(const std::vector<Position>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p._ticker_key());
  return out;
}

// Runs the holdings subcommands and compares three views of the result: the printed text, the
// database through stored(), and the positions.csv written beside it.
class MonitorHoldingsTest : public MonitorCliTest {
 protected:
  fs::path mirror() const { return dir_.path() / "portfolios" / "default" / "positions.csv"; }
  fs::path file(const std::string& name) const { return dir_.path() / name; }
  // Opens the database anew on each call, so it sees what the program, a separate process, has
  // just written.
  std::vector<Position> stored() {
    reload_paths();
    return DB::open_file(dir_.path() / "portfolios" / "default" / "quorvane.db").list_positions();
  }
  RunResult holdings(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"holdings"};
    all.insert(all.end(), args.begin(), args.end());
    return monitor(all, "2024-01-15 18:00:00");
  }
};

TEST_F(MonitorHoldingsTest, ImportReplacesTheListAndExportListRoundTrip) {
  write_config();
  add_holding(stock("000660", "SK하이닉스", "KS", 1, 100000));
  // Leaves out the target, stop loss, active and buy date columns and orders the rest differently,
  // so columns must be found by name and missing ones filled in.
  write_file(file("mine.csv"),
             "code,name,qty,buy_price,market,trailing_pct\n"
             "005930,삼성전자,10,70000,KS,0.05\n"
             "AAPL,Apple,3,180.5,US,\n");
  RunResult r = holdings({"import", file("mine.csv").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "stored 2 holdings from ")) << r.out;
  EXPECT_TRUE(contains(r.out, "(0 rows skipped)")) << r.out;
  EXPECT_TRUE(contains(r.out, "삼성전자")) << r.out;
  const auto list = stored();
  // The holding stored before, 000660.KS, is gone: an import replaces the list and does not add to
  // it.
  ASSERT_EQ(keys_of(list), (std::vector<std::string>{"005930.KS", "AAPL.US"}));
  EXPECT_EQ(list[0].trailing_pct, 0.05);
  EXPECT_EQ(list[1].trailing_pct, 0.1);  // the configured default
  EXPECT_EQ(list[1].buy_price, 180.5);
  // The import must also rewrite positions.csv to match the database, or the next cycle would
  // treat it as changed by another program.
  EXPECT_EQ(read_file(mirror()), positions_csv(list));

  r = holdings({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(
      r.out, "code    name      market  qty  buy price  target  trailing  stop loss  active  buy date"))
      << r.out;
  // 0.05 is shown as 5% and the stop loss missing from the file as 8%; a target and a buy date
  // that are not set become a dash.
  EXPECT_TRUE(
      contains(r.out, "005930  삼성전자  KS       10     70,000       -        5%         8%  yes     -"))
      << r.out;
  EXPECT_TRUE(
      contains(r.out, "AAPL    Apple     US        3      180.5       -       10%         8%  yes     -"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "2 holdings")) << r.out;

  r = holdings({"export", file("out.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "exported 2 holdings to ")) << r.out;
  EXPECT_EQ(read_file(file("out.csv")), positions_csv(list));
  // Importing the export gives the same list back.
  r = holdings({"import", file("out.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Whole positions are compared, so a field lost or rounded on its way through the file would
  // show here.
  EXPECT_EQ(stored(), list);
}

TEST_F(MonitorHoldingsTest, ACodePage949FileIsDecoded) {
  write_config();
  // The Korean names become bytes that are not valid UTF-8, so they come out right only if the
  // import recognises the encoding. The lines also end in CRLF.
  write_file(file("excel.csv"), encode_euc_kr(HEADER + "\r\n005930,삼성전자,KS,10,70000,0,0.1,0.08,1,\r\n"
                                                       "035720,카카오,KQ,5,50000,0,0.1,0.08,0,\r\n"));
  RunResult r = holdings({"import", file("excel.csv").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto list = stored();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "삼성전자");
  EXPECT_EQ(list[1].name, "카카오");
  EXPECT_FALSE(list[1].active);
  EXPECT_TRUE(contains(r.out, "카카오")) << r.out;
}

TEST_F(MonitorHoldingsTest, BadRowsAreReportedByLineAndTheGoodOnesStored) {
  write_config();
  write_file(file("rows.csv"), HEADER +
                                   "\n"
                                   "005930,삼성전자,KS,10,70000,0,0.1,0.08,1,\n"  // 2
                                   ",nameless,KS,1,1,0,0.1,0.08,1,\n"             // 3
                                   "A1,a,KS,ten,100,0,0.1,0.08,1,\n"              // 4
                                   "A2,a,KS,-3,100,0,0.1,0.08,1,\n"               // 5
                                   "A3,a,HK,1,100,0,0.1,0.08,1,\n"                // 6
                                   "005930,dup,KS,1,100,0,0.1,0.08,1,\n"          // 7
                                   "A4,a,KQ,1,100,0,nan,0.08,1,\n"                // 8
                                   "A5,a,US,1,100,0,0.1,0.08,1,\n");              // 9
  RunResult r = holdings({"import", file("rows.csv").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // A number reader may accept the text nan, so it is refused as not finite; the repeated code is
  // reported with the line that holds the first one.
  for (const char* line :
       {"line 3 skipped: empty code", "line 4 skipped: qty is not a finite number: ten",
        "line 5 skipped: negative qty: -3", "line 6 skipped: unknown market HK (KS, KQ, ET or US)",
        "line 7 skipped: repeats the holding 005930.KS of line 2",
        "line 8 skipped: trailing_pct is not a finite number: nan"})
    EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
  EXPECT_TRUE(contains(r.out, "stored 2 holdings from ")) << r.out;
  // Eight rows less six skipped leaves the two stored.
  EXPECT_TRUE(contains(r.out, "(6 rows skipped)")) << r.out;
  // Of the two rows for 005930 the first is kept, and the last row shows that reading goes on
  // after errors.
  EXPECT_EQ(keys_of(stored()), (std::vector<std::string>{"005930.KS", "A5.US"}));
}

TEST_F(MonitorHoldingsTest, ABadFileChangesNothing) {
  write_config();
  add_holding(stock("000660", "SK하이닉스", "KS", 1, 100000));
  const auto before = stored();
  const std::string mirror_before = read_file(mirror());
  // `bytes` tells a file that does not exist (nullopt, never written) from one that exists and is
  // empty ("").
  struct Case {
    std::string name;
    std::optional<std::string> bytes;
    std::string error;
  };
  // The last file has a good header and two rows, one without a code and one with a negative
  // quantity. With nothing usable left, the import must fail and not store an empty list.
  for (const Case& c : std::vector<Case>{
           {"missing.csv", std::nullopt, "cannot read "},
           {"empty.csv", "", "has no header row"},
           {"nocode.csv", "name,qty\nx,1\n", "has no code column"},
           {"bad.csv", HEADER + "\n,x,KS,1,1,0,0.1,0.08,1,\nA,x,KS,-1,1,0,0.1,0.08,1,\n",
            "has no usable holding row"},
       }) {
    if (c.bytes) write_file(file(c.name), *c.bytes);
    RunResult r = holdings({"import", file(c.name).string()});
    // A file that cannot be used gives 1; the wrong arguments further down give 2.
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(contains(r.err, c.error)) << c.name << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "the stored holdings are unchanged")) << c.name << ": " << r.err;
    EXPECT_FALSE(contains(r.out, "stored ")) << c.name << ": " << r.out;
    EXPECT_EQ(stored(), before) << c.name;
    // The mirror is checked as bytes, so even rewriting it in another form would count as a
    // change.
    EXPECT_EQ(read_file(mirror()), mirror_before) << c.name;
  }
  RunResult r = holdings({"import"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "holdings needs list, import FILE or export FILE")) << r.err;
  r = holdings({"list", "extra"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(stored(), before);
}

TEST_F(MonitorHoldingsTest, AnEmptyListSaysWhatToDo) {
  write_config();
  RunResult r = holdings({"list"});
  // An empty list is a valid answer and not an error.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      contains(r.out, "no holdings stored; add them in the window or with: quorvane-monitor holdings import"))
      << r.out;
}

TEST_F(MonitorHoldingsTest, AHandEditedFileIsWarnedAboutEachCycleAndLeftAloneUntilImported) {
  // Daily reactivation is switched on so that a later cycle has a reason to save the holdings
  // while the edited file is in place.
  write_config(
      Json{{"language", "ko"}, {"daily_reactivate_enabled", true}, {"daily_reactivate_time", "09:00"}});
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 71000);
  Position inactive = stock("000660", "SK하이닉스", "KS", 1, 100000);
  inactive.active = false;
  add_holding(inactive);
  quote("005930.KS", {70500, 70800, 71000}, "2024-01-15 10:00:00");
  quote("000660.KS", {101000, 100500}, "2024-01-15 10:00:00");
  RunResult r = once("2024-01-15 10:00:00");
  // The file is still as the program wrote it, so there must be no warning yet.
  EXPECT_FALSE(contains(r.out, "positions.csv가 다른 프로그램에서 바뀌어")) << r.out;

  // Holds just one holding, which the database does not have, so it would show at once if a cycle
  // read the file.
  const std::string edited = HEADER + "\r\n035720,카카오,KQ,5,50000,0,0.1,0.08,1,\r\n";
  write_file(mirror(), edited);
  const std::string warning =
      "[WARN] positions.csv가 다른 프로그램에서 바뀌어 읽지 않습니다: 종목은 데이터베이스에서 가져옵니다. 이 "
      "파일을 "
      "쓰려면 실행하세요: quorvane-monitor --base " +
      dir_.str() + " --portfolio default holdings import " + mirror().string() + "\n";
  for (const char* at : {"2024-01-16 10:00:00", "2024-01-16 10:30:00"}) {
    r = once(at);  // the first reactivates the inactive holding: a save that leaves the file alone
    // Counts the full text, command and newline included. Exactly one is expected in each run, so
    // the warning is neither dropped after the first cycle nor repeated within one.
    std::size_t n = 0;
    for (std::size_t pos = r.out.find(warning); pos != std::string::npos; pos = r.out.find(warning, pos + 1))
      ++n;
    EXPECT_EQ(n, 1u) << at << "\n" << r.out;
    // Compared after both cycles: the save made by the first must not overwrite the edit.
    EXPECT_EQ(read_file(mirror()), edited) << at;
  }
  EXPECT_EQ(keys_of(stored()), (std::vector<std::string>{"000660.KS", "005930.KS"}));
  // stored() lists 000660 first although it was added second, so this is the holding that was
  // inactive.
  EXPECT_TRUE(stored()[0].active);

  // Importing the mirror onto itself is the command the warning gives; it makes the edit the
  // stored list.
  r = holdings({"import", mirror().string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(keys_of(stored()), (std::vector<std::string>{"035720.KQ"}));
  // After the import the file is again in the program's own form, which is why the next cycle has
  // nothing to warn about.
  EXPECT_EQ(read_file(mirror()), positions_csv(stored()));
  quote("035720.KQ", {50500, 50800}, "2024-01-16 11:00:00");
  r = once("2024-01-16 11:00:00");
  EXPECT_FALSE(contains(r.out, "positions.csv가 다른 프로그램에서 바뀌어")) << r.out;
}

}  // namespace
}  // namespace qv::test
