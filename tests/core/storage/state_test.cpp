/*
 * Drives the saving, loading and resetting of the monitor state and the alert history through real
 * files and a SQLite database, with the database and the file mirror switched by config. Tests
 * often write through the qv:: functions and then look into a store directly, which tells what is
 * stored from what is merely returned. Failures are then forced, by a damaged or locked database,
 * a killed writer, a read-only directory and refused writes, to see which copy wins. The last
 * tests follow a cycle's state through save_state, retire_state and load_state. That path shares
 * memory across the process, so cases begin with a reset or a fresh save.
 */
#include "core/storage/state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/csv.h"
#include "core/base/json_build.h"
#include "core/base/json_io.h"
#include "core/monitor/state_edits.h"
#include "core/storage/db.h"
#include "core/storage/positions.h"
#include "core/storage/storage_test_support.h"
#include "support/write_fault_guard.h"

using qv::AlertEvent;
using qv::DB;
using qv::Json;
using qv::MonitorState;
using qv::test::read_file;
using qv::test::write_file;
namespace fs = std::filesystem;
namespace keys = qv::keys;

namespace {

class StateTest : public qv::test::StoreFixture {
 protected:
  fs::path state_file() const { return file("state.json"); }
  fs::path history_file() const { return file("alert_history.json"); }
  // Each call opens its own connection, so it sees what others have committed. Opening creates the
  // file, so tests that expect no database ask fs::exists instead.
  DB db() const { return DB::open_file(file("quorvane.db")); }
  Json read_json(const fs::path& p) const { return Json::parse(read_file(p)); }
  size_t alert_rows() {
    // The connection has a name so that it outlives the statement prepared on it.
    DB d = db();
    auto st = d.connection().prepare("SELECT COUNT(*) FROM alerts");
    st.step();
    return static_cast<size_t>(st.get_int(0));
  }
};

MonitorState peaks() {
  return MonitorState::from_json(Json::parse(R"({"005930.KS": {"peak_price": 70000}, "_daily": {}})"));
}

// Each of these characters takes three bytes in UTF-8, so a cut or a limit counted in bytes would
// give a different length or a broken character.
std::string korean(size_t chars) {
  std::string s;
  for (size_t i = 0; i < chars; ++i) s += "가";
  return s;
}

std::vector<qv::Position> one_holding() {
  qv::Position p;
  p.code = "A";
  p.name = "a";
  p.market = "KS";
  return {p};
}

// The messages carry their index, so a test can read off which events a cut removed.
Json history_of(size_t n) {
  Json arr = Json::array();
  for (size_t i = 0; i < n; ++i)
    arr.push_back({{"ts", "2024-01-01 00:00:00"},
                   {"time", "2024-01-01 00:00:00"},
                   {"type", "evt"},
                   {"level", "SUMMARY"},
                   {"code", ""},
                   {"name", ""},
                   {"message", "m" + std::to_string(i)}});
  return arr;
}

}  // namespace

TEST(NowIsoTest, LocalTimeWithASpace) {
  qv::ScopedFakeTime clock({2024, 1, 15, 9, 30, 5});
  EXPECT_EQ(qv::now_iso(), "2024-01-15 09:30:05");
}

TEST(CutCharsTest, CountsCharactersNotBytes) {
  EXPECT_EQ(qv::_cut_chars("abc", 2), "ab");
  // Three characters in nine bytes: a limit of 2 keeps six bytes. A limit beyond the length, as in
  // the next line, returns the text whole.
  EXPECT_EQ(qv::_cut_chars("가나다", 2), "가나");
  EXPECT_EQ(qv::_cut_chars("가나", 5), "가나");
  EXPECT_EQ(qv::_cut_chars("", 0), "");
}

// ---- State ----

TEST_F(StateTest, AFileStateIsCopiedIntoTheDatabase) {
  write_file(state_file(), R"({"005930": {"peak_price": 70000}})");
  auto st = qv::load_state();
  ASSERT_NE(st.find_holding("005930"), nullptr);
  // The document is copied as it stands, under the bare code; loading does not move the entry to a
  // ticker.
  EXPECT_EQ(db().get_state("state_all"), Json::parse(R"({"005930": {"peak_price": 70000}})"));
  // Without the file, the next load can no longer come from state.json.
  fs::remove(state_file());
  EXPECT_EQ(qv::load_state().to_json(), st.to_json());
}

TEST_F(StateTest, AnEmptyDatabaseStateWinsOverTheFile) {
  // An empty object is a stored state, which is not the same as having none. If the load took the
  // two for equal, an old file would bring back peaks that had been reset.
  db().set_state("state_all", Json::object());
  write_file(state_file(), R"({"005930.KS": {"peak_price": 70000}})");
  EXPECT_TRUE(qv::load_state().empty());
}

TEST_F(StateTest, UnreadableOrOddFilesReadAsEmptyAndStayUntouched) {
  // The first argument switches the database, the second the file mirror, so state.json is the
  // store here.
  auto off = cfg(false, true);
  // Broken JSON, an empty file, and valid JSON that is no object all load as an empty state, and
  // the text stays on disk unchanged.
  for (const char* text : {"{not json", "", "null", "[1, 2]", "5"}) {
    write_file(state_file(), text);
    EXPECT_TRUE(qv::load_state(&off).empty()) << text;
    EXPECT_EQ(read_file(state_file()), text);
  }
  fs::remove(state_file());
  EXPECT_TRUE(qv::load_state(&off).empty());
}

