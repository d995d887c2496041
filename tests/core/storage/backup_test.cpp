#include "core/storage/backup.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "core/storage/db.h"
#include "core/storage/sqlite.h"
#include "core/storage/storage_test_support.h"
#include "core/storage/writers.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Every file under `dir` (relative path → bytes).
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_directory()) {
      out[fs::relative(e.path(), dir).generic_string() + "/"] = "";
    } else {
      out[fs::relative(e.path(), dir).generic_string()] = read_file(e.path());
    }
  }
  return out;
}

std::string integrity(const fs::path& db) {
  sql::Connection c(db.string());
  auto st = c.prepare("PRAGMA integrity_check");
  return st.step() ? st.get_text(0) : "";
}

std::int64_t count_rows(const fs::path& db, const char* table) {
  sql::Connection c(db.string());
  auto st = c.prepare(std::string("SELECT COUNT(*) FROM ") + table);
  return st.step() ? st.get_int(0) : -1;
}

struct RawMember {
  RawMember(std::string n, std::string d, bool s = false, std::optional<zip_uint32_t> mode = std::nullopt)
      : name(std::move(n)), data(std::move(d)), store(s), unix_mode(mode) {}
  std::string name;
  std::string data;
  bool store = false;                     // no compression (so tests can find and damage the bytes)
  std::optional<zip_uint32_t> unix_mode;  // e.g. 0120777 for a link
};

// An archive written member by member, names taken exactly as given.
void write_zip(const fs::path& path, const std::vector<RawMember>& members) {
  int err = 0;
  zip_t* za = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& m : members) {
    zip_source_t* src = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    zip_int64_t idx = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(idx, 0) << m.name;
    zip_set_file_compression(za, idx, m.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (m.unix_mode) zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, *m.unix_mode << 16);
  }
  ASSERT_EQ(zip_close(za), 0);
}

class BackupTest : public StoreFixture {
 protected:
  fs::path root() const { return fs_path(portfolios_root_dir()); }
  fs::path archive(const char* name = "b.zip") const { return dir_.path() / name; }

  // A portfolio with the usual files, a sub-folder and a database with rows.
  void seed(const fs::path& p) {
    fs::create_directories(p / "sub" / "deeper");
    write_file(p / "config.json", "{\n  \"language\": \"ko\"\n}");
    write_file(p / "positions.csv",
               "\xEF\xBB\xBF"
               "code,name\r\n005930,삼성전자\r\n");
    write_file(p / "state.json", "{}");
    write_file(p / "sub" / "deeper" / "blob.bin", std::string("\0\x01\xFF\x7Fzip", 7));
    DB db = DB::open_file(p / "quorvane.db");
    db.add_alert("2024-01-15 09:30:00", "evt", "TRIGGER", "005930", "삼성전자", "msg");
    db.add_price("2024-01-15 09:30:00", "005930", 71000, "yahoo");
  }
};

TEST_F(BackupTest, EmptyPortfolioMakesAnEmptyArchiveThatRestoresToAnEmptyPortfolio) {
  const fs::path empty = root() / "empty";
  fs::create_directories(empty);
  ArchiveResult made = create_backup(empty, archive());
  ASSERT_TRUE(made) << made.error;
  EXPECT_EQ(made.files, 0u);
  ArchiveResult checked = check_backup(archive());
  ASSERT_TRUE(checked) << checked.error;
  EXPECT_EQ(checked.files, 0u);

  seed(pdir());
  ArchiveResult restored = restore_backup(archive(), pdir());
  ASSERT_TRUE(restored) << restored.error;
  EXPECT_TRUE(fs::is_directory(pdir()));
  EXPECT_TRUE(tree(pdir()).empty());
}

