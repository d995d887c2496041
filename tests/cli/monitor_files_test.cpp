// The monitor with the files people give it, on the real binary: a data directory that cannot be made, the
// commands that only read, holdings files as spreadsheets save them, target prices, and config.json findings.
#include <algorithm>
#include <cstdlib>

#include "core/monitor/monitor_e2e_fixture.h"
#include "core/storage/cycle_record.h"

namespace qv::test {
namespace {

// Has ten columns and no line end, so each caller adds "\n" or "\r\n" itself. Rows in these tests
// that end in a comma leave buy_date empty.
const std::string HEADER =
    "code,name,market,qty,buy_price,target_price,trailing_pct,stop_loss_pct,active,buy_date";

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2. An empty needle would match at each position and give the length plus one.
std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

// Sorted because directory iteration has no fixed order, and callers compare two listings for
// equality. It records paths, not contents, so it shows files made or removed but not a file
// rewritten in place.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

class MonitorFilesTest : public MonitorE2ETest {
 protected:
  fs::path file(const std::string& name) const { return dir_.path() / name; }
  fs::path db_file() const { return dir_.path() / "portfolios" / "default" / "quorvane.db"; }
  // Opens the database anew at each call, so the result is what the monitor process left on disk,
  // not state kept by the test.
  std::vector<Position> stored() { return DB::open_file(db_file()).list_positions(); }
  // Runs at 18:00, after the Korean market has closed. Tests that need prices from an open market
  // call monitor() with a morning time instead.
  RunResult at_evening(const std::vector<std::string>& args) { return monitor(args, "2024-01-15 18:00:00"); }
};

// A file where the portfolios folder should be: every command gives one error with the path and the
// system's reason and exits 1; nothing aborts.
TEST_F(MonitorFilesTest, AFolderThatCannotBeMadeIsOneErrorInEveryCommand) {
  // The CSV is valid, so the import below can fail for no other reason than the blocked folder.
  write_file(file("mine.csv"), HEADER + "\n005930,삼성전자,KS,10,70000,0,0.1,0.08,1,\n");
  // A plain file takes the name of the folder. Creating a directory beneath it fails with "Not a
  // directory", the system text expected in the message below.
  write_file(dir_.path() / "portfolios", "a file in the way");
  const std::string ko =
      "데이터 폴더를 만들 수 없습니다: " + (dir_.path() / "portfolios").string() + ": Not a directory";
  // Reading and writing commands are mixed on purpose: each one has to meet the blocked folder and
  // report it the same way.
  const std::vector<std::vector<std::string>> commands = {{"once"},
                                                          {"status"},
                                                          {"holdings", "list"},
                                                          {"holdings", "import", file("mine.csv").string()},
                                                          {"holdings", "export", file("out.csv").string()}};
  for (const auto& args : commands) {
    RunResult r = at_evening(args);
    EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.out << r.err;
    // Counted, not just searched for, so a command that reports the same fault from two places
    // fails here.
    EXPECT_EQ(count_of(r.err, ko), 1u) << args[0] << ": " << r.err;
    // The C++ runtime prints "terminate called ..." for an uncaught exception, so the word on
    // stderr means the error escaped instead of being reported.
    EXPECT_FALSE(contains(r.err, "terminate")) << r.err;
  }
  // A refused export must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(file("out.csv")));
  // A --base that cannot be made keeps its own exit status.
  RunResult r = at_evening({"--base", (dir_.path() / "portfolios" / "sub").string(), "once"});
  // Here the base itself lies beneath the plain file. That gives 2, while a good base with a
  // blocked portfolios folder gives 1 above, so the two cases must stay apart.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "cannot create the data directory")) << r.err;
}

// `run` does not exit: it logs the fault once, retries at the off-market interval (two hours; the clock
// runs 3600 times faster here) and starts when the folder can be made.
TEST_F(MonitorFilesTest, RunWaitsForTheDataDirectoryAndResumes) {
  write_file(dir_.path() / "portfolios", "a file in the way");
  const fs::path out = file(".run");
  // The child opens this file without O_CREAT, so it has to exist before the fork.
  write_file(out, "");
  // A sanitizer runtime wants to be first in the library list; the preloaded clock comes before it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already in the environment come first and are joined with ':', so "a=1" becomes
  // "a=1:verify_asan_link_order=0". The string is built before the fork, which leaves the child
  // just the setenv call.
  const std::string asan_options = (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
  pid_t pid = fork();
  if (pid == 0) {
    // stdout and stderr share one open file in append mode, so lines from both land in a single
    // log that the parent can read while the process runs.
    int fo = ::open(out.c_str(), O_WRONLY | O_APPEND);
    dup2(fo, 1);
    dup2(fo, 2);
    setenv("QV_BASE", dir_.str().c_str(), 1);
#ifdef QV_FAKETIME_LIB
    setenv("LD_PRELOAD", QV_FAKETIME_LIB, 1);
#endif
    // The '@' gives the clock a starting point from which it runs on, and x3600 lets an hour pass
    // in each real second. The 120-minute retry therefore comes after about two real seconds.
    setenv("FAKETIME", "@2024-01-15 18:00:00 x3600", 1);
    setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    execl(QV_MONITOR_BIN, QV_MONITOR_BIN, "run", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the exit handlers or
    // flushing the buffers it copied from the test process.
    _exit(127);
  }
  // Polls the log for up to 3000 x 10 ms, about 30 real seconds, and reads the whole file each
  // time. On timeout it returns false, and the caller prints the log.
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
      if (contains(read_file(out), text)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  const std::string error =
      "[ERROR] 데이터 폴더를 만들 수 없습니다: " + (dir_.path() / "portfolios").string() +
      ": Not a directory; 120분마다 다시 시도합니다";
  EXPECT_TRUE(wait_for(error)) << read_file(out);
  // Gives a process that logs the error and then quits the time to do so. 300 ms are 18 minutes on
  // the fast clock, well short of the 120-minute retry.
  std::this_thread::sleep_for(300ms);
  int status = 0;
  // With WNOHANG a result of 0 means the child exists and has not ended. If it had ended, the call
  // would return its pid.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << read_file(out);  // still running
  // The obstacle goes away while the process runs, so the next retry has to find the folder usable
  // without a restart.
  fs::remove(dir_.path() / "portfolios");
  EXPECT_TRUE(wait_for("데이터 폴더를 다시 쓸 수 있습니다: " + dir_.str())) << read_file(out);
  EXPECT_TRUE(wait_for("모니터링 시작")) << read_file(out);
  // The loop after this polls for the exit for up to 30 seconds, so a monitor that ignores the
  // signal does not block the test in a waitpid without end.
  kill(pid, SIGTERM);
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(10ms);
  }
  // A process killed by SIGTERM itself would not count as exited. The monitor has to catch the
  // signal and end normally with status 0.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Checked at the end so that the count covers the whole run, including whatever was logged after
  // the first wait.
  EXPECT_EQ(count_of(read_file(out), error), 1u) << read_file(out);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "portfolios" / "default"));
}

// Covers three starting points in turn: a base that does not exist (status 1), an empty base
// (status 0), and a portfolio that has a config.json but no database (status 0).
TEST_F(MonitorFilesTest, CommandsThatOnlyReadCreateNothing) {
  // This is just a path. Nothing creates it, so if it exists after a command, that command made
  // it.
  const fs::path none = file("none");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"status"}, {"holdings", "list"}, {"holdings", "export", file("out.csv").string()}}) {
    // --base goes in front of the command word, so the shared argument lists are appended to it.
    std::vector<std::string> all = {"--base", none.string()};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = at_evening(all);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_TRUE(contains(r.err, "데이터 폴더가 없습니다: " + none.string())) << r.err;
    EXPECT_FALSE(fs::exists(none));
    EXPECT_FALSE(fs::exists(file("out.csv")));
  }
  // An empty data directory stays empty.
  const fs::path empty = file("empty");
  // In contrast to the missing folder above, an existing empty one is a valid state: the commands
  // answer with "no record" and zero holdings.
  fs::create_directory(empty);
  RunResult r = at_evening({"--base", empty.string(), "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "마지막 사이클: 기록 없음")) << r.out;
  EXPECT_TRUE(contains(r.out, "종목: 0개 (활성 0개)")) << r.out;
  r = at_evening({"--base", empty.string(), "holdings", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(entries(empty).empty());
  // Nor does a portfolio with a config.json but no database get one.
  write_config();
  // Taken after write_config, so the config.json is part of the expected listing and any new path,
  // such as a database, breaks the equality.
  const auto before = entries(dir_.path());
  r = at_evening({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(dir_.path()), before);
}

TEST_F(MonitorFilesTest, CommandsThatOnlyReadReportTheConfigLikeOnce) {
  write_config();
  const fs::path cfg = dir_.path() / "portfolios" / "default" / "config.json";
  // Holds one value of the wrong kind (a string where a number belongs) and one misspelt key. Both
  // are warnings on stdout, so the commands still exit 0. The language is "en", hence the English
  // texts.
  write_file(cfg, R"({"language": "en", "font_scale": "2", "chek_interval": 3})");
  for (const auto& args : std::vector<std::vector<std::string>>{{"status"}, {"holdings", "list"}}) {
    RunResult r = at_evening(args);
    EXPECT_EQ(r.status, 0) << args[0] << r.err;
    EXPECT_TRUE(contains(r.out, R"([WARN] config.json: "font_scale" does not hold a number)")) << r.out;
    EXPECT_TRUE(contains(r.out, R"([WARN] config.json: "chek_interval" is not a setting; did you mean)"))
        << r.out;
  }
  // Now the file cannot be parsed at all, which is an error on stderr with status 1 instead of a
  // warning. The text no longer yields a language, and the expected message is Korean.
  write_file(cfg, "{not json");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"status"}, {"holdings", "list"}, {"holdings", "export", file("out.csv").string()}}) {
    RunResult r = at_evening(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_TRUE(contains(r.err, "[ERROR] config.json이 올바른 JSON이 아닙니다: 1행")) << args[0] << r.err;
  }
  // The damaged file must keep its exact bytes, so that the user can still mend it by hand.
  EXPECT_EQ(read_file(cfg), "{not json");
}

TEST_F(MonitorFilesTest, TheTargetPriceIsStoredAsTheHoldingsGoal) {
  write_config();
  {
    DB db = DB::open_file(db_file());
    // Goals are keyed by code and market suffix ("005930.KS"), while the CSV has the two in
    // separate columns. The texts and flags differ between the two goals, so a mix-up or a reset
    // to defaults would show.
    db.set_goal("005930.KS", 80000, "sell half", false);
    db.set_goal("000660.KS", 150000, "keep", true);
  }
  // One row for each case: a target that replaces a stored goal (80000 to 90000), a 0 beside a
  // stored goal, and a target for a holding that has no goal yet.
  write_file(file("mine.csv"), HEADER +
                                   "\n005930,삼성전자,KS,10,70000,90000,0.1,0.08,1,\n"
                                   "000660,SK하이닉스,KS,1,100000,0,0.1,0.08,1,\n"
                                   "AAPL,Apple,US,2,180,250.5,0.1,0.08,1,\n");
  RunResult r = at_evening({"holdings", "import", file("mine.csv").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  {
    DB db = DB::open_file(db_file());
    // Only the price changes. The note "sell half" and the false flag survive the import.
    EXPECT_EQ(db.get_goal("005930.KS"), (Goal{"005930.KS", 90000, "sell half", false}));
    EXPECT_EQ(db.get_goal("000660.KS"), (Goal{"000660.KS", 150000, "keep", true}));  // 0 leaves it alone
    // A goal created by the import starts with an empty note and the flag set.
    EXPECT_EQ(db.get_goal("AAPL.US"), (Goal{"AAPL.US", 250.5, "", true}));
  }
  r = at_evening({"holdings", "list"});
  EXPECT_TRUE(contains(r.out, "70,000   90,000")) << r.out;
  // The CSV had 0 for this holding, yet the list shows 150,000: the target column comes from the
  // stored goal. Whole prices appear without decimals, while 250.5 keeps its fraction.
  EXPECT_TRUE(contains(r.out, "100,000  150,000")) << r.out;
  EXPECT_TRUE(contains(r.out, "180    250.5")) << r.out;
  r = at_evening({"holdings", "export", file("out.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto list = stored();
  // The exported file must match positions_csv byte for byte, so the command may add or change
  // nothing around it.
  EXPECT_EQ(read_file(file("out.csv")), positions_csv(list));
  EXPECT_TRUE(contains(read_file(file("out.csv")), "005930,삼성전자,KS,10.0,70000.0,90000.0,"))
      << read_file(file("out.csv"));
  // import → export → import changes nothing.
  r = at_evening({"holdings", "import", file("out.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored(), list);
  r = at_evening({"holdings", "export", file("again.csv").string()});
  EXPECT_EQ(read_file(file("again.csv")), read_file(file("out.csv")));
}

TEST_F(MonitorFilesTest, AFileAsASpreadsheetSavesIt) {
  write_config();
  // Code page 949, a shortened code, grouped thousands in quotes, percentages and blanks.
  write_file(file("excel.csv"),
             encode_euc_kr(HEADER + "\r\n5930,삼성전자,KS, 10 ,\"52,000\",\"60,000\",10%,8%,1,\r\n"
                                    "35720,카카오,KQ,5,\" 48,500 \",0,12.5 %,0.1,1,\r\n"
                                    "005930,삼성전자 우,KS,1,100,0,0.1,0.08,1,\r\n"));
  RunResult r = at_evening({"holdings", "import", file("excel.csv").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "4행 건너뜀: 2행의 종목 005930.KS이(가) 다시 나옵니다")) << r.out;
  auto list = stored();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].code, "005930");
  EXPECT_EQ(list[0].name, "삼성전자");
  EXPECT_EQ(list[0].qty, 10);
  EXPECT_EQ(list[0].buy_price, 52000);
  EXPECT_EQ(list[0].target_price, 60000);
  EXPECT_DOUBLE_EQ(list[0].trailing_pct, 0.1);
  EXPECT_DOUBLE_EQ(list[0].stop_loss_pct, 0.08);
  EXPECT_EQ(list[1].code, "035720");
  EXPECT_EQ(list[1].buy_price, 48500);
  EXPECT_DOUBLE_EQ(list[1].trailing_pct, 0.125);

  // A spreadsheet with a comma decimal mark separates by ';'.
  write_file(file("semi.csv"),
             encode_euc_kr("code;name;market;qty;buy_price;target_price;trailing_pct;stop_loss_pct;"
                           "active;buy_date\r\n"
                           "5930;삼성전자;KS;10;52.000,5;0;0,1;0,08;1;2024-01-15\r\n"));
  r = at_evening({"holdings", "import", file("semi.csv").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  list = stored();
  // An import replaces the stored holdings: 035720 from the first file is gone because this file
  // does not list it.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].code, "005930");
  EXPECT_DOUBLE_EQ(list[0].buy_price, 52000.5);
  EXPECT_DOUBLE_EQ(list[0].trailing_pct, 0.1);
  EXPECT_DOUBLE_EQ(list[0].stop_loss_pct, 0.08);
  EXPECT_EQ(list[0].buy_date, "2024-01-15");
}

TEST_F(MonitorFilesTest, OnceNamesBadValuesAndUnknownKeysInEitherLanguage) {
  // Each line must appear exactly once in the output of one `once` run under that language.
  struct Case {
    const char* language;
    std::vector<std::string> lines;
  };
  for (
      const Case& c : std::vector<Case>{
          {"ko",
           {R"([WARN] config.json: "notify_time_end"은(는) HH:MM 시각 형식이어야 합니다. 기본값 ("16:30")을 사용합니다)",
            R"([WARN] config.json: "check_interval"은(는) 설정이 아닙니다. "interval_minutes_market"을(를) 뜻했나요?)"}},
          {"en",
           {R"([WARN] config.json: "notify_time_end" does not hold a time (HH:MM); its default ("16:30") is used)",
            R"([WARN] config.json: "check_interval" is not a setting; did you mean "interval_minutes_market"?)"}},
      }) {
    // "오후 4시" is a time to a person but not HH:MM, so the default is used. check_interval is no
    // known key. Neither stops the cycle, hence status 0 below.
    write_config({{"language", c.language}, {"notify_time_end", "오후 4시"}, {"check_interval", 10}});
    RunResult r = monitor({"once"}, "2024-01-15 18:00:00");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& line : c.lines) EXPECT_EQ(count_of(r.out, line), 1u) << line << "\n" << r.out;
    // The run may complain about an unknown key but must not drop it from the user's file.
    EXPECT_EQ(file_json("config.json")["check_interval"], 10);  // kept
  }
}

// The hand-edit warning's command, copied into a shell as it is, imports into the portfolio in use.
TEST_F(MonitorFilesTest, TheHandEditWarningsCommandWorksWhenCopied) {
  write_config();
  write_file(file("a.csv"), HEADER + "\n005930,삼성전자,KS,10,70000,0,0.1,0.08,1,\n");
  // The portfolio name holds a space and Korean letters, so the printed command works in a shell
  // only if it is quoted.
  RunResult r =
      at_evening({"--portfolio", "내 계좌", "--create", "holdings", "import", file("a.csv").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path mirror = dir_.path() / "portfolios" / "내 계좌" / "positions.csv";
  // Overwrites the portfolio's positions.csv with another holding than the stored one (035720
  // instead of 005930), which lets the last check tell an import that worked from one that did
  // nothing.
  write_file(mirror, HEADER + "\n035720,카카오,KQ,5,50000,0,0.1,0.08,1,\n");
  r = monitor({"--portfolio", "내 계좌", "once"}, "2024-01-15 18:00:00");
  const std::string intro = "이 파일을 쓰려면 실행하세요: ";
  const auto at = r.out.find(intro);
  ASSERT_NE(at, std::string::npos) << r.out;
  // The command is whatever follows the intro up to the end of that line, so the monitor must not
  // print anything else after it there.
  std::string command = r.out.substr(at + intro.size());
  command = command.substr(0, command.find('\n'));
  EXPECT_EQ(command, "quorvane-monitor --base " + dir_.str() + " --portfolio '내 계좌' holdings import '" +
                         mirror.string() + "'");
  // Swaps the leading program name for the binary under test. The arguments stay as printed,
  // quotes included.
  command.replace(0, std::string("quorvane-monitor").size(), QV_MONITOR_BIN);
  // Starts in / without the two environment variables, so the command has to find the folder,
  // portfolio and file from its own arguments. A relative path or a missing option would fail
  // here.
  ASSERT_EQ(std::system(("cd / && env -u QV_BASE -u QV_PORTFOLIO " + command + " >/dev/null").c_str()), 0);
  const auto list = DB::open_file(dir_.path() / "portfolios" / "내 계좌" / "quorvane.db").list_positions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].code, "035720");
}

// Scripts read one JSON object on stdout; the log lines go to stderr.
TEST_F(MonitorFilesTest, OnceAndStatusPrintOneJsonObjectForScripts) {
  write_config();
  add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 80000);
  // No quote is set up for this one, so the summary has to show one priced holding and one failed
  // look-up out of two.
  add_holding(stock("ZZZZ", "Nowhere Inc", "US", 1, 10));
  quote("005930.KS", {72000, 71000}, "2024-01-15 10:00:00");  // below the 72,000 trailing line
  RunResult r = monitor({"once", "--json"}, "2024-01-15 10:00:00");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The parse throws if stdout holds anything beside the object, so a stray log line there fails
  // the test.
  const Json once = Json::parse(r.out);
  EXPECT_EQ(once["command"], "once");
  EXPECT_EQ(once["exit_code"], 0);
  EXPECT_EQ(once["exit_reason"], "ok");
  EXPECT_FALSE(once.contains("error"));
  EXPECT_EQ(once["data_directory"], dir_.str());
  EXPECT_EQ(once["portfolio"], "default");
  // The whole object is compared, so an added or missing key fails as well as a wrong number.
  EXPECT_EQ(once["summary"], (Json{{"holdings", 2},
                                   {"priced", 1},
                                   {"sources", {{"yahoo", 1}}},
                                   {"failed_lookups", 1},
                                   {"delivered", 1},
                                   {"undelivered", 0},
                                   {"next_check_sec", 600}}));  // a trigger: high risk
  EXPECT_EQ(once["last_cycle"]["ts"], "2024-01-15 10:00:00");
  EXPECT_EQ(once["last_cycle"]["priced"], 1);
  ASSERT_EQ(once["holdings"].size(), 2u);
  EXPECT_EQ(once["holdings"][0]["code"], "005930");
  EXPECT_EQ(once["holdings"][0]["qty"], 10);
  ASSERT_EQ(once["last_alerts"].size(), 1u);
  EXPECT_EQ(once["last_alerts"][0]["level"], "TRIGGER");
  EXPECT_EQ(once["last_alerts"][0]["code"], "005930");
  EXPECT_TRUE(contains(r.err, "사이클 완료: ")) << r.err;

  // Runs no cycle. It has to give back what the `once` run stored, so the last cycle, holdings and
  // alerts must equal those in the first object, and there is no summary.
  r = monitor({"status", "--json"}, "2024-01-15 10:05:00");
  ASSERT_EQ(r.status, 0) << r.err;
  const Json status = Json::parse(r.out);
  EXPECT_EQ(status["command"], "status");
  EXPECT_EQ(status["exit_reason"], "ok");
  EXPECT_FALSE(status.contains("summary"));
  EXPECT_EQ(status["last_cycle"], once["last_cycle"]);
  EXPECT_EQ(status["holdings"], once["holdings"]);
  EXPECT_EQ(status["last_alerts"], once["last_alerts"]);

  // A damaged config.json: the reason is in the object as in the exit status.
  write_file(dir_.path() / "portfolios" / "default" / "config.json", "{not json");
  r = monitor({"once", "--json"}, "2024-01-15 10:30:00");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // A script must be able to parse stdout even when the run fails, so the object is still complete
  // JSON and repeats the exit status.
  const Json damaged = Json::parse(r.out);
  EXPECT_EQ(damaged["exit_code"], 1);
  EXPECT_EQ(damaged["exit_reason"], "config_damaged");
  // value() falls back to "" when the key is missing, so the check fails with the object's dump
  // instead of an exception.
  EXPECT_TRUE(contains(damaged.value("error", ""), "config.json")) << damaged.dump();
  r = monitor({"status", "--json"}, "2024-01-15 10:30:00");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Json::parse(r.out)["exit_reason"], "config_damaged");
  // A misspelt option is a usage error (2), distinct from the damaged config (1), although the
  // config is still damaged here.
  EXPECT_EQ(monitor({"status", "--jsonx"}, "2024-01-15 10:30:00").status, 2);
}

// The monitor's own lines (start, summary, import report, status, errors) in the configured language.
TEST_F(MonitorFilesTest, TheMonitorsOwnLinesFollowTheLanguage) {
  // Each vector holds pieces of text that must appear in the output of the command it is named
  // after.
  struct Case {
    std::string language;
    std::vector<std::string> import, once, status, list, error;
  };
  const std::string csv = file("mine.csv").string(), missing = file("missing.csv").string();
  // Texts stop short where the value may vary: "2024-01-15 1" accepts any hour from 10 to 19. The
  // list rows fix the spacing too, where a Korean letter takes two columns, so 삼성전자 fills eight.
  const std::vector<Case> cases = {
      {"ko",
       {"3행 건너뜀: 코드가 비어 있습니다", csv + "에서 종목 1개를 저장했습니다 (건너뛴 행 1개):"},
       {"데이터 폴더: " + dir_.str() + " | 포트폴리오: default",
        "사이클 완료: 종목 1개, 가격 확인 1개 (yahoo 1), 실패한 조회 0건, 알림 전송 0건, 전송 실패 0건, 다음 "
        "체크 "},
       {"마지막 사이클: 2024-01-15 10:00:00 | 리스크 ",
        " | 종목 1개 중 1개 가격 확인 | 다음 체크 2024-01-15 1", "종목: 1개 (활성 1개)", "최근 알림: 없음"},
       {"\n종목 1개\n", "코드    종목명    시장  수량  매수가  목표가  트레일링  손절  활성  매수일\n",
        "005930  삼성전자  KS      10  70,000       -       10%    8%  예    -\n"},
       {missing + "을(를) 읽을 수 없습니다; 저장된 종목은 그대로입니다"}},
      {"en",
       {"line 3 skipped: empty code", "stored 1 holding from " + csv + " (1 row skipped):"},
       {"data directory: " + dir_.str() + " | portfolio: default",
        "cycle done: 1 holding, 1 priced (yahoo 1), 0 failed look-ups, 0 alerts delivered, 0 failed "
        "deliveries, "
        "next check in "},
       {"last cycle: 2024-01-15 10:00:00 | risk ", " | 1 of 1 holdings priced | next check 2024-01-15 1",
        "holdings: 1 (1 active)", "last alerts: none"},
       {"\n1 holding\n",
        "code    name      market  qty  buy price  target  trailing  stop loss  active  buy date\n",
        "005930  삼성전자  KS       10     70,000       -       10%         8%  yes     -\n"},
       {"cannot read " + missing + "; the stored holdings are unchanged"}},
  };
  write_file(file("mine.csv"),
             HEADER + "\n005930,삼성전자,KS,10,70000,0,0.1,0.08,1,\n,nameless,KS,1,1,0,0.1,0.08,1,\n");
  // The quotes stay just above the buy price of 70,000, so no alert goes out and the status can
  // say there is none.
  quote("005930.KS", {70500, 70800, 71000}, "2024-01-15 10:00:00");
  for (const Case& c : cases) {
    // Both languages run on the same data directory. The config is rewritten first, so the
    // commands that follow pick up the new language.
    write_config({{"language", c.language}});
    auto expect_all = [&](const std::string& text, const std::vector<std::string>& lines) {
      for (const auto& line : lines)
        EXPECT_TRUE(contains(text, line)) << c.language << ": " << line << "\n" << text;
    };
    RunResult r = at_evening({"holdings", "import", csv});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_all(r.out, c.import);
    r = monitor({"once"}, "2024-01-15 10:00:00");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_all(r.out, c.once);
    r = monitor({"status"}, "2024-01-15 10:05:00");
    expect_all(r.out, c.status);
    r = at_evening({"holdings", "list"});
    expect_all(r.out, c.list);
    // No file was ever written at this path. The message goes to stderr and has to say that the
    // stored holdings are unchanged.
    r = at_evening({"holdings", "import", missing});
    EXPECT_EQ(r.status, 1);
    expect_all(r.err, c.error);
  }
}

}  // namespace
}  // namespace qv::test
