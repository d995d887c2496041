// The real quorvane-monitor binary on a disk that cannot take writes (the stores' test seam): what the user
// is told, what stays stored, and which alerts still go out.
#include "core/monitor/monitor_e2e_fixture.h"

namespace qv::test {
namespace {

class WriteFaultsE2ETest : public MonitorE2ETest {
 protected:
  void SetUp() override {
    MonitorE2ETest::SetUp();
    if (IsSkipped()) return;
    control_ = dir_.path() / ".disk_full";
    fault_env_.emplace("QV_TEST_FAIL_WRITES", control_.string());
  }
  void TearDown() override {
    fault_env_.reset();
    MonitorE2ETest::TearDown();
  }
  // While the control file exists, the monitor's writes fail with "No space left on device"; `stores` is
  // "files", "database" or empty for both.
  void fill_disk(const std::string& stores = "") { write_file(control_, stores); }
  void free_disk() { fs::remove(control_); }

  fs::path csv() const { return dir_.path() / "portfolios" / "default" / "positions.csv"; }
  fs::path import_file() {
    const fs::path f = dir_.path() / "import.csv";
    write_file(f, positions_csv({stock("000660", "SK하이닉스", "KS", 5, 120000),
                                 stock("035420", "NAVER", "KS", 3, 200000)}));
    return f;
  }

  fs::path control_;
  std::optional<ScopedEnv> fault_env_;
};

TEST_F(WriteFaultsE2ETest, AnImportTheDatabaseCannotTakeIsRefusedWithTheReasonAndChangesNothing) {
  write_config();
  add_holding(stock("005930", "삼성전자", "KS", 10, 50000), 60000);
  const std::string file_before = read_file(csv());
  const fs::path f = import_file();
  fill_disk();
  RunResult r = monitor({"holdings", "import", f.string()}, "2024-01-15 18:00:00");
  free_disk();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
  EXPECT_FALSE(contains(r.out, "stored ")) << r.out;
  const auto list = load_positions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].code, "005930");
  EXPECT_EQ(read_file(csv()), file_before);
}

TEST_F(WriteFaultsE2ETest, AnImportWhoseFileCopyFailedIsCopiedAtTheNextStart) {
  write_config();
  add_holding(stock("005930", "삼성전자", "KS", 10, 50000), 60000);
  const std::string file_before = read_file(csv());
  const fs::path f = import_file();
  fill_disk("files");
  RunResult r = monitor({"holdings", "import", f.string()}, "2024-01-15 18:00:00");
  free_disk();
  EXPECT_EQ(r.status, 0) << r.out << r.err;  // the database, the store, took the list
  EXPECT_EQ(read_file(csv()), file_before);
  r = monitor({"holdings", "list"}, "2024-01-15 18:01:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(csv()), positions_csv(load_positions()));
  EXPECT_TRUE(contains(read_file(csv()), "SK하이닉스"));
  EXPECT_FALSE(positions_file_hand_edited());
}

// A crash warning and both triggers are due at once on a full disk: all three go out, and each store's
// failure is logged once with its reason.
TEST_F(WriteFaultsE2ETest, OnAFullDiskEveryDueAlertIsStillSent) {
  write_config();
  add_holding(stock("005930", "삼성전자", "KS", 10, 10000), 10500);  // trailing line 9,450, stop line 9,200
  quote("005930.KS", {10000, 9000}, "2024-01-15 10:00:00");
  fill_disk();
  RunResult r = monitor({"once"}, "2024-01-15 10:00:00");
  free_disk();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto texts = received();
  ASSERT_EQ(texts.size(), 3u) << r.out;
  EXPECT_TRUE(contains(texts[0], "급락")) << texts[0];
  EXPECT_TRUE(contains(texts[1], "손절")) << texts[1];
  EXPECT_TRUE(contains(texts[2], "Trailing Stop TRIGGER")) << texts[2];
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t pos = 0; (pos = r.out.find(needle, pos)) != std::string::npos; ++pos) ++n;
    return n;
  };
  EXPECT_EQ(count("[WARN] 알림 기록을 저장하지 못했습니다: "), 1u) << r.out;
  EXPECT_EQ(count("[WARN] 모니터링 상태를 저장하지 못했습니다."), 1u) << r.out;
  EXPECT_TRUE(contains(r.out, "alert_history.json: No space left on device")) << r.out;
  EXPECT_TRUE(contains(r.out, "state.json: No space left on device")) << r.out;
  // Nothing of the cycle reached the stores.
  EXPECT_TRUE(load_history().empty());
}

// A `run` on a full disk remembers what it sent: cycle after cycle (no wait between them here) sends none of
// the three alerts again, and once the disk has room the state is saved.
TEST_F(WriteFaultsE2ETest, ARunOnAFullDiskSendsNoAlertTwice) {
  write_config({{"interval_minutes_market", 0}, {"interval_minutes_high_risk", 0}});
  add_holding(stock("005930", "삼성전자", "KS", 10, 10000), 10500);
  quote("005930.KS", {10000, 9000}, "2024-01-15 10:00:00");
  fill_disk();
  const pid_t pid = start_monitor({"run"}, "2024-01-15 10:00:00");
  auto cycles = [&] {
    const fs::path file = dir_.path() / ".out";
    const std::string out = fs::exists(file) ? read_file(file) : std::string();
    size_t n = 0;
    for (size_t pos = 0; (pos = out.find("다음 체크:", pos)) != std::string::npos; ++pos) ++n;
    return n;
  };
  for (int i = 0; i < 3000 && cycles() < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(cycles(), 4u) << read_file(dir_.path() / ".out") << read_file(dir_.path() / ".err");
  const size_t sent_while_full = received().size();
  free_disk();
  const size_t before = cycles();
  for (int i = 0; i < 3000 && cycles() < before + 2; ++i) std::this_thread::sleep_for(10ms);
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) != pid; ++i) std::this_thread::sleep_for(10ms);
  const std::string out = read_file(dir_.path() / ".out");
  EXPECT_EQ(sent_while_full, 3u) << out;
  EXPECT_EQ(received().size(), 3u) << out;
  const MonitorState st = load_state();
  const HoldingState* e = st.find_holding("005930.KS");
  ASSERT_NE(e, nullptr) << out;
  EXPECT_EQ(e->get(keys::last_crash_at), "2024-01-15 10:00:00");
}

}  // namespace
}  // namespace qv::test
