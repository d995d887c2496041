// The real quorvane-monitor binary against the loopback fakes: the monitoring behaviour end to end.
#include "core/monitor/monitor_e2e_fixture.h"

namespace qv::test {
namespace {

// The tests seed a temporary data directory and loopback services, start the monitor at a chosen
// clock time, and judge it by what it leaves behind: console output, JSON files, positions.csv,
// the database and the messages the fake webhook got. Settings, holdings and quotes must be in
// place before the call, because the cycle reads them as it runs. Consecutive cycles share only
// the directory and the fakes, so a test without a repeated alert shows that its memory survives
// on disk. received() accumulates across cycles, so a count of 1 after two runs means the second
// sent nothing.
TEST_F(MonitorE2ETest, EmptyDataDirectoryGetsIndexAndDefaultConfig) {
  RunResult r = once("2024-01-15 18:00:00");
  EXPECT_TRUE(fs::exists(dir_.path() / "portfolios.json"));
  const Json cfg = Json::parse(read_file(dir_.path() / "portfolios" / "default" / "config.json"));
  std::vector<std::string> keys, expected;
  for (auto it = cfg.begin(); it != cfg.end(); ++it) keys.push_back(it.key());
  // The vectors are compared element by element, so order counts as well as content. The loop
  // compares iterators from separate default_config() calls, which is valid only while that
  // function hands back the same object each time.
  for (auto it = default_config().begin(); it != default_config().end(); ++it) expected.push_back(it.key());
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(contains(r.out, "조회된 종목 없음")) << r.out;
  EXPECT_TRUE(contains(r.out, "2024-01-15 18:00:00 조회된 종목 없음\n")) << r.out;  // time-stamped lines
  // The next-interval line.
  EXPECT_TRUE(contains(r.out, "다음 체크: 120분 후 | 리스크=LOW | 장중=False")) << r.out;
  EXPECT_EQ(r.out.find("\033["), std::string::npos);  // no colour codes into a file
}

// Runs the endless "run" command in a forked child, because the test needs a pid to signal while
// the monitor is still working. Output goes through a file that the parent polls.
TEST_F(MonitorE2ETest, RunLogsStartAndStopsOnSigterm) {
  write_config();
  const fs::path out = dir_.path() / ".run";
  // Created before the child starts, so the parent never polls a file that is not there yet.
  write_file(out, "");
  pid_t pid = fork();
  if (pid == 0) {
    // Opened for append, so the child adds to the file the parent already created. Only descriptor
    // 1 is redirected; the child's stderr stays that of the test.
    int fo = ::open(out.c_str(), O_WRONLY | O_APPEND);
    dup2(fo, 1);
    setenv("QV_BASE", dir_.str().c_str(), 1);
    execl(QV_MONITOR_BIN, QV_MONITOR_BIN, "run", static_cast<char*>(nullptr));
    // Reached only if execl() fails. _exit() ends the child at once, without running the test
    // program's own exit handlers or letting the child carry on as a second copy of the test.
    _exit(127);
  }
  bool started = false;
  // Waits for the line that closes a cycle, at most 3000 × 10 ms = 30 seconds of sleep, so that
  // the signal arrives after start-up and not during it.
  for (int i = 0; i < 3000 && !started; ++i) {
    std::this_thread::sleep_for(10ms);
    started = contains(read_file(out), "다음 체크:");
  }
  EXPECT_TRUE(started) << read_file(out);
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(10ms);
  }
  // Had the default action of SIGTERM ended the child, WIFEXITED would be false. A normal exit
  // with status 0 is what a handled signal looks like.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = read_file(out);
  EXPECT_TRUE(contains(text, "모니터링 시작")) << text;
}

// A badly written time no longer stops the cycle: it is read as its default and named.
TEST_F(MonitorE2ETest, ABadlyFormedTimeIsReadAsItsDefaultAndNamed) {
  write_config({{"market_open", "9시"}});
  RunResult r = monitor({"once"}, "2024-01-15 10:00:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(
      r.out,
      R"([WARN] config.json: "market_open"은(는) HH:MM 시각 형식이어야 합니다. 기본값 ("09:00")을 사용합니다)"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "장중=True")) << r.out;  // 10:00 is inside the default hours
}

