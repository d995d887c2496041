#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Backup of one portfolio directory into a ZIP archive, and its restore. The archive holds every
// file under the directory at its relative path; the database goes in as a consistent copy, not as
// its live file and journal companions.
namespace qv {

struct ArchiveResult {
  bool ok = false;
  std::string error;  // a message for the user when !ok
  std::size_t files = 0;
  explicit operator bool() const { return ok; }
};

// Limits a restore applies before it unpacks anything.
struct ArchiveLimits {
  std::uint64_t max_total_bytes = std::uint64_t{4} << 30;  // unpacked
  std::size_t max_members = 20000;
};

// Writes the archive for `portfolio_dir` to `zip_path` (deflate). The archive appears at
// `zip_path` only complete: on failure nothing is left there and an existing file stays as it was.
ArchiveResult create_backup(const std::filesystem::path& portfolio_dir,
                            const std::filesystem::path& zip_path);

// Checks the whole archive without writing anything: it opens, every member reads back with its
// checksum and declared size, member names are safe relative paths (no absolute path, drive
// letter, "..", ".", backslash or colon, no duplicates), no member is a link or special file, the
// total size is within the limits.
ArchiveResult check_backup(const std::filesystem::path& zip_path, const ArchiveLimits& limits = {});

struct RestoreOptions {
  ArchiveLimits limits;
  // How long to wait for the portfolio's writers to end.
  std::chrono::milliseconds writers_timeout{15000};
  // Runs once the archive is checked and unpacked beside the portfolio, before the writers are
  // paused: stops the monitoring worker and waits for it; false (it did not end in time) aborts.
  std::function<bool()> stop_worker;
};

// Replaces the content of `portfolio_dir` (which need not exist) by the archive: checks it,
// unpacks it into a new sibling directory, verifies the database there, stops the worker, pauses
// every portfolio writer, swaps the directories and removes the old one only after the swap succeeded. Any
// failure leaves `portfolio_dir` as it was and removes what was unpacked.
ArchiveResult restore_backup(const std::filesystem::path& zip_path,
                             const std::filesystem::path& portfolio_dir, const RestoreOptions& options = {});

// Why a member name cannot be unpacked safely, or nullopt when it can.
std::optional<std::string> _member_name_problem(std::string_view name);

// "Quorvane_{name}_{YYYYMMDD_HHMM}.zip" for the local time `t` (seconds are dropped).
std::string backup_file_name(std::string_view portfolio, int year, int month, int day, int hour, int minute);

}  // namespace qv
