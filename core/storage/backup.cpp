#include "core/storage/backup.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/platform.h"
#include "core/storage/sqlite.h"
#include "core/storage/writers.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* DB_NAME = "quorvane.db";
// The live database's companions: the archive holds a consistent copy of the database instead.
constexpr std::array<const char*, 4> DB_FILES = {"quorvane.db", "quorvane.db-wal", "quorvane.db-shm",
                                                 "quorvane.db-journal"};

std::string random_part() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
  return s;
}

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

ArchiveResult fail(std::string msg) {
  ArchiveResult r;
  r.error = std::move(msg);
  return r;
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

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

bool is_db_file(const std::string& rel) {
  return std::any_of(DB_FILES.begin(), DB_FILES.end(), [&](const char* n) { return rel == n; });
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

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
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

struct Member {
  zip_uint64_t index = 0;
  std::string name;
  bool dir = false;
  zip_uint64_t size = 0;
  std::uint32_t crc = 0;
};

class Reader {
 public:
  explicit Reader(const fs::path& p) {
    int err = 0;
    za_ = zip_open(path_text(p).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za_)
      error_ = "백업 파일을 열 수 없습니다 (ZIP 파일이 아니거나 손상되었습니다): " + zip_error_text(err);
  }
  ~Reader() {
    if (za_) zip_discard(za_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  zip_t* get() const { return za_; }
  const std::string& error() const { return error_; }

 private:
  zip_t* za_ = nullptr;
  std::string error_;
};

// Lists and vets every member without reading data.
ArchiveResult list_members(zip_t* za, const ArchiveLimits& limits, std::vector<Member>& out) {
  const zip_int64_t n = zip_get_num_entries(za, 0);
  if (n < 0) return fail("백업 파일의 목록을 읽을 수 없습니다.");
  if (static_cast<std::uint64_t>(n) > limits.max_members)
    return fail("백업 파일의 항목이 너무 많습니다 (" + std::to_string(n) + "개).");
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return fail("백업 파일의 항목을 읽을 수 없습니다.");
    Member m;
    m.index = i;
    m.name = st.name;
    if (auto problem = _member_name_problem(m.name)) return fail(*problem);
    m.dir = m.name.back() == '/';
    if (m.dir) m.name.pop_back();
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC))
      return fail("크기나 체크섬이 없는 항목: " + m.name);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return fail("암호화된 항목은 복원할 수 없습니다: " + m.name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0) {
      const zip_uint32_t type = (attr >> 16) & 0170000;
      const bool unix_special = opsys == ZIP_OPSYS_UNIX && type != 0 && type != 0100000 && type != 0040000;
      const bool dos_reparse = opsys == ZIP_OPSYS_DOS && (attr & 0x400) != 0;
      if (unix_special || dos_reparse) return fail("링크나 특수 파일은 복원할 수 없습니다: " + m.name);
    }
    if (m.dir && st.size != 0) return fail("손상된 폴더 항목: " + m.name);
    // Windows and macOS folders ignore case: two names that differ only in case would overwrite.
    if (!seen.insert(ascii_lower(m.name)).second) return fail("같은 이름의 항목이 두 번 있습니다: " + m.name);
    m.size = st.size;
    m.crc = st.crc;
    total += st.size;
    if (total > limits.max_total_bytes) return fail("백업 파일의 압축을 푼 크기가 너무 큽니다.");
    out.push_back(std::move(m));
  }
  return {true, {}, out.size()};
}

// Reads every file member back, checking its size and checksum; with `dest`, writes it there.
ArchiveResult read_members(zip_t* za, const std::vector<Member>& members, const ArchiveLimits& limits,
                           const fs::path* dest) {
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  std::size_t files = 0;
  for (const Member& m : members) {
    if (dest) {
      std::error_code ec;
      const fs::path target = *dest / fs_path(m.name);
      fs::create_directories(m.dir ? target : target.parent_path(), ec);
      if (ec) return fail("폴더를 만들 수 없습니다: " + m.name + " (" + ec.message() + ")");
    }
    if (m.dir) continue;
    zip_file_t* zf = zip_fopen_index(za, m.index, 0);
    if (!zf) return fail("항목을 열 수 없습니다: " + m.name + " (" + zip_strerror(za) + ")");
    std::ofstream out;
    if (dest) {
      // The restored configuration holds the channels' secrets, like the one it replaces.
      if (m.name == "config.json" && !platform::create_owner_only_file(*dest / fs_path(m.name))) {
        zip_fclose(zf);
        return fail("파일을 쓸 수 없습니다: " + m.name);
      }
      out.open(*dest / fs_path(m.name), std::ios::binary | std::ios::trunc);
      if (!out) {
        zip_fclose(zf);
        return fail("파일을 쓸 수 없습니다: " + m.name);
      }
    }
    std::uint32_t crc = 0;
    zip_uint64_t got = 0;
    std::string problem;
    for (;;) {
      const zip_int64_t k = zip_fread(zf, buf.data(), buf.size());
      if (k < 0) {
        problem = std::string("읽기 오류 (") + zip_file_strerror(zf) + ")";
        break;
      }
      if (k == 0) break;
      got += static_cast<zip_uint64_t>(k);
      total += static_cast<std::uint64_t>(k);
      if (got > m.size || total > limits.max_total_bytes) {
        problem = "선언된 크기보다 큽니다";
        break;
      }
      crc =
          crc32_update(crc, reinterpret_cast<const unsigned char*>(buf.data()), static_cast<std::size_t>(k));
      if (dest && !out.write(buf.data(), k)) {
        problem = "디스크에 쓸 수 없습니다";
        break;
      }
    }
    const int closed = zip_fclose(zf);
    if (problem.empty() && closed != 0) problem = "읽기 오류 (" + zip_error_text(closed) + ")";
    if (problem.empty() && got != m.size) problem = "크기가 맞지 않습니다";
    if (problem.empty() && crc != m.crc) problem = "체크섬이 맞지 않습니다";
    if (dest && problem.empty()) {
      out.close();
      if (!out) problem = "디스크에 쓸 수 없습니다";
    }
    if (!problem.empty()) return fail("손상된 항목: " + m.name + " — " + problem);
    ++files;
  }
  return {true, {}, files};
}

// The database unpacked into `dir` (with its -wal / -shm when the archive held them) opens and
// passes SQLite's integrity check. Checked on a copy, so the unpacked files stay as archived.
ArchiveResult check_database(const fs::path& dir) {
  const fs::path db = dir / DB_NAME;
  std::error_code ec;
  const bool has_db = fs::exists(db, ec);
  for (const char* companion : {"quorvane.db-wal", "quorvane.db-shm"}) {
    if (!has_db && fs::exists(dir / companion, ec))
      return fail(std::string("데이터베이스 없이 ") + companion + " 파일만 있습니다.");
  }
  if (!has_db) return {true, {}, 0};
  const fs::path check = dir.parent_path() / fs_path(path_text(dir.filename()) + ".check");
  Cleanup gone{check};
  fs::create_directory(check, ec);
  if (ec) return fail("데이터베이스를 검사할 수 없습니다: " + ec.message());
  for (const char* name : {"quorvane.db", "quorvane.db-wal", "quorvane.db-shm"}) {
    if (!fs::exists(dir / name, ec)) continue;
    fs::copy_file(dir / name, check / name, ec);
    if (ec) return fail("데이터베이스를 검사할 수 없습니다: " + ec.message());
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
    return fail("백업 속 데이터베이스(quorvane.db)가 손상되었거나 데이터베이스가 아닙니다: " + verdict);
  return {true, {}, 1};
}

}  // namespace

std::optional<std::string> _member_name_problem(std::string_view name) {
  const std::string shown(name);
  if (name.empty() || name == "/") return "이름이 없는 항목이 있습니다.";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "허용되지 않는 문자가 든 항목 이름: " + shown;
    if (c == '\\') return "역슬래시가 든 항목 이름: " + shown;
    if (c == ':') return "드라이브 문자나 콜론이 든 항목 이름: " + shown;
  }
  if (name.front() == '/') return "절대 경로 항목: " + shown;
  std::string_view rest = name;
  if (rest.back() == '/') rest.remove_suffix(1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return "폴더 밖을 가리키는 항목 이름: " + shown;
    start = end + 1;
  }
  return std::nullopt;
}

