/*
 * Checks how a portfolio folder is packed into a zip archive and restored from one. Archives are
 * made by create_backup or written by hand with libzip, sometimes damaged, and then passed through
 * inspect_backup, check_backup and restore_backup. Most refusals are proved by comparing snapshots
 * of the folders before and after. Further tests cover pruning old archives, telling user data
 * from start-up files, and the pause that keeps portfolio writers out during a restore.
 */
#include "core/storage/backup.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/sqlite.h"
#include "core/storage/storage_test_support.h"
#include "core/storage/writers.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Every file under `dir` (relative path → bytes).
std::map<std::string, std::string> tree(const fs::path& dir) {
  // A folder gets a key ending in a slash and an empty value, so a comparison also notices an
  // empty folder that appeared or vanished.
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

// SQLite answers with the single text "ok" for a sound database. An empty result means the query
// gave no row.
std::string integrity(const fs::path& db) {
  sql::Connection c(db.string());
  auto st = c.prepare("PRAGMA integrity_check");
  return st.step() ? st.get_text(0) : "";
}

// The table name is joined into the text because SQL cannot bind a name as a parameter. A result
// of -1 means no row came back, which differs from an empty table's 0.
std::int64_t count_rows(const fs::path& db, const char* table) {
  sql::Connection c(db.string());
  auto st = c.prepare(std::string("SELECT COUNT(*) FROM ") + table);
  return st.step() ? st.get_int(0) : -1;
}

// Describes one archive member, including forms that an ordinary packer would not write, such as
// an escaping path or a link.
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
  if (members.empty()) {
    // libzip writes no file for an archive without members; an empty archive is just its end record.
    write_file(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    return;
  }
  int err = 0;
  zip_t* za = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& m : members) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // `members` must stay alive and unchanged until then, which is why the loop takes references.
    zip_source_t* src = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    zip_int64_t idx = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(idx, 0) << m.name;
    zip_set_file_compression(za, idx, m.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // For Unix entries the file mode sits in the upper 16 bits of the external attributes, hence
    // the shift.
    if (m.unix_mode) zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, *m.unix_mode << 16);
  }
  ASSERT_EQ(zip_close(za), 0);
}

// The names of an archive's members, in archive order.
std::vector<std::string> member_names(const fs::path& zip) {
  int err = 0;
  zip_t* za = zip_open(zip.string().c_str(), ZIP_RDONLY, &err);
  // The ASSERT macros need a function returning void, so a failed open is recorded here and the
  // null handle is caught by the check below.
  EXPECT_NE(za, nullptr);
  std::vector<std::string> names;
  if (!za) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.push_back(zip_get_name(za, i, 0));
  // Closes the archive without writing anything back.
  zip_discard(za);
  return names;
}

// Every member of an archive with its bytes, so a test can change it and write it out again.
std::vector<RawMember> read_members(const fs::path& zip) {
  int err = 0;
  zip_t* za = zip_open(zip.string().c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr);
  std::vector<RawMember> members;
  if (!za) return members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    if (!data.empty()) zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    // Only name and bytes are carried over. Compression and Unix mode fall back to the defaults of
    // RawMember, so an archive written again from this list loses the modes of the first one.
    members.push_back({st.name, data});
  }
  zip_discard(za);
  return members;
}

// Looks at the top level only and gives bare names. Hidden names are included, which matters
// because the folders kept by a restore begin with a dot.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Adds a second temporary folder for archives to the store fixture, so that the data directory and
// the archives can be compared separately or together.
class BackupTest : public StoreFixture {
 protected:
  // The folder that holds the portfolios. What a restore replaces is kept here, beside the
  // portfolio.
  fs::path root() const { return fs_path(portfolios_root_dir()); }
  // Archives lie outside the data directory, where a user keeps them.
  fs::path archive(const char* name = "b.zip") const { return out_.path() / name; }

  // A portfolio with the usual files, a sub-folder and a database with rows.
  void seed(const fs::path& p) {
    fs::create_directories(p / "sub" / "deeper");
    write_file(p / "config.json", "{\n  \"language\": \"ko\"\n}");
    write_file(p / "positions.csv",
               "\xEF\xBB\xBF"
               "code,name\r\n005930,삼성전자\r\n");
    write_file(p / "state.json", "{}");
    // The length is given because the data begins with a zero byte, where a plain C string would
    // end. The four leading bytes and "zip" make 7.
    write_file(p / "sub" / "deeper" / "blob.bin", std::string("\0\x01\xFF\x7Fzip", 7));
    write_file(p / "empty.txt", "");
    DB db = DB::open_file(p / "quorvane.db");
    db.add_alert("2024-01-15 09:30:00", "evt", "TRIGGER", "005930", "삼성전자", "msg");
    db.add_price("2024-01-15 09:30:00", "005930", 71000, "yahoo");
  }

  // Whatever lies in the data directory, the archives' folder and the system temp folder's
  // restore leftovers: a refused restore changes none of it.
  std::map<std::string, std::string> everything() const {
    // The prefixes keep files of the same name in the two folders from overwriting each other in
    // the map.
    std::map<std::string, std::string> all;
    for (const auto& [k, v] : tree(dir_.path())) all["data/" + k] = v;
    for (const auto& [k, v] : tree(out_.path())) all["out/" + k] = v;
    return all;
  }

