/*
 * Checks how holdings are stored in a database, in positions.csv, or in both. The first flag of
 * cfg() turns the database on and the second the file: with both on, the file is a mirror
 * rewritten after database writes, and with the database alone it still serves as a fallback when
 * the database fails. Loading, saving, adding and removing are tried in these modes, then the
 * cases where the two stores drift apart: a hand-edited mirror, a failed write, or a process
 * killed between the two writes. Injected write faults and a forked child produce those states.
 */
#include "core/storage/positions.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/csv.h"
#include "core/storage/db.h"
#include "core/storage/storage_test_support.h"
#include "support/write_fault_guard.h"

using qv::DB;
using qv::Position;
using qv::test::holding;
using qv::test::read_file;
using qv::test::write_file;
namespace fs = std::filesystem;

namespace {

// The UTF-8 byte order mark. The writer puts it at the start of the file; the reader accepts a
// file with or without it.
const std::string BOM = "\xEF\xBB\xBF";
// The column order used for writing. Reading goes by the names, so other orders are accepted.
const std::string HEADER =
    "code,name,market,qty,buy_price,target_price,trailing_pct,stop_loss_pct,active,buy_date";

// Gives the address of a temporary, to which & cannot be applied directly. The pointer is good
// until the end of the full expression, so use it only inside a call's argument list.
const qv::Config* ptr(const qv::Config& c) { return &c; }

// Joins code and market as stored, not the ticker, so ET stays visible where the storage key would
// say KS.
std::vector<std::string> codes(const std::vector<Position>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.code + "." + p.market);
  return out;
}

class PositionsTest : public qv::test::StoreFixture {
 protected:
  fs::path csv() const { return file("positions.csv"); }
  // Opens the database anew on each call, so the checks see what was stored and not the state of a
  // connection the code under test used.
  DB db() const { return DB::open_file(file("quorvane.db")); }
};

}  // namespace

// The ticker and the storage key differ on purpose, and a change to one must not leak into the
// other. Both trim, ignore the market's case and turn ET into KS. The ticker has a suffix for KS,
// KQ and ET only, while the key keeps any market it is given: AAPL with US gives AAPL and AAPL.US,
// and an unknown KSE gives 005930 and 005930.KSE.
TEST(PositionKeysTest, TickerAndStorageKeyFollowTheirOwnRules) {
  struct Case {
    const char* code;
    const char* market;
    const char* ticker;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"005930", "KS", "005930.KS", "005930.KS"},
      {"000660", "KQ", "000660.KQ", "000660.KQ"},
      {"069500", "ET", "069500.KS", "069500.KS"},
      {"AAPL", "US", "AAPL", "AAPL.US"},
      {" 005930 ", " ks ", "005930.KS", "005930.KS"},
      {"005930", "", "005930", "005930"},
      {"", "KS", "", ".KS"},
      {"00104K", "et", "00104K.KS", "00104K.KS"},
      {"000660", "kQ", "000660.KQ", "000660.KQ"},
      {"005930", "KSE", "005930", "005930.KSE"},
      {"005930", "K", "005930", "005930.K"},
  };
  for (const auto& c : cases) {
    Position p;
    p.code = c.code;
    p.market = c.market;
    EXPECT_EQ(p.ticker(), c.ticker) << c.code << "/" << c.market;
    EXPECT_EQ(p._ticker_key(), c.key) << c.code << "/" << c.market;
  }
}

// The record's last field, named ticker, holds the storage key: 069500 in market ET is recorded as
// 069500.KS, while the market field still says ET.
TEST(PositionKeysTest, RecordFormCarriesTheStorageKey) {
  // Shows the helper's defaults, which later tests rely on: the name is n plus the code, the
  // quantity 10, the price 1000, the distances 0.1 and 0.08, and the holding is active.
  Position p = holding("069500", "ET");
  EXPECT_EQ(
      p.to_record().dump(),
      R"({"code":"069500","name":"n069500","market":"ET","qty":10.0,"buy_price":1000.0,"target_price":0.0,)"
      R"("trailing_pct":0.1,"stop_loss_pct":0.08,"active":true,"buy_date":"","ticker":"069500.KS"})");
}

