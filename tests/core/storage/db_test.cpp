/*
 * Exercises the SQLite store of positions, goals, state values, alerts, prices and journal entries
 * against real files in temporary directories. The DbTest cases write through the DB methods, or
 * by raw SQL where a row must bypass what those methods do, and read back. The migration cases
 * first build an older layout, close it, and then open it so that the set-up runs. The
 * KeptConnectionTest cases hold one connection between scopes and use a temporary table to tell
 * whether it is still the same one. Several expected results come from plain SQL or the raw rows
 * instead of the method under test.
 */
#include "core/storage/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/base/clock.h"
#include "core/storage/storage_test_support.h"
#include "core/storage/writers.h"
#include "support/day_history_reference.h"
#include "support/test_support.h"
#include "support/write_fault_guard.h"

using qv::DayValue;
using qv::DB;
using qv::Json;
using qv::Position;
using qv::test::holding;
namespace fs = std::filesystem;

namespace {

// Each test gets its own directory through dir_, which outlives the DB objects local to the test
// body. Calling open() again gives a further connection to the same file, which is how the
// reopening and migration tests work.
class DbTest : public ::testing::Test {
 protected:
  fs::path db_path() const { return dir_.path() / "quorvane.db"; }
  DB open() const { return DB::open_file(db_path()); }
  qv::test::TempDir dir_;
};

// Reads the keys straight from the table, so key and deletion checks do not depend on
// list_positions(). The order is by ticker, so expected lists must be written in that order.
std::vector<std::string> tickers(DB& db) {
  std::vector<std::string> out;
  auto st = db.connection().prepare("SELECT ticker FROM positions ORDER BY ticker");
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// Keeps the order list_goals() returns, so comparisons with it check that order too.
std::vector<std::string> goal_tickers(DB& db) {
  std::vector<std::string> out;
  for (const auto& g : db.list_goals()) out.push_back(g.ticker);
  return out;
}

// Counts in real calendar days, so month ends and the leap day come out right: 0 gives 2024-01-01,
// 50 gives 2024-02-20 and 364 gives 2024-12-30. The zero-padded form makes text order equal date
// order, which the comparisons on day strings rely on.
std::string day_of(int offset_from_2024_01_01) {
  using namespace std::chrono;
  year_month_day ymd{sys_days{year{2024} / 1 / 1} + days{offset_from_2024_01_01}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return buf;
}

// Sets the process time zone for the scope (POSIX form, no zone data needed).
class ScopedTz {
 public:
  // tzset() has to follow the change of TZ, since the C library keeps the zone it last read.
  explicit ScopedTz(const char* tz) : env_(std::in_place, "TZ", std::string(tz)) { tzset(); }
  // The old TZ value is put back by hand before tzset(). Left to the member's own destruction, it
  // would come back after this body had run, and the library would go on with the test's zone.
  ~ScopedTz() {
    env_.reset();
    tzset();
  }

 private:
  // Optional so that the destructor can end it early, at a chosen point.
  std::optional<qv::test::ScopedEnv> env_;
};

}  // namespace

TEST_F(DbTest, OpeningCreatesEveryTableAndIndexWithWalAndNormalSync) {
  DB db = open();
  auto& c = db.connection();
  for (const char* table :
       {"positions", "state_kv", "alerts", "price_history", "trade_journal", "position_goals"})
    EXPECT_TRUE(c.has_table(table)) << table;
  for (const char* index : {"idx_alerts_ts", "idx_alerts_code", "idx_price_ts", "idx_price_code",
                            "idx_journal_ts", "idx_journal_code"}) {
    auto st = c.prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
    st.bind_all(index);
    EXPECT_TRUE(st.step()) << index;
  }
  // The journal mode is recorded in the file, while synchronous and busy_timeout belong to the
  // connection. They are therefore read on the connection that open() returned; another raw
  // connection would show its own defaults.
  auto mode = c.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.get_text(0), "wal");
  auto sync = c.prepare("PRAGMA synchronous");
  ASSERT_TRUE(sync.step());
  EXPECT_EQ(sync.get_int(0), 1);  // NORMAL
  auto busy = c.prepare("PRAGMA busy_timeout");
  ASSERT_TRUE(busy.step());
  EXPECT_EQ(busy.get_int(0), 5000);
  // A second open of the same file changes nothing.
  DB again = open();
  EXPECT_TRUE(again.list_positions().empty());
}

// The schema script and the migration checks run once per file; later opens only set the connection up.
TEST_F(DbTest, ASetUpFileSkipsTheSchemaButKeepsWalAndRepairs) {
  // The mark is an integer in the database header; the test needs it above 0 after a set-up,
  // without tying itself to one number.
  auto user_version = [](DB& db) {
    auto st = db.connection().prepare("PRAGMA user_version");
    EXPECT_TRUE(st.step());
    return st.get_int(0);
  };
  {
    DB db = open();
    EXPECT_GT(user_version(db), 0);
    // Marks the file as set up while a table is missing: a later open must not recreate it.
    db.connection().exec("DROP TABLE trade_journal");
    // A file copied without its journal mode still comes back in WAL.
    db.connection().exec("PRAGMA journal_mode=DELETE");
    // Raw SQL leaves the key as 069500.ET. upsert_position() would have stored it under 069500.KS
    // and left the next open nothing to repair.
    db.connection().exec("INSERT INTO positions (ticker, code, market) VALUES ('069500.ET', '069500', 'ET')");
  }
  DB db = open();
  // The absent table is the evidence that the schema script did not run: it would have created the
  // table again.
  EXPECT_FALSE(db.connection().has_table("trade_journal"));
  {
    auto mode = db.connection().prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.get_text(0), "wal");
  }
  ASSERT_EQ(db.list_positions().size(), 1u);
  EXPECT_EQ(db.list_positions()[0]._ticker_key(), "069500.KS");  // the ET repair still runs
  // A file from before the version mark gets the whole set-up.
  db.connection().exec("PRAGMA user_version=0");
  // Opened while the earlier connection is still alive, so the full set-up also has to work beside
  // another open connection.
  DB fresh = open();
  EXPECT_TRUE(fresh.connection().has_table("trade_journal"));
  EXPECT_GT(user_version(fresh), 0);
}

TEST_F(DbTest, UpsertReplacesTheRowWithTheSameKey) {
  DB db = open();
  // An ET holding is keyed with .KS, so the expected ticker is 069500.KS although the market
  // column still says ET.
  Position p = holding("069500", "ET");
  p.buy_date = "2024-01-15";
  p.target_price = 99999;  // not a column: goals hold it
  db.upsert_position(p);
  p.qty = 25;
  p.active = false;
  // An empty date is stored as NULL and read back as an empty string. The list alone could not
  // tell the two apart, hence the separate IS NULL query below.
  p.buy_date.clear();
  db.upsert_position(p);
  EXPECT_EQ(tickers(db), std::vector<std::string>{"069500.KS"});
  auto list = db.list_positions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].market, "ET");
  EXPECT_EQ(list[0].qty, 25);
  EXPECT_FALSE(list[0].active);
  EXPECT_EQ(list[0].buy_date, "");
  // 99999 was set on the record but no goal exists, so the price read back is 0.
  EXPECT_EQ(list[0].target_price, 0);
  auto nul = db.connection().prepare("SELECT buy_date IS NULL FROM positions");
  ASSERT_TRUE(nul.step());
  EXPECT_EQ(nul.get_int(0), 1);
}

TEST_F(DbTest, UpsertOfALooseRecordFillsDefaults) {
  DB db = open();
  // The code is trimmed before the key is built, an empty quantity becomes 0 and a number given as
  // text is converted: " 005930 " with market KS gives the key 005930.KS and a price of 70000.
  db.upsert_position(Json::parse(R"({"code": " 005930 ", "market": "KS", "qty": "", "buy_price": "70000"})"));
  // Without a market the key is the bare code, with no dot after it.
  db.upsert_position(Json::parse(R"({"code": "AAPL", "market": ""})"));
  EXPECT_EQ(tickers(db), (std::vector<std::string>{"005930.KS", "AAPL"}));
  auto list = db.list_positions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].code, "005930");
  EXPECT_EQ(list[0].qty, 0);
  EXPECT_EQ(list[0].buy_price, 70000);
  EXPECT_TRUE(list[0].active);  // missing counts as true
  EXPECT_EQ(list[0].name, "");
}