TEST_F(StateTest, SaveFollowsTheSwitches) {
  auto files_only = cfg(false, true);
  qv::save_state(peaks(), &files_only);
  EXPECT_EQ(read_file(state_file()),
            "{\n  \"005930.KS\": {\n    \"peak_price\": 70000\n  },\n  \"_daily\": {}\n}");
  // With the database switched off, its file must not even be created.
  EXPECT_FALSE(fs::exists(file("quorvane.db")));

  fs::remove(state_file());
  auto db_only = cfg(true, false);
  // The form that takes a shared state is the one a running cycle uses; it has to follow the same
  // switches.
  qv::SharedMonitorState shared(peaks());
  qv::save_state(shared, &db_only);
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_EQ(qv::load_state(&db_only).to_json(), peaks().to_json());
}

TEST_F(StateTest, ResetWithBothSwitchesEmptiesEverything) {
  qv::save_state(peaks());
  qv::add_history("evt", "005930", "삼성전자", "m");
  ASSERT_TRUE(fs::exists(state_file()));
  ASSERT_TRUE(fs::exists(history_file()));
  qv::reset_state();
  // The reset stores an empty object and does not just drop the state. That is what keeps a later
  // load from turning to a leftover file.
  EXPECT_EQ(db().get_state("state_all"), Json::object());
  EXPECT_EQ(alert_rows(), 0u);
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_FALSE(fs::exists(history_file()));
  EXPECT_TRUE(qv::load_state().empty());
}

TEST_F(StateTest, ResetWithMirroringOffKeepsTheFilesButNeverReadsThemAgain) {
  qv::save_state(peaks());
  auto db_only = cfg(true, false);
  qv::reset_state(&db_only);
  EXPECT_TRUE(fs::exists(state_file()));
  // This load uses the default switches and state.json still holds the peaks, yet the empty state
  // in the database wins.
  EXPECT_TRUE(qv::load_state().empty());
}

// ---- History ----

TEST_F(StateTest, AddHistoryRecordsInBothStores) {
  qv::ScopedFakeTime clock({2024, 1, 15, 9, 30, 0});
  AlertEvent e = qv::add_history("evt_trigger", "005930", "삼성전자", korean(500), qv::LEVEL_TRIGGER);
  EXPECT_EQ(e.ts, "2024-01-15 09:30:00");
  EXPECT_EQ(e.time, "2024-01-15 09:30:00");
  // Of 500 characters 300 are kept, and the same cut text must be in the returned event, the file
  // and the database.
  EXPECT_EQ(e.message, korean(300));
  auto file = read_json(history_file());
  ASSERT_EQ(file.size(), 1u);
  // The dumps are compared, so the order of the members in the file is fixed as well.
  EXPECT_EQ(file[0].dump(), e.to_json().dump());
  EXPECT_EQ(
      file[0].dump(),
      R"({"ts":"2024-01-15 09:30:00","time":"2024-01-15 09:30:00","type":"evt_trigger","level":"TRIGGER",)"
      R"("code":"005930","name":"삼성전자","message":")" +
          korean(300) + "\"}");
  auto back = qv::load_history();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].message, korean(300));
  EXPECT_FALSE(back[0].time.has_value());  // database records carry no `time`
}

TEST_F(StateTest, DeliveryLogsRoundTripThroughBothStores) {
  qv::ScopedFakeTime clock({2024, 1, 15, 9, 30, 0});
  // One channel failed and one got through. In the JSON below the successful one has no `error`
  // member, while its empty name is still written.
  const qv::DeliveryLog partly{{"내 채널", "discord", false, "HTTP 404"}, {"", "custom", true, ""}};
  qv::add_history("매도알림", "005930", "삼성전자", "one", qv::LEVEL_TRIGGER, nullptr, partly);
  qv::add_history("매도알림", "005930", "삼성전자", "two", qv::LEVEL_TRIGGER, nullptr, qv::DeliveryLog{});
  qv::add_history("일일요약", "", "포트폴리오", "three");
  auto file = read_json(history_file());
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(
      file[0]["deliveries"].dump(),
      R"([{"name":"내 채널","type":"discord","ok":false,"error":"HTTP 404"},{"name":"","type":"custom","ok":true}])");
  // One delivery is enough not to count as undelivered. An empty log is written as an empty list
  // with the mark set, and an event without a log gets neither member.
  EXPECT_FALSE(file[0].contains("undelivered"));
  EXPECT_EQ(file[1]["deliveries"], Json::array());
  EXPECT_EQ(file[1]["undelivered"], true);
  EXPECT_FALSE(file[2].contains("deliveries"));
  qv::Config file_only = qv::default_config();
  file_only["db_enabled"] = false;
  // A null config reads the database here and file_only reads the JSON file. Both give the newest
  // first, so index 0 is "three", which had no log, and index 2 is "one".
  for (bool from_file : {false, true}) {
    auto back = qv::load_history(500, from_file ? &file_only : nullptr);
    ASSERT_EQ(back.size(), 3u) << from_file;
    EXPECT_FALSE(back[0].deliveries) << from_file;
    ASSERT_TRUE(back[1].deliveries) << from_file;
    EXPECT_TRUE(back[1].undelivered()) << from_file;
    ASSERT_TRUE(back[2].deliveries) << from_file;
    EXPECT_EQ(*back[2].deliveries, partly) << from_file;
  }
}

TEST_F(StateTest, The5001stEventLeavesTheNewest4000) {
  auto off = cfg(false, true);
  qv::write_json_file(history_file(), history_of(5000));
  qv::add_history("evt", "", "", "newest", qv::LEVEL_SUMMARY, &off);
  auto file = read_json(history_file());
  ASSERT_EQ(file.size(), 4000u);
  // 5000 events and one more are cut to 4000: m1001 to m4999 make 3999, and "newest" is the last.
  EXPECT_EQ(file[0]["message"], "m1001");
  EXPECT_EQ(file[3999]["message"], "newest");
}