TEST_F(PositionsTest, FileIsWrittenWithBomCrLfMinimalQuotingAndShortNumbers) {
  auto c = cfg(false, true);
  Position a = holding("005930", "KS");
  a.name = "삼성전자";
  a.buy_price = 70000;
  a.target_price = 90000.5;
  a.buy_date = "2024-01-15";
  Position b = holding("AAPL", "US", 1.5);
  b.name = "Apple, \"Inc\"";
  b.trailing_pct = 0.15;
  b.stop_loss_pct = 0.1;
  b.active = false;
  qv::save_positions({a, b}, &c);
  // Whole numbers keep one decimal, as in 10.0, and active is written as 1 or 0. Only the name
  // with a comma and quotes is quoted, its inner quotes are doubled, and an empty date leaves the
  // line ending in a comma.
  EXPECT_EQ(read_file(csv()), BOM + HEADER + "\r\n" +
                                  "005930,삼성전자,KS,10.0,70000.0,90000.5,0.1,0.08,1,2024-01-15\r\n"
                                  "AAPL,\"Apple, \"\"Inc\"\"\",US,1.5,1000.0,0.0,0.15,0.1,0,\r\n");
  // With the database switched off, saving must not even create its file.
  EXPECT_FALSE(fs::exists(file("quorvane.db")));
  // Reading back gives equal holdings, so the short number format loses nothing here.
  EXPECT_EQ(qv::load_positions(0.1, 0.08, &c), (std::vector<Position>{a, b}));
}

TEST_F(PositionsTest, FileRowsAreReadByHeaderWithDefaults) {
  auto c = cfg(false, true);
  // The columns stand in another order, name, prices and date are missing, and extra is unknown.
  // None of that makes a row unreadable.
  write_file(csv(),
             "market,code,trailing_pct,stop_loss_pct,active,qty,extra\n"
             "KQ,A1,,,no,1,x\n"            // empty distances take the defaults; "no" is active
             ",A2,0,0,FALSE,2,x\n"         // explicit 0 stays 0; FALSE is inactive
             " KS , A3 ,0.2,0.1, 0 ,,x\n"  // trimmed; empty qty is 0
             "KS,A4,abc,0.1,1,1,x\n"       // not a number: skipped
             "KS,,0.1,0.1,1,1,x\n"         // empty code: skipped
             "KS,A5,0.1,0.1,false,1,x\n"
             "KS,A6,0.1,0.1,off,1,x\n");
  // These defaults differ from the distances in the file, so a filled-in value can be told from
  // one that was read.
  auto list = qv::load_positions(0.12, 0.05, &c);
  ASSERT_EQ(codes(list), (std::vector<std::string>{"A1.KQ", "A2.KS", "A3.KS", "A5.KS", "A6.KS"}));
  EXPECT_EQ(list[0].trailing_pct, 0.12);
  EXPECT_EQ(list[0].stop_loss_pct, 0.05);
  EXPECT_TRUE(list[0].active);
  EXPECT_EQ(list[1].trailing_pct, 0);
  EXPECT_EQ(list[1].stop_loss_pct, 0);
  EXPECT_FALSE(list[1].active);
  EXPECT_EQ(list[1].market, "KS");  // empty market
  EXPECT_EQ(list[2].qty, 0);
  EXPECT_FALSE(list[2].active);
  EXPECT_EQ(list[2].name, "");
  EXPECT_EQ(list[2].buy_date, "");
  // Skipped rows take no place in the list, so indexes 3 and 4 are A5 and A6. The word off is not
  // among those that mean inactive.
  EXPECT_FALSE(list[3].active);
  EXPECT_TRUE(list[4].active);
}