  TempDir out_;
};

// ---- What a restore replaces is kept ----

TEST_F(BackupTest, AnArchiveKeptInThePortfolioFolderSurvivesItsOwnRestore) {
  seed(pdir());
  ASSERT_TRUE(create_backup(pdir(), archive()));
  // The user keeps a copy of the archive inside the portfolio folder and restores from there.
  fs::copy_file(archive(), pdir() / "my-backup.zip");
  write_file(pdir() / "notes.txt", "mine");
  // Taken after the archive copy and the note were added, so it describes exactly what the restore
  // must move aside.
  const auto before = tree(pdir());
  // The frozen clock makes the kept folder's name predictable: 14:05:09 on 2025-03-15 becomes
  // 20250315_140509.
  ScopedFakeTime clock(LocalTime{2025, 3, 15, 14, 5, 9});
  ArchiveResult r = restore_backup(pdir() / "my-backup.zip", pdir());
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.kept, root() / ".default.before-restore-20250315_140509");
  EXPECT_EQ(tree(r.kept), before);  // every file, the archive included, byte for byte
  // Neither file is in the archive, so both are gone from the restored portfolio and live on only
  // in the kept folder.
  EXPECT_FALSE(fs::exists(pdir() / "notes.txt"));
  EXPECT_FALSE(fs::exists(pdir() / "my-backup.zip"));
  EXPECT_EQ(read_file(pdir() / "positions.csv"), before.at("positions.csv"));
}

// A successful restore removes older kept folders of the same portfolio, so they do not pile up.
// Two limits are checked: other portfolios' folders are left alone, and a folder holding the
// archive in use is spared.
TEST_F(BackupTest, OnlyTheNewestKeptFolderOfAPortfolioStays) {
  seed(pdir());
  ASSERT_TRUE(create_backup(pdir(), archive()));
  fs::create_directories(root() / "ISA");
  fs::create_directories(root() / ".ISA.before-restore-20240101_000000");  // another portfolio's
  ScopedFakeTime clock(LocalTime{2025, 3, 15, 14, 5, 9});
  ArchiveResult first = restore_backup(archive(), pdir());
  ASSERT_TRUE(first) << first.error;
  // In the same second: the name gets a number; the first one is then the older and goes.
  ArchiveResult second = restore_backup(archive(), pdir());
  ASSERT_TRUE(second) << second.error;
  EXPECT_EQ(second.kept, root() / ".default.before-restore-20250315_140509-2");
  // The ISA folder has a much older stamp and still stays, so the clean-up must go by portfolio as
  // well as by age.
  EXPECT_EQ(entries(root()), (std::set<std::string>{"default", "ISA", ".ISA.before-restore-20240101_000000",
                                                    ".default.before-restore-20250315_140509-2"}));

  // A failed restore removes no kept folder.
  write_zip(archive("photos.zip"), {{"holiday/photo1.jpg", "jpeg"}});
  EXPECT_FALSE(restore_backup(archive("photos.zip"), pdir()));
  EXPECT_TRUE(fs::exists(second.kept));

  // An older kept folder that holds the archive being restored stays too.
  fs::copy_file(archive(), second.kept / "again.zip");
  // One minute later the stamp is 140609, so this restore needs no added number.
  clock.clock().advance(std::chrono::minutes(1));
  ArchiveResult third = restore_backup(second.kept / "again.zip", pdir());
  ASSERT_TRUE(third) << third.error;
  EXPECT_EQ(third.kept, root() / ".default.before-restore-20250315_140609");
  EXPECT_TRUE(fs::exists(second.kept / "again.zip"));
}

// ---- Backups go where a restore cannot sweep them away ----

TEST_F(BackupTest, ATargetInsideThePortfolioOrTheDataDirectoryIsRefused) {
  seed(pdir());
  fs::create_directories(root() / "other");
  fs::create_directories(pdir() / "sub");
  // A path through this link looks as if it were outside the data directory but leads into the
  // portfolio. The check therefore has to resolve links and cannot compare the path as written.
  fs::create_directory_symlink(pdir(), out_.path() / "link");
  const fs::path data = dir_.path();
  for (const fs::path& target : {pdir() / "self.zip", pdir() / "sub" / "x.zip", data / "b.zip",
                                 root() / "other" / "x.zip", out_.path() / "link" / "x.zip"}) {
    // The snapshot is taken anew for each target and covers both folders, so a half-written
    // archive left at any of these places would show.
    const auto before = everything();
    ArchiveResult r = create_backup(pdir(), target, data);
    EXPECT_FALSE(r) << target;
    EXPECT_NE(r.error.find("문서 폴더"), std::string::npos) << r.error;
    EXPECT_EQ(everything(), before) << target;
  }
  // Without a data directory the portfolio folder itself is still refused.
  EXPECT_FALSE(create_backup(pdir(), pdir() / "self.zip"));
  ArchiveResult outside = create_backup(pdir(), archive(), data);
  EXPECT_TRUE(outside) << outside.error;
}

