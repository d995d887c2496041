// quorvane-monitor backup and restore on the real binary: archives, --keep pruning, restore into a new
// portfolio, the --yes guard, refusals, and a round trip that gives the same portfolio back.
#include <zip.h>

#include <set>

#include "core/base/atomic_file.h"
#include "core/monitor/monitor_e2e_fixture.h"
#include "core/storage/backup.h"
#include "core/storage/sqlite.h"

namespace qv::test {
namespace {

// Every regular file under `dir` but the database and its companions (relative path → bytes).
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    // Paths are taken relative to `dir`, so the maps of two portfolios with different names can be
    // compared directly.
    const std::string rel = fs::relative(e.path(), dir).generic_string();
    // The prefix must stand at position 0: quorvane.db and names that extend it, such as
    // quorvane.db-wal, are left out of the top folder, while a path like default/quorvane.db is
    // kept when `dir` is a level higher.
    if (e.is_regular_file() && rel.rfind("quorvane.db", 0) != 0) out[rel] = read_file(e.path());
  }
  return out;
}

// Every row of every table of a database, as text (table → rows in rowid order).
std::map<std::string, std::vector<std::string>> rows_of(const fs::path& db) {
  // The column lists are read from the database itself, so a column added to the schema is
  // compared without a change here.
  sql::Connection c(db.string());
  std::vector<std::string> tables;
  for (auto st = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"); st.step();)
    tables.push_back(st.get_text(0));
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& table : tables) {
    std::string cols;
    auto info = c.prepare("SELECT name FROM pragma_table_info(?)");
    // Columns a and b give quote(a) || '|' || quote(b). quote() turns NULL into the text NULL,
    // where a bare || would make the whole row NULL, and it keeps the text '1' apart from the
    // number 1.
    for (info.bind(1, table); info.step();)
      cols += (cols.empty() ? "quote(" : " || '|' || quote(") + info.get_text(0) + ")";
    // The entry is made before the rows are read, so a table without rows is still in the map and
    // a missing table shows as a difference.
    auto& rows = out[table];
    // The table name goes into the SQL unquoted and the order relies on rowid, so a table declared
    // WITHOUT ROWID, or one whose name needs quoting, would make this statement fail.
    for (auto st = c.prepare("SELECT " + cols + " FROM " + table + " ORDER BY rowid"); st.step();)
      rows.push_back(st.get_text(0));
  }
  return out;
}

// Looks one level deep and includes folders and dot names, so a portfolio that a restore set aside
// under a hidden name shows up. The set makes the result independent of the order in which the
// directory is read.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Runs the backup and restore commands against a data directory filled by seed(), with archives in
// a second temporary directory. Results are compared through files_of for the plain files and
// rows_of for the database, whose file bytes may differ while its rows are equal.
class BackupCliTest : public MonitorE2ETest {
 protected:
  fs::path portfolio(const std::string& name = "default") const { return dir_.path() / "portfolios" / name; }
  // Archives are kept outside the data directory, as a user would.
  fs::path saved(const std::string& name) const { return out_.path() / name; }

  // A portfolio with a webhook, two holdings, a cycle's prices and a trigger alert, and a journal entry.
  void seed() {
    write_config();
    // 80,000 is the earlier high: 10% below it is a trailing line of 72,000, and the last quote of
    // 71,000 falls under that, so the cycle sends an alert.
    add_holding(stock("005930", "삼성전자", "KS", 10, 70000), 80000);
    add_holding(stock("000660", "SK하이닉스", "KS", 1, 100000));
    quote("005930.KS", {72000, 71000}, "2024-01-15 10:00:00");
    quote("000660.KS", {101000, 100500}, "2024-01-15 10:00:00");
    // The holdings and quotes have to be in place before this cycle, which fills the price history
    // and alerts that the round trip compares.
    once("2024-01-15 10:00:00");
    DB::open_file(portfolio() / "quorvane.db")
        .add_journal("2024-01-15 10:05:00", "005930", "삼성전자", "KS", "BUY", 71000, 1, "메모", "tag");
    // A fatal failure here leaves seed() only; the calling test goes on and is still reported as
    // failed.
    ASSERT_FALSE(received().empty());
  }

  // The default time reaches the names of archives written with --dir: 2024-01-15 18:00 gives
  // Quorvane_default_20240115_1800.zip.
  RunResult cli(const std::vector<std::string>& args, const std::string& when = "2024-01-15 18:00:00") {
    return monitor(args, when);
  }

