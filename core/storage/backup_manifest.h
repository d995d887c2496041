#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The member `quorvane-backup.json` that marks an archive as a Quorvane backup and lists every other
// member with its size and SHA-256, so that a restore can tell a damaged or altered archive from a backup.
namespace qv {

inline constexpr const char* MANIFEST_NAME = "quorvane-backup.json";
// Raised when the manifest changes in a way an older program cannot check.
inline constexpr int MANIFEST_FORMAT = 1;

struct ManifestMember {
  std::string name;  // the member name, '/' between folders
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

struct BackupManifest {
  int format = MANIFEST_FORMAT;
  std::string app_version;
  std::string portfolio;  // the name it was made from; information only
  std::string created;    // local time, YYYY-MM-DD HH:MM:SS
  std::vector<ManifestMember> members;
};

std::string manifest_json(const BackupManifest& manifest);

// The manifest in `text`; nullopt with the reason in `error` when it is not one this program can check
// (not JSON, a field missing or of the wrong kind, a member listed twice, a newer format).
std::optional<BackupManifest> parse_manifest(std::string_view text, std::string& error);

}  // namespace qv