std::string backup_file_name(std::string_view portfolio, int year, int month, int day, int hour, int minute) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d", year, month, day, hour, minute);
  return "Quorvane_" + std::string(portfolio) + "_" + stamp + ".zip";
}

ArchiveResult create_backup(const fs::path& portfolio_dir, const fs::path& zip_path) {
  std::error_code ec;
  if (!fs::is_directory(portfolio_dir, ec))
    return fail("포트폴리오 폴더가 없습니다: " + path_text(portfolio_dir));
  const fs::path target_dir = zip_path.parent_path().empty() ? fs::path(".") : zip_path.parent_path();
  if (!fs::is_directory(target_dir, ec)) return fail("저장할 폴더가 없습니다: " + path_text(target_dir));
  const fs::path part =
      target_dir / fs_path("." + path_text(zip_path.filename()) + "." + random_part() + ".part");
  Cleanup part_gone{part};
  const fs::path target_abs = fs::weakly_canonical(fs::absolute(zip_path, ec), ec);

  // Gather the files first; each one's bytes are read now, so a file replaced while the archive
  // is written goes in whole, as it was read.
  std::map<std::string, std::string> files;
  try {
    for (auto it = fs::recursive_directory_iterator(portfolio_dir); it != fs::recursive_directory_iterator();
         ++it) {
      const fs::file_status st = it->symlink_status();
      if (!fs::is_regular_file(st)) continue;
      const fs::path p = it->path();
      if (fs::weakly_canonical(p, ec) == target_abs) continue;  // saving into the portfolio itself
      if (p.parent_path() == target_dir && p.filename() == part.filename()) continue;
      const std::string rel = relative_name(p, portfolio_dir);
      if (is_db_file(rel)) continue;
      auto bytes = read_file_bytes(p);
      if (!bytes) {
        if (!fs::exists(p, ec)) continue;  // a temporary file that was renamed meanwhile
        return fail("파일을 읽을 수 없습니다: " + rel);
      }
      files[rel] = std::move(*bytes);
    }
  } catch (const std::exception& e) {
    return fail(std::string("포트폴리오 폴더를 읽을 수 없습니다: ") + e.what());
  }
  if (fs::exists(portfolio_dir / DB_NAME, ec)) {
    std::string err;
    auto db = copy_database(portfolio_dir / DB_NAME, err);
    if (!db) return fail(err);
    files[DB_NAME] = std::move(*db);
  }

  if (files.empty()) {
    // libzip writes no file for an archive without members; an empty archive is just its end record.
    static constexpr char EMPTY_ZIP[22] = {'P', 'K', 5, 6};
    try {
      write_file_direct(part, std::string_view(EMPTY_ZIP, sizeof EMPTY_ZIP));
    } catch (const std::exception& e) {
      return fail(std::string("백업 파일을 쓸 수 없습니다: ") + e.what());
    }
  } else {
    int err = 0;
    zip_t* za = zip_open(path_text(part).c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!za) return fail("백업 파일을 만들 수 없습니다: " + zip_error_text(err));
    for (auto& [name, bytes] : files) {
      void* data = std::malloc(bytes.size() ? bytes.size() : 1);
      if (!data) {
        zip_discard(za);
        return fail("메모리가 부족합니다.");
      }
      std::memcpy(data, bytes.data(), bytes.size());
      zip_source_t* src = zip_source_buffer(za, data, bytes.size(), 1);
      if (!src) {
        std::free(data);
        zip_discard(za);
        return fail("백업 파일을 만들 수 없습니다.");
      }
      const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (idx < 0) {
        zip_source_free(src);
        const std::string msg = zip_strerror(za);
        zip_discard(za);
        return fail("백업 파일에 " + name + "을(를) 넣을 수 없습니다: " + msg);
      }
      // The fastest deflate level: a tenth of libzip's default time, a few percent larger on database pages.
      zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
      bytes.clear();
      bytes.shrink_to_fit();
    }
    if (zip_close(za) != 0) {
      const std::string msg = zip_strerror(za);
      zip_discard(za);
      return fail("백업 파일을 쓸 수 없습니다: " + msg);
    }
  }
  // The archive carries config.json with the channels' secrets; libzip gives a new archive the umask's mode.
  platform::restrict_to_owner(part);
  // Read the result back before it takes the chosen name.
  ArchiveResult verified = check_backup(part);
  if (!verified) return fail("백업 파일을 확인하지 못했습니다: " + verified.error);
  fs::rename(part, zip_path, ec);
  if (ec) return fail("백업 파일을 저장할 수 없습니다: " + ec.message());
  part_gone.path.clear();
  return {true, {}, files.size()};
}

