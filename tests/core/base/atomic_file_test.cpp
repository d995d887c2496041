/*
 * Exercises file replacement through a temporary file: the new content is written and flushed
 * beside the target, renamed over it, and then the directory is flushed. Most tests judge the
 * result by reading the target and listing its directory, so a leftover temporary file fails them
 * as surely as wrong content. Some tests change process-wide state (the sync observer, the umask,
 * the clock, the injected write error) and put it back, because later tests in the same process
 * depend on the normal settings.
 */
#include "core/base/atomic_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/base/clock.h"
#include "core/base/platform.h"
#include "support/test_support.h"
#include "support/write_fault_guard.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The order of directory iteration is unspecified, so the names are sorted to compare with a
// literal list. Hidden files and subdirectories are included, but nothing below the first level.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const fs::path target = dir.path() / "state.json";
  test::write_file(target, "old");
  write_file_atomic(target, "new content", TempFileName::unique_name(".tmp_", ""));
  EXPECT_EQ(test::read_file(target), "new content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicFile, FlushesTheFileBeforeTheRenameAndTheDirectoryAfterIt) {
  test::TempDir dir;
  const fs::path target = dir.path() / "state.json";
  test::write_file(target, "old");
  struct Seen {
    fs::path path;
    std::string target_then;  // what the target held at that moment
    std::string temp_then;
  };
  std::vector<Seen> seen;
  // The contents have to be copied inside the callback: once the write returns, the temporary file
  // is gone and the old target text is lost. A directory cannot be read as a file, so its entry
  // gets an empty string.
  _set_sync_observer([&](const fs::path& p) {
    seen.push_back({p, test::read_file(target), fs::is_regular_file(p) ? test::read_file(p) : std::string()});
  });
  write_file_atomic(target, "new content", TempFileName::unique_name(".tmp_", ""));
  // The observer holds references to locals of this test, so it must be cleared before they go out
  // of scope. Clearing it ahead of the ASSERT covers the early return too.
  _set_sync_observer(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path.parent_path(), dir.path());
  EXPECT_TRUE(is_temp_file_name(seen[0].path.filename().string())) << seen[0].path;
  EXPECT_EQ(seen[0].temp_then, "new content");  // the temporary file, complete, before the rename
  EXPECT_EQ(seen[0].target_then, "old");
  EXPECT_EQ(seen[1].path, dir.path());  // then the directory that holds the rename
  EXPECT_EQ(seen[1].target_then, "new content");
}

#ifndef _WIN32
TEST(AtomicFile, OwnerOnlyFilesArePrivateFromTheirTemporaryFileOn) {
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  // With a zero umask no permission bits are masked off, so an owner-only mode can come only from
  // the write itself. Under a umask such as 077 the checks would pass even if the write did
  // nothing about permissions.
  const mode_t old_mask = ::umask(0);
  test::TempDir dir;
  const fs::path target = dir.path() / "config.json";
  test::write_file(target, "old");
  // Opening the old target to everyone shows that the replacement does not inherit the mode of the
  // file it replaces.
  fs::permissions(target, fs::perms::all);
  for (const TempFileName& tmp :
       {TempFileName::unique_name("tmp", ".json"), TempFileName::fixed(".config.tmp")}) {
    std::vector<fs::perms> seen;
    _set_sync_observer([&](const fs::path& p) {
      // The directory flush is skipped here, which leaves one entry per write: the mode of the
      // temporary file while it already holds the secret but has not been renamed.
      if (fs::is_regular_file(p)) seen.push_back(fs::status(p).permissions());
    });
    // A fixed name left over by a killed write, readable by all, is replaced rather than reused.
    if (!tmp.unique) {
      test::write_file(dir.path() / ".config.tmp", "left over");
      fs::permissions(dir.path() / ".config.tmp", fs::perms::all);
    }
    write_file_atomic(target, "secret", tmp, FileAccess::owner_only);
    _set_sync_observer(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], owner_only);
    EXPECT_EQ(fs::status(target).permissions(), owner_only);
    EXPECT_EQ(test::read_file(target), "secret");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
  }
  // Files without secrets keep following the umask.
  write_file_atomic(dir.path() / "state.json", "x");
  EXPECT_EQ(fs::status(dir.path() / "state.json").permissions() & fs::perms::others_read,
            fs::perms::others_read);
  ::umask(old_mask);
}