  // `quorvane-monitor run` in the background, once it has started its loop (it then holds the lock).
  pid_t start_run() {
    const fs::path log = dir_.path() / ".run";
    // The log must exist before the fork, because the child opens it without O_CREAT.
    write_file(log, "");
    const pid_t pid = fork();
    if (pid == 0) {
      int fo = ::open(log.c_str(), O_WRONLY | O_APPEND);
      dup2(fo, 1);
      // Set after the fork, so the fake servers' addresses apply to the child and the test's own
      // environment stays as it was.
      setenv("QV_YAHOO_HOSTS", yahoo_.hosts_env().c_str(), 1);
      setenv("QV_YAHOO_COOKIE_URL", yahoo_.cookie_url().c_str(), 1);
      setenv("QV_NAVER_BASE", naver_.base_url().c_str(), 1);
      execl(QV_MONITOR_BIN, QV_MONITOR_BIN, "run", static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and buffered output that the
      // child inherited from the test process.
      _exit(127);
    }
    bool started = false;
    // Up to 3000 polls of 10 ms, about 30 seconds, and it stops at the first sight of the start
    // message.
    for (int i = 0; i < 3000 && !started; ++i) {
      std::this_thread::sleep_for(10ms);
      started = contains(read_file(log), "모니터링 시작");
    }
    // An EXPECT, since ASSERT cannot be used in a function that returns a value, and the caller
    // needs the pid to end the child even when the start was not seen.
    EXPECT_TRUE(started) << read_file(log);
    return pid;
  }

  // Made anew for each test, so it starts out empty; the test of refused targets relies on that
  // when it checks that nothing was written.
  TempDir out_;
};

TEST_F(BackupCliTest, ARoundTripIntoANewPortfolioGivesTheSamePortfolioBack) {
  seed();
  RunResult r = cli({"backup", saved("all.zip").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "백업을 썼습니다: " + saved("all.zip").string())) << r.out;

  // A new name needs --create, as elsewhere.
  r = cli({"--portfolio", "copy", "restore", saved("all.zip").string()});
  // Status 2 answers a command that has to be given differently; a target or archive that is
  // itself refused gives 1.
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "--create")) << r.err;
  r = cli({"--portfolio", "copy", "--create", "restore", saved("all.zip").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "에서 포트폴리오 copy를 복원했습니다")) << r.out;

  const auto original = files_of(portfolio()), restored = files_of(portfolio("copy"));
  EXPECT_EQ(restored, original);
  // Two empty maps would also be equal, so the files that matter are asked for by name.
  EXPECT_TRUE(original.count("config.json") && original.count("positions.csv") &&
              original.count("state.json"));
  const auto rows = rows_of(portfolio() / "quorvane.db");
  EXPECT_EQ(rows_of(portfolio("copy") / "quorvane.db"), rows);
  // at() throws when the table is missing, so a renamed table fails the test instead of passing as
  // empty.
  EXPECT_EQ(rows.at("positions").size(), 2u);
  EXPECT_FALSE(rows.at("price_history").empty());
  EXPECT_FALSE(rows.at("alerts").empty());
  EXPECT_EQ(rows.at("trade_journal").size(), 1u);
  // Compares the whole mode: config.json must be readable and writable by its owner and by nobody
  // else (0600).
  EXPECT_EQ(fs::status(portfolio("copy") / "config.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // Nothing was kept for the empty folder that --create made.
  EXPECT_EQ(names_in(dir_.path() / "portfolios"), (std::set<std::string>{"default", "copy"}));

  // The restored portfolio is monitored like the original.
  r = cli({"--portfolio", "copy", "status"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "종목: 2개 (")) << r.out;
}

TEST_F(BackupCliTest, RestoreOverAPortfolioWithDataNeedsYesAndKeepsTheOldOne) {
  seed();
  ASSERT_EQ(cli({"backup", saved("b.zip").string()}).status, 0);
  // Written after the backup, so it is in the portfolio but not in the archive. That tells the old
  // folder from the restored one further down.
  write_file(portfolio() / "notes.txt", "mine");
  const auto before = files_of(portfolio());
  const auto before_rows = rows_of(portfolio() / "quorvane.db");

  RunResult r = cli({"restore", saved("b.zip").string()});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "--yes")) << r.err;
  // The refusal must come before anything is moved: the files are the same and no folder was set
  // aside.
  EXPECT_EQ(files_of(portfolio()), before);
  EXPECT_EQ(names_in(dir_.path() / "portfolios"), std::set<std::string>{"default"});

  r = cli({"restore", saved("b.zip").string(), "--yes"}, "2024-01-16 08:30:00");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The folder's name carries the time of the restore, 2024-01-16 08:30:00 as 20240116_083000, and
  // its leading dot marks it as hidden.
  const fs::path kept = dir_.path() / "portfolios" / ".default.before-restore-20240116_083000";
  EXPECT_TRUE(contains(r.out, "보관했습니다") && contains(r.out, kept.string())) << r.out;
  EXPECT_EQ(files_of(kept), before);
  EXPECT_EQ(rows_of(kept / "quorvane.db"), before_rows);
  // A restore replaces the folder and does not merge into it: a file that the archive lacks is
  // gone from the portfolio and remains in the kept one.
  EXPECT_FALSE(fs::exists(portfolio() / "notes.txt"));
}