TEST_F(StateTest, FileHistoryComesBackNewestFirstWithTs) {
  auto off = cfg(false, true);
  write_file(history_file(), R"([{"time": "2024-01-01 10:00:00", "message": "one"},
                                 {"time": "2024-01-02 10:00:00", "message": "two", "type": "t"},
                                 {"ts": "2024-01-03 10:00:00", "message": "three", "level": "NEAR"}])");
  // The limit counts from the newest, so "one" is left out. "two" has just a `time`, which becomes
  // its ts, and no level, which becomes SUMMARY.
  auto list = qv::load_history(2, &off);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].message, "three");
  EXPECT_EQ(list[0].level, "NEAR");
  EXPECT_EQ(list[1].message, "two");
  EXPECT_EQ(list[1].ts, "2024-01-02 10:00:00");
  EXPECT_EQ(list[1].level, "SUMMARY");
  for (const char* text : {"{not json", "{}", "null"}) {
    write_file(history_file(), text);
    EXPECT_TRUE(qv::load_history(10, &off).empty()) << text;
  }
}

TEST_F(StateTest, AHistoryFileFromBeforeTheDatabaseMovesInOnce) {
  const std::string legacy =
      R"([{"ts": "2024-01-02 10:00:00", "message": "old", "type": "t", "code": "005930"},
                                  {"time": "2024-01-03 10:00:00", "message": "older?", "level": "NEAR"}])";
  write_file(history_file(), legacy);
  auto db_only = cfg(true, false);
  // The database has no alerts yet, so this load moves the file's two records in. The last record
  // of the file comes out first, and its `time` serves as ts.
  auto list = qv::load_history(10, &db_only);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].message, "older?");
  EXPECT_EQ(list[0].level, "NEAR");
  EXPECT_EQ(list[1].code, "005930");
  EXPECT_EQ(alert_rows(), 2u);
  EXPECT_EQ(read_file(history_file()), legacy);  // the file is left as it was
  qv::add_history("evt", "", "", "new", qv::LEVEL_SUMMARY, &db_only);
  list = qv::load_history(10, &db_only);
  ASSERT_EQ(list.size(), 3u);  // not moved in a second time
  EXPECT_EQ(list[0].message, "new");
  // A limit of 0 means no events, not no limit.
  EXPECT_EQ(qv::load_history(0, &db_only).size(), 0u);
}

TEST_F(StateTest, AClearedHistoryStaysClearedAlthoughMirroringOffLeftTheFile) {
  auto db_only = cfg(true, false);
  qv::add_history("evt", "", "", "m", qv::LEVEL_SUMMARY, &db_only);
  // With mirroring off nothing updates this file, so its old event must not be mistaken for one
  // that still has to be moved in.
  write_file(history_file(), R"([{"ts": "2024-01-02 10:00:00", "message": "old"}])");
  // The unary plus turns both lambdas into plain function pointers of one type, which the list
  // needs.
  for (auto clear : {+[](const qv::Config* c) { qv::clear_history(c); },
                     +[](const qv::Config* c) { qv::reset_state(c); }}) {
    clear(&db_only);
    // Loaded twice, because the first load after clearing must neither move the file in nor leave
    // things so that the second one does.
    EXPECT_TRUE(qv::load_history(10, &db_only).empty());
    EXPECT_TRUE(qv::load_history(10, &db_only).empty());
    EXPECT_TRUE(fs::exists(history_file()));
  }
  qv::add_history("evt", "", "", "new", qv::LEVEL_SUMMARY, &db_only);
  auto list = qv::load_history(10, &db_only);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].message, "new");
}

TEST_F(StateTest, WithTheDatabaseOffEveryOperationUsesTheFilesWhateverTheMirrorSwitch) {
  // Both switches are off. The files must be used all the same, since otherwise nothing would be
  // stored at all.
  auto off = cfg(false, false);
  qv::save_state(peaks(), &off);
  EXPECT_EQ(qv::load_state(&off).to_json(), peaks().to_json());
  EXPECT_TRUE(fs::exists(state_file()));
  qv::add_history("evt", "A", "a", "m1", qv::LEVEL_SUMMARY, &off);
  ASSERT_EQ(qv::load_history(10, &off).size(), 1u);
  // Saving an empty history leaves a file with an empty list, whereas clearing, a few lines on,
  // removes the file.
  qv::save_history({}, &off);
  EXPECT_EQ(read_json(history_file()), Json::array());
  qv::add_history("evt", "A", "a", "m2", qv::LEVEL_SUMMARY, &off);
  qv::clear_history(&off);
  EXPECT_FALSE(fs::exists(history_file()));
  qv::save_positions({qv::test::holding("005930", "KS")}, &off);
  EXPECT_EQ(qv::load_positions(0.1, 0.08, &off).size(), 1u);
  auto p = qv::test::holding("005930", "KS");
  p.active = false;
  // Code and market match the saved holding, so it is updated in place and the count stays at one.
  qv::add_or_update(p, &off);  // the deactivation after a trigger
  ASSERT_EQ(qv::load_positions(0.1, 0.08, &off).size(), 1u);
  EXPECT_FALSE(qv::load_positions(0.1, 0.08, &off)[0].active);
  qv::remove_position("005930", "KS", &off);
  EXPECT_TRUE(qv::load_positions(0.1, 0.08, &off).empty());
  qv::save_state(peaks(), &off);
  qv::reset_state(&off);
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_TRUE(qv::load_state(&off).empty());
  // None of the calls above may open the database, not even to look, because that would create the
  // file.
  EXPECT_FALSE(fs::exists(file("quorvane.db")));
}