TEST_F(BackupTest, RoundTripKeepsEveryFileAndAWorkingDatabase) {
  seed(pdir());
  const auto before = tree(pdir());
  ArchiveResult made = create_backup(pdir(), archive());
  ASSERT_TRUE(made) << made.error;
#ifndef _WIN32
  EXPECT_EQ(fs::status(archive()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif

  // The archive holds the database itself, never its live companions.
  {
    int err = 0;
    zip_t* za = zip_open(archive().string().c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    std::set<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
      names.insert(zip_get_name(za, i, 0));
      zip_stat_t st;
      zip_stat_index(za, i, 0, &st);
      if (st.size > 0) {
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
      }
    }
    zip_discard(za);
    EXPECT_EQ(names, (std::set<std::string>{"config.json", "positions.csv", "state.json",
                                            "sub/deeper/blob.bin", "quorvane.db"}));
  }

  const fs::path other = root() / "ISA";
  ArchiveResult restored = restore_backup(archive(), other);
  ASSERT_TRUE(restored) << restored.error;
  auto after = tree(other);
  for (const char* f : {"config.json", "positions.csv", "state.json", "sub/deeper/blob.bin"})
    EXPECT_EQ(after[f], before.at(f)) << f;
#ifndef _WIN32
  EXPECT_EQ(fs::status(other / "config.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(integrity(other / "quorvane.db"), "ok");
  EXPECT_EQ(count_rows(other / "quorvane.db", "alerts"), 1);
  EXPECT_EQ(count_rows(other / "quorvane.db", "price_history"), 1);

  // Restoring over an existing portfolio replaces its content and leaves nothing beside it.
  write_file(other / "stray.txt", "old");
  ASSERT_TRUE(restore_backup(archive(), other));
  EXPECT_FALSE(fs::exists(other / "stray.txt"));
  std::set<std::string> siblings;
  for (auto& e : fs::directory_iterator(root())) siblings.insert(e.path().filename().string());
  EXPECT_EQ(siblings, (std::set<std::string>{"default", "ISA"}));
}

TEST_F(BackupTest, BackupWhileAnotherThreadWritesRestoresAConsistentDatabase) {
  seed(pdir());
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // Rows go in pairs, one transaction each: a consistent copy always holds an even number.
  std::thread writer([&] {
    DB db = DB::open_file(pdir() / "quorvane.db");
    for (int i = 0; !stop.load(); ++i) {
      std::vector<PriceRow> pair;
      for (int k = 0; k < 2; ++k) {
        PriceRow r;
        r.ts = "2024-01-15 10:" + std::to_string(i % 60) + ":" + std::to_string(k);
        r.code = "C" + std::to_string(i);
        r.price = 100.0 + i;
        r.source = "test";
        pair.push_back(r);
      }
      db.bulk_insert_price_history(pair);
      written.fetch_add(1);
    }
  });
  while (written.load() < 20) std::this_thread::yield();
  ArchiveResult made = create_backup(pdir(), archive());
  stop = true;
  writer.join();
  ASSERT_TRUE(made) << made.error;

  const fs::path other = root() / "copy";
  ASSERT_TRUE(restore_backup(archive(), other));
  EXPECT_EQ(integrity(other / "quorvane.db"), "ok");
  const auto rows = count_rows(other / "quorvane.db", "price_history");
  EXPECT_GE(rows, 41);  // the seed row plus at least 20 pairs
  EXPECT_EQ((rows - 1) % 2, 0);
}

TEST_F(BackupTest, AFailedBackupLeavesNothingAtTheChosenPath) {
  seed(pdir());
  write_file(pdir() / "quorvane.db", "this is not a database");
  write_file(archive(), "previous archive");
  ArchiveResult made = create_backup(pdir(), archive());
  EXPECT_FALSE(made);
  EXPECT_FALSE(made.error.empty());
  EXPECT_EQ(read_file(archive()), "previous archive");
  for (auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();

  EXPECT_FALSE(create_backup(pdir(), dir_.path() / "missing" / "b.zip"));
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(BackupTest, ABackupSavedInsideThePortfolioDoesNotContainItself) {
  write_file(pdir() / "config.json", "{}");
  ASSERT_TRUE(create_backup(pdir(), pdir() / "self.zip"));
  ArchiveResult again = create_backup(pdir(), pdir() / "self.zip");
  ASSERT_TRUE(again) << again.error;
  EXPECT_EQ(again.files, 1u);
}

struct BadArchive {
  const char* label;
  std::vector<RawMember> members;
  enum class Damage { none, truncate, flip_data } damage = Damage::none;
};

class BadArchiveTest : public BackupTest, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(BadArchiveTest, IsRefusedAndChangesNothing) {
  const BadArchive& bad = GetParam();
  seed(pdir());
  const auto before = tree(pdir());
  std::set<std::string> outside_before;
  for (auto& e : fs::recursive_directory_iterator(dir_.path())) outside_before.insert(e.path().string());

  const fs::path zip = archive(("bad_" + std::string(bad.label) + ".zip").c_str());
  write_zip(zip, bad.members);
  std::string bytes = read_file(zip);
  if (bad.damage == BadArchive::Damage::truncate) bytes.resize(bytes.size() / 2);
  if (bad.damage == BadArchive::Damage::flip_data) {
    const auto at = bytes.find("payload-payload");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';
  }
  write_file(zip, bytes);
  outside_before.insert(zip.string());

  // The database is only judged once unpacked, by the restore.
  const bool db_case = std::string(bad.label).find("database") != std::string::npos ||
                       std::string(bad.label).find("db") != std::string::npos;
  if (!db_case) {
    EXPECT_FALSE(check_backup(zip)) << bad.label;
  }
  ArchiveResult r = restore_backup(zip, pdir());
  EXPECT_FALSE(r) << bad.label;
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(tree(pdir()), before) << bad.label;
  std::set<std::string> outside_after;
  for (auto& e : fs::recursive_directory_iterator(dir_.path())) outside_after.insert(e.path().string());
  EXPECT_EQ(outside_after, outside_before) << bad.label;
}

const std::string PAYLOAD = "payload-payload-payload";

INSTANTIATE_TEST_SUITE_P(
    Archives, BadArchiveTest,
    ::testing::Values(BadArchive{"truncated",
                                 {{"config.json", std::string(4000, 'a')}, {"b.txt", "b"}},
                                 BadArchive::Damage::truncate},
                      BadArchive{"parent", {{"config.json", "{}"}, {"../x", "escaped"}}},
                      BadArchive{"nested_parent", {{"sub/../../x", "escaped"}}},
                      BadArchive{"absolute", {{"/abs", "escaped"}}},
                      BadArchive{"drive", {{"C:\\x", "escaped"}}},
                      BadArchive{"drive_slash", {{"C:/x", "escaped"}}},
                      BadArchive{"backslash_parent", {{"..\\x", "escaped"}}},
                      BadArchive{"dot", {{"./config.json", "{}"}}},
                      BadArchive{"link", {{"config.json", "/etc/passwd", false, 0120777}}},
                      BadArchive{"duplicate", {{"config.json", "{}"}, {"CONFIG.json", "{}"}}},
                      BadArchive{"bad_checksum",
                                 {{"config.json", "{}"}, {"data.txt", PAYLOAD, true}},
                                 BadArchive::Damage::flip_data},
                      BadArchive{"not_a_database",
                                 {{"config.json", "{}"}, {"quorvane.db", "SQLite format 3 but not really"}}},
                      BadArchive{"wal_without_db", {{"quorvane.db-wal", "x"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BackupTest, ACorruptDatabaseMemberIsRefused) {
  seed(pdir());
  ASSERT_TRUE(create_backup(pdir(), archive()));
  // Rewrite the archive with the database's pages scrambled past the header.
  int err = 0;
  zip_t* za = zip_open(archive().string().c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  std::vector<RawMember> members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    if (std::string(st.name) == "quorvane.db")
      for (size_t k = 4096; k < data.size(); k += 7) data[k] = static_cast<char>(0xA5);
    members.push_back({st.name, data});
  }
  zip_discard(za);
  write_zip(archive("scrambled.zip"), members);
  const auto before = tree(pdir());
  EXPECT_FALSE(restore_backup(archive("scrambled.zip"), pdir()));
  EXPECT_EQ(tree(pdir()), before);
}

TEST_F(BackupTest, WritersThatDoNotEndInTimeAbortTheRestore) {
  seed(pdir());
  ASSERT_TRUE(create_backup(pdir(), archive()));
  write_file(pdir() / "config.json", "{\"changed\": true}");
  const auto before = tree(pdir());

  std::atomic<bool> holding{false}, release{false};
  std::thread busy([&] {
    PortfolioWriter w;
    holding = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!holding.load()) std::this_thread::yield();
  RestoreOptions opts;
  opts.writers_timeout = std::chrono::milliseconds(100);
  ArchiveResult r = restore_backup(archive(), pdir(), opts);
  release = true;
  busy.join();
  EXPECT_FALSE(r);
  EXPECT_EQ(tree(pdir()), before);

  // A worker that does not stop in time aborts it the same way.
  opts.stop_worker = [] { return false; };
  EXPECT_FALSE(restore_backup(archive(), pdir(), opts));
  EXPECT_EQ(tree(pdir()), before);
  std::set<std::string> siblings;
  for (auto& e : fs::directory_iterator(root())) siblings.insert(e.path().filename().string());
  EXPECT_EQ(siblings, std::set<std::string>{"default"});

  opts.stop_worker = [] { return true; };
  EXPECT_TRUE(restore_backup(archive(), pdir(), opts));
  EXPECT_NE(read_file(pdir() / "config.json"), "{\"changed\": true}");
}

TEST(MemberNames, SafeAndUnsafe) {
  struct Case {
    const char* name;
    bool safe;
  };
  for (const Case& c : std::vector<Case>{{"config.json", true},
                                         {"sub/dir/file.bin", true},
                                         {"sub/", true},
                                         {"..data", true},
                                         {"삼성.txt", true},
                                         {"", false},
                                         {"/abs", false},
                                         {"../x", false},
                                         {"a/../../x", false},
                                         {"a/./b", false},
                                         {"a//b", false},
                                         {"..", false},
                                         {"C:\\x", false},
                                         {"C:x", false},
                                         {"..\\x", false},
                                         {"a\\b", false},
                                         {"file.txt:stream", false},
                                         {"bad\nname", false}}) {
    EXPECT_EQ(!_member_name_problem(c.name).has_value(), c.safe) << c.name;
  }
}

TEST(BackupFileName, StampsTheLocalMinute) {
  EXPECT_EQ(backup_file_name("default", 2025, 3, 15, 14, 5), "Quorvane_default_20250315_1405.zip");
}

TEST(PortfolioWriters, PauseWaitsForWritersAndHoldsNewOnesBack) {
  auto pause = pause_portfolio_writers(std::chrono::milliseconds(100));
  ASSERT_NE(pause, nullptr);
  {
    PortfolioWriter skipped(PortfolioWriter::Mode::kSkip);
    EXPECT_FALSE(skipped.active());
  }
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    PortfolioWriter w(PortfolioWriter::Mode::kWait);
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  pause.reset();
  waiter.join();
  EXPECT_TRUE(entered.load());

  // A nested writer on a thread that already writes never waits, even during a pause attempt.
  PortfolioWriter outer;
  EXPECT_EQ(pause_portfolio_writers(std::chrono::milliseconds(20)), nullptr);
  PortfolioWriter inner;
  EXPECT_TRUE(inner.active());
  EXPECT_EQ(active_portfolio_writers(), 2);
}

}  // namespace
}  // namespace qv::test