// A temporary name is recognised by its whole pattern with twelve hex digits, in sub-folders too.
// That is why tmp_notes.json is still packed although it begins in a similar way.
TEST_F(BackupTest, MembersAreOwnerOnlyAndHalfWrittenAndLockFilesStayOut) {
  seed(pdir());
  write_file(pdir() / "tmp0123456789ab.json", "half");
  write_file(pdir() / ".tmp_0123456789ab", "half");
  write_file(pdir() / "state.json.0123456789ab.tmp", "half");
  write_file(pdir() / "sub" / ".tmp_abcdef012345", "half");
  write_file(pdir() / "locks" / "default.lock", "4242");
  // The archive needs this name for its own manifest, so the user's file of that name is not
  // packed.
  write_file(pdir() / "quorvane-backup.json", "a file that has the manifest's name");
  write_file(pdir() / "tmp_notes.json", "not a temporary name");
  ASSERT_TRUE(create_backup(pdir(), archive()));
  const auto names = member_names(archive());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"quorvane-backup.json", "config.json", "positions.csv", "state.json",
                                   "empty.txt", "sub/deeper/blob.bin", "quorvane.db", "tmp_notes.json"}));
  int err = 0;
  zip_t* za = zip_open(archive().string().c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    ASSERT_EQ(zip_file_get_external_attributes(za, i, 0, &opsys, &attr), 0);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX) << zip_get_name(za, i, 0);
    // 0100600 is a regular file that only its owner may read and write.
    EXPECT_EQ(attr >> 16, 0100600u) << zip_get_name(za, i, 0);
  }
  zip_discard(za);
  // The set of names above cannot tell whose file sits under the manifest's name, so its content
  // is compared as well.
  for (const RawMember& m : read_members(archive()))
    if (m.name == "quorvane-backup.json") {
      EXPECT_NE(m.data, "a file that has the manifest's name");
    }
}

// ---- Only a backup is restored ----

TEST_F(BackupTest, AnArchiveThatIsNoBackupIsRefusedAtTheFirstLook) {
  struct Case {
    const char* label;
    std::vector<RawMember> members;
    bool backup;
  };
  // One marker file at the top level, config.json or positions.csv, is enough to pass as a backup.
  // The same name inside a folder is not.
  const std::vector<Case> cases = {
      {"photos", {{"holiday/photo1.jpg", "\xFF\xD8jpeg"}, {"readme.txt", "hello"}}, false},
      {"empty", {}, false},
      {"config_not_at_top", {{"old/config.json", "{}"}}, false},
      {"config", {{"config.json", "{}"}, {"notes.txt", "x"}}, true},
      {"positions", {{"positions.csv", "code\r\n005930\r\n"}}, true},
  };
  seed(pdir());
  const auto before = tree(pdir());
  for (const Case& c : cases) {
    const fs::path zip = archive((std::string(c.label) + ".zip").c_str());
    write_zip(zip, c.members);
    ArchiveResult look = inspect_backup(zip);
    EXPECT_EQ(look.ok, c.backup) << c.label << ": " << look.error;
    // An accepted archive ends here. These members are only minimal samples for the first look,
    // and restoring them would change the portfolio that later cases compare with.
    if (c.backup) continue;
    EXPECT_EQ(look.error.rfind("Quorvane 백업 파일이 아닙니다", 0), 0u) << c.label << ": " << look.error;
    ArchiveResult r = restore_backup(zip, pdir());
    EXPECT_FALSE(r) << c.label;
    // The restore has to refuse for the same reason as the first look, so the user sees one
    // message for one problem.
    EXPECT_EQ(r.error, look.error);
    EXPECT_EQ(tree(pdir()), before) << c.label;
  }
  // A database alone marks a backup as well.
  DB::open_file(out_.path() / "db" / "quorvane.db")
      .add_alert("2024-01-15 09:30:00", "e", "NEAR", "", "", "m");
  // The database is closed by now, because the temporary DB above ended with its statement, and
  // its file can be read as plain bytes.
  write_zip(archive("db.zip"), {{"quorvane.db", read_file(out_.path() / "db" / "quorvane.db")}});
  EXPECT_TRUE(inspect_backup(archive("db.zip"))) << inspect_backup(archive("db.zip")).error;
}

// The manifest rewritten by `edit`, the other members as they are.
void edit_manifest(std::vector<RawMember>& members, const std::function<void(Json&)>& edit) {
  for (RawMember& m : members)
    if (m.name == "quorvane-backup.json") {
      Json j = Json::parse(m.data);
      edit(j);
      m.data = j.dump();
    }
}