TEST_F(BackupCliTest, APortfolioThatOnlyAStartCreatedIsReplacedWithoutYes) {
  seed();
  ASSERT_EQ(cli({"backup", saved("b.zip").string()}).status, 0);
  ASSERT_EQ(cli({"--portfolio", "fresh", "--create", "once"}).status, 0);
  // Shows that the folder is not empty: the cycle left a config.json, and the restore below still
  // goes through without --yes.
  ASSERT_TRUE(fs::exists(portfolio("fresh") / "config.json"));
  RunResult r = cli({"--portfolio", "fresh", "restore", saved("b.zip").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(files_of(portfolio("fresh")), files_of(portfolio()));
}

TEST_F(BackupCliTest, AnArchiveThatIsNoBackupIsRefusedBeforeTheYesQuestion) {
  seed();
  {
    int err = 0;
    zip_t* za = zip_open(saved("photos.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    // libzip does not copy these buffers and reads them when the archive is closed, so they must
    // live until zip_close; the last argument 0 tells it not to free them.
    static const char jpeg[] = "\xFF\xD8 not much of a photo", text[] = "see you soon";
    zip_file_add(za, "holiday/photo1.jpg", zip_source_buffer(za, jpeg, sizeof jpeg, 0), 0);
    zip_file_add(za, "readme.txt", zip_source_buffer(za, text, sizeof text, 0), 0);
    // zip_close is what writes the archive to disk; without it there would be no file to refuse.
    ASSERT_EQ(zip_close(za), 0);
  }
  const auto before = files_of(portfolio());
  // Both forms must fail alike. If the --yes question came first, the first form would end with
  // status 2 and name --yes.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"restore", saved("photos.zip").string()},
        {"restore", saved("photos.zip").string(), "--yes"}}) {
    RunResult r = cli(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Quorvane 백업 파일이 아닙니다")) << r.err;
    EXPECT_FALSE(contains(r.err, "--yes")) << r.err;
  }
  EXPECT_EQ(files_of(portfolio()), before);
  EXPECT_EQ(names_in(dir_.path() / "portfolios"), std::set<std::string>{"default"});
}

TEST_F(BackupCliTest, BackupToADirectoryKeepsTheNewestOfThatPortfolio) {
  seed();
  const fs::path nightly = out_.path() / "nightly";
  // Neither this archive of a portfolio called other nor the notes may count towards --keep or be
  // pruned.
  write_file(nightly / "Quorvane_other_20240101_0000.zip", "another portfolio's");
  write_file(nightly / "notes.txt", "mine");
  // With --keep 2, the third run makes three archives of this portfolio and removes the oldest,
  // that of the 15th.
  for (const char* when : {"2024-01-15 23:00:00", "2024-01-16 23:00:00", "2024-01-17 23:00:00"}) {
    RunResult r = cli({"backup", "--dir", nightly.string(), "--keep", "2"}, when);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  EXPECT_EQ(names_in(nightly),
            (std::set<std::string>{"Quorvane_default_20240116_2300.zip", "Quorvane_default_20240117_2300.zip",
                                   "Quorvane_other_20240101_0000.zip", "notes.txt"}));
  // The new archive counts towards the limit: --keep=1 leaves the 18th alone and removes both the
  // 16th and the 17th. This run also covers the option=value form.
  RunResult r = cli({"backup", "--dir=" + nightly.string(), "--keep=1"}, "2024-01-18 23:00:00");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(
      r.out, "오래된 백업을 지웠습니다: " + (nightly / "Quorvane_default_20240116_2300.zip").string()))
      << r.out;
  EXPECT_TRUE(contains(
      r.out, "오래된 백업을 지웠습니다: " + (nightly / "Quorvane_default_20240117_2300.zip").string()))
      << r.out;
  EXPECT_EQ(names_in(nightly), (std::set<std::string>{"Quorvane_default_20240118_2300.zip",
                                                      "Quorvane_other_20240101_0000.zip", "notes.txt"}));
  // The archive that survives pruning must also be a valid backup, not just a file with the right
  // name.
  EXPECT_TRUE(check_backup(nightly / "Quorvane_default_20240118_2300.zip"));

  // A directory that does not exist yet is made.
  r = cli({"backup", "--dir", (out_.path() / "new" / "place").string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(out_.path() / "new" / "place" / "Quorvane_default_20240115_1800.zip"));
}

TEST_F(BackupCliTest, RefusedTargetsAndWrongArguments) {
  seed();
  // One command line with its expected exit status and a piece of its error text.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // A path in the data directory itself, outside the portfolios folder; it is refused just as one
  // inside a portfolio is.
  const std::string inside = (dir_.path() / "b.zip").string();
  const std::vector<Case> cases = {
      {{"backup", inside}, 1, "문서 폴더"},
      {{"backup", (portfolio() / "b.zip").string()}, 1, "문서 폴더"},
      {{"backup", "--dir", dir_.path().string()}, 1, "문서 폴더"},
      {{"backup"}, 2, "backup needs FILE"},
      {{"backup", saved("a.zip").string(), "--dir", out_.path().string()}, 2, "backup needs FILE"},
      {{"backup", saved("a.zip").string(), "--keep", "3"}, 2, "backup needs FILE"},
      {{"backup", "--dir", out_.path().string(), "--keep", "0"}, 2, "--keep needs"},
      {{"backup", "--dir", out_.path().string(), "--keep", "x"}, 2, "--keep needs"},
      {{"backup", "--dir", out_.path().string(), "--fast"}, 2, "unknown backup option --fast"},
      {{"restore"}, 2, "restore needs FILE"},
      {{"restore", saved("missing.zip").string(), "--yes"}, 1, "백업 파일을 열 수 없습니다"},
      {{"restore", "a.zip", "b.zip"}, 2, "unexpected argument b.zip"},
  };
  // Taken one level above a portfolio, the paths read default/quorvane.db, which the filter in
  // files_of does not skip, so here the database is compared byte for byte as well.
  const auto before = files_of(dir_.path() / "portfolios");
  for (const Case& c : cases) {
    RunResult r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.err, c.err)) << c.args.back() << "\n" << r.err;
  }
  EXPECT_EQ(files_of(dir_.path() / "portfolios"), before);
  EXPECT_FALSE(fs::exists(dir_.path() / "b.zip"));
  EXPECT_FALSE(fs::exists(portfolio() / "b.zip"));
  // Several cases name a target here that would be valid by itself, so an empty directory shows
  // that the arguments are checked before anything is written.
  EXPECT_TRUE(names_in(out_.path()).empty());
}

TEST_F(BackupCliTest, BackupRunsBesideARunningMonitorAndRestoreIsRefusedWhileItRuns) {
  seed();
  ASSERT_EQ(cli({"backup", saved("before.zip").string()}).status, 0);
  const pid_t pid = start_run();
  // Both commands run before any of their results is asserted, so a failed check cannot leave the
  // test early with the monitor still running.
  RunResult backup = cli({"backup", saved("live.zip").string()});
  RunResult restore = cli({"restore", saved("before.zip").string(), "--yes"});
  kill(pid, SIGTERM);
  int status = 0;
  // Waits until the monitor has really ended; the second restore below needs its lock to be free.
  waitpid(pid, &status, 0);

  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  EXPECT_TRUE(check_backup(saved("live.zip")));
  EXPECT_EQ(restore.status, 2) << restore.out << restore.err;
  EXPECT_TRUE(contains(restore.err, "다른 프로세스(PID " + std::to_string(pid) + ")가 모니터링 중입니다"))
      << restore.err;
  // The refused restore had --yes, and still no folder was set aside: the running monitor comes
  // before the consent.
  EXPECT_EQ(names_in(dir_.path() / "portfolios"), std::set<std::string>{"default"});

  // Once the monitor has ended, the same restore goes through.
  restore = cli({"restore", saved("before.zip").string(), "--yes"});
  EXPECT_EQ(restore.status, 0) << restore.out << restore.err;
}

}  // namespace
}  // namespace qv::test