// One bad number drops its whole row and leaves the others alone. 1e999 is finite as text but
// overflows a double, so it counts as infinite, while 1e3 is an ordinary way to write 1000.
TEST_F(PositionsTest, NonFiniteNumbersMakeTheRowUnreadable) {
  auto c = cfg(false, true);
  write_file(csv(), HEADER +
                        "\n"
                        "A1,a,KS,inf,100,0,0.1,0.08,1,\n"
                        "A2,a,KS,10,nan,0,0.1,0.08,1,\n"
                        "A3,a,KS,10,100,1e999,0.1,0.08,1,\n"
                        "A4,a,KS,10,100,0,-inf,0.08,1,\n"
                        "A5,a,KS,10,100,0,0.1,NaN,1,\n"
                        "A6,a,KS,1e3,100,0,0.1,0.08,1,\n");
  auto list = qv::load_positions(0.1, 0.08, &c);
  ASSERT_EQ(codes(list), (std::vector<std::string>{"A6.KS"}));
  EXPECT_EQ(list[0].qty, 1000);
}

TEST_F(PositionsTest, AKoreanExcelFileInCodePage949IsDecoded) {
  // "삼성전자" and "카카오" in code page 949, as Excel on a Korean Windows system saves them.
  const std::string samsung = "\xBB\xEF\xBC\xBA\xC0\xFC\xC0\xDA";
  const std::string kakao = "\xC4\xAB\xC4\xAB\xBF\xC0";
  // 0xBB cannot start a UTF-8 character, so this file is not valid UTF-8 and has to be decoded in
  // another way.
  write_file(csv(), HEADER + "\r\n005930," + samsung + ",KS,10,70000,0,0.1,0.08,1,\r\n035720," + kakao +
                        ",KQ,5,50000,0,0.1,0.08,1,\r\n");
  // Without a config argument the database and the mirror are both in use here, so this load also
  // fills the database and rewrites the file.
  auto list = qv::load_positions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "삼성전자");
  EXPECT_EQ(list[1].name, "카카오");
  // The database and the rewritten mirror hold UTF-8.
  EXPECT_EQ(db().list_positions()[0].name, "삼성전자");
  EXPECT_EQ(read_file(csv()).substr(0, 3), BOM);
  EXPECT_NE(read_file(csv()).find(",삼성전자,"), std::string::npos);
  // A UTF-8 file is read as it is, with or without the mark.
  auto files_only = cfg(false, true);
  for (const std::string& mark : {std::string(), BOM}) {
    write_file(csv(), mark + HEADER + "\n005930,삼성전자,KS,10,70000,0,0.1,0.08,1,\n");
    EXPECT_EQ(qv::load_positions(0.1, 0.08, &files_only)[0].name, "삼성전자");
  }
}

// A missing file is the normal state of a new portfolio: it gives no holdings and no error, with
// or without the database.
TEST_F(PositionsTest, AMissingFileIsAnEmptyList) {
  auto c = cfg(false, true);
  EXPECT_TRUE(qv::load_positions(0.1, 0.08, &c).empty());
  EXPECT_TRUE(qv::load_positions().empty());
}

// The first load finds the database empty and takes over the rows of the file; from then on the
// database is the source.
TEST_F(PositionsTest, FileHoldingsAreCopiedIntoAnEmptyDatabase) {
  write_file(csv(),
             BOM + HEADER +
                 "\r\nA,a,KS,1,1,0,0.1,0.08,1,\r\nB,b,KQ,2,2,0,0.1,0.08,1,\r\nC,c,ET,3,3,0,0.1,0.08,0,\r\n");
  auto first = qv::load_positions();
  EXPECT_EQ(codes(first), (std::vector<std::string>{"A.KS", "B.KQ", "C.ET"}));
  // The input had 1 and 2 where this has 1.0 and 2.0, so the file really was written again.
  EXPECT_EQ(read_file(csv()), BOM + HEADER +
                                  "\r\nA,a,KS,1.0,1.0,0.0,0.1,0.08,1,\r\nB,b,KQ,2.0,2.0,0.0,0.1,0.08,1,\r\n"
                                  "C,c,ET,3.0,3.0,0.0,0.1,0.08,0,\r\n");  // the copy rewrote the mirror
  // With the file gone, a second load that gives the same list can only come from the database.
  fs::remove(csv());
  auto second = qv::load_positions();  // now from the database
  EXPECT_EQ(codes(second), codes(first));
  EXPECT_EQ(db().list_positions().size(), 3u);
}

