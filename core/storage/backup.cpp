#include "core/storage/backup.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/base/sha256.h"
#include "core/base/text.h"
#include "core/storage/backup_manifest.h"
#include "core/storage/config.h"
#include "core/storage/holdings_csv.h"
#include "core/storage/sqlite.h"
#include "core/storage/writers.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* DB_NAME = "quorvane.db";
// The live database's companions: the archive holds a consistent copy of the database instead.
constexpr std::array<const char*, 4> DB_FILES = {"quorvane.db", "quorvane.db-wal", "quorvane.db-shm",
                                                 "quorvane.db-journal"};
// An archive without a manifest is taken for a backup only when its top level holds one of these.
constexpr std::array<const char*, 3> PORTFOLIO_FILES = {"config.json", "positions.csv", "quorvane.db"};
// Tables whose rows a user made (directly or by monitoring holdings).
constexpr std::array<const char*, 5> USER_TABLES = {"positions", "position_goals", "trade_journal", "alerts",
                                                    "price_history"};
constexpr std::uint64_t MANIFEST_MAX_BYTES = std::uint64_t{16} << 20;
constexpr const char* BEFORE_RESTORE = ".before-restore-";
constexpr zip_uint32_t OWNER_ONLY_FILE = 0100600;

std::string random_part() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
  return s;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Removes a path when the scope ends, unless released.
struct Cleanup {
  fs::path path;
  ~Cleanup() {
    if (!path.empty()) remove_quietly(path);
  }
};

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<const char*, N>& names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Whether `text` has the shape of `form`, where 'd' stands for a digit and anything else for itself.
bool has_form(std::string_view text, std::string_view form) {
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool ok = form[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == form[i];
    if (!ok) return false;
  }
  return true;
}

// Whether `p` is `dir` or lies below it, links resolved.
bool is_inside(const fs::path& p, const fs::path& dir) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::absolute(p, ec), ec);
  const fs::path b = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  auto ai = a.begin();
  for (const fs::path& part : b) {
    if (part.empty()) continue;  // a trailing separator
    while (ai != a.end() && ai->empty()) ++ai;
    if (ai == a.end() || *ai != part) return false;
    ++ai;
  }
  return !b.empty();
}

// The member name of a file: its path below `dir`, components joined by '/' on every platform.
std::string relative_name(const fs::path& p, const fs::path& dir) {
  std::string out;
  for (const auto& part : fs::relative(p, dir)) {
    if (!out.empty()) out += '/';
    out += path_text(part);
  }
  return out;
}

// Files that never go into an archive: the live database (a consistent copy goes in), the temporary file
// of a write caught half-way, a monitor's lock file, and a file that has the manifest's name.
bool left_out(const std::string& rel) {
  if (is_one_of(rel, DB_FILES) || rel == MANIFEST_NAME) return true;
  const auto slash = rel.rfind('/');
  if (is_temp_file_name(std::string_view(rel).substr(slash == std::string::npos ? 0 : slash + 1)))
    return true;
  return rel.starts_with("locks/") && rel.ends_with(".lock");
}

// A consistent copy of the live database, taken through SQLite while other connections may write.
std::optional<std::string> copy_database(const fs::path& db, std::string& error) {
  const fs::path tmp = fs::temp_directory_path() / fs_path("quorvane-backup-" + random_part() + ".db");
  Cleanup gone{tmp};
  try {
    sql::Connection c(path_text(db));
    c.busy_timeout(5000);
    c.run("VACUUM INTO ?", path_text(tmp));
  } catch (const std::exception& e) {
    error = std::string("데이터베이스를 복사하지 못했습니다: ") + e.what();
    return std::nullopt;
  }
  auto bytes = read_file_bytes(tmp);
  if (!bytes) error = "데이터베이스 복사본을 읽지 못했습니다.";
  return bytes;
}

// What the archive's directory (and its manifest) say, before any member is read.
struct Look {
  std::vector<ArchiveMember> members;
  std::uint64_t total = 0;  // unpacked bytes
  std::size_t files = 0;    // portfolio files, the manifest left out
  bool manifest = false;
  std::map<std::string, std::string> digests;  // member name → SHA-256, from the manifest
};