TEST_F(DbTest, ListPositionsOrdersByCodeAndReadsNullsAsZeroOrFalse) {
  DB db = open();
  db.upsert_position(holding("B", "US"));
  db.upsert_position(holding("A", "US"));
  // Inserted by SQL so that the columns really are null. A null active flag reads as false here,
  // whereas a record passed to upsert_position() without the flag is stored as active.
  db.connection().exec(
      "INSERT INTO positions (ticker, code) VALUES ('0.KS', '0')");  // every other column null
  auto list = db.list_positions();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].code, "0");
  EXPECT_EQ(list[1].code, "A");
  EXPECT_EQ(list[0].qty, 0);
  EXPECT_EQ(list[0].trailing_pct, 0);
  EXPECT_FALSE(list[0].active);
}

// Sorted outside the engine: the same order as ORDER BY code, with equal codes (KS/KQ/ET of one stock),
// null, empty, blob and non-ASCII codes, and rows whose table order differs from their insertion order.
TEST_F(DbTest, ListPositionsKeepsTheEnginesOrderByCode) {
  DB db = open();
  // Deleting 005930.KS and n1 and inserting them again puts them behind rows that were first
  // written after them. Ties between equal codes and between null codes then show whether table
  // order is kept. The last statement copies the ticker into name, which labels each row even
  // where codes are equal or null.
  db.connection().exec(R"SQL(
    INSERT INTO positions (ticker, code, market) VALUES
      ('005930.KS', '005930', 'KS'), ('b.X', 'b', ''), ('005930.KQ', '005930', 'KQ'), ('n1', NULL, ''),
      ('e1', '', ''), ('bl', x'00ff', ''), ('B.X', 'B', ''), ('n2', NULL, ''), ('005930.ET', '005930', 'ET'),
      ('k.X', '삼성', ''), ('a.X', 'a', ''), ('e2', '', ''), ('005930x', '005930 ', ''), ('Z.X', 'Z', '');
    DELETE FROM positions WHERE ticker IN ('005930.KS', 'n1');
    INSERT INTO positions (ticker, code, market) VALUES ('005930.KS', '005930', 'KS'), ('n1', NULL, '');
    UPDATE positions SET name = ticker)SQL");
  // The engine's own ORDER BY supplies the expected order, so the rules for nulls, blobs and text
  // bytes need not be restated here.
  std::vector<std::string> engine;
  auto st = db.connection().prepare("SELECT name FROM positions ORDER BY code");
  while (st.step()) engine.push_back(st.get_text(0));
  std::vector<std::string> listed;
  for (const Position& p : db.list_positions()) listed.push_back(p.name);
  EXPECT_EQ(listed, engine);
  // n1 was written again after n2, so n2 now leads the null codes.
  EXPECT_EQ(listed.front(), "n2");  // null codes first, in table order
}

TEST_F(DbTest, DeletePositionForms) {
  // left holds the tickers that must remain, sorted as tickers() returns them.
  struct Case {
    const char* arg;
    const char* market;
    std::vector<std::string> left;
  };
  // A bare code removes its rows in every market: 005930 takes both .KS and .KQ. For an ET holding
  // the .KS and .ET keys count as one, so naming either removes both. A market argument narrows
  // the match and ignores case: "kq" leaves 005930.KS in place.
  const std::vector<Case> cases = {
      {"005930", "", {"069500.ET", "069500.KS", "AAPL.US"}},
      {" 005930 ", "", {"069500.ET", "069500.KS", "AAPL.US"}},
      {"069500.KS", "", {"005930.KQ", "005930.KS", "AAPL.US"}},
      {"069500.ET", "", {"005930.KQ", "005930.KS", "AAPL.US"}},
      {"069500", "ET", {"005930.KQ", "005930.KS", "AAPL.US"}},
      {"005930", "kq", {"005930.KS", "069500.ET", "069500.KS", "AAPL.US"}},
      {"AAPL", "", {"005930.KQ", "005930.KS", "069500.ET", "069500.KS"}},
      {"AAPL.US", "", {"005930.KQ", "005930.KS", "069500.ET", "069500.KS"}},
  };
  // Each case starts from a full table in a new file, since a deletion would leave too little for
  // the next one.
  for (const auto& c : cases) {
    qv::test::TempDir dir;
    DB db = DB::open_file(dir.path() / "q.db");
    for (const char* t : {"005930.KS", "005930.KQ", "069500.KS", "069500.ET", "AAPL.US"}) {
      std::string ticker = t;
      // The rows go in by SQL after the open, because opening would already have merged 069500.ET
      // into 069500.KS. substr and find split the ticker at its dot: AAPL.US gives code AAPL and
      // market US.
      db.connection().run("INSERT INTO positions (ticker, code, market) VALUES (?, ?, ?)", ticker,
                          ticker.substr(0, ticker.find('.')), ticker.substr(ticker.find('.') + 1));
    }
    db.delete_position(c.arg, c.market);
    EXPECT_EQ(tickers(db), c.left) << c.arg << " / " << c.market;
  }
}

TEST_F(DbTest, TargetPriceComesFromTheGoalActiveOrNot) {
  DB db = open();
  db.upsert_position(holding("069500", "ET"));
  db.upsert_position(holding("102110", "ET"));
  db.upsert_position(holding("005930", "KS"));
  db.upsert_position(holding("000660", "KS"));
  // The false marks the goal as inactive; its price is still expected on the position.
  db.set_goal("069500.KS", 40000, "", false);
  db.set_goal("102110.ET", 50000);  // an ET holding falls back to its .ET goal
  db.set_goal("005930.KS", 90000, "memo");
  db.set_goal("000660.ET", 1);  // only ET holdings look under .ET
  auto list = db.list_positions();
  ASSERT_EQ(list.size(), 4u);
  // The list runs by code, so the order is 000660, 005930, 069500, 102110, not the order of
  // insertion.
  EXPECT_EQ(list[0].code, "000660");
  EXPECT_EQ(list[0].target_price, 0);
  EXPECT_EQ(list[1].target_price, 90000);
  EXPECT_EQ(list[2].target_price, 40000);
  EXPECT_EQ(list[3].target_price, 50000);
}