// Takes a good archive, spoils one thing per case and expects the check and the restore to refuse
// it. The flag in each case states whether the archive's directory and manifest already give it
// away or whether the content must be read.
TEST_F(BackupTest, AnArchiveThatDiffersFromItsManifestIsRefused) {
  struct Case {
    const char* label;
    std::function<void(std::vector<RawMember>&)> change;
    const char* error;        // a part of the refusal
    bool seen_at_first_look;  // from the archive's directory and manifest, before reading the members
  };
  // Throws when the name is absent, so a case cannot pass without having changed anything.
  auto member = [](std::vector<RawMember>& ms, const std::string& name) -> RawMember& {
    for (RawMember& m : ms)
      if (m.name == name) return m;
    throw std::runtime_error("no member " + name);
  };
  // The first case flips one bit and keeps the length. After the three bytes of the byte order
  // mark, index 5 is the d of "code", which turns into e. Only reading the content can reveal
  // that.
  const std::vector<Case> cases = {
      {"changed_content", [&](auto& ms) { member(ms, "positions.csv").data[5] ^= 1; },
       "백업 정보와 내용이 다른 항목: positions.csv", false},
      {"missing_member",
       [](auto& ms) { std::erase_if(ms, [](const RawMember& m) { return m.name == "state.json"; }); },
       "백업 파일에 없습니다: state.json", true},
      {"extra_member",
       [](auto& ms) {
         ms.push_back({"extra.txt", "x"});
       },
       "extra.txt", true},
      {"stated_size",
       [](auto& ms) {
         // One byte more than the truth contradicts the size in the archive's own directory, so no
         // member has to be unpacked to notice it.
         edit_manifest(ms, [](Json& j) {
           for (Json& e : j["members"])
             if (e["name"] == "config.json") e["size"] = e["size"].get<std::uint64_t>() + 1;
         });
       },
       "백업 정보와 내용이 다른 항목: config.json", true},
      {"not_json", [&](auto& ms) { member(ms, "quorvane-backup.json").data = "{"; }, "quorvane-backup.json",
       true},
      {"newer_format", [](auto& ms) { edit_manifest(ms, [](Json& j) { j["format"] = 2; }); }, "형식 2", true},
      {"listed_twice",
       [](auto& ms) { edit_manifest(ms, [](Json& j) { j["members"].push_back(j["members"][0]); }); },
       "quorvane-backup.json", true},
  };
  seed(pdir());
  ASSERT_TRUE(create_backup(pdir(), archive()));
  const auto members = read_members(archive());
  // The live config now differs from the archived one, so a restore that went through by mistake
  // would show in the tree.
  write_file(pdir() / "config.json", "{\"mine\": true}");
  const auto before = tree(pdir());
  for (const Case& c : cases) {
    auto changed = members;
    c.change(changed);
    const fs::path zip = archive((std::string(c.label) + ".zip").c_str());
    write_zip(zip, changed);
    // The negation turns "refused at the first look" into true. For changed_content inspect_backup
    // must accept the archive, and only check_backup finds the fault.
    EXPECT_EQ(!inspect_backup(zip), c.seen_at_first_look) << c.label;
    ArchiveResult checked = check_backup(zip);
    EXPECT_FALSE(checked) << c.label;
    EXPECT_NE(checked.error.find(c.error), std::string::npos) << c.label << ": " << checked.error;
    EXPECT_FALSE(restore_backup(zip, pdir())) << c.label;
    EXPECT_EQ(tree(pdir()), before) << c.label;
  }
  // The untouched copy restores, and its manifest is not unpacked.
  write_zip(archive("same.zip"), members);
  // This copy lacks the Unix modes that create_backup had set and is still accepted, because names
  // and bytes match the manifest.
  ASSERT_TRUE(restore_backup(archive("same.zip"), pdir()));
  EXPECT_FALSE(fs::exists(pdir() / "quorvane-backup.json"));
}

// The unpacked size that the archive states for `name` (its local header and its directory entry) is
// rewritten, the data left as it is: a bomb's claim without the bomb.
void declare_size(const fs::path& zip, const std::string& name, std::uint32_t size) {
  std::string b = read_file(zip);
  // Zip numbers are little-endian. The casts to unsigned char keep bytes above 0x7F from becoming
  // negative where char is signed.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                            << 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // Writes the lowest byte first, as the format requires.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  int patched = 0;
  // Walks over every "PK" in the file. The bound of 46 bytes, the fixed part of a directory entry,
  // keeps the header reads inside the string.
  for (std::size_t at = 0; (at = b.find("PK", at)) != std::string::npos && at + 46 < b.size(); at += 2) {
    // In a local header the name length is at offset 26, the name at 30 and the unpacked size at
    // 22.
    if (b.compare(at, 4, "PK\x03\x04") == 0 && u16(at + 26) == name.size() &&
        b.compare(at + 30, name.size(), name) == 0) {
      put32(at + 22, size);
      ++patched;
    } else if (b.compare(at, 4, "PK\x01\x02") == 0 && u16(at + 28) == name.size() &&
               b.compare(at + 46, name.size(), name) == 0) {
      // A directory entry has the size at offset 24, with the name length at 28 and the name at
      // 46.
      put32(at + 24, size);
      ++patched;
    }
  }
  // Exactly one local header and one directory entry must have matched. Any other count means that
  // the archive does not carry the claim the case relies on.
  ASSERT_EQ(patched, 2);
  write_file(zip, b);
}