TEST_F(StateTest, SavingAnEmptyHistoryEmptiesBothStores) {
  qv::add_history("evt", "", "", "m");
  qv::save_history({});
  EXPECT_EQ(alert_rows(), 0u);
  EXPECT_EQ(read_json(history_file()), Json::array());
}

TEST_F(StateTest, SaveHistoryTakesTimeThenTsThenNow) {
  qv::ScopedFakeTime clock({2024, 5, 1, 12, 0, 0});
  AlertEvent a;
  a.ts = "2024-01-01 00:00:00";
  a.time = "2024-01-01 00:00:09";
  AlertEvent b;
  b.ts = "2024-01-02 00:00:00";
  AlertEvent c;
  c.message = "no time";
  // The first event has both times and `time` wins (second 09), the second has just a ts, and the
  // third takes the clock's. The list comes back newest first, so the indexes below run backwards.
  qv::save_history({a, b, c});
  auto list = db().list_alerts();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].ts, "2024-01-01 00:00:09");
  EXPECT_EQ(list[1].ts, "2024-01-02 00:00:00");
  EXPECT_EQ(list[0].ts, "2024-05-01 12:00:00");
}

TEST_F(StateTest, ClearHistory) {
  qv::add_history("evt", "", "", "m");
  qv::clear_history();
  EXPECT_EQ(alert_rows(), 0u);
  EXPECT_FALSE(fs::exists(history_file()));
  EXPECT_TRUE(qv::load_history().empty());
}

// ---- Database failures fall back to the files ----

TEST_F(StateTest, ADamagedDatabaseMakesTheFilesTheStore) {
  write_file(file("quorvane.db"), "SQLite format 2\0 certainly not a database" + std::string(5000, 'z'));
  auto db_only = cfg(true, false);
  // Mirroring is off, so state.json would not normally be written; it takes the state because the
  // database cannot.
  qv::save_state(peaks(), &db_only);
  EXPECT_EQ(qv::load_state(&db_only).to_json(), peaks().to_json());
  qv::add_history("evt", "A", "a", "m1", qv::LEVEL_SUMMARY, &db_only);
  qv::add_history("evt", "B", "b", "m2", qv::LEVEL_NEAR, &db_only);
  auto list = qv::load_history(10, &db_only);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].code, "B");
  qv::save_history({}, &db_only);
  EXPECT_EQ(read_json(history_file()), Json::array());
  // With no usable database, resetting and clearing still have to finish without an error.
  EXPECT_NO_THROW(qv::reset_state(&db_only));
  EXPECT_NO_THROW(qv::clear_history(&db_only));
}

TEST_F(StateTest, ALockedDatabaseMakesTheFilesTheStoreForWrites) {
  // Shortens the wait for a lock, so that each refused write below gives up soon.
  qv::_db::ScopedBusyTimeout shortly(50);
  auto db_only = cfg(true, false);
  // Gives the database an empty state of its own, which the last check has to find again.
  qv::save_state(MonitorState(), &db_only);
  qv::sql::Connection other(file("quorvane.db").string());
  // BEGIN IMMEDIATE takes the write lock at once and holds it until the ROLLBACK, so writes over
  // other connections are refused meanwhile.
  other.exec("BEGIN IMMEDIATE");
  other.exec("DELETE FROM state_kv");
  qv::save_state(peaks(), &db_only);
  // Reading with the database switched off shows what the file holds, whatever the locked database
  // says.
  auto files_only = cfg(false, true);
  EXPECT_EQ(qv::load_state(&files_only).to_json(), peaks().to_json());
  qv::add_history("evt", "A", "a", "m1", qv::LEVEL_SUMMARY, &db_only);
  EXPECT_EQ(read_json(history_file()).size(), 1u);
  // Undoes the DELETE as well. The load after it gives the empty state from the start and not the
  // peaks that went to the file.
  other.exec("ROLLBACK");
  EXPECT_TRUE(qv::load_state(&db_only).empty());  // the database kept its own copy
}

// ---- Two connections at once ----

TEST_F(StateTest, ConcurrentHistoryAndPriceWritesLoseNoRow) {
  constexpr int kEach = 150;
  std::thread worker([] {
    for (int i = 0; i < kEach; ++i) qv::add_history("evt", "A", "a", "m" + std::to_string(i));
  });
  int ui_errors = 0;
  // A new connection for each price makes the two threads meet at the database again and again.
  // Errors are caught and counted, since an exception leaving a thread ends the process; the count
  // is read after the join and so needs no lock.
  std::thread ui([this, &ui_errors] {
    for (int i = 0; i < kEach; ++i) {
      try {
        DB d = db();
        d.add_price("2024-01-15 09:30:00", "A", i, "yahoo");
      } catch (const std::exception&) {
        ++ui_errors;
      }
    }
  });
  worker.join();
  ui.join();
  EXPECT_EQ(ui_errors, 0);
  EXPECT_EQ(alert_rows(), size_t(kEach));
  EXPECT_EQ(db().list_price_history("A", 1000).size(), size_t(kEach));
  EXPECT_EQ(read_json(history_file()).size(), size_t(kEach));
}

// ---- A crash in the middle of a save ----

