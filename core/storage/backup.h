#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/backup_archive.h"

// Backup of one portfolio directory into a ZIP archive, and its restore. The archive holds every
// file under the directory at its relative path, plus a manifest of them (backup_manifest.h); the
// database goes in as a consistent copy, not as its live file and journal companions.
namespace qv {

// Writes the archive for `portfolio_dir` to `zip_path` (deflate, every member owner-only). A target
// inside the portfolio folder or inside `data_dir` (when given) is refused: it would be swept into the
// next backup and lost when a restore replaces the folder. The archive appears at `zip_path` only
// complete: on failure nothing is left there and an existing file stays as it was.
ArchiveResult create_backup(const std::filesystem::path& portfolio_dir, const std::filesystem::path& zip_path,
                            const std::filesystem::path& data_dir = {});

// A look at the archive's directory only, quick enough to run before asking the user anything: it
// opens, every member name is safe here and on Windows (no absolute path, drive letter, "..", device
// name …, no duplicates), no member is a link or special file, sizes and packing ratios are within the
// limits, and it is a Quorvane backup: its manifest lists exactly its other members, or (an archive
// without one) its top level holds config.json, positions.csv or quorvane.db.
ArchiveResult inspect_backup(const std::filesystem::path& zip_path, const ArchiveLimits& limits = {});

// inspect_backup, then every member read back with its checksum, declared size and manifest digest;
// writes nothing.
ArchiveResult check_backup(const std::filesystem::path& zip_path, const ArchiveLimits& limits = {});

struct RestoreOptions {
  ArchiveLimits limits;
  // How long to wait for the portfolio's writers to end.
  std::chrono::milliseconds writers_timeout{15000};
  // Runs once the archive is checked and unpacked beside the portfolio, before the writers are
  // paused: stops the monitoring worker and waits for it; false (it did not end in time) aborts.
  std::function<bool()> stop_worker;
  // The free bytes on the file system of a path; empty asks the platform (tests give their own).
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
};

// Replaces the content of `portfolio_dir` (which need not exist) by the archive: checks it, makes sure
// the file system has room for it, unpacks it into a new sibling directory, verifies the database there,
// stops the worker, pauses every portfolio writer and swaps the directories. The replaced directory is
// kept beside it as `.<name>.before-restore-YYYYMMDD_HHMMSS` (the result's `kept`); older ones of the
// same portfolio are removed once the swap succeeded. Any failure leaves `portfolio_dir` as it was and
// removes what was unpacked.
ArchiveResult restore_backup(const std::filesystem::path& zip_path,
                             const std::filesystem::path& portfolio_dir, const RestoreOptions& options = {});

// Whether the portfolio directory holds something a user made: holdings, goals, a trade journal, an alert
// or price history, or a configuration that differs from the defaults (a first start writes only those).
// A database that cannot be read counts as holding data.
bool portfolio_holds_user_data(const std::filesystem::path& portfolio_dir);

// "Quorvane_{name}_{YYYYMMDD_HHMM}.zip" for the local time `t` (seconds are dropped).
std::string backup_file_name(std::string_view portfolio, int year, int month, int day, int hour, int minute);

// Removes the archives of `portfolio` in `dir` (named as backup_file_name names them) beyond the newest
// `keep`, by the time in their names; other files stay. Returns the removed paths.
std::vector<std::filesystem::path> prune_backups(const std::filesystem::path& dir, std::string_view portfolio,
                                                 std::size_t keep);

}  // namespace qv