// Stored rows of every odd kind get the target the query with a look-up per row gives them.
TEST_F(DbTest, TargetPriceMatchesTheGoalRulesForOddRows) {
  DB db = open();
  // The rows probe the edges of the market test and of the key match. ' et ' counts as ET after
  // trimming and upper-casing, but SQL trim() strips spaces and not the tab, so D is no ET holding
  // and its .ET goal is ignored. A goal row with a null price lets the look-up go on to the next
  // key, as with E. Null and blob keys are there because SQLite does not treat them as equal to
  // text.
  db.connection().exec(R"SQL(
    INSERT INTO positions (ticker, code, market) VALUES
      ('A.KS', 'A', 'KS'), ('B.KS', 'B', ' et '), ('C.KS', 'C', 'Et'), ('D.KS', 'D', char(9) || 'ET'),
      ('E.KS', 'E', 'ET'), ('F.KS', 'F', NULL), ('G', NULL, 'ET'), (NULL, 'H', 'ET'), (x'492e4b53', 'I', 'KS'),
      ('J.KQ', 'J', 'ETF'), ('K.KS', 'K', 'ET'), ('L.KS', 'L', 'ET');
    INSERT INTO position_goals (ticker, goal_price) VALUES
      ('A.KS', 10), ('B.ET', 20), ('C.KS', '30x'), ('D.KS', NULL), ('D.ET', 40), ('E.KS', NULL),
      ('E.ET', 50), ('G.KS', 60), ('H.KS', 70), ('I.KS', 80), ('J.KQ.KS', 90), (x'4b2e4b53', 100),
      ('L.KS', 5), ('L.ET', 6);
  )SQL");
  // Keyed by code, which is distinct in each row above, so the sizes can be compared as well as
  // the values.
  std::map<std::string, double> expected;
  // The order of the look-ups is the rule: first the goal under the position's own ticker, then,
  // for ET alone, the code with .KS and the code with .ET, and lastly 0. COALESCE moves on both
  // when no goal row exists and when its price is null.
  auto st = db.connection().prepare(R"SQL(
    SELECT p.code, COALESCE(
        (SELECT goal_price FROM position_goals WHERE ticker = p.ticker),
        CASE WHEN upper(trim(COALESCE(p.market, ''))) = 'ET' THEN COALESCE(
          (SELECT goal_price FROM position_goals WHERE ticker = p.code || '.KS'),
          (SELECT goal_price FROM position_goals WHERE ticker = p.code || '.ET')) END,
        0)
    FROM positions p)SQL");
  while (st.step()) expected[st.get_text(0)] = st.get_double(1);
  const auto list = db.list_positions();
  ASSERT_EQ(list.size(), expected.size());
  for (const auto& p : list) EXPECT_EQ(p.target_price, expected[p.code]) << p.code;
  // Fixed numbers guard the reference itself: if the query went wrong in the same way as the
  // method, the loop above would still agree.
  EXPECT_EQ(expected["B"], 20);  // the cases are the ones meant
  // '30x' cannot be turned into a number on insertion, so it stays text; reading it as a double
  // takes the leading 30.
  EXPECT_EQ(expected["C"], 30);
  EXPECT_EQ(expected["E"], 50);
  EXPECT_EQ(expected["K"], 0);
  // L has goals under both keys and its own .KS ticker comes first, so 5 wins over 6.
  EXPECT_EQ(expected["L"], 5);
}

TEST_F(DbTest, StateValuesRoundTripAsJsonText) {
  DB db = open();
  Json v = Json::parse(R"({"005930.KS": {"peak_price": 70000.5}, "이름": "삼성전자"})");
  db.set_state("state_all", v);
  db.set_state("n", 5);
  // The second write to the same key replaces the first, so 6 is read back below.
  db.set_state("n", 6);
  EXPECT_EQ(db.get_state("state_all"), v);
  EXPECT_EQ(db.get_state("n"), 6);
  EXPECT_EQ(db.get_state("missing", "dflt"), "dflt");
  auto raw = db.connection().prepare("SELECT value FROM state_kv WHERE key = 'state_all'");
  ASSERT_TRUE(raw.step());
  EXPECT_NE(raw.get_text(0).find("삼성전자"), std::string::npos);  // not escaped

  // Written by SQL since set_state() stores valid JSON. Text that does not parse gives the
  // caller's default from get_state(), while get_all_state() hands it back as a plain string, so
  // one bad value does not hide the others.
  db.connection().exec("INSERT INTO state_kv (key, value) VALUES ('bad', '{not json')");
  EXPECT_EQ(db.get_state("bad", 1), 1);
  Json all = db.get_all_state();
  EXPECT_EQ(all["bad"], "{not json");
  EXPECT_EQ(all["n"], 6);

  // Replacing drops the keys absent from the new object: state_all, n and bad are gone afterwards.
  db.replace_all_state(Json::parse(R"({"a": 1, "b": [2]})"));
  EXPECT_EQ(db.get_all_state(), Json::parse(R"({"a": 1, "b": [2]})"));
}

TEST_F(DbTest, AlertsComeBackNewestFirstWithinTheLimit) {
  DB db = open();
  // Times rise with i, from 09:30 to 09:34, so the newest alert is also the last one written.
  for (int i = 0; i < 5; ++i)
    db.add_alert("2024-01-15 09:3" + std::to_string(i) + ":00", "evt", "NEAR", "005930", "삼성전자",
                 "m" + std::to_string(i));
  // The limit cuts after the newest-first ordering and leaves m4, m3 and m2.
  auto list = db.list_alerts(3);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].message, "m4");
  EXPECT_EQ(list[2].message, "m2");
  EXPECT_EQ(list[0].level, "NEAR");
  EXPECT_FALSE(list[0].time.has_value());
  EXPECT_EQ(db.list_alerts().size(), 5u);
  db.clear_alerts();
  EXPECT_TRUE(db.list_alerts().empty());
}

TEST_F(DbTest, DayValueIsThatOfTheDaysLatestRow) {
  DB db = open();
  db.add_price("2024-01-15 15:00:00", "_PORTFOLIO_", 200, "portfolio");
  // Written after the 15:00 row but earlier in the day, so keeping the last insert would wrongly
  // give 100.
  db.add_price("2024-01-15 10:00:00", "_PORTFOLIO_", 100, "portfolio");
  db.add_price("2024-01-16 09:00:00", "_PORTFOLIO_", 300, "portfolio");
  db.add_price("2024-01-16 16:00:00", "_PROFIT_PCT_", 3.12, "portfolio");
  // A holding's row adds no day to either series, though it is the latest row of all.
  db.add_price("2024-01-16 17:00:00", "005930", 1, "yahoo");
  EXPECT_EQ(db.list_portfolio_history(), (std::vector<DayValue>{{"2024-01-15", 200}, {"2024-01-16", 300}}));
  EXPECT_EQ(db.list_profit_pct_history(), (std::vector<DayValue>{{"2024-01-16", 3.12}}));
}

// The daily table answers as the rows themselves do: rows out of order, several per day, equal times with
// different prices, rows of holdings between them, then a clean-up and a single deleted row.
TEST_F(DbTest, DailyTableGivesTheDayLastValuesOfTheRows) {
  // Noon on 2024-02-20 is day_of(50). The windows counted back from the clock then match the days
  // that expect_same works out from that offset.
  qv::ScopedFakeTime clock({2024, 2, 20, 12, 0, 0});
  DB db = open();
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(7);
  std::vector<qv::PriceRow> rows;
  // 600 rows over 60 days with six possible times a day give many rows with the same code and time
  // but different prices, which is where the tie rule matters. Every third row is a holding's, so
  // each series has 200.
  for (int i = 0; i < 600; ++i) {
    const int d = int(rng() % 60);
    char ts[32];
    std::snprintf(ts, sizeof ts, "%s %02d:%02d:00", day_of(d).c_str(), 9 + int(rng() % 3),
                  int(rng() % 2) * 30);
    const char* code = i % 3 == 0 ? "005930" : i % 3 == 1 ? qv::SERIES_PORTFOLIO : qv::SERIES_PROFIT_PCT;
    rows.push_back({ts, code, double(rng() % 50), "portfolio"});
  }
  // The first half goes through the bulk insert and the rest through single inserts, so both ways
  // of writing have to keep the same daily table, including for days they share.
  db.bulk_insert_price_history({rows.begin(), rows.begin() + 300});
  for (auto it = rows.begin() + 300; it != rows.end(); ++it)
    db.add_price(it->ts, it->code, it->price, it->source);
  // Compares each daily answer with one worked out again from price_history. It reads whatever the
  // table holds at the time, so it can be called after each change. The clock must stand at
  // 2024-02-20 when it runs.
  auto expect_same = [&](const char* when) {
    for (int limit : {-1, 0, 7, 365})
      for (int days : {0, 30}) {
        // 0 means no lower bound; 30 gives day_of(20), which is 2024-01-21.
        const auto since = days ? std::optional<std::string>(day_of(50 - days)) : std::nullopt;
        EXPECT_EQ(db.list_portfolio_history(limit, days),
                  qv::test::day_history_from_rows(db, qv::SERIES_PORTFOLIO, limit, since))
            << when << " limit " << limit << " days " << days;
        EXPECT_EQ(db.list_profit_pct_history(limit, days),
                  qv::test::day_history_from_rows(db, qv::SERIES_PROFIT_PCT, limit, since))
            << when << " limit " << limit << " days " << days;
      }
    std::set<std::string> days;
    for (const auto& v : qv::test::day_history_from_rows(db, qv::SERIES_PROFIT_PCT, -1)) days.insert(v.day);
    EXPECT_EQ(db.get_price_history_existing_days(), days) << when;
    // Stops here on an empty set, since taking its first and last element below would be
    // undefined.
    ASSERT_FALSE(days.empty());
    // A std::set is sorted, so its ends are the earliest and latest day.
    EXPECT_EQ(db.get_price_history_date_range(), std::make_pair(*days.begin(), *days.rbegin())) << when;
  };
  // Ties the offset 50 used in expect_same to the date of the fake clock.
  ASSERT_EQ(day_of(50), "2024-02-20");
  expect_same("inserted");
  // The leap day of 2024 lies in between: 365 days before 2025-01-20 is 2024-01-21, not
  // 2024-01-20.
  clock.clock().set(qv::from_local({2025, 1, 20, 12, 0, 0}));  // keeps 2024-01-21 on
  EXPECT_GT(db.cleanup_old_price_history(365), 0);
  // Back to the first date before comparing again, as the 30-day window is counted from the clock.
  clock.clock().set(qv::from_local({2024, 2, 20, 12, 0, 0}));
  expect_same("cleaned");
  // Any one row, the day's chosen one among them, taken away.
  db.connection().run(
      "DELETE FROM price_history WHERE id = (SELECT id FROM price_history WHERE code = ? ORDER BY ts DESC, "
      "price "
      "DESC LIMIT 1)",
      qv::SERIES_PORTFOLIO);
  // The deleted row supplied the newest day's value. That day must now show its next latest row,
  // or disappear if it had no other.
  expect_same("one row deleted");
}