TEST_F(MonitorE2ETest, AMistypedSettingKeepsTheWebhooksAndIsLoggedEachCycle) {
  // A number where a boolean belongs and a null where text belongs: each wrong type must give its
  // own warning, while the webhooks in the same file stay in use.
  write_config({{"startup_notify_enabled", 1}, {"market_calendar_mode", nullptr}});
  add_holding(stock("005930", "삼성전자", "KS", 10, 50000), 60000);
  quote("005930.KS", {55500, 55000}, "2024-01-15 10:00:00");
  for (const char* when : {"2024-01-15 10:00:00", "2024-01-15 10:30:00"}) {
    RunResult r = once(when);
    EXPECT_TRUE(
        contains(r.out, R"([WARN] config.json: "startup_notify_enabled"은(는) true/false 형식이어야 합니다)"))
        << r.out;
    EXPECT_TRUE(
        contains(r.out, R"([WARN] config.json: "market_calendar_mode"은(는) 텍스트 형식이어야 합니다)"))
        << r.out;
    // These warnings belong to stdout alone; a damaged file, by contrast, is reported on both
    // streams.
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(received().size(), 1u);  // the trailing-stop alert went out through the configured webhook
}

// Unlike a single bad value, a file that cannot be parsed makes the exit status 1, even though the
// cycle runs to its end.
TEST_F(MonitorE2ETest, ADamagedConfigIsLoudAndLeftAlone) {
  reload_paths();
  const fs::path file = dir_.path() / "portfolios" / "default" / "config.json";
  write_file(file, "{\n  \"webhooks\": [\n    {\"type\": \"custom\" \"url\": \"x\"}\n  ]\n}");
  for (const char* when : {"2024-01-15 10:00:00", "2024-01-15 10:30:00"}) {
    RunResult r = monitor({"once"}, when);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "[ERROR] config.json이 올바른 JSON이 아닙니다: 3행 27열")) << r.err;
    EXPECT_TRUE(contains(r.out, "[ERROR] config.json이 올바른 JSON이 아닙니다: 3행 27열")) << r.out;
    EXPECT_TRUE(contains(r.out, "다음 체크:")) << r.out;  // the cycle still ran, on the defaults
  }
  // Byte for byte the same after two cycles: defaults are used in memory but must not be written
  // over a file the user may still repair.
  EXPECT_EQ(read_file(file), "{\n  \"webhooks\": [\n    {\"type\": \"custom\" \"url\": \"x\"}\n  ]\n}");
}

TEST_F(MonitorE2ETest, HelpAndOptions) {
  RunResult r = monitor({"--help"}, "2024-01-15 10:00:00");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "once")) << r.out;
  // An unknown command has its own exit status, 2, distinct from 1 for a damaged config and 3 for
  // a cycle that priced nothing.
  r = monitor({"frobnicate"}, "2024-01-15 10:00:00");
  EXPECT_EQ(r.status, 2);
  TempDir other;
  // The options precede the command, and --base is accepted both with a separate value, as here,
  // and in the --base=value form used below.
  r = monitor({"--base", other.str(), "--portfolio", "second", "--create", "once"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(other.path() / "portfolios" / "second" / "config.json"));
  // A data directory named on the command line is created when missing.
  r = monitor({"--base=" + (other.path() / "new" / "dir").string(), "once"}, "2024-01-15 18:00:00");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(other.path() / "new" / "dir" / "portfolios.json"));
}