// Saving replaces the whole table. X.KS goes because it is not in the new list, and the row keyed
// 069500.ET goes because that holding is now stored as 069500.KS; if it stayed, the holding would
// be there twice.
TEST_F(PositionsTest, SaveReplacesTheStoredListAndItsEtTwins) {
  {
    // Opened in a block of its own, so this connection is closed before the save needs to write.
    DB d = db();
    d.connection().exec(
        "INSERT INTO positions (ticker, code, market) VALUES ('069500.ET', '069500', 'ET'), ('X.KS', 'X', "
        "'KS')");
  }
  qv::save_positions({holding("005930", "KS"), holding("069500", "ET")});
  DB d = db();
  auto st = d.connection().prepare("SELECT ticker, qty FROM positions ORDER BY ticker");
  std::vector<std::string> rows;
  while (st.step()) rows.push_back(st.get_text(0) + "=" + std::to_string(int(st.get_double(1))));
  EXPECT_EQ(rows, (std::vector<std::string>{"005930.KS=10", "069500.KS=10"}));
}

TEST_F(PositionsTest, AddOrUpdateWritesOneRowAndRewritesTheMirrorInDatabaseOrder) {
  qv::add_or_update(holding("B", "KQ"));
  qv::add_or_update(holding("A", "KQ"));
  qv::add_or_update(holding("B", "KQ", 99));
  // A market change is a new key: the old row stays.
  qv::add_or_update(holding("A", "KS"));
  auto list = qv::load_positions();
  // Neither the order of adding (B first) nor that of updating counts: rows come back sorted by
  // storage key, and the mirror has the same order.
  EXPECT_EQ(codes(list), (std::vector<std::string>{"A.KQ", "A.KS", "B.KQ"}));
  EXPECT_EQ(list[2].qty, 99);
  EXPECT_EQ(read_file(csv()), BOM + HEADER + "\r\n" +
                                  "A,nA,KQ,10.0,1000.0,0.0,0.1,0.08,1,\r\n"
                                  "A,nA,KS,10.0,1000.0,0.0,0.1,0.08,1,\r\n"
                                  "B,nB,KQ,99.0,1000.0,0.0,0.1,0.08,1,\r\n");
}

// In the file a replaced holding keeps its place and a new one goes to the end, so the order is
// A.KS, B.KS, A.KQ and not sorted.
TEST_F(PositionsTest, AddOrUpdateWithoutDatabaseReplacesByCodeAndMarket) {
  auto c = cfg(false, true);
  qv::save_positions({holding("A", "KS"), holding("B", "KS")}, &c);
  qv::add_or_update(holding("B", "KS", 7), &c);
  qv::add_or_update(holding("A", "ks", 5), &c);  // the same storage key, as in the database
  qv::add_or_update(holding("A", "KQ", 3), &c);  // another market: a new holding
  auto list = qv::load_positions(0.1, 0.08, &c);
  EXPECT_EQ(codes(list), (std::vector<std::string>{"A.KS", "B.KS", "A.KQ"}));
  EXPECT_EQ(list[0].qty, 5);
  EXPECT_EQ(list[1].qty, 7);
}

TEST_F(PositionsTest, RemovingTheOnlyHoldingLeavesAHeaderOnlyFile) {
  qv::add_or_update(holding("005930", "KS"));
  // The code and the market are trimmed before the key is formed, so the padded arguments still
  // find the row.
  qv::remove_position(" 005930 ", "KS ");
  EXPECT_TRUE(db().list_positions().empty());
  // An empty list is written as a header without rows. The load that follows finds nothing in it
  // to copy back, so the removed holding does not return.
  EXPECT_EQ(read_file(csv()), BOM + HEADER + "\r\n");
  EXPECT_TRUE(qv::load_positions().empty());
}

TEST_F(PositionsTest, RemoveDropsOnlyTheMatchingMarket) {
  qv::save_positions({holding("A", "KS"), holding("A", "KQ"), holding("B", "KS")});
  qv::remove_position("A", "KQ");
  EXPECT_EQ(codes(qv::load_positions()), (std::vector<std::string>{"A.KS", "B.KS"}));
}