ArchiveResult look_at(ArchiveReader& r, const ArchiveLimits& limits, Look& look) {
  if (!r.is_open()) return archive_failure(r.error());
  if (auto listed = r.list(limits, look.members); !listed) return listed;
  const ArchiveMember* manifest = nullptr;
  bool portfolio_file = false;
  for (const ArchiveMember& m : look.members) {
    look.total += m.size;
    if (!m.dir) ++look.files;
    if (m.dir || m.name.find('/') != std::string::npos) continue;
    if (m.name == MANIFEST_NAME) manifest = &m;
    portfolio_file = portfolio_file || is_one_of(m.name, PORTFOLIO_FILES);
  }
  if (!manifest) {
    if (!portfolio_file) return archive_failure(t("backup_not_quorvane"));
    return {true, {}, look.files, {}};
  }
  --look.files;
  std::string text;
  if (auto read = r.read_whole(*manifest, MANIFEST_MAX_BYTES, text); !read) return read;
  std::string why;
  const auto parsed = parse_manifest(text, why);
  if (!parsed) return archive_failure(why);
  std::map<std::string, const ManifestMember*> listed;
  for (const ManifestMember& e : parsed->members) listed[e.name] = &e;
  for (const ArchiveMember& m : look.members) {
    if (&m == manifest) continue;
    const auto it = listed.find(m.name);
    if (m.dir || it == listed.end()) return archive_failure(t("backup_member_extra", {{"name", m.name}}));
    if (it->second->size != m.size) return archive_failure(t("backup_member_changed", {{"name", m.name}}));
    look.digests[m.name] = it->second->sha256;
    listed.erase(it);
  }
  if (!listed.empty()) return archive_failure(t("backup_member_missing", {{"name", listed.begin()->first}}));
  look.manifest = true;
  return {true, {}, look.files, {}};
}

ArchiveResult read_back(ArchiveReader& r, const Look& look, const ArchiveLimits& limits,
                        const fs::path* dest) {
  ArchiveResult read =
      r.read_members(look.members, limits, look.manifest ? &look.digests : nullptr, dest, MANIFEST_NAME);
  if (read) read.files = look.files;
  return read;
}

// The database unpacked into `dir` (with its -wal / -shm when the archive held them) opens and
// passes SQLite's integrity check. Checked on a copy, so the unpacked files stay as archived.
ArchiveResult check_database(const fs::path& dir) {
  const fs::path db = dir / DB_NAME;
  std::error_code ec;
  const bool has_db = fs::exists(db, ec);
  for (const char* companion : {"quorvane.db-wal", "quorvane.db-shm"}) {
    if (!has_db && fs::exists(dir / companion, ec))
      return archive_failure(std::string("데이터베이스 없이 ") + companion + " 파일만 있습니다.");
  }
  if (!has_db) return {true, {}, 0, {}};
  const fs::path check = dir.parent_path() / fs_path(path_text(dir.filename()) + ".check");
  Cleanup gone{check};
  fs::create_directory(check, ec);
  if (ec) return archive_failure("데이터베이스를 검사할 수 없습니다: " + ec.message());
  for (const char* name : {"quorvane.db", "quorvane.db-wal", "quorvane.db-shm"}) {
    if (!fs::exists(dir / name, ec)) continue;
    fs::copy_file(dir / name, check / name, ec);
    if (ec) return archive_failure("데이터베이스를 검사할 수 없습니다: " + ec.message());
  }
  std::string verdict;
  try {
    sql::Connection c(path_text(check / DB_NAME));
    auto st = c.prepare("PRAGMA integrity_check");
    while (st.step()) {
      if (!verdict.empty()) verdict += "; ";
      verdict += st.get_text(0);
    }
  } catch (const std::exception& e) {
    verdict = e.what();
  }
  if (verdict != "ok")
    return archive_failure("백업 속 데이터베이스(quorvane.db)가 손상되었거나 데이터베이스가 아닙니다: " +
                           verdict);
  return {true, {}, 1, {}};
}

// The file system that will hold the unpacked portfolio has room for it.
ArchiveResult check_room(const fs::path& parent, std::uint64_t needed, const RestoreOptions& options) {
  std::error_code ec;
  fs::path probe = fs::absolute(parent, ec);
  while (!probe.empty() && probe != probe.parent_path() && !fs::exists(probe, ec))
    probe = probe.parent_path();
  const auto free = options.free_space ? options.free_space(probe) : platform::free_space(probe);
  if (free && *free < needed)
    return archive_failure(t("backup_no_room", {{"need", fmt_whole(static_cast<double>(needed))},
                                                {"free", fmt_whole(static_cast<double>(*free))},
                                                {"dir", path_text(probe)}}));
  return {true, {}, 0, {}};
}