TEST_F(MonitorE2ETest, HandWrittenPositionsFileFromTheReadme) {
  write_config();
  // As a user would type it: no byte-order mark, LF line ends.
  write_file(dir_.path() / "portfolios" / "default" / "positions.csv",
             "code,name,market,qty,buy_price,target_price,trailing_pct,stop_loss_pct,active,buy_date\n"
             "005930,삼성전자,KS,10,71000,0,0.1,0.08,1,2024-01-15\n"
             "AAPL,Apple,US,5,180,0,0.12,0.1,1,\n");
  quote("005930.KS", {72000, 73000}, "2024-01-15 18:00:00");
  quote("AAPL", {190, 191}, "2024-01-15 18:00:00");
  quote("KRW=X", {1300, 1310}, "2024-01-15 18:00:00");  // the dollar holding's rate
  RunResult r = once("2024-01-15 18:00:00");
  EXPECT_FALSE(contains(r.out, "조회 실패")) << r.out;
  const auto list = load_positions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].ticker(), "AAPL");
  EXPECT_EQ(list[1].trailing_pct, 0.12);
  DB db = DB::open_file(dir_.path() / "portfolios" / "default" / "quorvane.db");
  ASSERT_EQ(db.list_price_history("AAPL").size(), 1u);
  // The second number given to quote() is the current price and the first the previous close, so
  // 191 is stored and not 190.
  EXPECT_EQ(db.list_price_history("AAPL")[0].price, 191.0);
  EXPECT_EQ(db.list_price_history("005930")[0].price, 73000.0);
}

// The price of 55,000 is below the trailing line but well above the stop-loss line of 50,000 ×
// 0.92 = 46,000, so exactly one alert is due. The fall in the message is measured from the peak:
// 5,000 / 60,000 = 8.33 %.
TEST_F(MonitorE2ETest, TrailingStopTriggerThenNoRepeat) {
  write_config();
  Position p = stock("005930", "삼성전자", "KS", 10, 50000);
  add_holding(p, 60000);  // peak profit 20 %: distance 7 %, line 55,800
  quote("005930.KS", {55500, 55000}, "2024-01-15 10:00:00");
  RunResult first = once("2024-01-15 10:00:00");
  auto texts = received();
  ASSERT_EQ(texts.size(), 1u);
  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0]["type"], "매도알림");
  EXPECT_EQ(hist[0]["level"], "TRIGGER");
  EXPECT_EQ(hist[0]["code"], "005930");
  EXPECT_EQ(hist[0]["message"], texts[0]);
  EXPECT_EQ(texts[0],
            "🚨 매도 알림 (Trailing Stop TRIGGER)\n"
            "종목: 삼성전자 (005930)\n"
            "시각: 2024-01-15 10:00:00\n"
            "현재가: 55,000 | 피크가: 60,000 | Trail선: 55,800\n"
            "피크 대비 하락: 8.33%");
  // The peak at which the alert fired is stored with the holding. It is what keeps the next cycle
  // quiet: the holding is active again and still below its line, but the peak is unchanged.
  EXPECT_EQ(file_json("state.json")["005930.KS"]["last_alerted_peak_price"], 60000.0);
  EXPECT_TRUE(contains(first.out, "2024-01-15 10:00:00 [TRIGGER] 매도알림 삼성전자 (005930)\n")) << first.out;
  {
    // The block closes this connection before the next monitor process opens the same database.
    DB db = DB::open_file(dir_.path() / "portfolios" / "default" / "quorvane.db");
    EXPECT_EQ(db.list_price_history("005930").size(), 1u);
    EXPECT_EQ(db.list_alerts(10).size(), 1u);
  }
  EXPECT_FALSE(load_positions()[0].active);
  // The next cycle re-activates it (first check of the day) and does not repeat the alert at the same peak.
  RunResult r = once("2024-01-15 10:30:00");
  EXPECT_TRUE(contains(r.out, "자동 재활성화 완료")) << r.out;
  EXPECT_TRUE(load_positions()[0].active);
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(MonitorE2ETest, WithBothDatabaseSwitchesOffTheFilesKeepStateAndNoTriggerRepeats) {
  write_config({{"db_enabled", false}, {"db_keep_legacy_files", false}});
  reload_paths();
  const Config off = load_config();
  // The same config is handed to every load and save here, so the test seeds the storage that the
  // monitor will use with these switches, not the default one.
  auto list = load_positions(0.1, 0.08, &off);
  list.push_back(stock("005930", "삼성전자", "KS", 10, 50000));
  save_positions(list, &off);
  MonitorState st = load_state(&off);
  st.holding("005930.KS").set(keys::peak_price, 60000.0);
  st.holding("005930.KS").set(keys::peak_init_done, true);
  save_state(st, &off);
  quote("005930.KS", {55500, 55000}, "2024-01-15 10:00:00");
  // The same peak and price as in the test above: the first cycle alerts, and the second must find
  // last_alerted_peak_price in state.json, as no database holds it.
  once("2024-01-15 10:00:00");
  once("2024-01-15 10:30:00");
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(file_json("state.json")["005930.KS"]["last_alerted_peak_price"], 60000.0);
  EXPECT_EQ(file_json("alert_history.json").size(), 1u);
}