// The goal is kept apart from the holding, under the storage key 069500.KS although the market is
// ET. Loading puts it in place of the target price, which was saved as 0.
TEST_F(PositionsTest, LoadedHoldingsCarryTheirGoal) {
  qv::add_or_update(holding("069500", "ET"));
  db().set_goal("069500.KS", 40000, "", false);
  auto list = qv::load_positions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].target_price, 40000);
}

TEST_F(PositionsTest, ADamagedDatabaseFallsBackToTheFile) {
  // Bytes that are not a database, so every use of it fails and the calls below must work from the
  // file alone.
  write_file(file("quorvane.db"), std::string(8192, '#'));
  auto on = cfg(true, false);
  qv::save_positions({holding("A", "KS")}, &on);  // mirroring off, but the database failed
  EXPECT_EQ(codes(qv::load_positions(0.1, 0.08, &on)), std::vector<std::string>{"A.KS"});
  qv::add_or_update(holding("B", "KS"), &on);
  qv::add_or_update(holding("A", "KS", 3), &on);
  auto list = qv::load_positions(0.1, 0.08, &on);
  // Replacing A keeps it in front of B, and B is still there: each fallback write starts from the
  // file's current list, not from the one holding it was given.
  EXPECT_EQ(codes(list), (std::vector<std::string>{"A.KS", "B.KS"}));
  EXPECT_EQ(list[0].qty, 3);
  qv::remove_position("A", "KS", &on);
  EXPECT_EQ(codes(qv::load_positions(0.1, 0.08, &on)), std::vector<std::string>{"B.KS"});
}

TEST_F(PositionsTest, ALockedDatabaseFallsBackToTheFileForWrites) {
  // Makes the write give up after 50 ms, so the test does not sit through the normal wait for a
  // lock.
  qv::_db::ScopedBusyTimeout shortly(50);
  auto on = cfg(true, false);
  qv::save_positions({holding("A", "KS")}, &on);
  // While the database works and mirroring is off, no file is written.
  EXPECT_FALSE(fs::exists(csv()));
  qv::sql::Connection other(file("quorvane.db").string());
  // Takes the write lock straight away. Others can still read, but their writes have to wait.
  other.exec("BEGIN IMMEDIATE");
  // Not committed, so other connections go on seeing A.
  other.exec("DELETE FROM positions");
  qv::add_or_update(holding("B", "KS"), &on);  // waits, fails, and goes to the file
  EXPECT_TRUE(fs::exists(csv()));
  other.exec("ROLLBACK");
  auto table = qv::read_csv_table(csv());
  ASSERT_TRUE(table.has_value());
  // The fallback file has the stored A as well as the new B. With B alone, the next reader of the
  // file would lose a holding.
  ASSERT_EQ(table->rows.size(), 2u);
  EXPECT_EQ(table->get(0, "code"), "A");
  EXPECT_EQ(table->get(1, "code"), "B");
}