std::string kept_prefix(const std::string& base) { return "." + base + BEFORE_RESTORE; }

// A folder of an earlier restore of `base`: ".<base>.before-restore-YYYYMMDD_HHMMSS", maybe with "-N".
bool is_kept_folder(std::string_view entry, const std::string& base) {
  const std::string prefix = kept_prefix(base);
  if (!entry.starts_with(prefix)) return false;
  std::string_view rest = entry.substr(prefix.size());
  if (rest.size() < 15 || !has_form(rest.substr(0, 15), "dddddddd_dddddd")) return false;
  rest.remove_prefix(15);
  if (rest.empty()) return true;
  return rest.size() >= 2 && rest[0] == '-' &&
         std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

fs::path new_kept_folder(const fs::path& parent, const std::string& base) {
  const LocalTime t = to_local(now());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  const std::string name = kept_prefix(base) + stamp;
  fs::path p = parent / fs_path(name);
  std::error_code ec;
  for (int n = 2; fs::exists(p, ec); ++n) p = parent / fs_path(name + "-" + std::to_string(n));
  return p;
}

// Removes the kept folders of `base` but `keep`, and one that holds the archive just restored (the user
// may want it again).
void remove_older_kept(const fs::path& parent, const std::string& base, const fs::path& keep,
                       const fs::path& zip_path) {
  std::error_code ec;
  std::vector<fs::path> old;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    if (it->path() != keep && is_kept_folder(path_text(it->path().filename()), base) &&
        !is_inside(zip_path, it->path()))
      old.push_back(it->path());
  for (const auto& p : old) remove_quietly(p);
}

}  // namespace

std::string backup_file_name(std::string_view portfolio, int year, int month, int day, int hour, int minute) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d", year, month, day, hour, minute);
  return "Quorvane_" + std::string(portfolio) + "_" + stamp + ".zip";
}