// A file from before the daily table (or written meanwhile by a version without its triggers) gets its daily
// rows once, at the next open.
TEST_F(DbTest, OpeningAnOlderFileFillsTheDailyTable) {
  {
    DB db = open();
    // Lowering the version mark is needed as well as dropping the table and its trigger: with the
    // current mark the next open would skip the set-up. The inserts below are raw SQL because
    // add_price() would maintain the daily table itself.
    db.connection().exec("DROP TRIGGER price_daily_delete; DROP TABLE price_daily; PRAGMA user_version=2");
    // As that version writes them: the rows alone.
    for (const auto& [ts, code, price] : {std::tuple{"2024-01-15 15:00:00", "_PORTFOLIO_", 200.0},
                                          {"2024-01-15 10:00:00", "_PORTFOLIO_", 100.0},
                                          {"2024-01-15 15:00:00", "_PORTFOLIO_", 150.0},
                                          {"2024-01-16 16:00:00", "_PROFIT_PCT_", 3.12},
                                          {"2024-01-16 17:00:00", "005930", 1.0}})
      db.connection().run("INSERT INTO price_history (ts, code, price, source) VALUES (?, ?, ?, 'x')", ts,
                          code, price);
  }
  DB db = open();
  // Two rows share 15:00; on equal times the higher price counts, so 200 is chosen over 150, and
  // the 100 from 10:00 is too early.
  EXPECT_EQ(db.list_portfolio_history(), (std::vector<DayValue>{{"2024-01-15", 200}}));
  EXPECT_EQ(db.list_profit_pct_history(), (std::vector<DayValue>{{"2024-01-16", 3.12}}));
  db.add_price("2024-01-16 09:00:00", "_PORTFOLIO_", 300, "portfolio");  // kept from here on
  EXPECT_EQ(db.list_portfolio_history(), (std::vector<DayValue>{{"2024-01-15", 200}, {"2024-01-16", 300}}));
}

// The insert trigger an earlier version kept the daily table with goes at the next open; the inserts keep
// the table from then on, and only once per row.
TEST_F(DbTest, AnOlderFilesInsertTriggerGoes) {
  {
    // The set-up runs first so that price_history and price_daily exist for the trigger to refer
    // to.
    DB db = open();
    db.connection().exec(R"SQL(
      CREATE TRIGGER price_daily_insert AFTER INSERT ON price_history
      WHEN NEW.code IN ('_PORTFOLIO_', '_PROFIT_PCT_') AND NEW.ts IS NOT NULL BEGIN
        INSERT INTO price_daily (code, day, ts, price) VALUES (NEW.code, substr(NEW.ts, 1, 10), NEW.ts, NEW.price)
        ON CONFLICT (code, day) DO UPDATE SET ts = excluded.ts, price = excluded.price
        WHERE excluded.ts > ts OR (excluded.ts = ts AND (price IS NULL OR excluded.price > price));
      END;
      PRAGMA user_version=3)SQL");
    db.add_price("2024-01-15 15:00:00", "_PORTFOLIO_", 200, "portfolio");
  }
  DB db = open();
  // The trigger is looked up by name in the schema, since the values alone could not show that it
  // has gone: a second upsert of the same row changes nothing visible.
  auto trigger = db.connection().prepare("SELECT 1 FROM sqlite_master WHERE name = 'price_daily_insert'");
  EXPECT_FALSE(trigger.step());
  // One batch mixes both series with a holding. The 16:00 row replaces the 200 stored at 15:00,
  // and the holding's 7 at the same time must not affect the portfolio.
  db.bulk_insert_price_history({{"2024-01-15 16:00:00", "_PORTFOLIO_", 250, "portfolio"},
                                {"2024-01-15 16:00:00", "005930", 7, "yahoo"},
                                {"2024-01-16 10:00:00", "_PROFIT_PCT_", 1.5, "portfolio"}});
  EXPECT_EQ(db.list_portfolio_history(), (std::vector<DayValue>{{"2024-01-15", 250}}));
  EXPECT_EQ(db.list_profit_pct_history(), (std::vector<DayValue>{{"2024-01-16", 1.5}}));
}

// A version without the daily table writing into a file this one has set up (a downgrade, or an old monitor
// on the same folder): its series rows are in the history from the next open on, on a kept connection too.
TEST_F(DbTest, SeriesRowsWrittenWithoutTheDailyTableAreTakenInAtTheNextOpen) {
  {
    DB db = open();
    db.add_price("2024-01-15 15:00:00", "_PORTFOLIO_", 200, "portfolio");
    for (const auto& [ts, code, price] : {std::tuple{"2024-01-16 10:00:00", "_PORTFOLIO_", 210.0},
                                          {"2024-01-16 15:00:00", "_PORTFOLIO_", 220.0},
                                          {"2024-01-17 11:00:00", "_PROFIT_PCT_", 2.5},
                                          {"2024-01-17 11:00:00", "005930", 1.0}})
      db.connection().run("INSERT INTO price_history (ts, code, price, source) VALUES (?, ?, ?, 'x')", ts,
                          code, price);
    // Raw inserts pass the daily table by, so the history does not show them yet.
    EXPECT_EQ(db.list_portfolio_history(), (std::vector<DayValue>{{"2024-01-15", 200}}));
    // Does on the open connection what the next open would do. The version mark is left untouched
    // in this test, so noticing the new rows cannot depend on it.
    db.recheck();
    // Of the two rows on 01-16 the 15:00 one counts, so the day shows 220 and not 210.
    EXPECT_EQ(db.list_portfolio_history(), (std::vector<DayValue>{{"2024-01-15", 200}, {"2024-01-16", 220}}));
    // A further row after the recheck shows that the catch-up is not a one-time step: the
    // reopening below has to find this one too.
    db.connection().run("INSERT INTO price_history (ts, code, price, source) VALUES (?, ?, ?, 'x')",
                        "2024-01-18 09:00:00", "_PORTFOLIO_", 230.0);
  }
  DB db = open();
  EXPECT_EQ(db.list_portfolio_history(),
            (std::vector<DayValue>{{"2024-01-15", 200}, {"2024-01-16", 220}, {"2024-01-18", 230}}));
  EXPECT_EQ(db.list_profit_pct_history(), (std::vector<DayValue>{{"2024-01-17", 2.5}}));
}