TEST_F(StateTest, KillingAWriterLeavesEveryFileWhole) {
  for (int round = 0; round < 4; ++round) {
    // The child sends one byte after each full pass of saves, which tells the parent that all the
    // files exist and how far the child has come.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipefd[0]);
      // Runs until the child is killed. `i` goes into the state and the quantities, so each pass
      // writes different content.
      for (int i = 0;; ++i) {
        MonitorState st = peaks();
        st.take_holding("005930.KS", "005930").set(keys::price_fail_count, i);
        for (int k = 0; k < 50; ++k) st.holding("T" + std::to_string(k)).set(keys::last_status, korean(20));
        qv::save_state(st);
        qv::add_history("evt", "005930", "삼성전자", korean(200));
        std::vector<qv::Position> list;
        for (int k = 0; k < 30; ++k) {
          qv::Position p;
          p.code = "C" + std::to_string(k);
          p.name = korean(10);
          p.market = "KS";
          p.qty = i;
          list.push_back(p);
        }
        qv::save_positions(list);
        char b = 'x';
        if (write(pipefd[1], &b, 1) != 1) _exit(2);
      }
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking forever.
    close(pipefd[1]);
    char b;
    // Waits for 3, 7, 11 and 15 passes in the four rounds. The child goes on writing meanwhile, so
    // the kill can land at a different point of a save each time.
    for (int n = 0; n < 3 + round * 4; ++n) ASSERT_EQ(read(pipefd[0], &b, 1), 1);
    kill(pid, SIGKILL);
    int status = 0;
    // The files are read after the child is gone, so nothing is still writing to them.
    waitpid(pid, &status, 0);
    close(pipefd[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto state = qv::read_json_file(state_file());
    ASSERT_TRUE(state.has_value() && state->is_object()) << "round " << round;
    auto history = qv::read_json_file(history_file());
    ASSERT_TRUE(history.has_value() && history->is_array()) << "round " << round;
    auto table = qv::read_csv_table(file("positions.csv"));
    ASSERT_TRUE(table.has_value());
    // Each pass saves the same 30 codes, so a table cut short would show as another count.
    EXPECT_EQ(table->rows.size(), 30u);
    DB d = db();
    // For a sound database SQLite answers with the one text "ok".
    auto check = d.connection().prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.get_text(0), "ok");
    EXPECT_EQ(qv::load_positions().size(), 30u);
    EXPECT_FALSE(qv::load_state().empty());
  }
}

// ---- A read-only portfolio directory ----

namespace {

// Runs `body` in a child process that cannot write the directory (as "nobody" when we are
// root, since root ignores permission bits) and returns the failures it reported.
std::string run_unprivileged(const std::function<std::string()>& body) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    std::string failures;
    // The group is given up first, because after setuid the process would no longer be allowed to
    // change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) failures = "cannot drop privileges";
    if (failures.empty()) failures = body();
    if (write(pipefd[1], failures.data(), failures.size()) < 0) _exit(2);
    // Leaves without returning into the test, whose remaining checks and cleanup belong to the
    // parent.
    _exit(0);
  }
  // The loop below ends when all write ends are closed, so the parent's own copy must go first.
  close(pipefd[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash would send no text and look like success, so the exit status is checked as well.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " child ended abnormally";
  return out;
}

}  // namespace

TEST_F(StateTest, AReadOnlyDirectoryStillLoadsAndReportsFailedSaves) {
  for (bool with_db : {false, true}) {
    // Each round gets a base directory of its own, as its permissions are changed. The paths are
    // read again after setting the variable so that the saves go there.
    qv::test::TempDir dir;
    qv::test::ScopedEnv base("QV_BASE", dir.str());
    qv::reload_paths();
    if (with_db) {
      qv::save_positions(one_holding());
      qv::save_state(peaks());
      qv::add_history("evt", "A", "a", "m");
    } else {
      auto files_only = cfg(false, true);
      qv::save_positions(one_holding(), &files_only);
      qv::save_state(peaks(), &files_only);
      qv::add_history("evt", "A", "a", "m", qv::LEVEL_SUMMARY, &files_only);
    }
    const std::string csv_before = read_file(file("positions.csv"));
    const std::string state_before = read_file(state_file());
    const std::string history_before = read_file(history_file());
    // The outer directory stays open for reading and entering, so the unprivileged child can reach
    // the portfolio inside it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // Nobody may write here, the owner included, so the test also works when it is not run as
    // root.
    fs::permissions(pdir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    // A failed EXPECT in the child would be unknown to the parent's test run, so failures are
    // gathered as text and sent back.
    std::string failures = run_unprivileged([&] {
      std::string f;
      auto expect = [&f](bool ok, const char* what) {
        if (!ok) f += std::string(what) + "; ";
      };
      try {
        auto list = qv::load_positions();
        expect(list.size() == 1 && list[0].code == "A", "load_positions");
        expect(qv::load_state().to_json() == peaks().to_json(), "load_state");
        expect(qv::load_history().size() == 1, "load_history");
      } catch (const std::exception& e) {
        f += std::string("a load threw: ") + e.what() + "; ";
      }
      // The reverse check: here it is a failure when nothing is thrown, as a save that was lost
      // without a word would be worse than an error.
      auto throws = [&](const char* what, const std::function<void()>& fn) {
        try {
          fn();
          f += std::string(what) + " did not report the failure; ";
        } catch (const std::exception&) {
        }
      };
      throws("save_positions", [] { qv::save_positions({}); });
      throws("save_state", [] { qv::save_state(MonitorState()); });
      throws("add_history", [] { qv::add_history("evt", "", "", "x"); });
      throws("save_history", [] { qv::save_history({}); });
      // Resetting and clearing must not throw, unlike the saves, even though the directory refuses
      // changes. The comparisons after the child show the files as they were.
      try {
        qv::reset_state();
        qv::clear_history();
      } catch (const std::exception& e) {
        f += std::string("reset threw: ") + e.what() + "; ";
      }
      return f;
    });
    EXPECT_EQ(failures, "") << (with_db ? "with database" : "files only");
    EXPECT_EQ(read_file(file("positions.csv")), csv_before);
    EXPECT_EQ(read_file(state_file()), state_before);
    EXPECT_EQ(read_file(history_file()), history_before);
  }
  // The round's variable is out of scope by now, so the paths are read once more.
  qv::reload_paths();
}

namespace {

MonitorState with_crash_at(const std::string& ts) {
  MonitorState st;
  st.holding("005930.KS").set(keys::last_crash_at, ts);
  return st;
}

std::string crash_at(const MonitorState& st) {
  const auto* h = st.find_holding("005930.KS");
  // A missing entry or field gives an empty text, so a lost state shows up as a failed comparison
  // and not as a crash.
  return h && h->get(keys::last_crash_at) ? *h->get(keys::last_crash_at) : std::string();
}

}  // namespace

// A running cycle's state that no store takes stays the state of this process, until a save succeeds or
// the state is reset; the failure still reaches the caller, with the system's reason.
TEST_F(StateTest, ACycleStateNoStoreTookIsKeptInMemoryUntilSavedOrReset) {
  struct Case {
    const char* name;
    bool db, mirror;
  };
  for (const Case& k : {Case{"database and mirror", true, true}, Case{"database only", true, false},
                        Case{"files only", false, true}}) {
    SCOPED_TRACE(k.name);
    const qv::Config c = cfg(k.db, k.mirror);
    // Clears the stores and what the previous case left in memory.
    qv::reset_state(&c);
    // The store gets 09:00 and the live state 10:00, so the hour tells which copy a load returned.
    qv::save_state(with_crash_at("2024-01-15 09:00:00"), &c);
    qv::SharedMonitorState live(with_crash_at("2024-01-15 10:00:00"));
    {
      qv::test::ScopedWriteFault full;
      try {
        qv::save_state(live, &c);
        ADD_FAILURE() << "reported as saved";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
      }
      EXPECT_TRUE(qv::state_unsaved());
      // The store still holds 09:00 and cannot be written, so 10:00 can come just from memory.
      EXPECT_EQ(crash_at(qv::load_state(&c)), "2024-01-15 10:00:00");
    }
    EXPECT_EQ(crash_at(qv::load_state(&c)), "2024-01-15 10:00:00");  // the disk has room, nothing saved yet
    qv::save_state(live, &c);
    EXPECT_FALSE(qv::state_unsaved());
    EXPECT_EQ(crash_at(qv::load_state(&c)), "2024-01-15 10:00:00");

    {
      qv::test::ScopedWriteFault full;
      EXPECT_ANY_THROW(qv::save_state(live, &c));
      EXPECT_TRUE(qv::state_unsaved());
      // The reset runs while writes still fail. It must drop the state in memory all the same, or
      // the next load would bring it back.
      qv::reset_state(&c);
      EXPECT_FALSE(qv::state_unsaved());
    }
  }
}

// The database failing while state.json still takes the save is no save: load_state reads the database.
TEST_F(StateTest, ADatabaseFailureKeepsTheCycleStateInMemoryEvenWhenTheFileTookIt) {
  const qv::Config c = cfg(true, true);
  qv::save_state(with_crash_at("2024-01-15 09:00:00"), &c);
  qv::SharedMonitorState live(with_crash_at("2024-01-15 10:00:00"));
  {
    qv::test::ScopedWriteFault db_full(qv::WriteStores::database);
    // Does not throw, because state.json took the state. It still counts as unsaved, since the
    // database holds 09:00 and is what a load reads.
    qv::save_state(live, &c);
  }
  EXPECT_TRUE(qv::state_unsaved());
  EXPECT_EQ(crash_at(qv::load_state(&c)), "2024-01-15 10:00:00");
}

// A user's edit that cannot be saved is refused, not kept behind the user's back.
TEST_F(StateTest, AnEditThatCannotBeSavedIsNotKept) {
  const qv::Config c = cfg(true, true);
  qv::save_state(with_crash_at("2024-01-15 09:00:00"), &c);
  {
    qv::test::ScopedWriteFault full;
    // This passes a plain MonitorState. A shared one, as a cycle saves it, would be kept in memory
    // after the failure; this form throws and keeps nothing.
    EXPECT_ANY_THROW(qv::save_state(with_crash_at("2024-01-15 10:00:00"), &c));
  }
  EXPECT_FALSE(qv::state_unsaved());
  EXPECT_EQ(crash_at(qv::load_state(&c)), "2024-01-15 09:00:00");
}

TEST_F(StateTest, AHistoryNoStoreTookIsAnErrorNamingTheReason) {
  qv::test::ScopedWriteFault full;
  try {
    qv::add_history("StopLossTrigger", "005930", "n", "m", qv::LEVEL_TRIGGER);
    ADD_FAILURE() << "reported as recorded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
}

// A state written meanwhile by someone else (a restore, another program) replaces what the process kept.
TEST_F(StateTest, AStateWrittenElsewhereReplacesTheUnsavedOne) {
  for (const bool with_db : {true, false}) {
    SCOPED_TRACE(with_db ? "database" : "files");
    const qv::Config c = cfg(with_db, true);
    qv::save_state(with_crash_at("2024-01-15 09:00:00"), &c);
    qv::SharedMonitorState live(with_crash_at("2024-01-15 10:00:00"));
    {
      qv::test::ScopedWriteFault full;
      EXPECT_ANY_THROW(qv::save_state(live, &c));
      EXPECT_ANY_THROW(qv::save_state(live, &c));  // a second failure changes nothing of that
    }
    EXPECT_EQ(crash_at(qv::load_state(&c)), "2024-01-15 10:00:00");
    // The restored time is earlier than both others, so the load cannot simply be picking the
    // latest. What counts is that the store has changed.
    const Json restored = with_crash_at("2024-01-14 15:00:00").to_json();
    if (with_db)
      db().set_state(qv::STATE_ALL_KEY, restored);
    else
      write_file(state_file(), restored.dump());
    EXPECT_EQ(crash_at(qv::load_state(&c)), "2024-01-14 15:00:00");
    EXPECT_FALSE(qv::state_unsaved());
  }
}

// A cycle's document handed over after its save stands in for parsing the stored text only while the
// database holds that text and the document is as it was saved; what load_state gives is always what the
// store holds, whoever wrote it since.
TEST_F(StateTest, ARetiredCycleDocumentReadsAsTheStoredText) {
  struct Case {
    const char* name;
    MonitorState doc;
    // Between the save and the retirement, and between the retirement and the load.
    std::function<void(qv::SharedMonitorState&)> before_retire;
    std::function<void()> before_load;
    // Saving and loading have separate switches, so a state saved with the database on can be
    // loaded with it off.
    qv::Config saves = cfg(true, true);
    qv::Config loads = cfg(true, true);
  };
  const MonitorState plain =
      MonitorState::from_json(Json::parse(R"({"005930.KS": {"peak_price": 70000.0, "peak_init_done": true},
                                              "_daily": {"d": 1}})"));
  MonitorState not_a_number = plain;
  // NaN is written as null, so a load has to give null. Handing back the document from memory
  // would give NaN.
  not_a_number.holding("005930.KS").set(keys::atr, std::nan(""));
  MonitorState bad_text = plain;
  bad_text.holding("005930.KS").set(keys::last_source, "bad \xff");
  Json bad_key_doc = Json::parse(R"({"005930.KS": {}})");
  // The byte 0xff is never valid in UTF-8, so the key in the store differs from the one in memory.
  bad_key_doc["005930.KS"]["bad \xff"] = 1;
  const MonitorState bad_key = MonitorState::from_json(bad_key_doc);
  // Read back, a map under a bookkeeping key is no holding's entry.
  MonitorState book_entry = plain;
  book_entry.holding("_entry").set(keys::peak_price, 1.0);
  const MonitorState older = with_crash_at("2024-01-14 15:00:00");
  const std::vector<Case> cases = {
      {"unchanged", plain, {}, {}},
      // Same size, same second: only the content tells it apart.
      {"rewritten by another connection",
       plain,
       {},
       [&] {
         db().set_state_text(
             qv::STATE_ALL_KEY,
             R"({"005930.KS":{"peak_price":70001.0,"peak_init_done":true},"_daily":{"d":1}})");
       }},
      {"rewritten by another process",
       plain,
       {},
       [&] {
         // The child has its own copy of the memory, so the parent can learn of this save just
         // from the store.
         const pid_t pid = fork();
         if (pid == 0) {
           qv::save_state(older);
           _exit(0);
         }
         int status = 1;
         waitpid(pid, &status, 0);
         EXPECT_EQ(status, 0);
       }},
      {"changed after its save",
       plain,
       [](qv::SharedMonitorState& s) {
         // The document now differs from the text that was stored for it, so it may no longer
         // stand in for that text.
         s.with([](MonitorState& st) { st.holding("005930.KS").set(keys::peak_price, 1.0); });
       },
       {}},
      {"replaced after its save", plain, [&](qv::SharedMonitorState& s) { s.replace(older); }, {}},
      {"a plain save after it", plain, {}, [&] { qv::save_state(older); }},
      {"a document stored after it", plain, {}, [&] { qv::save_state_document(older.to_json()); }},
      {"the window's peak reset after it",
       plain,
       {},
       [] {
         EXPECT_TRUE(
             qv::edit_state([](MonitorState& st) { st.holding("005930.KS").erase(keys::peak_init_done); }));
       }},
      {"the window's peak reset before the retirement",
       plain,
       [](qv::SharedMonitorState&) {
         EXPECT_TRUE(
             qv::edit_state([](MonitorState& st) { st.holding("005930.KS").erase(keys::peak_init_done); }));
       },
       {}},
      {"the window's state reset",
       plain,
       {},
       [] { EXPECT_TRUE(qv::rewrite_state([] { qv::reset_state(); })); }},
      {"reset", plain, {}, [] { qv::reset_state(); }},
      {"reset before the retirement", plain, [](qv::SharedMonitorState&) { qv::reset_state(); }, {}},
      {"a plain save no store took",
       plain,
       {},
       [&] {
         qv::test::ScopedWriteFault full;
         EXPECT_ANY_THROW(qv::save_state(older));
       }},
      {"a plain save the database refused",
       plain,
       {},
       [&] {
         qv::test::ScopedWriteFault db_full(qv::WriteStores::database);
         qv::save_state(older);  // state.json took it
       }},
      {"the database file replaced by an older one",
       plain,
       {},
       [&] {
         // Builds a second database and copies it over the one in use, so the content changes
         // without a write through the usual file.
         const fs::path backup = dir_.path() / "older.db";
         fs::remove(backup);
         DB::open_file(backup).set_state_text(qv::STATE_ALL_KEY, older.to_text(-1));
         fs::copy_file(backup, file("quorvane.db"), fs::copy_options::overwrite_existing);
       }},
      {"the file alone, changed by hand",
       plain,
       {},
       [&] { write_file(state_file(), older.to_text(2)); },
       cfg(false, true),
       cfg(false, true)},
      {"the database switched off, the file changed by hand",
       plain,
       {},
       [&] { write_file(state_file(), older.to_text(2)); },
       cfg(true, true),
       cfg(false, true)},
      {"switched to a portfolio that holds another state",
       plain,
       {},
       [&] {
         // Switching comes before the write, so that the older state lands in the new portfolio's
         // store.
         qv::set_current_portfolio("ISA");
         db().set_state_text(qv::STATE_ALL_KEY, older.to_text(-1));
       }},
      {"switched to a portfolio that holds no state", plain, {}, [&] { qv::set_current_portfolio("ISA2"); }},
      {"a number that is written as null", not_a_number, {}, {}},
      {"text that is written with replacements", bad_text, {}, {}},
      {"a key that is written with replacements", bad_key, {}, {}},
      {"an entry under a bookkeeping key", book_entry, {}, {}},
  };
  // The values of a document, and which of its keys hold a holding's entry.
  const auto seen = [](const MonitorState& st) {
    // Two documents can have equal JSON and still differ in which maps count as holdings. One flag
    // for each key, in key order, makes that visible.
    Json entries = Json::array();
    for (const auto& k : st.key_list()) entries.push_back(st.find_holding(k) != nullptr);
    return Json::array({st.to_json(), entries});
  };
  // What the store that load_state reads holds now, as a document.
  const auto stored = [&](const qv::Config& c) {
    // Works out the expected answer without load_state, by parsing what the store holds. A store
    // without a state counts as an empty object.
    std::optional<Json> doc;
    if (c["db_enabled"].get<bool>()) {
      if (const auto text = db().get_state_text(qv::STATE_ALL_KEY)) doc = qv::parse_json_linear(*text);
    } else {
      doc = qv::read_json_file(state_file());
    }
    return seen(MonitorState::from_json(doc.value_or(Json::object())));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::reset_state();
    auto shared = std::make_shared<qv::SharedMonitorState>(c.doc);
    qv::save_state(*shared, &c.saves);
    if (c.before_retire) c.before_retire(*shared);
    // Ownership goes over with the move, so `shared` is not used after this.
    qv::retire_state(std::move(shared));
    if (c.before_load) c.before_load();
    // Taken after the last change and before the loads, so it describes the store that the loads
    // will meet.
    const Json expected = stored(c.loads);
    // Compared as values: a number that is not finite and text with bad bytes are written alike.
    for (int load = 0; load < 2; ++load) {
      // Loaded twice: the first load may use up the retired document, and the second must give the
      // same without it.
      const Json loaded = seen(qv::load_state(&c.loads));
      EXPECT_TRUE(loaded == expected) << "load " << load << ": " << qv::json_to_text(loaded, -1);
    }
    // Undoes the switch that some cases make, so that the next case starts in the usual portfolio.
    qv::set_current_portfolio("default");
  }
}

// Cycles one after another, each taking the document the last one retired, while saves fail in turn: what
// each load gives is the state the process kept when no store took it, else what the database holds.
TEST_F(StateTest, ASaveThatFailedLeavesNoRetiredDocumentApartFromTheStore) {
  struct Step {
    const char* name;
    std::optional<qv::WriteStores> failing;
    bool throws;
    bool unsaved;  // kept in memory: the database still holds an older state
  };
  // Throwing and being unsaved are separate results. When the database refuses, nothing is thrown
  // but the state is unsaved; when just the file refuses, the save throws although a load finds
  // the state in the database.
  const std::vector<Step> steps = {
      {"saved", std::nullopt, false, false},
      {"the database refused, the file took it", qv::WriteStores::database, false, true},
      {"saved after the refusal", std::nullopt, false, false},
      {"the database took it, the file refused", qv::WriteStores::files, true, false},
      {"no store took it", qv::WriteStores::all, true, true},
      {"saved at last", std::nullopt, false, false},
  };
  const qv::Config c = cfg(true, true);
  qv::save_state(with_crash_at("2024-01-15 08:00:00"), &c);
  int hour = 9;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The six steps run from 09:00 to 14:00, with a zero put before a single digit. Each state
    // thus differs from the ones before it and from the 08:00 at the start.
    const std::string at =
        "2024-01-15 " + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00";
    ++hour;
    const auto before = db().get_state_text(qv::STATE_ALL_KEY);
    // Takes the document that the previous step retired, so a mistake there would carry over into
    // this step.
    auto live = std::make_shared<qv::SharedMonitorState>(qv::load_state(&c));
    live->with([&](MonitorState& st) { st.holding("005930.KS").set(keys::last_crash_at, at); });
    {
      // Empty for the steps without a fault. The block ends before the retirement, so writes work
      // again from there on.
      std::optional<qv::test::ScopedWriteFault> fault;
      if (step.failing) fault.emplace(*step.failing);
      if (step.throws) {
        EXPECT_ANY_THROW(qv::save_state(*live, &c));
      } else {
        EXPECT_NO_THROW(qv::save_state(*live, &c));
      }
    }
    qv::retire_state(std::move(live));
    EXPECT_EQ(qv::state_unsaved(), step.unsaved);
    const auto stored = db().get_state_text(qv::STATE_ALL_KEY);
    ASSERT_TRUE(stored.has_value());
    if (step.unsaved) {
      // The text must be the one from before the step: a refused save leaves the stored state
      // untouched.
      EXPECT_EQ(stored, before);
    } else {
      EXPECT_EQ(crash_at(MonitorState::from_json(*qv::parse_json_linear(*stored))), at);
    }
    // The load gives this step's time either way, from the store or from the state kept in memory.
    EXPECT_EQ(crash_at(qv::load_state(&c)), at);
  }
  qv::reset_state(&c);
  EXPECT_TRUE(qv::load_state(&c).empty());
}

// A document someone else still holds (the peak-initialisation thread) stays theirs, whole.
TEST_F(StateTest, ARetiredDocumentStillHeldElsewhereStaysWhole) {
  auto shared = std::make_shared<qv::SharedMonitorState>(peaks());
  qv::save_state(*shared);
  // A second owner, so retiring must not take the content out of the shared document, and a load
  // still has to give the same state.
  auto other = shared;
  qv::retire_state(std::move(shared));
  EXPECT_EQ(other->snapshot().to_text(-1), peaks().to_text(-1));
  EXPECT_EQ(qv::load_state().to_text(-1), peaks().to_text(-1));
}