TEST_F(PositionsTest, AHandEditedMirrorIsLeftAloneUntilAnImport) {
  const auto c = cfg(true, true);
  auto rewrite = [&](const std::string& text) { write_file(csv(), text); };  // another program
  qv::save_positions({holding("A1", "KS"), holding("A2", "KS")}, &c);
  // Straight after a save the file matches what was recorded for it.
  EXPECT_FALSE(qv::positions_file_hand_edited(&c));
  // Saved again with the same holdings (in another order, without the mark): not an edit.
  rewrite(HEADER + "\nA2,nA2,KS,10,1000,0,0.1,0.08,1,\nA1,nA1,KS,10,1000,0,0.1,0.08,1,\n");
  EXPECT_FALSE(qv::positions_file_hand_edited(&c));

  const std::string edited = HEADER + "\nB1,b,KQ,5,100,0,0.1,0.08,1,\n";
  rewrite(edited);
  EXPECT_TRUE(qv::positions_file_hand_edited(&c));
  // Both calls go to the database, which ends up with A1 and A3, but skip the file so that the
  // user's edit is not lost.
  qv::save_positions({holding("A1", "KS")}, &c);
  qv::add_or_update(holding("A3", "KS"), &c);
  EXPECT_EQ(read_file(csv()), edited);
  EXPECT_EQ(codes(qv::load_positions(0.1, 0.08, &c)), (std::vector<std::string>{"A1.KS", "A3.KS"}));
  EXPECT_TRUE(qv::positions_file_hand_edited(&c));

  // An import is the explicit decision that ends this state: it replaces the list in both stores,
  // and later saves mirror again, as C1 shows.
  qv::import_positions({holding("B1", "KQ")}, &c);
  EXPECT_FALSE(qv::positions_file_hand_edited(&c));
  EXPECT_EQ(read_file(csv()), qv::positions_csv({holding("B1", "KQ")}));
  qv::save_positions({holding("C1", "KS")}, &c);
  EXPECT_EQ(read_file(csv()), qv::positions_csv({holding("C1", "KS")}));

  // A row the reader leaves out is a change too.
  rewrite(qv::positions_csv({holding("C1", "KS")}) + "C2,x,KS,-1,1,0,0.1,0.08,1,\r\n");
  EXPECT_TRUE(qv::positions_file_hand_edited(&c));
  // With the files as the store, or no mirror, there is nothing to tell apart.
  EXPECT_FALSE(qv::positions_file_hand_edited(ptr(cfg(false, true))));
  EXPECT_FALSE(qv::positions_file_hand_edited(ptr(cfg(true, false))));
  // The record lives in the key/value table, not in the state document.
  EXPECT_TRUE(db().get_state(qv::POSITIONS_MIRROR_KEY).is_object());
}