TEST(Platform, OwnerOnlyFileIsNewAndPrivateAndAnOldFileCanBeMadePrivate) {
  const mode_t old_mask = ::umask(0);
  test::TempDir dir;
  const fs::path p = dir.path() / "f";
  EXPECT_TRUE(platform::create_owner_only_file(p));
  EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(p), 0u);
  EXPECT_FALSE(platform::create_owner_only_file(p)) << "an existing file is never taken over";
  EXPECT_FALSE(platform::create_owner_only_file(dir.path() / "missing" / "f"));

  // The mode becomes 0646, so both group and others have bits that must be taken away to get back
  // to 0600.
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::others_read | fs::perms::others_write);
  EXPECT_TRUE(platform::restrict_to_owner(p));
  EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Restricting a file that is already private still counts as success; false is the answer for a
  // path that does not exist.
  EXPECT_TRUE(platform::restrict_to_owner(p));
  EXPECT_FALSE(platform::restrict_to_owner(dir.path() / "missing"));
  ::umask(old_mask);
}
#endif

TEST(AtomicFile, TemporaryNamesAreRecognised) {
  // The accepted names carry exactly twelve lowercase hex digits in the place where a generated
  // name has them. Near misses are rejected: uppercase AB, a thirteenth digit, the letters x and
  // y, or no such run at all, as in notes.tmp. This matters because stale file removal must not
  // delete a user's own file.
  const std::pair<const char*, bool> cases[] = {
      {"tmp0123456789ab.json", true},
      {".tmp_0123456789ab", true},
      {"positions.csv.0123456789ab.tmp", true},
      {".fund_cache.json.0123456789ab.tmp", true},
      {"config.json", false},
      {"tmp.json", false},
      {"tmp0123456789AB.json", false},
      {".tmp_0123456789abc", false},
      {"notes.tmp", false},
      {"positions.csv.0123456789xy.tmp", false},
      {"tmp_backup_2024.json", false},
  };
  for (const auto& [name, temp] : cases) EXPECT_EQ(is_temp_file_name(name), temp) << name;
}

TEST(AtomicFile, StaleTemporaryFilesAreRemovedAndEverythingElseStays) {
  test::TempDir dir;
  ScopedFakeTime clock(LocalTime{2024, 1, 15, 12, 0, 0});
  // File times use their own clock, so the faked system time is converted before ages are
  // subtracted from it.
  const auto now = std::chrono::file_clock::from_sys(qv::now());
  auto make = [&](const std::string& name, std::chrono::minutes age) {
    test::write_file(dir.path() / name, "x");
    // The time is set after the write, since writing stamps the file with the real current time.
    fs::last_write_time(dir.path() / name, now - age);
  };
  // Together with the 59-minute file below, this brackets the age limit: 61 minutes is removed and
  // 59 is kept.
  make("tmp0123456789ab.json", std::chrono::minutes(61));
  make(".tmp_0123456789ab", std::chrono::minutes(600));
  make("positions.csv.0123456789ab.tmp", std::chrono::minutes(90));
  make("positions.csv.aaaaaaaaaaaa.tmp", std::chrono::minutes(59));  // may still be being written
  make("config.json", std::chrono::minutes(6000));
  make("notes.tmp", std::chrono::minutes(6000));
  fs::create_directories(dir.path() / ".tmp_bbbbbbbbbbbb");  // not a file
  // The three removed files are those aged 61, 600 and 90 minutes. The two aged 6000 minutes stay
  // because their names do not match, however old they are.
  EXPECT_EQ(remove_stale_temp_files(dir.path()), 3);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".tmp_bbbbbbbbbbbb", "config.json", "notes.tmp",
                                                            "positions.csv.aaaaaaaaaaaa.tmp"}));
  EXPECT_EQ(remove_stale_temp_files(dir.path() / "missing"), 0);
}

TEST(AtomicFile, CreatesMissingDirectories) {
  test::TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "c.txt";
  write_file_atomic(target, "x");
  EXPECT_EQ(test::read_file(target), "x");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"c.txt"});
}

TEST(AtomicFile, FailedRenameKeepsTheOldFileAndCleansUp) {
  test::TempDir dir;
  const fs::path target = dir.path() / "config.json";
  // The obstacle only matters at the rename, when the temporary file already exists, so this
  // reaches the cleanup after a late failure.
  fs::create_directories(target / "inside");  // a non-empty directory cannot be replaced by a file
  EXPECT_ANY_THROW(write_file_atomic(target, "data", TempFileName::unique_name("tmp", ".json")));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
  EXPECT_TRUE(fs::is_directory(target));
}

TEST(AtomicFile, FixedNameIsUsedExactly) {
  test::TempDir dir;
  const fs::path target = dir.path() / "positions.csv";
  fs::create_directories(target / "x");
  EXPECT_ANY_THROW(write_file_atomic(target, "data", TempFileName::fixed("positions.csv.tmp")));
  EXPECT_FALSE(fs::exists(dir.path() / "positions.csv.tmp"));
  // With the obstacle gone, the same fixed name works again, so the failed attempt left nothing
  // that blocks a retry.
  fs::remove_all(target);
  write_file_atomic(target, "data", TempFileName::fixed("positions.csv.tmp"));
  EXPECT_EQ(test::read_file(target), "data");
}