TEST_F(DbTest, LimitKeepsTheOldestDays) {
  DB db = open();
  std::vector<qv::PriceRow> rows;
  for (int d = 0; d < 400; ++d)
    rows.push_back({day_of(d) + " 15:30:00", "_PORTFOLIO_", double(d), "backfill"});
  EXPECT_EQ(db.bulk_insert_price_history(rows), 400);
  // The limit counts from the start of the series: of 400 days the first 365 stay, and the newest
  // 35 are left out.
  auto got = db.list_portfolio_history(365);
  ASSERT_EQ(got.size(), 365u);
  EXPECT_EQ(got.front(), (DayValue{day_of(0), 0}));
  EXPECT_EQ(got.back(), (DayValue{day_of(364), 364}));
}

// Whatever the batching, the stored rows (ids included) are those of one insert per row, in order, and the
// AUTOINCREMENT counter goes on from the last of them.
TEST_F(DbTest, BulkInsertStoresRowsAsSingleInsertsWould) {
  // The sizes lie just below, at and just above 100, where a batch boundary could lose or repeat a
  // row; 250 leaves a remainder after two hundreds.
  for (size_t n : {1u, 99u, 100u, 101u, 250u}) {
    qv::test::TempDir dir;
    DB bulk = DB::open_file(dir.path() / "bulk.db");
    DB single = DB::open_file(dir.path() / "single.db");
    std::vector<qv::PriceRow> rows;
    // Times repeat every 10 rows and codes every 7, so a row stored out of place shows up in the
    // dump although its neighbours look alike.
    for (size_t i = 0; i < n; ++i)
      rows.push_back({"2024-01-15 10:00:0" + std::to_string(i % 10), "C" + std::to_string(i % 7), i * 1.5,
                      i % 2 ? "yahoo" : "naver"});
    // A row before the batch makes the ids start above 1, and the one added after it shows the
    // counter: with n = 100 the batch has ids 2 to 101 and the last row must get 102.
    bulk.add_price("2024-01-01 00:00:00", "first", 1, "x");
    single.add_price("2024-01-01 00:00:00", "first", 1, "x");
    EXPECT_EQ(bulk.bulk_insert_price_history(rows), static_cast<int>(n));
    for (const auto& r : rows) single.add_price(r.ts, r.code, r.price, r.source);
    bulk.add_price("2024-02-01 00:00:00", "last", 2, "x");
    single.add_price("2024-02-01 00:00:00", "last", 2, "x");
    // Turns each row into one string with its id, so a single comparison covers the order, the ids
    // and every column.
    auto dump = [](DB& db) {
      std::vector<std::string> out;
      auto st = db.connection().prepare("SELECT id, ts, code, price, source FROM price_history ORDER BY id");
      while (st.step())
        out.push_back(std::to_string(st.get_int(0)) + "|" + st.get_text(1) + "|" + st.get_text(2) + "|" +
                      std::to_string(st.get_double(3)) + "|" + st.get_text(4));
      return out;
    };
    EXPECT_EQ(dump(bulk), dump(single)) << n;
  }
}

TEST_F(DbTest, DayWindowCountsFromTheUtcDate) {
  // POSIX zones count westwards, so KST-9 is nine hours ahead of UTC. The zone is set before the
  // clock because the clock is given in local time.
  ScopedTz tz("KST-9");
  // 08:00 in Korea is still the previous day in UTC.
  qv::ScopedFakeTime clock({2025, 6, 10, 8, 0, 0});
  DB db = open();
  for (const char* day : {"2025-06-07", "2025-06-08", "2025-06-09", "2025-06-10"})
    db.add_price(std::string(day) + " 07:00:00", "_PROFIT_PCT_", 1, "portfolio");
  // 08:00 on 06-10 is 23:00 UTC on 06-09, and one day back from there is 06-08. Counting from the
  // local date would start at 06-09 and give two days instead of three.
  auto got = db.list_profit_pct_history(365, 1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.front().day, "2025-06-08");
}

TEST_F(DbTest, CleanupKeepsTheCutOffDay) {
  // 365 days before 2025-06-10 is 2024-06-10. The clock shows noon, yet the midnight row of that
  // day stays, so the cut is by day and not by the exact time.
  qv::ScopedFakeTime clock({2025, 6, 10, 12, 0, 0});
  DB db = open();
  db.add_price("2024-06-09 23:59:59", "005930", 1, "yahoo");
  db.add_price("2024-06-09 15:30:00", "_PORTFOLIO_", 1, "backfill");
  db.add_price("2024-06-10 00:00:00", "005930", 2, "yahoo");
  db.add_price("2024-06-10 15:30:00", "_PROFIT_PCT_", 2, "backfill");
  // The count covers holdings and series rows alike: one of each from 06-09.
  EXPECT_EQ(db.cleanup_old_price_history(365), 2);
  EXPECT_EQ(db.list_price_history("005930"), (std::vector<qv::PricePoint>{{"2024-06-10 00:00:00", 2}}));
  // Nothing older is left, so a second run removes nothing.
  EXPECT_EQ(db.cleanup_old_price_history(365), 0);
}

TEST_F(DbTest, DateRangeAndExistingDays) {
  DB db = open();
  EXPECT_FALSE(db.get_price_history_date_range().has_value());
  db.add_price("2024-03-01 15:30:00", "005930", 1, "backfill");
  // Without a code the methods look at the profit series, so a holding's row alone still gives no
  // range.
  EXPECT_FALSE(db.get_price_history_date_range().has_value());
  db.add_price("2024-03-02 10:00:00", "_PROFIT_PCT_", 1, "portfolio");
  db.add_price("2024-03-05 15:00:00", "_PROFIT_PCT_", 1, "portfolio");
  db.add_price("2024-03-05 10:00:00", "_PROFIT_PCT_", 1, "portfolio");
  auto range = db.get_price_history_date_range();
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->first, "2024-03-02");
  EXPECT_EQ(range->second, "2024-03-05");
  // The two rows of 03-05 count as one day.
  EXPECT_EQ(db.get_price_history_existing_days(), (std::set<std::string>{"2024-03-02", "2024-03-05"}));
  EXPECT_EQ(db.get_price_history_existing_days("005930"), (std::set<std::string>{"2024-03-01"}));
}

// Returns SQLite's description of how it would run the statement, one step per line; column 3 of
// the plan holds that text. The statement must have one placeholder, filled with the code.
std::string query_plan(DB& db, const std::string& sql, const std::string& code) {
  auto plan = db.connection().prepare("EXPLAIN QUERY PLAN " + sql);
  plan.bind(1, code);
  std::string details;
  while (plan.step()) details += plan.get_text(3) + "\n";
  return details;
}

// Sorting by id after ts costs nothing extra: each index entry in SQLite ends with the row id, and
// id is that row id here.
constexpr const char* NEWEST_PRICE_QUERY =
    "SELECT ts, price FROM price_history WHERE code = ? AND price > 0 ORDER BY ts DESC, id DESC LIMIT 1";