TEST_F(MonitorE2ETest, StopLossAndTrailingTriggerDeactivateOnce) {
  write_config();
  Position p = stock("035720", "카카오", "KQ", 10, 10000);
  // The peak profit is only 5 %, so the full 10 % distance applies: 10,500 × 0.9 = 9,450. The stop
  // line is 10,000 × 0.92 = 9,200, and the price of 9,000 is below both.
  add_holding(p, 10500);  // trailing line 9,450, stop line 9,200
  quote("035720.KQ", {9100, 9000}, "2024-01-15 11:00:00");
  once("2024-01-15 11:00:00");
  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_EQ(hist[0]["type"], "손절알림");
  EXPECT_EQ(hist[1]["type"], "매도알림");
  EXPECT_EQ(received().size(), 2u);
  const auto list = load_positions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].active);
  // The end of the saved row: trailing 0.1, stop-loss 0.08, active 0 and an empty buy date, with
  // the CRLF line end the monitor writes even though it also reads LF.
  EXPECT_TRUE(
      contains(read_file(dir_.path() / "portfolios" / "default" / "positions.csv"), ",0.1,0.08,0,\r\n"));
}

TEST_F(MonitorE2ETest, TakeProfitThreeLevels) {
  write_config();
  Position p = stock("000660", "SK하이닉스", "KS", 3, 100000);
  add_holding(p);
  // 155,000 against a buy price of 100,000 is +55 %, which passes the 20, 35 and 50 % levels in
  // one cycle. Each level must send its own proposal and be marked as fired.
  quote("000660.KS", {150000, 155000}, "2024-01-15 10:00:00");
  once("2024-01-15 10:00:00");
  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 3u);
  for (const auto& h : hist) EXPECT_EQ(h["type"], "부분익절제안");
  const Json tp = file_json("state.json")["000660.KS"]["tp_fired"];
  EXPECT_EQ(tp.size(), 3u);
  EXPECT_TRUE(tp.contains("20") && tp.contains("35") && tp.contains("50"));
}

TEST_F(MonitorE2ETest, CrashAgainstPreviousCloseAndIntradayAnchor) {
  write_config();
  Position a = stock("005930", "삼성전자", "KS", 10, 9000);
  add_holding(a, 10000);
  quote("005930.KS", {10000, 9450}, "2024-01-15 10:10:00");  // -5.5 % against the previous close
  Position b = stock("035420", "NAVER", "KS", 10, 9000);
  add_holding(b, 10000);
  // Loaded after both add_holding() calls, so that saving it back keeps the peaks they stored and
  // adds only the anchor, set ten minutes before the cycle.
  MonitorState st = load_state();
  st.holding("035420.KS").set(keys::intra_anchor_price, 10000.0);
  st.holding("035420.KS").set(keys::intra_anchor_at, std::string("2024-01-15 10:00:00"));
  save_state(st);
  quote("035420.KS", {9700, 9690}, "2024-01-15 10:10:00");  // -3.1 % against the anchor, -0.1 % on the day
  once("2024-01-15 10:10:00");
  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_EQ(hist[0]["type"], "급락경고");
  EXPECT_EQ(hist[0]["code"], "005930");
  EXPECT_EQ(hist[1]["type"], "급락경고");
  EXPECT_EQ(hist[1]["code"], "035420");
  EXPECT_EQ(hist[0]["level"], "NEAR");
  EXPECT_EQ(file_json("state.json")["005930.KS"]["last_crash_at"], "2024-01-15 10:10:00");
}