TEST(AtomicFile, ConcurrentWritersNeverLeaveAPartialFile) {
  test::TempDir dir;
  const fs::path target = dir.path() / "shared.json";
  // The two contents differ in both letter and length, so a truncated or mixed file equals neither
  // of them.
  const std::string a(100000, 'a'), b(50000, 'b');
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while threads run. The other
  // captures are references, which stay valid because the threads are joined before the test ends.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Threads 1 and 3 write a, threads 0 and 2 write b, giving 100 competing replacements. Which
      // one lands last is not fixed, so either content is accepted below.
      for (int i = 0; i < 25; ++i) write_file_atomic(target, t % 2 ? a : b);
    });
  for (auto& th : threads) th.join();
  const std::string got = test::read_file(target);
  EXPECT_TRUE(got == a || got == b);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.json"});
}

TEST(AtomicFile, DirectWriteAndRead) {
  test::TempDir dir;
  const fs::path p = dir.path() / "n" / "portfolios.json";
  // The explicit length is 5 + 1 + 8 = 14; without it the string would end at the nul after five
  // bytes. The folder n does not exist yet, so the direct write has to create it.
  write_file_direct(p, std::string("bytes\0with nul", 14));
  EXPECT_EQ(read_file_bytes(p), std::string("bytes\0with nul", 14));
  // A missing file gives an empty optional, which keeps it distinct from a file that exists with
  // no content.
  EXPECT_FALSE(read_file_bytes(dir.path() / "missing").has_value());
  EXPECT_FALSE(read_file_bytes(dir.path()).has_value());  // a directory is not a file
}

TEST(AtomicFile, Utf8Paths) {
  test::TempDir dir;
  // The folder name holds a space and multi-byte characters, and the text must survive the
  // conversion to a path and back unchanged.
  const std::string name = path_text(dir.path()) + "/연금 포트폴리오/설정.json";
  write_file_atomic(fs_path(name), "{}");
  EXPECT_EQ(read_file_bytes(fs_path(name)), "{}");
  EXPECT_EQ(path_text(fs_path(name)), name);
}

// Every write error says what the system refused, not only which file: the user can free space or fix a
// mount.
TEST(AtomicFile, WriteErrorsNameTheSystemsReason) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> write;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"full disk",
       [](const fs::path& dir) {
         // The guard lives only inside the lambda, so the fault has ended by the time the checks
         // after the catch read the directory.
         test::ScopedWriteFault full;
         write_file_atomic(dir / "state.json", "new", TempFileName::unique_name(".tmp_", ""));
       },
       "No space left on device"},
      {"read-only mount",
       [](const fs::path& dir) {
         test::ScopedWriteFault read_only(WriteStores::files, EROFS);
         write_file_atomic(dir / "state.json", "new", {}, FileAccess::owner_only);
       },
       "Read-only file system"},
      {"refused",
       [](const fs::path& dir) {
         test::ScopedWriteFault refused(WriteStores::files, EACCES);
         write_file_direct(dir / "state.json", "new");
       },
       "Permission denied"},
      {"the device itself is full", [](const fs::path&) { write_file_direct("/dev/full", "new"); },
       "No space left on device"},
      {"a file where the folder should be",
       [](const fs::path& dir) { write_file_atomic(dir / "state.json" / "inner.json", "new"); },
       "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The /dev/full device refuses writes with a real ENOSPC, without an injected fault, but not
    // every platform has it.
    if (std::string(c.name) == "the device itself is full" && !fs::exists("/dev/full")) continue;
    test::TempDir dir;
    test::write_file(dir.path() / "state.json", "old");
    try {
      c.write(dir.path());
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    // This holds for the direct write as well: its injected refusal strikes before the old content
    // is touched.
    EXPECT_EQ(test::read_file(dir.path() / "state.json"), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  }
}

// The seam only fails the stores it is asked to, and only while it is set.
TEST(AtomicFile, InjectedFaultCoversOnlyTheChosenStoresAndEnds) {
  test::TempDir dir;
  {
    // No error number is given, so the guard falls back to ENOSPC. The inner block ends its
    // lifetime before the checks that follow.
    test::ScopedWriteFault db_only(WriteStores::database);
    // Zero means that no fault applies to that store, which is why the file write below succeeds
    // while the database fault is active.
    EXPECT_EQ(_injected_write_error(WriteStores::files), 0);
    EXPECT_EQ(_injected_write_error(WriteStores::database), ENOSPC);
    write_file_atomic(dir.path() / "a.json", "x");
  }
  EXPECT_EQ(_injected_write_error(WriteStores::database), 0);
  write_file_atomic(dir.path() / "b.json", "y");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.json", "b.json"}));
}

}  // namespace
}  // namespace qv