// The code index holds the time and the price as well: a holding's newest price (asked for every holding a
// cycle could not price) is one look-up in it instead of a sort of all the holding's rows.
TEST_F(DbTest, TheCodeIndexFindsAHoldingsNewestPriceWithoutASort) {
  DB db = open();
  for (int d = 0; d < 30; ++d) db.add_price(day_of(d) + " 10:00:00", "005930", 100.0 + d, "yahoo");
  // Another code with a later date, which would be returned if the look-up ignored the code.
  db.add_price(day_of(40) + " 10:00:00", "000660", 5, "yahoo");
  const std::string details = query_plan(db, NEWEST_PRICE_QUERY, "005930");
  // The space after the name matters: without it a longer name such as idx_price_code_ts_price
  // would match too. COVERING means the table itself is not read.
  EXPECT_NE(details.find("COVERING INDEX idx_price_code "), std::string::npos) << details;
  // SQLite names a temporary B-tree in the plan when it has to sort, so its absence shows that the
  // index order is used.
  EXPECT_EQ(details.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << details;
  // Prices start at 100 and rise by one a day, so day 29 has 129.
  EXPECT_EQ(db.last_price("005930"), (qv::PricePoint{day_of(29) + " 10:00:00", 129}));
}

// A file set up with the code index on the code alone and a second code/time index beside it: the next open
// leaves one code index, the wide one, and every row.
TEST_F(DbTest, AnOlderFileGetsTheOneWideCodeIndex) {
  {
    DB db = open();
    db.add_price("2024-03-01 10:00:00", "005930", 70000, "yahoo");
    db.add_price("2024-03-02 10:00:00", "005930", 71000, "naver");
    auto& c = db.connection();
    c.exec("DROP INDEX idx_price_code");
    // The narrow index has the same name as the wide one. A check by name alone would take it as
    // already there, so the set-up must look at the columns.
    c.exec("CREATE INDEX idx_price_code ON price_history(code)");
    c.exec("CREATE INDEX idx_price_code_ts_price ON price_history(code, ts, price)");
    c.exec("PRAGMA user_version=3");
  }
  DB db = open();
  auto& c = db.connection();
  EXPECT_FALSE(c.has_index("idx_price_code_ts_price"));
  std::vector<std::string> columns;
  // seqno gives the position within the index. The order counts: code must come first for the
  // look-up and ts next for the sort.
  auto st = c.prepare("SELECT name FROM pragma_index_info('idx_price_code') ORDER BY seqno");
  while (st.step()) columns.push_back(st.get_text(0));
  EXPECT_EQ(columns, (std::vector<std::string>{"code", "ts", "price"}));
  EXPECT_EQ(db.list_price_history("005930"),
            (std::vector<qv::PricePoint>{{"2024-03-01 10:00:00", 70000}, {"2024-03-02 10:00:00", 71000}}));
  EXPECT_NE(query_plan(db, NEWEST_PRICE_QUERY, "005930").find("idx_price_code "), std::string::npos);
}

TEST_F(DbTest, PriceHistoryOfOneCodeIsAscendingWithinTheLimit) {
  DB db = open();
  db.add_price("2024-01-03 10:00:00", "A", 3, "yahoo");
  db.add_price("2024-01-01 10:00:00", "A", 1, "yahoo");
  db.add_price("2024-01-02 10:00:00", "A", 2, "yahoo");
  db.add_price("2024-01-01 09:00:00", "B", 9, "yahoo");
  // Ascending order and then the limit, so the two oldest rows stay and 01-03 is dropped.
  EXPECT_EQ(db.list_price_history("A", 2),
            (std::vector<qv::PricePoint>{{"2024-01-01 10:00:00", 1}, {"2024-01-02 10:00:00", 2}}));
  // An empty batch is a valid call that stores nothing and returns 0.
  EXPECT_EQ(db.bulk_insert_price_history({}), 0);
}

TEST_F(DbTest, JournalEntries) {
  DB db = open();
  // The id returned is what update_journal() and delete_journal() take.
  auto a = db.add_journal("2024-01-15 10:00", "005930", "삼성전자", "KS", "BUY", 70000, 10);
  auto b = db.add_journal("2024-02-01 10:00", "005930", "삼성전자", "KS", "SELL", 80000, 5, "memo", "t1",
                          50000, 14.28);
  db.add_journal("2024-01-20 10:00", "000660", "SK하이닉스", "KS", "BUY", 1, 1);
  EXPECT_GT(b, a);

  // The name is not an editable field, so this update has nothing to set. It must neither fail nor
  // change the row.
  db.update_journal(a, Json::parse(R"({"name": "other"})"));
  auto all = db.list_journal();
  ASSERT_EQ(all.size(), 3u);
  // By time the order is 02-01, 01-20, 01-15, so the entry made first comes last.
  EXPECT_EQ(all[0].id, b);  // newest ts first
  EXPECT_EQ(all[2].name, "삼성전자");
  EXPECT_EQ(all[2].memo, "");

  // Editable and fixed fields are mixed: quantity, memo and profit change while the name stays.
  // The memo holds a quote and SQL words to show that the value is stored as text and does not
  // become part of the statement.
  db.update_journal(
      a, Json::parse(R"({"qty": 12, "memo": "it's; DROP TABLE x", "name": "ignored", "profit": 1.5})"));
  auto mine = db.list_journal("005930");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[1].qty, 12);
  EXPECT_EQ(mine[1].memo, "it's; DROP TABLE x");
  EXPECT_EQ(mine[1].profit, 1.5);
  EXPECT_EQ(mine[1].name, "삼성전자");
  // An empty code means the entries of every code.
  EXPECT_EQ(db.list_journal("", 1).size(), 1u);

  db.delete_journal(a);
  EXPECT_EQ(db.list_journal("005930").size(), 1u);
}

TEST_F(DbTest, Goals) {
  DB db = open();
  EXPECT_FALSE(db.get_goal("005930.KS").has_value());
  db.set_goal("005930.KS", 90000);
  // The second call replaces price, memo and active flag together, leaving one goal for the
  // ticker.
  db.set_goal("005930.KS", 95000, "memo", false);
  db.set_goal("000660.KS", 1);
  EXPECT_EQ(db.get_goal("005930.KS"), (qv::Goal{"005930.KS", 95000, "memo", false}));
  EXPECT_EQ(db.list_goals().size(), 2u);
  db.delete_goal("005930.KS");
  EXPECT_EQ(goal_tickers(db), std::vector<std::string>{"000660.KS"});
}

// ---- Older layouts ----

TEST_F(DbTest, MigratesTheLayoutKeyedByCode) {
  {
    // A plain connection creates no tables of its own, so the file holds just the old layout. The
    // inner scope closes it before open() migrates.
    qv::sql::Connection c(db_path().string());
    c.exec(R"SQL(
      CREATE TABLE positions (code TEXT PRIMARY KEY, name TEXT, market TEXT, qty REAL, buy_price REAL,
                              trailing_pct REAL, stop_loss_pct REAL, active INTEGER);
      INSERT INTO positions VALUES ('005930', '삼성전자', 'KS', 10, 70000, 0.1, 0.08, 1);
      INSERT INTO positions VALUES ('069500', 'KODEX 200', 'ET', 3, 30000, 0.12, 0.05, 0);
      INSERT INTO positions VALUES ('AAPL', 'Apple', 'us', 1, 200000, 0.1, 0.08, 1);
      INSERT INTO positions VALUES ('000660', 'SK하이닉스', NULL, 2, 100000, 0.1, 0.08, 1);
      CREATE TABLE position_goals (ticker TEXT PRIMARY KEY, goal_price REAL, goal_memo TEXT, goal_active INTEGER DEFAULT 1);
      INSERT INTO position_goals VALUES ('069500.KS', 35000, '', 1);
    )SQL");
  }
  DB db = open();
  // The new key is built from code and market: us becomes .US, ET becomes .KS, and a null market
  // leaves the bare code 000660.
  EXPECT_EQ(tickers(db), (std::vector<std::string>{"000660", "005930.KS", "069500.KS", "AAPL.US"}));
  EXPECT_FALSE(db.connection().has_table("positions_old"));
  EXPECT_TRUE(db.connection().has_column("positions", "buy_date"));
  auto list = db.list_positions();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].name, "KODEX 200");
  EXPECT_EQ(list[2].market, "ET");
  EXPECT_EQ(list[2].trailing_pct, 0.12);
  EXPECT_FALSE(list[2].active);
  // The goal was already stored under 069500.KS, and the migrated row finds it through its new
  // key.
  EXPECT_EQ(list[2].target_price, 35000);
  EXPECT_EQ(list[2].buy_date, "");
}

