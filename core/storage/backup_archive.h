#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;

// Reading a backup archive safely: every member vetted from the archive's directory before anything is
// read, then read back (and, for a restore, written out) with its size, checksum and digest checked.
namespace qv {

struct ArchiveResult {
  bool ok = false;
  std::string error;  // a message for the user when !ok
  std::size_t files = 0;
  // Restore: where the replaced portfolio was kept (empty when there was nothing to keep).
  std::filesystem::path kept;
  explicit operator bool() const { return ok; }
};

ArchiveResult archive_failure(std::string message);

// Limits a restore applies before it unpacks anything.
struct ArchiveLimits {
  std::uint64_t max_total_bytes = std::uint64_t{4} << 30;  // unpacked
  std::size_t max_members = 20000;
  // A member at least this large that unpacks to more than `max_ratio` times its packed size is refused
  // (an archive bomb; real portfolio files compress a few times, a database some ten times at most).
  std::uint64_t ratio_min_bytes = std::uint64_t{1} << 20;
  std::uint64_t max_ratio = 200;
};

struct ArchiveMember {
  std::uint64_t index = 0;
  std::string name;  // without the trailing '/' of a folder
  bool dir = false;
  std::uint64_t size = 0;    // declared unpacked size
  std::uint64_t packed = 0;  // size in the archive
  std::uint32_t crc = 0;
};

class ArchiveReader {
 public:
  explicit ArchiveReader(const std::filesystem::path& path);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  bool is_open() const { return za_ != nullptr; }
  const std::string& error() const { return error_; }

  // Lists and vets every member without reading data: safe names, no links or special files, no name
  // twice (ignoring case), sizes and ratios within the limits.
  ArchiveResult list(const ArchiveLimits& limits, std::vector<ArchiveMember>& out);

  // The whole content of one file member (at most `max_bytes`), its checksum checked.
  ArchiveResult read_whole(const ArchiveMember& member, std::uint64_t max_bytes, std::string& out);

  // Reads every file member back, checking its size and checksum, and its SHA-256 against `digests` when
  // given (by member name). With `dest`, writes each file there, readable by its owner only. The member
  // named `skip` (the manifest) is checked for its size and checksum only, and never written.
  ArchiveResult read_members(const std::vector<ArchiveMember>& members, const ArchiveLimits& limits,
                             const std::map<std::string, std::string>* digests,
                             const std::filesystem::path* dest, std::string_view skip = {});

 private:
  zip* za_ = nullptr;
  std::string error_;
};

// Why a member name cannot be unpacked safely, on this system or on Windows, or nullopt when it can.
std::optional<std::string> _member_name_problem(std::string_view name);

}  // namespace qv