std::vector<fs::path> prune_backups(const fs::path& dir, std::string_view portfolio, std::size_t keep) {
  const std::string prefix = "Quorvane_" + std::string(portfolio) + "_";
  std::vector<std::pair<std::string, fs::path>> found;  // stamp, path
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (!name.starts_with(prefix) || !name.ends_with(".zip") || !it->is_regular_file(ec)) continue;
    const std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (has_form(stamp, "dddddddd_dddd")) found.emplace_back(stamp, it->path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> removed;
  for (std::size_t i = keep; i < found.size(); ++i) {
    std::error_code rec;
    if (fs::remove(found[i].second, rec)) removed.push_back(found[i].second);
  }
  return removed;
}

ArchiveResult create_backup(const fs::path& portfolio_dir, const fs::path& zip_path,
                            const fs::path& data_dir) {
  std::error_code ec;
  if (!fs::is_directory(portfolio_dir, ec))
    return archive_failure("포트폴리오 폴더가 없습니다: " + path_text(portfolio_dir));
  const fs::path target_dir = zip_path.parent_path().empty() ? fs::path(".") : zip_path.parent_path();
  for (const fs::path& inside : {portfolio_dir, data_dir})
    if (!inside.empty() && is_inside(target_dir, inside))
      return archive_failure(t("backup_target_inside", {{"dir", path_text(inside)}}));
  if (!fs::is_directory(target_dir, ec))
    return archive_failure("저장할 폴더가 없습니다: " + path_text(target_dir));
  const fs::path part =
      target_dir / fs_path("." + path_text(zip_path.filename()) + "." + random_part() + ".part");
  Cleanup part_gone{part};

  // Gather the files first; each one's bytes are read now, so a file replaced while the archive
  // is written goes in whole, as it was read.
  std::map<std::string, std::string> files;
  try {
    for (auto it = fs::recursive_directory_iterator(portfolio_dir); it != fs::recursive_directory_iterator();
         ++it) {
      if (!fs::is_regular_file(it->symlink_status())) continue;
      const std::string rel = relative_name(it->path(), portfolio_dir);
      if (left_out(rel)) continue;
      auto bytes = read_file_bytes(it->path());
      if (!bytes) {
        if (!fs::exists(it->path(), ec)) continue;  // a temporary file that was renamed meanwhile
        return archive_failure("파일을 읽을 수 없습니다: " + rel);
      }
      files[rel] = std::move(*bytes);
    }
  } catch (const std::exception& e) {
    return archive_failure(std::string("포트폴리오 폴더를 읽을 수 없습니다: ") + e.what());
  }
  if (fs::exists(portfolio_dir / DB_NAME, ec)) {
    std::string err;
    auto db = copy_database(portfolio_dir / DB_NAME, err);
    if (!db) return archive_failure(err);
    files[DB_NAME] = std::move(*db);
  }

  BackupManifest manifest;
  manifest.app_version = QV_APP_VERSION;
  manifest.portfolio = path_text(fs::weakly_canonical(fs::absolute(portfolio_dir, ec), ec).filename());
  manifest.created = format_timestamp(to_local(now()));
  for (const auto& [name, bytes] : files) manifest.members.push_back({name, bytes.size(), sha256_hex(bytes)});
  const std::string manifest_text = manifest_json(manifest);

  int err = 0;
  zip_t* za = zip_open(path_text(part).c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    const std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return archive_failure("백업 파일을 만들 수 없습니다: " + why);
  }
  // The bytes stay in `files` until zip_close reads them, so libzip is given them without a copy.
  auto add = [&](const std::string& name, const std::string& bytes) -> std::optional<std::string> {
    zip_source_t* src = zip_source_buffer(za, bytes.empty() ? nullptr : bytes.data(), bytes.size(), 0);
    if (!src) return std::string(zip_strerror(za));
    const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return std::string(zip_strerror(za));
    }
    const auto at = static_cast<zip_uint64_t>(idx);
    // The fastest deflate level: a tenth of libzip's default time, a few percent larger on database pages.
    zip_set_file_compression(za, at, ZIP_CM_DEFLATE, 1);
    // Owner-only when unpacked by any tool: the configuration holds the channels' secrets.
    zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, OWNER_ONLY_FILE << 16);
    return std::nullopt;
  };
  std::optional<std::string> problem = add(MANIFEST_NAME, manifest_text);
  for (auto it = files.begin(); !problem && it != files.end(); ++it) {
    problem = add(it->first, it->second);
    if (problem) *problem = it->first + ": " + *problem;
  }
  if (problem) {
    zip_discard(za);
    return archive_failure("백업 파일을 만들 수 없습니다: " + *problem);
  }
  if (zip_close(za) != 0) {
    const std::string msg = zip_strerror(za);
    zip_discard(za);
    return archive_failure("백업 파일을 쓸 수 없습니다: " + msg);
  }
  // The archive carries config.json with the channels' secrets; libzip gives a new archive the umask's mode.
  platform::restrict_to_owner(part);
  // Read the result back before it takes the chosen name.
  ArchiveResult verified = check_backup(part);
  if (!verified) return archive_failure("백업 파일을 확인하지 못했습니다: " + verified.error);
  fs::rename(part, zip_path, ec);
  if (ec) return archive_failure("백업 파일을 저장할 수 없습니다: " + ec.message());
  part_gone.path.clear();
  return {true, {}, files.size(), {}};
}

ArchiveResult inspect_backup(const fs::path& zip_path, const ArchiveLimits& limits) {
  ArchiveReader r(zip_path);
  Look look;
  return look_at(r, limits, look);
}

ArchiveResult check_backup(const fs::path& zip_path, const ArchiveLimits& limits) {
  ArchiveReader r(zip_path);
  Look look;
  if (auto looked = look_at(r, limits, look); !looked) return looked;
  return read_back(r, look, limits, nullptr);
}

