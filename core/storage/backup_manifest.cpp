/*
 * Writes the list of a backup's members as JSON text and reads such text back, refusing it unless
 * every listed member is well formed. Parsing goes field by field and stops at the first problem;
 * the caller then gets nullopt and a translated reason in `error`, which is left alone on success.
 */
#include "core/storage/backup_manifest.h"

#include <set>

#include "core/base/i18n.h"
#include "core/base/json.h"
#include "core/base/json_io.h"

namespace qv {

namespace {

// 64 digits are the 32 bytes of a SHA-256. Upper case is refused, so digests can be compared as
// plain text.
bool is_hex_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string manifest_json(const BackupManifest& m) {
  Json members = Json::array();
  for (const auto& e : m.members)
    members.push_back(Json{{"name", e.name}, {"size", e.size}, {"sha256", e.sha256}});
  return dump_json(Json{{"format", m.format},
                        {"app_version", m.app_version},
                        {"portfolio", m.portfolio},
                        {"created", m.created},
                        {"members", std::move(members)}});
}

std::optional<BackupManifest> parse_manifest(std::string_view text, std::string& error) {
  auto bad = [&](const std::string& what) -> std::optional<BackupManifest> {
    error = t("backup_manifest_bad", {{"why", what}});
    return std::nullopt;
  };
  const std::optional<Json> doc = parse_json(text);
  if (!doc || !doc->is_object()) return bad("JSON");
  const Json& j = *doc;
  if (!j.contains("format") || !j["format"].is_number_integer()) return bad("format");
  BackupManifest m;
  m.format = j["format"].get<int>();
  // Checked before the other fields, so that format 2 is reported as a format and not as some
  // field it lacks.
  if (m.format > MANIFEST_FORMAT || m.format < 1) {
    error = t("backup_manifest_newer", {{"format", m.format}});
    return std::nullopt;
  }
  // These three only describe the backup: one that is absent or not text stays empty and the
  // manifest still passes.
  for (auto [key, field] : {std::pair{"app_version", &m.app_version}, std::pair{"portfolio", &m.portfolio},
                            std::pair{"created", &m.created}}) {
    if (j.contains(key) && j[key].is_string()) *field = j[key].get<std::string>();
  }
  if (!j.contains("members") || !j["members"].is_array()) return bad("members");
  std::set<std::string> seen;
  for (const Json& e : j["members"]) {
    // An unsigned number is asked for, so a size of -1 or 1.5 is refused.
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("size") ||
        !e["size"].is_number_unsigned() || !e.contains("sha256") || !e["sha256"].is_string())
      return bad("members");
    ManifestMember mm{e["name"].get<std::string>(), e["size"].get<std::uint64_t>(),
                      e["sha256"].get<std::string>()};
    if (!is_hex_digest(mm.sha256)) return bad("sha256: " + mm.name);
    if (!seen.insert(mm.name).second) return bad(mm.name + " ×2");
    m.members.push_back(std::move(mm));
  }
  return m;
}

}  // namespace qv
