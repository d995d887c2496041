#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/storage/state_record.h"

namespace qv {

// Path of the manifest on the update server; the host is endpoints().update_base.
inline constexpr const char* UPDATE_MANIFEST_PATH = "/download/version.json";
// The default manifest address (the configuration's `update_manifest_url` default).
std::string default_update_manifest_url();

using VersionNumbers = std::array<std::int64_t, 4>;

// "2.2.2" → {2, 2, 2, 0}; anything but one to four dot-separated digit groups → all zeros.
VersionNumbers parse_version(std::string_view text);
bool is_newer(std::string_view current, std::string_view latest);

struct UpdateManifest {
  std::string latest;
  std::string setup_url;
  std::string notes;
  std::string notes_url;
  std::string sha256;  // lower case
  bool mandatory = false;

  // Never throws: a non-object yields an empty manifest.
  static UpdateManifest from_json(const Json& obj);
};

struct ManifestResult {
  std::optional<UpdateManifest> manifest;
  std::string error;  // empty when fine
};

struct UpdateResult {
  bool ok = false;
  std::string error;  // empty when fine
};

// (bytes written so far, expected total or 0 when the server sent no Content-Length)
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

ManifestResult fetch_manifest(const std::string& url, double timeout = 8, bool verify_ssl = true);
UpdateResult download_file(const std::string& url, const std::filesystem::path& dest_path, double timeout = 30,
                           bool verify_ssl = true, const DownloadProgress& progress_cb = {});
UpdateResult verify_sha256(const std::filesystem::path& path, std::string_view expected_hex);
UpdateResult launch_installer(const std::filesystem::path& installer_path);

// The installer's file name: the last segment of `setup_url`, made safe to use as a plain file
// name, or "Quorvane_Setup_{latest}.exe" when nothing usable is left.
std::string installer_file_name(std::string_view setup_url, std::string_view latest);
// `updates_dir` / installer_file_name(...); always a direct child of `updates_dir`.
std::filesystem::path installer_path(const std::filesystem::path& updates_dir, const UpdateManifest& manifest);

// The throttle of automatic checks, kept under `_update_last_check_ts` of the monitoring state.
bool should_auto_check(const Json& state, int min_interval_hours);
void mark_checked(Json& state);
bool should_auto_check(const MonitorState& state, int min_interval_hours);
void mark_checked(MonitorState& state);

}  // namespace qv