TEST_F(BackupTest, AMemberThatUnpacksFarBeyondItsPackedSizeIsRefusedBeforeWriting) {
  // A fixed seed gives the same noise in each run. Random bytes hardly compress, so the honest 3
  // MB member has a ratio near one.
  std::mt19937 rng(7);
  std::string noise(3000000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  struct Case {
    const char* label;
    RawMember member;
    std::optional<std::uint32_t> declared;
    bool refused;
  };
  // 3u << 30 claims 3,221,225,472 bytes for 3,000,000 stored ones, over a thousand to one. The 2
  // MiB of zeros are refused for their real ratio. The 900 KiB of zeros compress just as well but
  // are accepted, so a high ratio alone does not condemn a small member.
  const std::vector<Case> cases = {
      {"declares_3GiB_from_3MB", {"big.bin", noise, true}, 3u << 30, true},
      {"zeros_2MiB", {"zeros.bin", std::string(2 << 20, '\0')}, std::nullopt, true},
      {"zeros_under_1MiB", {"zeros.bin", std::string(900 << 10, '\0')}, std::nullopt, false},
      {"noise_3MB", {"big.bin", noise, true}, std::nullopt, false},
  };
  seed(pdir());
  for (const Case& c : cases) {
    const fs::path zip = archive((std::string(c.label) + ".zip").c_str());
    write_zip(zip, {{"config.json", "{}"}, c.member});
    if (c.declared) declare_size(zip, c.member.name, *c.declared);
    // Taken after the archive was written and patched, so the only thing that could differ later
    // is what the restore leaves behind.
    const auto with_zip = everything();
    ArchiveResult look = inspect_backup(zip);
    EXPECT_EQ(!look, c.refused) << c.label << ": " << look.error;
    if (!c.refused) continue;
    EXPECT_NE(look.error.find(c.member.name), std::string::npos) << look.error;
    EXPECT_NE(look.error.find("압축 폭탄"), std::string::npos) << look.error;
    EXPECT_FALSE(restore_backup(zip, pdir())) << c.label;
    // A restore that noticed the size only while unpacking could leave a partial folder, and it
    // would show up here.
    EXPECT_EQ(everything(), with_zip) << c.label;
    fs::remove(zip);
  }
}

TEST_F(BackupTest, ARestoreThatTheDiskCannotHoldIsRefusedBeforeWriting) {
  seed(pdir());
  ASSERT_TRUE(create_backup(pdir(), archive()));
  write_file(pdir() / "config.json", "{\"mine\": true}");
  const auto before = everything();
  std::vector<fs::path> asked;
  RestoreOptions opts;
  // Stands in for the real disk: it notes which path was asked about and reports 1000 free bytes,
  // less than the seeded portfolio needs.
  opts.free_space = [&](const fs::path& p) -> std::optional<std::uint64_t> {
    asked.push_back(p);
    return 1000;
  };
  ArchiveResult r = restore_backup(archive(), pdir(), opts);
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find("디스크 공간이 부족"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("1,000바이트만"), std::string::npos) << r.error;
  EXPECT_EQ(everything(), before);
  // The space is asked for once, on the folder above the portfolio.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(fs::weakly_canonical(asked[0]), fs::weakly_canonical(root()));

  // Room enough, or a file system that cannot say: the restore goes ahead.
  opts.free_space = [](const fs::path&) -> std::optional<std::uint64_t> { return std::nullopt; };
  EXPECT_TRUE(restore_backup(archive(), pdir(), opts));
  // An empty function is a valid setting too and must not be called as it stands.
  opts.free_space = {};
  EXPECT_TRUE(restore_backup(archive(), pdir(), opts));
}

// Files that a mere start leaves behind must not count as user data: the default config, an empty
// database, an empty history, a CSV with only its header, or a state with just the last cycle. One
// changed setting or one stored row is enough to count. A database that cannot be read counts as
// well, since nobody can say that it is empty.
TEST_F(BackupTest, WhatAUserMadeIsToldFromWhatAStartCreates) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
    bool user_data;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, false},
      {"default_config", [](const fs::path& p) { write_file(p / "config.json", default_config().dump(2)); },
       false},
      {"empty_database", [](const fs::path& p) { DB::open_file(p / "quorvane.db"); }, false},
      {"empty_history_and_header_only_csv",
       [](const fs::path& p) {
         write_file(p / "alert_history.json", "[]");
         write_file(p / "positions.csv", "code,name,market\r\n");
         write_file(p / "state.json", "{\"_last_cycle\": 1}");
       },
       false},
      {"changed_config",
       [](const fs::path& p) {
         Json c = default_config();
         c["language"] = "en";
         write_file(p / "config.json", c.dump(2));
       },
       true},
      {"holding_in_csv", [](const fs::path& p) { write_file(p / "positions.csv", "code\r\n005930\r\n"); },
       true},
      {"holding_in_db",
       [](const fs::path& p) { DB::open_file(p / "quorvane.db").upsert_position(holding("005930", "KS")); },
       true},
      {"alert_in_db",
       [](const fs::path& p) { DB::open_file(p / "quorvane.db").add_alert("t", "e", "NEAR", "", "", "m"); },
       true},
      {"journal_in_db",
       [](const fs::path& p) {
         DB::open_file(p / "quorvane.db")
             .add_journal("2024-01-15 09:00:00", "005930", "n", "KS", "BUY", 1, 1);
       },
       true},
      {"history_file", [](const fs::path& p) { write_file(p / "alert_history.json", "[{\"ts\": \"t\"}]"); },
       true},
      {"unreadable_database", [](const fs::path& p) { write_file(p / "quorvane.db", "not a database"); },
       true},
  };
  for (const Case& c : cases) {
    // Each case gets a folder of its own, so files from one case cannot decide the next.
    const fs::path p = out_.path() / c.label;
    fs::create_directories(p);
    c.make(p);
    EXPECT_EQ(portfolio_holds_user_data(p), c.user_data) << c.label;
  }
}