ArchiveResult check_backup(const fs::path& zip_path, const ArchiveLimits& limits) {
  Reader r(zip_path);
  if (!r.get()) return fail(r.error());
  std::vector<Member> members;
  if (auto listed = list_members(r.get(), limits, members); !listed) return listed;
  return read_members(r.get(), members, limits, nullptr);
}

ArchiveResult restore_backup(const fs::path& zip_path, const fs::path& portfolio_dir,
                             const RestoreOptions& options) {
  std::error_code ec;
  const fs::path parent = portfolio_dir.parent_path();
  const std::string base = path_text(portfolio_dir.filename());
  fs::create_directories(parent, ec);
  if (ec) return fail("포트폴리오 폴더를 만들 수 없습니다: " + ec.message());

  fs::path staging;
  for (int attempt = 0; attempt < 5 && staging.empty(); ++attempt) {
    fs::path s = parent / fs_path("." + base + ".restore-" + random_part());
    if (fs::create_directory(s, ec) && !ec) staging = s;
  }
  if (staging.empty()) return fail("복원용 임시 폴더를 만들 수 없습니다: " + ec.message());
  Cleanup staging_gone{staging};

  std::size_t files = 0;
  {
    Reader r(zip_path);
    if (!r.get()) return fail(r.error());
    std::vector<Member> members;
    if (auto listed = list_members(r.get(), options.limits, members); !listed) return listed;
    // Everything is read back once before a byte is written, so a damaged archive writes nothing.
    if (auto checked = read_members(r.get(), members, options.limits, nullptr); !checked) return checked;
    auto unpacked = read_members(r.get(), members, options.limits, &staging);
    if (!unpacked) return unpacked;
    files = unpacked.files;
  }
  if (auto db = check_database(staging); !db) return db;

  if (options.stop_worker && !options.stop_worker())
    return fail("모니터링 워커가 제때 멈추지 않아 복원을 취소했습니다. 포트폴리오는 바뀌지 않았습니다.");
  auto pause = pause_portfolio_writers(options.writers_timeout);
  if (!pause)
    return fail(
        "실행 중인 작업(모니터링, 피크 계산, 종목 마스터 갱신 등)이 제때 끝나지 않아 복원을 취소했습니다. "
        "잠시 후 다시 시도하세요. 포트폴리오는 바뀌지 않았습니다.");

  const fs::path old = parent / fs_path("." + base + ".old-" + random_part());
  const bool had_dir = fs::exists(portfolio_dir, ec);
  if (had_dir) {
    fs::rename(portfolio_dir, old, ec);
    if (ec) return fail("기존 포트폴리오 폴더를 옮길 수 없습니다 (사용 중인 파일?): " + ec.message());
  }
  fs::rename(staging, portfolio_dir, ec);
  if (ec) {
    const std::string why = ec.message();
    if (had_dir) {
      std::error_code back;
      fs::rename(old, portfolio_dir, back);
      if (back)
        return fail("복원한 폴더로 바꿀 수 없고 기존 폴더도 되돌리지 못했습니다. 기존 데이터는 " +
                    path_text(old) + " 에 있습니다: " + why);
    }
    return fail("복원한 폴더로 바꿀 수 없습니다: " + why);
  }
  staging_gone.path.clear();
  if (had_dir) remove_quietly(old);
  return {true, {}, files};
}

}  // namespace qv