TEST_F(DbTest, AnOlderAlertTableGetsTheDeliveryColumnAndKeepsItsRows) {
  {
    qv::sql::Connection c(db_path().string());
    c.exec(R"SQL(
      CREATE TABLE alerts (
        id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, type TEXT, level TEXT, code TEXT, name TEXT, message TEXT);
      INSERT INTO alerts (ts, type, level, code, name, message)
        VALUES ('2024-01-15 09:30:00', '매도알림', 'TRIGGER', '005930', '삼성전자', 'old');
      PRAGMA user_version=1;  -- set up by the version before the column
    )SQL");
  }
  DB db = open();
  EXPECT_TRUE(db.connection().has_column("alerts", "deliveries"));
  db.add_alert(
      "2024-01-15 09:31:00", "매도알림", "TRIGGER", "005930", "삼성전자", "new",
      R"([{"name":"a","type":"discord","ok":false,"error":"HTTP 404"},{"name":"","type":"custom","ok":true}])");
  db.add_alert("2024-01-15 09:32:00", "매도알림", "TRIGGER", "005930", "삼성전자", "nobody", "[]");
  auto list = db.list_alerts();
  ASSERT_EQ(list.size(), 3u);
  // Three cases must stay apart. An empty log means nobody received the alert, so it is
  // undelivered. A log with one failure and one success has a failure but was delivered. No log at
  // all claims neither.
  ASSERT_TRUE(list[0].deliveries);
  EXPECT_TRUE(list[0].deliveries->empty());
  EXPECT_TRUE(list[0].undelivered());
  ASSERT_TRUE(list[1].deliveries);
  EXPECT_EQ(*list[1].deliveries,
            (qv::DeliveryLog{{"a", "discord", false, "HTTP 404"}, {"", "custom", true, ""}}));
  EXPECT_TRUE(list[1].any_failed());
  EXPECT_FALSE(list[1].undelivered());
  EXPECT_EQ(list[2].message, "old");
  EXPECT_FALSE(list[2].deliveries);  // from before the log: neither failed nor undelivered
  EXPECT_FALSE(list[2].any_failed());
  EXPECT_FALSE(list[2].undelivered());
}

TEST_F(DbTest, MigratesEtTickersWithTheirGoals) {
  {
    qv::sql::Connection c(db_path().string());
    // 069500 exists under both keys, so its .ET row has to give way, while 102110 has just a
    // lower-case .et row and is moved. The goals follow the same pattern, which shows that each
    // table is merged by its own keys.
    c.exec(R"SQL(
      CREATE TABLE positions (ticker TEXT PRIMARY KEY, code TEXT, name TEXT, market TEXT, qty REAL,
                              buy_price REAL, trailing_pct REAL, stop_loss_pct REAL, active INTEGER);
      INSERT INTO positions VALUES ('069500.ET', '069500', 'old', 'ET', 1, 1, 0.1, 0.08, 1);
      INSERT INTO positions VALUES ('069500.KS', '069500', 'kept', 'ET', 2, 2, 0.1, 0.08, 1);
      INSERT INTO positions VALUES ('102110.et', '102110', 'moved', 'ET', 3, 3, 0.1, 0.08, 1);
      INSERT INTO positions VALUES ('005930.KS', '005930', 'plain', 'KS', 4, 4, 0.1, 0.08, 1);
      CREATE TABLE position_goals (ticker TEXT PRIMARY KEY, goal_price REAL, goal_memo TEXT, goal_active INTEGER DEFAULT 1);
      INSERT INTO position_goals VALUES ('069500.ET', 1, 'old goal', 1);
      INSERT INTO position_goals VALUES ('069500.KS', 2, 'kept goal', 1);
      INSERT INTO position_goals VALUES ('102110.et', 3, 'moved goal', 0);
    )SQL");
  }
  DB db = open();
  EXPECT_EQ(tickers(db), (std::vector<std::string>{"005930.KS", "069500.KS", "102110.KS"}));
  EXPECT_EQ(goal_tickers(db), (std::vector<std::string>{"069500.KS", "102110.KS"}));
  EXPECT_EQ(db.get_goal("069500.KS")->goal_memo, "kept goal");
  EXPECT_EQ(db.get_goal("102110.KS"), (qv::Goal{"102110.KS", 3, "moved goal", false}));
  auto list = db.list_positions();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].name, "kept");
  EXPECT_EQ(list[2].name, "moved");
  // The inactive goal moved along with its position and still supplies the target price.
  EXPECT_EQ(list[2].target_price, 3);
}

TEST_F(DbTest, AMigrationThatFailsPartWayLosesNoRow) {
  {
    qv::sql::Connection c(db_path().string());
    // No stop_loss_pct column: the copy fails after the table was renamed.
    c.exec(R"SQL(
      CREATE TABLE positions (code TEXT PRIMARY KEY, name TEXT, market TEXT, qty REAL, buy_price REAL,
                              trailing_pct REAL, active INTEGER);
      INSERT INTO positions VALUES ('005930', '삼성전자', 'KS', 10, 70000, 0.1, 1);
      INSERT INTO positions VALUES ('000660', 'SK하이닉스', 'KQ', 2, 100000, 0.1, 1);
    )SQL");
  }
  // The failed step is undone as a whole, the rename included, so the rows are again under
  // positions and no positions_old remains. The open itself succeeds, so the other tables stay
  // usable.
  DB db = open();  // does not throw
  auto& c = db.connection();
  EXPECT_FALSE(c.has_table("positions_old"));
  EXPECT_FALSE(c.has_column("positions", "ticker"));
  auto st = c.prepare("SELECT code, name FROM positions ORDER BY code");
  std::vector<std::string> codes;
  while (st.step()) codes.push_back(st.get_text("code") + " " + st.get_text("name"));
  EXPECT_EQ(codes, (std::vector<std::string>{"000660 SK하이닉스", "005930 삼성전자"}));
  // The rest of the database works.
  db.add_alert("2024-01-15 09:30:00", "evt", "SUMMARY", "", "", "m");
  EXPECT_EQ(db.list_alerts().size(), 1u);
  // Reading positions needs the ticker column, which this layout still lacks. The caller gets an
  // error instead of an empty list that would look like having no holdings.
  EXPECT_THROW(db.list_positions(), qv::sql::Error);
}

// ---- Failures reach the caller ----

TEST_F(DbTest, ADamagedFileFailsToOpen) {
  // The file does not begin with SQLite's header, so it is refused instead of being taken for a
  // new, empty database.
  qv::test::write_file(db_path(), std::string(4096, 'x') + "this is not a database");
  EXPECT_THROW(open(), qv::sql::Error);
}

TEST_F(DbTest, AWriteFailsAsBusyWhenAnotherConnectionHoldsTheLockPastTheWait) {
  // Shortens the wait from 5000 to 50 ms, and stands before open() so that the connection is set
  // up with it.
  qv::_db::ScopedBusyTimeout shortly(50);
  DB db = open();
  qv::sql::Connection other(db_path().string());
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait until the first write.
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO alerts (ts) VALUES ('x')");
  // The other connection's row is not committed yet, so it is not visible either.
  EXPECT_EQ(db.list_alerts().size(), 0u);  // WAL: reading goes on during the write
  try {
    db.add_price("2024-01-15 09:30:00", "A", 1, "yahoo");
    ADD_FAILURE() << "expected a busy error";
  } catch (const qv::sql::Error& e) {
    EXPECT_TRUE(e.busy()) << e.what();
  }
  other.exec("COMMIT");
  // The same connection goes on working once the lock is free; the failed attempt left no row, as
  // the count of 1 shows.
  db.add_price("2024-01-15 09:30:00", "A", 1, "yahoo");
  EXPECT_EQ(db.list_price_history("A").size(), 1u);
}

TEST_F(DbTest, AConnectionMayMoveToAnotherThread) {
  DB db = open();
  db.add_price("2024-01-15 09:30:00", "A", 1, "yahoo");
  // The join comes before the next use, so the two threads use the connection one after the other
  // and not at the same time.
  std::thread([&db] { db.add_price("2024-01-15 09:40:00", "A", 2, "yahoo"); }).join();
  EXPECT_EQ(db.list_price_history("A").size(), 2u);
  db.close();
  // Closing twice is allowed and does nothing more.
  db.close();
}