// The stamp in the name decides the age. The list is out of order and the oldest stamp is written
// last, so going by file times could keep the wrong archive.
TEST(PruneBackups, KeepsTheNewestOfThatPortfolioAndNothingElseIsTouched) {
  TempDir dir;
  const std::vector<std::string> ours = {
      "Quorvane_default_20250101_0900.zip", "Quorvane_default_20250103_0900.zip",
      "Quorvane_default_20250102_0900.zip", "Quorvane_default_20241231_2359.zip"};
  // Near misses: a portfolio whose name starts with "default", another portfolio, a name without a
  // stamp, and a further extension after .zip. They stay even where their stamps are older than
  // those removed.
  const std::vector<std::string> others = {"Quorvane_default_b_20240101_0000.zip",
                                           "Quorvane_ISA_20200101_0000.zip", "Quorvane_default_latest.zip",
                                           "Quorvane_default_20200101_0000.zip.txt", "notes.txt"};
  for (const auto& n : ours) write_file(dir.path() / n, n);
  for (const auto& n : others) write_file(dir.path() / n, n);
  const auto removed = prune_backups(dir.path(), "default", 2);
  std::set<std::string> gone;
  for (const auto& p : removed) gone.insert(p.filename().string());
  EXPECT_EQ(gone, (std::set<std::string>{"Quorvane_default_20250101_0900.zip",
                                         "Quorvane_default_20241231_2359.zip"}));
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  std::set<std::string> expected(others.begin(), others.end());
  expected.insert({"Quorvane_default_20250103_0900.zip", "Quorvane_default_20250102_0900.zip"});
  EXPECT_EQ(left, expected);
  // Two archives are left and five may stay, so nothing is removed.
  EXPECT_TRUE(prune_backups(dir.path(), "default", 5).empty());
}

// An empty portfolio is a valid thing to back up. The manifest marks the archive as a backup even
// though no other member is there.
TEST_F(BackupTest, AnEmptyPortfolioMakesAManifestOnlyArchiveThatRestoresToAnEmptyPortfolio) {
  const fs::path empty = root() / "empty";
  fs::create_directories(empty);
  ArchiveResult made = create_backup(empty, archive());
  ASSERT_TRUE(made) << made.error;
  // The manifest is not counted among the files.
  EXPECT_EQ(made.files, 0u);
  EXPECT_EQ(member_names(archive()), std::vector<std::string>{"quorvane-backup.json"});
  ArchiveResult checked = check_backup(archive());
  ASSERT_TRUE(checked) << checked.error;
  EXPECT_EQ(checked.files, 0u);

  seed(pdir());
  ArchiveResult restored = restore_backup(archive(), pdir());
  ASSERT_TRUE(restored) << restored.error;
  EXPECT_TRUE(fs::is_directory(pdir()));
  // Restoring replaces the folder and does not merge, so the seeded files are gone here and are
  // found in the kept folder.
  EXPECT_TRUE(tree(pdir()).empty());
  EXPECT_TRUE(fs::exists(restored.kept / "config.json")) << restored.kept;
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
      // Empty members are left out of this check, since they have nothing to compress.
      if (st.size > 0) {
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
      }
    }
    zip_discard(za);
    EXPECT_EQ(names,
              (std::set<std::string>{"quorvane-backup.json", "config.json", "positions.csv", "state.json",
                                     "empty.txt", "sub/deeper/blob.bin", "quorvane.db"}));
  }

  const fs::path other = root() / "ISA";
  ArchiveResult restored = restore_backup(archive(), other);
  ASSERT_TRUE(restored) << restored.error;
  auto after = tree(other);
  // The database is missing from this list on purpose. Its copy need not match the original byte
  // for byte, so it is judged below by its integrity and its rows.
  for (const char* f : {"config.json", "positions.csv", "state.json", "empty.txt", "sub/deeper/blob.bin"})
    EXPECT_EQ(after[f], before.at(f)) << f;
  EXPECT_FALSE(after.count("quorvane-backup.json"));  // the manifest is not unpacked
#ifndef _WIN32
  for (const char* f : {"config.json", "positions.csv", "empty.txt", "sub/deeper/blob.bin", "quorvane.db"})
    EXPECT_EQ(fs::status(other / f).permissions(), fs::perms::owner_read | fs::perms::owner_write) << f;
#endif
  EXPECT_EQ(integrity(other / "quorvane.db"), "ok");
  // The seed wrote one alert and one price, and both must have come through.
  EXPECT_EQ(count_rows(other / "quorvane.db", "alerts"), 1);
  EXPECT_EQ(count_rows(other / "quorvane.db", "price_history"), 1);

  // Restoring over an existing portfolio replaces its content and keeps the old one beside it.
  write_file(other / "stray.txt", "old");
  ArchiveResult again = restore_backup(archive(), other);
  ASSERT_TRUE(again) << again.error;
  EXPECT_FALSE(fs::exists(other / "stray.txt"));
  EXPECT_EQ(read_file(again.kept / "stray.txt"), "old");
  // Besides the two portfolios only the kept folder remains, so no working folder of the restore
  // was left behind.
  EXPECT_EQ(entries(root()), (std::set<std::string>{"default", "ISA", again.kept.filename().string()}));
}