TEST_F(MonitorE2ETest, GoalPriceOncePerDay) {
  write_config();
  Position p = stock("005930", "삼성전자", "KS", 10, 70000);
  add_holding(p, 80000);
  {
    DB db;
    db.set_goal("005930.KS", 80000, "반 매도", true);
  }
  // The price equals the goal exactly, which already counts as reached. It is +14.3 % on the buy
  // price, short of the first take-profit level, so no other alert mixes in.
  quote("005930.KS", {79000, 80000}, "2024-01-15 10:00:00");
  once("2024-01-15 10:00:00");
  once("2024-01-15 10:30:00");
  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0]["type"], "목표가도달");
  EXPECT_TRUE(contains(hist[0]["message"].get<std::string>(), "반 매도"));
}

TEST_F(MonitorE2ETest, ThreeFailedLookupsGiveOnePriceFailureAlert) {
  write_config();
  // No quote is set for this symbol, so every look-up fails.
  Position p = stock("ZZZZ", "Nowhere Inc", "US", 1, 10);
  add_holding(p);
  std::string last_out;
  for (const char* ts :
       {"2024-01-15 10:00:00", "2024-01-15 10:30:00", "2024-01-15 11:00:00", "2024-01-15 11:30:00"}) {
    // The cycle completes, but with nothing priced the exit status says so.
    RunResult r = monitor({"once"}, ts);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    last_out = r.out;
  }
  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 1u) << hist.dump(2);
  EXPECT_EQ(hist[0]["type"], "가격조회실패");
  EXPECT_EQ(received().size(), 1u);
  // The count runs on past the alert instead of starting again, which is why a fourth failure
  // brings no second message.
  EXPECT_EQ(file_json("state.json")["ZZZZ"]["price_fail_count"], 4);
  EXPECT_TRUE(contains(last_out, "조회 실패: Nowhere Inc (#4) | 가격 조회 실패: ZZZZ")) << last_out;
}

TEST_F(MonitorE2ETest, DailySummaryAfterTheClose) {
  write_config();
  Position p = stock("005930", "삼성전자", "KS", 10, 70000);
  add_holding(p, 72000);
  quote("005930.KS", {71000, 71500}, "2024-01-15 15:50:00");
  RunResult r = once("2024-01-15 15:50:00");
  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 1u) << r.out;
  EXPECT_EQ(hist[0]["type"], "일일요약");
  EXPECT_EQ(hist[0]["name"], "포트폴리오");
  EXPECT_EQ(file_json("state.json")["_daily"]["last_date"], "2024-01-15");
  EXPECT_TRUE(contains(r.out, "다음 체크: 120분 후 | 리스크=LOW | 장중=False")) << r.out;
}

TEST_F(MonitorE2ETest, NoHoldingAlertOnSaturdayOrHoliday) {
  write_config();
  Position p = stock("035720", "카카오", "KQ", 10, 10000);
  add_holding(p, 10500);
  // A Saturday, and a Friday that is a Korean public holiday. The price of 9,000 would trip both
  // the stop and the trailing line on a trading day.
  for (const char* ts : {"2024-01-13 10:00:00", "2024-02-09 10:00:00"}) {
    quote("035720.KQ", {9100, 9000}, ts);
    RunResult r = once(ts);
    EXPECT_TRUE(contains(r.out, "알림 차단:")) << r.out;
  }
  EXPECT_TRUE(received().empty());
  // A blocked alert leaves no trace in the history, and the holding is not switched off, so the
  // exit can still be signalled on the next trading day.
  EXPECT_FALSE(fs::exists(dir_.path() / "portfolios" / "default" / "alert_history.json"));
  EXPECT_TRUE(load_positions()[0].active);
}

}  // namespace
}  // namespace qv::test