TEST_F(DbTest, ConnectionsOpeningANewFileTogetherAllSucceed) {
  // The worker and the UI may both be first to open a portfolio's database.
  constexpr int kRounds = 40, kThreads = 4;
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    // A new directory each round, because the race is about creating the file and its tables; on
    // an existing file there would be little to compete for.
    qv::test::TempDir dir;
    const fs::path path = dir.path() / "quorvane.db";
    // The threads wait on this flag so that they start opening together, not one by one as they
    // are created.
    std::atomic<bool> go{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        try {
          DB db = DB::open_file(path);
          db.add_price("2024-01-15 09:30:00", "A", 1, "yahoo");
        } catch (const std::exception&) {
          // Failures are counted here because an exception leaving the thread's function would end
          // the whole program.
          failed.fetch_add(1);
        }
      });
    }
    go = true;
    for (auto& th : threads) th.join();
    failures += failed.load();
    // Each thread that reported success must have left exactly one row, so a write lost in the
    // race shows up even when nothing threw.
    EXPECT_EQ(DB::open_file(path).list_price_history("A").size(), size_t(kThreads - failed.load()));
  }
  EXPECT_EQ(failures, 0);
}

// A write the disk refuses names the system's reason; reads go on, and nothing half-written stays.
TEST_F(DbTest, AWriteTheDiskRefusesNamesTheReasonAndReadsGoOn) {
  DB db = open();
  db.upsert_position(qv::test::holding("005930", "KS").to_record());
  {
    // Refuses database writes until the end of this block; the row above is written before it so
    // that there is something to read meanwhile.
    qv::test::ScopedWriteFault full(qv::WriteStores::database);
    try {
      db.upsert_position(qv::test::holding("000660", "KS").to_record());
      ADD_FAILURE() << "reported as written";
    } catch (const qv::sql::Error& e) {
      // The text joins SQLite's own message with the system's reason in brackets.
      EXPECT_EQ(std::string(e.what()), "database error: database or disk is full (No space left on device)");
    }
    EXPECT_THROW(db.set_state("k", 1), qv::sql::Error);
    EXPECT_EQ(tickers(db), std::vector<std::string>{"005930.KS"});
  }
  // The same connection writes again once the fault is gone, without being reopened.
  db.set_state("k", 1);
  EXPECT_EQ(db.get_state("k", nullptr), qv::Json(1));
}

namespace {

// The cycle's connection, kept between scopes, in a data directory of its own.
class KeptConnectionTest : public qv::test::StoreFixture {
 protected:
  // The kept connection outlives the scopes and would pass into the next test with files of this
  // one, so it is closed before the base class cleans up.
  void TearDown() override {
    qv::_db::close_kept_connection();
    StoreFixture::TearDown();
  }
  // Stands for one cycle: run() hands the step the shared connection, and when the scope ends
  // keep_open leaves it open for the next call.
  static void kept_scope(const std::function<void(DB&)>& step) {
    qv::_db::ScopedSharedConnection shared(/*keep_open=*/true);
    qv::_db::run(step);
  }
  // A temporary table lives only as long as the connection that made it.
  static bool has_marker(DB& db) {
    return db.connection().prepare("SELECT 1 FROM temp.sqlite_master WHERE name = 'marker'").step();
  }
  // SQLite deletes this file when the last connection closes normally, so its presence tells
  // whether the database is still open somewhere.
  fs::path wal() const { return file("quorvane.db-wal"); }
};

}  // namespace

// The next scope goes on with the same connection; what it wrote is committed for every other reader, and
// the log is only folded into the file once the kept connection closes.
TEST_F(KeptConnectionTest, TheNextScopeGoesOnWithTheSameConnection) {
  kept_scope([](DB& db) {
    db.connection().exec("CREATE TEMP TABLE marker (x)");
    db.add_price("2024-03-01 10:00:00", "005930", 70000, "yahoo");
  });
  EXPECT_TRUE(qv::_db::connection_kept());
  EXPECT_TRUE(fs::exists(wal()));
  // DB() is a second connection and sees committed rows alone, so finding the row proves that the
  // kept one holds no open transaction over it.
  EXPECT_EQ(DB().list_price_history("005930").size(), 1u);
  bool same = false;
  kept_scope([&](DB& db) { same = has_marker(db); });
  EXPECT_TRUE(same);
  qv::_db::close_kept_connection();
  EXPECT_FALSE(qv::_db::connection_kept());
  EXPECT_FALSE(fs::exists(wal()));
  EXPECT_EQ(DB().list_price_history("005930").size(), 1u);
}

// An ET row another program wrote between two scopes is moved to its KS key as at an open.
TEST_F(KeptConnectionTest, TheNextScopeStillRepairsEtRows) {
  kept_scope([](DB& db) { db.connection().exec("CREATE TEMP TABLE marker (x)"); });
  // The insert runs after this DB has been opened, so its own repair at opening has already passed
  // and the row stays under .ET for the next scope to find.
  DB().connection().exec("INSERT INTO positions (ticker, code, market) VALUES ('069500.ET', '069500', 'ET')");
  bool same = false;
  std::vector<std::string> keys;
  kept_scope([&](DB& db) {
    same = has_marker(db);
    keys = tickers(db);
  });
  EXPECT_TRUE(same);
  EXPECT_EQ(keys, std::vector<std::string>{"069500.KS"});
}

// A scope that does not keep, or one whose step failed, leaves nothing open.
TEST_F(KeptConnectionTest, OnlyAHealthyKeptScopeKeepsItsConnection) {
  {
    qv::_db::ScopedSharedConnection shared;
    qv::_db::run([](DB& db) { db.add_price("2024-03-01 10:00:00", "005930", 1, "yahoo"); });
  }
  EXPECT_FALSE(qv::_db::connection_kept());
  // The error passes through to the caller, and the connection is dropped although the scope asked
  // to keep it.
  EXPECT_THROW(kept_scope([](DB& db) { db.connection().exec("SELECT * FROM no_such_table"); }),
               qv::sql::Error);
  EXPECT_FALSE(qv::_db::connection_kept());
}

// A restore or a portfolio switch pauses the writers before it touches the folder: the kept connection is
// closed then, and the folder holds no open database.
TEST_F(KeptConnectionTest, PausingTheWritersClosesIt) {
  kept_scope([](DB& db) { db.add_price("2024-03-01 10:00:00", "005930", 1, "yahoo"); });
  ASSERT_TRUE(qv::_db::connection_kept());
  // The pause is held in a variable so that it still applies during the checks; the five seconds
  // limit how long it waits.
  auto pause = qv::pause_portfolio_writers(std::chrono::seconds(5));
  ASSERT_TRUE(pause);
  EXPECT_FALSE(qv::_db::connection_kept());
  EXPECT_FALSE(fs::exists(wal()));
}

// Another program swapped the folder between two scopes: the next one writes into the database now there,
// not into the moved one.
TEST_F(KeptConnectionTest, AMovedFileIsLeftForTheOneNowInItsPlace) {
  kept_scope([](DB& db) {
    db.connection().exec("CREATE TEMP TABLE marker (x)");
    db.add_price("2024-03-01 10:00:00", "OLD", 1, "yahoo");
  });
  const fs::path moved = dir_.path() / "moved";
  // On POSIX systems an open file follows its rename, so the kept connection would go on writing
  // into the moved folder unless the change of path is noticed.
  fs::rename(pdir(), moved);
  fs::create_directories(pdir());
  // Starts as true, so the check below also fails if the step never ran.
  bool same = true;
  kept_scope([&](DB& db) {
    same = has_marker(db);
    db.add_price("2024-03-02 10:00:00", "NEW", 2, "yahoo");
  });
  EXPECT_FALSE(same);
  qv::_db::close_kept_connection();
  DB now;
  EXPECT_TRUE(now.list_price_history("OLD").empty());
  EXPECT_EQ(now.list_price_history("NEW").size(), 1u);
  // The old row was committed before the move and went with the folder. Checking both files shows
  // that neither write reached the other database.
  DB old = DB::open_file(moved / "quorvane.db");
  EXPECT_EQ(old.list_price_history("OLD").size(), 1u);
  EXPECT_TRUE(old.list_price_history("NEW").empty());
}