// The database is copied while another connection keeps committing. Copying the file's bytes could
// catch a transaction half done, which the pairs below would reveal as an odd number.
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
  // The writer is stopped only after the backup has returned, so it was free to commit during the
  // whole copy. The assertion waits until after the join, because leaving the test with a running
  // thread object would end the program.
  stop = true;
  writer.join();
  ASSERT_TRUE(made) << made.error;

  const fs::path other = root() / "copy";
  ASSERT_TRUE(restore_backup(archive(), other));
  EXPECT_EQ(integrity(other / "quorvane.db"), "ok");
  const auto rows = count_rows(other / "quorvane.db", "price_history");
  // At least 20 pairs were committed before the backup began, so 1 + 2 * 20 = 41 rows is the least
  // a correct copy can hold.
  EXPECT_GE(rows, 41);  // the seed row plus at least 20 pairs
  // The seed row is taken off first. A remainder of 1 would mean that one row of a pair was copied
  // without the other.
  EXPECT_EQ((rows - 1) % 2, 0);
}

// A failed backup must not cost the user an older archive at the same path, so the new one may
// take that place only once it is complete.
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

  // A target in a folder that does not exist fails, and the folder is not created along the way.
  EXPECT_FALSE(create_backup(pdir(), dir_.path() / "missing" / "b.zip"));
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

struct BadArchive {
  const char* label;
  std::vector<RawMember> members;
  // Applied to the finished bytes, after libzip has written a well-formed archive.
  enum class Damage { none, truncate, flip_data } damage = Damage::none;
};

class BadArchiveTest : public BackupTest, public ::testing::WithParamInterface<BadArchive> {};

// Runs once per archive in the list below, each time with a newly seeded portfolio. Every one of
// them has to be refused with a message and without a trace on disk.
TEST_P(BadArchiveTest, IsRefusedAndChangesNothing) {
  const BadArchive& bad = GetParam();
  seed(pdir());
  const auto before = tree(pdir());

  const fs::path zip = archive(("bad_" + std::string(bad.label) + ".zip").c_str());
  write_zip(zip, bad.members);
  std::string bytes = read_file(zip);
  // A zip's directory and end record stand at the end of the file, so cutting off the second half
  // removes them.
  if (bad.damage == BadArchive::Damage::truncate) bytes.resize(bytes.size() / 2);
  if (bad.damage == BadArchive::Damage::flip_data) {
    const auto at = bytes.find("payload-payload");
    // The text can be found only if the member was stored without compression. Otherwise the test
    // stops here and does not go on with undamaged bytes.
    ASSERT_NE(at, std::string::npos);
    // One byte changes and the length stays, so sizes and names still agree and only the checksum
    // can tell.
    bytes[at] = 'X';
  }
  write_file(zip, bytes);
  const auto outside_before = everything();

  // The database is only judged once unpacked, by the restore.
  const bool db_case = std::string(bad.label).find("database") != std::string::npos ||
                       std::string(bad.label).find("db") != std::string::npos;
  // For a database fault check_backup is not asked, as its answer is not what matters there. The
  // restore must refuse it in any case.
  if (!db_case) {
    EXPECT_FALSE(check_backup(zip)) << bad.label;
  }
  ArchiveResult r = restore_backup(zip, pdir());
  EXPECT_FALSE(r) << bad.label;
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(tree(pdir()), before) << bad.label;
  // This covers the folders around the portfolio too, where a member such as ../x could land if
  // its path were followed.
  EXPECT_EQ(everything(), outside_before) << bad.label;
}

// Contains the text that flip_data searches for. Compression could break up the repeated words, so
// the member that uses it is stored as it is.
const std::string PAYLOAD = "payload-payload-payload";