ArchiveResult restore_backup(const fs::path& zip_path, const fs::path& portfolio_dir,
                             const RestoreOptions& options) {
  std::error_code ec;
  const fs::path parent = portfolio_dir.parent_path();
  const std::string base = path_text(portfolio_dir.filename());

  // Everything the archive's directory can tell is checked before a byte is written.
  ArchiveReader r(zip_path);
  Look look;
  if (auto looked = look_at(r, options.limits, look); !looked) return looked;
  if (auto room = check_room(parent, look.total, options); !room) return room;
  // Every member is read back once before anything is unpacked, so a damaged archive writes nothing.
  if (auto checked = read_back(r, look, options.limits, nullptr); !checked) return checked;

  fs::create_directories(parent, ec);
  if (ec) return archive_failure("포트폴리오 폴더를 만들 수 없습니다: " + ec.message());
  fs::path staging;
  for (int attempt = 0; attempt < 5 && staging.empty(); ++attempt) {
    fs::path s = parent / fs_path("." + base + ".restore-" + random_part());
    if (fs::create_directory(s, ec) && !ec) staging = s;
  }
  if (staging.empty()) return archive_failure("복원용 임시 폴더를 만들 수 없습니다: " + ec.message());
  Cleanup staging_gone{staging};
  auto unpacked = read_back(r, look, options.limits, &staging);
  if (!unpacked) return unpacked;
  if (auto db = check_database(staging); !db) return db;

  if (options.stop_worker && !options.stop_worker())
    return archive_failure(
        "모니터링 워커가 제때 멈추지 않아 복원을 취소했습니다. 포트폴리오는 바뀌지 않았습니다.");
  auto pause = pause_portfolio_writers(options.writers_timeout);
  if (!pause)
    return archive_failure(
        "실행 중인 작업(모니터링, 피크 계산, 종목 마스터 갱신 등)이 제때 끝나지 않아 복원을 취소했습니다. "
        "잠시 후 다시 시도하세요. 포트폴리오는 바뀌지 않았습니다.");

  // The replaced portfolio is kept beside the new one, whatever it held (a backup archive included).
  const bool had_dir = fs::exists(portfolio_dir, ec);
  const bool had_content = had_dir && !fs::is_empty(portfolio_dir, ec);
  const fs::path kept = had_content ? new_kept_folder(parent, base) : fs::path();
  if (had_content) {
    fs::rename(portfolio_dir, kept, ec);
    if (ec)
      return archive_failure("기존 포트폴리오 폴더를 옮길 수 없습니다 (사용 중인 파일?): " + ec.message());
  } else if (had_dir) {
    fs::remove(portfolio_dir, ec);
  }
  fs::rename(staging, portfolio_dir, ec);
  if (ec) {
    const std::string why = ec.message();
    if (had_content) {
      std::error_code back;
      fs::rename(kept, portfolio_dir, back);
      if (back)
        return archive_failure("복원한 폴더로 바꿀 수 없고 기존 폴더도 되돌리지 못했습니다. 기존 데이터는 " +
                               path_text(kept) + " 에 있습니다: " + why);
    } else if (had_dir) {
      fs::create_directory(portfolio_dir, ec);
    }
    return archive_failure("복원한 폴더로 바꿀 수 없습니다: " + why);
  }
  staging_gone.path.clear();
  if (had_content) remove_older_kept(parent, base, kept, zip_path);
  ArchiveResult done{true, {}, unpacked.files, kept};
  return done;
}

bool portfolio_holds_user_data(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir / DB_NAME, ec)) {
    try {
      sql::Connection c(path_text(dir / DB_NAME));
      c.busy_timeout(5000);
      for (const char* table : USER_TABLES) {
        if (c.has_table(table) && c.prepare(std::string("SELECT 1 FROM ") + table + " LIMIT 1").step())
          return true;
      }
    } catch (const std::exception&) {
      return true;
    }
  }
  // The files: the store while the database is off, its copy otherwise.
  if (fs::exists(dir / "positions.csv", ec)) {
    const HoldingsFile held = read_holdings_file(dir / "positions.csv");
    if (!held.rows.holdings.empty() || !held.rows.skipped.empty()) return true;
  }
  if (fs::exists(dir / "alert_history.json", ec)) {
    const auto history = read_json_file(dir / "alert_history.json");
    if (!history || !history->is_array() || !history->empty()) return true;
  }
  if (fs::exists(dir / "config.json", ec)) {
    const auto cfg = read_json_file(dir / "config.json");
    // Compared without regard to key order: an older program wrote the defaults in another order.
    if (!cfg || nlohmann::json::parse(cfg->dump()) != nlohmann::json::parse(default_config().dump()))
      return true;
  }
  return false;
}

}  // namespace qv