// The user's saves (an import, the window) report a database that cannot be written, with the system's
// reason, and leave the stored list and its file as they were.
TEST_F(PositionsTest, UserSavesReportAFailedDatabaseWriteAndChangeNothing) {
  const auto c = cfg(true, true);
  const std::vector<Position> before = {holding("A1", "KS"), holding("A2", "KQ")};
  qv::save_positions(before, &c);
  const std::string file_before = read_file(csv());
  // One entry for each way a user changes the list; change and remove work on a holding that
  // exists.
  struct Case {
    const char* name;
    std::function<void()> save;
  };
  const std::vector<Case> cases = {
      {"import", [&] { qv::import_positions({holding("B1", "KS")}, &c); }},
      {"save", [&] { qv::save_positions({holding("B1", "KS")}, &c, qv::OnDbFailure::report); }},
      {"add", [&] { qv::add_or_update(holding("B1", "KS"), &c, qv::OnDbFailure::report); }},
      {"change", [&] { qv::add_or_update(holding("A1", "KS", 99), &c, qv::OnDbFailure::report); }},
      {"remove", [&] { qv::remove_position("A1", "KS", &c, qv::OnDbFailure::report); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Makes database writes fail until the end of the round. Reading goes on working, so the
    // checks below can run while the fault is in force.
    qv::test::ScopedWriteFault full(qv::WriteStores::database);
    try {
      k.save();
      // A return without an exception would tell the user that the change was stored.
      ADD_FAILURE() << "reported as saved";
    } catch (const std::exception& e) {
      // The system's own reason must get through to the message, not just the fact that the save
      // failed.
      EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    EXPECT_EQ(qv::load_positions(0.1, 0.08, &c), before);
    // The file must stay as well: OnDbFailure::report turns off the fallback that a save without
    // this argument would use.
    EXPECT_EQ(read_file(csv()), file_before);
  }
}

// The worker's own saves keep the file as their fallback store.
TEST_F(PositionsTest, WorkerSavesFallBackToTheFileWhenTheDatabaseCannotBeWritten) {
  const auto c = cfg(true, false);
  qv::save_positions({holding("A1", "KS")}, &c);
  {
    qv::test::ScopedWriteFault full(qv::WriteStores::database);
    // No failure mode is given, so the call returns normally and the holding goes to the file
    // although mirroring is off.
    qv::add_or_update(holding("A1", "KS", 3), &c);
  }
  auto table = qv::read_csv_table(csv());
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->rows.size(), 1u);
  EXPECT_EQ(std::stod(table->get(0, "qty")), 3.0);
}

// A save killed between its database write and the file copy: the next start finishes the copy, unless
// someone edited the file meanwhile.
TEST_F(PositionsTest, AKilledImportIsCopiedToTheFileAtTheNextStartUnlessTheFileWasEdited) {
  const auto c = cfg(true, true);
  const std::vector<Position> old_list = {holding("A1", "KS")};
  const std::vector<Position> imported = {holding("B1", "KS"), holding("B2", "KQ")};
  for (const bool edited_after : {false, true}) {
    SCOPED_TRACE(edited_after ? "edited after the kill" : "untouched");
    // Brings both stores back to the old list at the start of each round, whatever the round
    // before left behind.
    qv::import_positions(old_list, &c);
    // A real second process is needed, because an exception would unwind and run clean-up that a
    // kill does not allow.
    const pid_t pid = fork();
    if (pid == 0) {
      // Dies the moment the new file is on the disk but not yet renamed over the old one.
      qv::_set_sync_observer([](const fs::path& p) {
        // The prefix with its final dot matches the temporary copy, not positions.csv itself. By
        // then the database has the new list.
        if (p.filename().string().rfind("positions.csv.", 0) == 0) _exit(0);
      });
      qv::import_positions(imported, &c);
      // Reached only if the observer did not fire; the parent tells this case from the intended
      // exit by the status 3.
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the import was not interrupted at its file copy";
    // _exit skipped the clean-up, so the child's temporary file is still there and is removed by
    // hand.
    for (const auto& e : fs::directory_iterator(pdir()))
      if (qv::is_temp_file_name(e.path().filename().string())) fs::remove(e.path());
    // The stores disagree at this point: the file has the old list and the database the imported
    // one.
    EXPECT_EQ(read_file(csv()), qv::positions_csv(old_list));
    const std::string hand = HEADER + "\nC1,c,KS,1,100,0,0.1,0.08,1,\n";
    if (edited_after) write_file(csv(), hand);

    // Stands for the next start. The copy is finished only if the file is still the one that the
    // interrupted save was about to replace.
    qv::repair_positions_mirror(&c);
    if (edited_after) {
      EXPECT_EQ(read_file(csv()), hand);
      EXPECT_TRUE(qv::positions_file_hand_edited(&c));
    } else {
      EXPECT_EQ(read_file(csv()), qv::positions_csv(qv::load_positions(0.1, 0.08, &c)));
      EXPECT_FALSE(qv::positions_file_hand_edited(&c));
    }
    // The database has the import in both rounds; the edit decides only what happens to the file.
    EXPECT_EQ(codes(qv::load_positions(0.1, 0.08, &c)), (std::vector<std::string>{"B1.KS", "B2.KQ"}));
  }
}

// A mirror that cannot be written after the database took the list does not make the save a failure; it is
// copied once the disk has room again.
TEST_F(PositionsTest, AMirrorThatCouldNotBeWrittenIsCopiedLater) {
  const auto c = cfg(true, true);
  qv::import_positions({holding("A1", "KS")}, &c);
  {
    qv::test::ScopedWriteFault full(qv::WriteStores::files);
    // Must not throw: the database took the list, so the save counts as done although the file
    // could not follow.
    qv::import_positions({holding("B1", "KS")}, &c);
  }
  // The old mirror is whole and not cut short by the failed write.
  EXPECT_EQ(read_file(csv()), qv::positions_csv({holding("A1", "KS")}));
  EXPECT_EQ(codes(qv::load_positions(0.1, 0.08, &c)), std::vector<std::string>{"B1.KS"});
  qv::repair_positions_mirror(&c);
  // The repair copies the list from the database, so no new save is needed to bring the file up to
  // date.
  EXPECT_EQ(read_file(csv()), qv::positions_csv({holding("B1", "KS")}));
  EXPECT_FALSE(qv::positions_file_hand_edited(&c));
  // Nothing left to finish: a later repair leaves a file edited since alone.
  write_file(csv(), HEADER + "\nC1,c,KS,1,100,0,0.1,0.08,1,\n");
  qv::repair_positions_mirror(&c);
  EXPECT_EQ(read_file(csv()), HEADER + "\nC1,c,KS,1,100,0,0.1,0.08,1,\n");
}