// The label is also the last part of the test's name, so it has to be unique and may hold only
// letters, digits and underscores. In the link case the mode 0120777 marks a symbolic link and the
// data is its target. The duplicate case has two names that differ only in case and would be one
// file on a case-insensitive file system.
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
                      BadArchive{"wal_without_db", {{"quorvane.db-wal", "x"}}},
                      BadArchive{"windows_device_name", {{"config.json", "{}"}, {"sub/aux.json", "{}"}}},
                      BadArchive{"windows_trailing_dot", {{"config.json", "{}"}, {"notes.", "x"}}},
                      BadArchive{"photos", {{"holiday/photo1.jpg", "\xFF\xD8jpeg"}, {"readme.txt", "hi"}}},
                      BadArchive{"empty", {}}, BadArchive{"config_not_at_top", {{"old/config.json", "{}"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BackupTest, ACorruptDatabaseMemberIsRefused) {
  seed(pdir());
  ASSERT_TRUE(create_backup(pdir(), archive()));
  // Rewrite the archive with the database's pages scrambled past the header, and without the manifest
  // (which would refuse the changed member first): the integrity check must catch it.
  std::vector<RawMember> members;
  for (RawMember& m : read_members(archive())) {
    if (m.name == "quorvane-backup.json") continue;
    // Overwrites bytes 4096, 4103, 4110 and so on. The start of the file stays intact, so it still
    // looks like an SQLite database.
    if (m.name == "quorvane.db")
      for (size_t k = 4096; k < m.data.size(); k += 7) m.data[k] = static_cast<char>(0xA5);
    members.push_back(m);
  }
  write_zip(archive("scrambled.zip"), members);
  const auto before = tree(pdir());
  EXPECT_FALSE(restore_backup(archive("scrambled.zip"), pdir()));
  EXPECT_EQ(tree(pdir()), before);
}

// A restore needs the writers and the worker out of the way before it replaces the folder. If
// either does not yield, it gives up and leaves everything as it was.
TEST_F(BackupTest, WritersThatDoNotEndInTimeAbortTheRestore) {
  seed(pdir());
  ASSERT_TRUE(create_backup(pdir(), archive()));
  // Differs from the archived config, so it shows at the end whether a restore took place.
  write_file(pdir() / "config.json", "{\"changed\": true}");
  const auto before = tree(pdir());

  std::atomic<bool> holding{false}, release{false};
  std::thread busy([&] {
    // Counts as an active writer for as long as it lives. The flag is raised only after it exists,
    // so the main thread cannot start the restore too early.
    PortfolioWriter w;
    holding = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!holding.load()) std::this_thread::yield();
  RestoreOptions opts;
  // A short limit, since the busy thread lets go only after the restore has returned. Waiting
  // without a limit would hang the test.
  opts.writers_timeout = std::chrono::milliseconds(100);
  ArchiveResult r = restore_backup(archive(), pdir(), opts);
  release = true;
  busy.join();
  EXPECT_FALSE(r);
  EXPECT_EQ(tree(pdir()), before);

  // A worker that does not stop in time aborts it the same way.
  opts.stop_worker = [] { return false; };
  // The busy writer has ended by now, so only the worker's answer can cause this refusal.
  EXPECT_FALSE(restore_backup(archive(), pdir(), opts));
  EXPECT_EQ(tree(pdir()), before);
  std::set<std::string> siblings;
  for (auto& e : fs::directory_iterator(root())) siblings.insert(e.path().filename().string());
  // Neither aborted attempt left a working folder or a kept folder beside the portfolio.
  EXPECT_EQ(siblings, std::set<std::string>{"default"});

  opts.stop_worker = [] { return true; };
  EXPECT_TRUE(restore_backup(archive(), pdir(), opts));
  EXPECT_NE(read_file(pdir() / "config.json"), "{\"changed\": true}");
}

// Names are judged by the strictest rules of all systems, so an archive made on one can be
// restored on another. "..data" is fine because only a whole part equal to ".." climbs up. A colon
// is refused anywhere, which covers both drive letters and streams. The reserved port names run
// from 1 to 9, so COM0 and LPT10 pass.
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
                                         {"bad\nname", false},
                                         // Windows device names, with or without an extension, any case
                                         {"CON", false},
                                         {"con.txt", false},
                                         {"sub/Nul.json", false},
                                         {"AUX/x", false},
                                         {"prn", false},
                                         {"COM1", false},
                                         {"com9.log", false},
                                         {"LPT1.tar.gz", false},
                                         {"lpt9", false},
                                         {"COM0", true},
                                         {"LPT10", true},
                                         {"CONSOLE", true},
                                         {"icon.png", true},
                                         // names ending in a dot or a space
                                         {"notes.", false},
                                         {"dir./x", false},
                                         {"trailing ", false},
                                         {"sub /x", false},
                                         {"a?b", false}}) {
    // The function returns a description of the problem, and no value means that the name may be
    // used.
    EXPECT_EQ(!_member_name_problem(c.name).has_value(), c.safe) << c.name;
  }
}

TEST(BackupFileName, StampsTheLocalMinute) {
  // Month, day, hour and minute are padded to two digits, 3 to 03 and 5 to 05, so names of one
  // portfolio sort by time.
  EXPECT_EQ(backup_file_name("default", 2025, 3, 15, 14, 5), "Quorvane_default_20250315_1405.zip");
}

TEST(PortfolioWriters, PauseWaitsForWritersAndHoldsNewOnesBack) {
  // Nobody is writing yet, so the pause is granted. It lasts as long as the returned object lives.
  auto pause = pause_portfolio_writers(std::chrono::milliseconds(100));
  ASSERT_NE(pause, nullptr);
  {
    // In this mode a writer does not block during a pause. It comes back inactive, and the caller
    // has to ask active() before writing.
    PortfolioWriter skipped(PortfolioWriter::Mode::kSkip);
    EXPECT_FALSE(skipped.active());
  }
  std::atomic<bool> entered{false};
  // The waiting writer needs its own thread: this one holds the pause and could never release it
  // while blocked.
  std::thread waiter([&] {
    PortfolioWriter w(PortfolioWriter::Mode::kWait);
    entered = true;
  });
  // Gives the waiter time to get past the pause if it wrongly could. A slow start of the thread
  // cannot make the check below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  // Ends the pause and lets the waiter in. Joining before this point would hang.
  pause.reset();
  waiter.join();
  EXPECT_TRUE(entered.load());

  // A nested writer on a thread that already writes never waits, even during a pause attempt.
  PortfolioWriter outer;
  // `outer` is still active, so the pause times out after 20 ms and returns null.
  EXPECT_EQ(pause_portfolio_writers(std::chrono::milliseconds(20)), nullptr);
  PortfolioWriter inner;
  EXPECT_TRUE(inner.active());
  // Nested writers on one thread are counted singly, so `outer` and `inner` make two.
  EXPECT_EQ(active_portfolio_writers(), 2);
}

}  // namespace
}  // namespace qv::test
