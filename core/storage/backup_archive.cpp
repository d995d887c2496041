/*
 * Opens a ZIP archive through libzip, vets its directory, then reads members back and compares
 * them with what the directory declared. list() turns directory entries into ArchiveMember
 * records; read_whole() and read_members() take those records and pull the data in 64 KiB pieces
 * through a MemberStream, which counts bytes and carries a running CRC. The archive has to have
 * opened before any of the three is called, and list() comes first because the reads rely on its
 * vetted names, sizes and checksums. Archive problems come back as a failed ArchiveResult with a
 * message for the user.
 */
#include "core/storage/backup_archive.h"

#include <zip.h>

#include <array>
#include <fstream>
#include <set>

#include "core/base/atomic_file.h"
#include "core/base/i18n.h"
#include "core/base/platform.h"
#include "core/base/sha256.h"
#include "core/base/text.h"
#include "core/storage/paths.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Inverting the value on entry and on exit lets calls be chained: start with 0 and pass each
// result into the next call, and the final value equals one pass over all the bytes.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // For i = 128, seven shifts bring c down to 1 and the eighth gives 0xEDB88320, so t[128] is
      // the polynomial itself.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The text is copied into s before zip_error_fini, since the error object owns the string it
// returns.
std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

// One file member read from the archive piece by piece, checked against what the directory declares.
class MemberStream {
 public:
  // Keeps a reference to the member, which must therefore outlive the stream. If opening fails,
  // the archive's error text is saved for finish() to return.
  MemberStream(zip_t* za, const ArchiveMember& m) : m_(m), zf_(zip_fopen_index(za, m.index, 0)) {
    if (!zf_) problem_ = zip_strerror(za);
  }
  // Closes the member only when finish() was not reached, as on an early return from
  // read_members().
  ~MemberStream() {
    if (zf_) zip_fclose(zf_);
  }
  MemberStream(const MemberStream&) = delete;
  MemberStream& operator=(const MemberStream&) = delete;

  // The next piece (empty at the end or after a problem).
  std::string_view next(std::vector<char>& buf, std::uint64_t& total, std::uint64_t max_total) {
    // After a problem each further call yields an empty piece, so the caller's loop ends and
    // finish() supplies the reason.
    if (!zf_ || !problem_.empty()) return {};
    const zip_int64_t k = zip_fread(zf_, buf.data(), buf.size());
    if (k < 0) {
      problem_ = std::string("읽기 오류 (") + zip_file_strerror(zf_) + ")";
      return {};
    }
    got_ += static_cast<std::uint64_t>(k);
    total += static_cast<std::uint64_t>(k);
    // Tested before the piece is handed out, so bytes from a read that exceeds a limit never reach
    // the caller. With 100 bytes declared, a read of 101 stops here. `total` belongs to the caller
    // and can span several members.
    if (got_ > m_.size || total > max_total) {
      problem_ = "선언된 크기보다 큽니다";
      return {};
    }
    crc_ =
        crc32_update(crc_, reinterpret_cast<const unsigned char*>(buf.data()), static_cast<std::size_t>(k));
    // The view points into `buf` and holds only until the next call; a read of 0 bytes gives the
    // empty view that marks the end.
    return {buf.data(), static_cast<std::size_t>(k)};
  }

  // After the last piece: the problem with the member, empty when it read back as declared.
  std::string finish() {
    if (!zf_) return problem_;
    const int closed = zip_fclose(zf_);
    // Cleared so that the destructor does not close the handle a second time.
    zf_ = nullptr;
    if (problem_.empty() && closed != 0) problem_ = "읽기 오류 (" + zip_error_text(closed) + ")";
    // Catches a member that ended early; one that is too long was already stopped in next().
    if (problem_.empty() && got_ != m_.size) problem_ = "크기가 맞지 않습니다";
    if (problem_.empty() && crc_ != m_.crc) problem_ = "체크섬이 맞지 않습니다";
    return problem_;
  }
  // Lets the caller end the reading for a reason of its own, such as a failed write. The first
  // problem recorded is the one reported.
  void fail(std::string why) {
    if (problem_.empty()) problem_ = std::move(why);
  }
  bool opened() const { return zf_ != nullptr; }

 private:
  const ArchiveMember& m_;
  zip_file_t* zf_;
  std::string problem_;
  std::uint64_t got_ = 0;
  std::uint32_t crc_ = 0;
};

ArchiveResult damaged(const std::string& name, const std::string& why) {
  return archive_failure("손상된 항목: " + name + " — " + why);
}

}  // namespace

ArchiveResult archive_failure(std::string message) {
  ArchiveResult r;
  r.error = std::move(message);
  return r;
}

ArchiveReader::ArchiveReader(const fs::path& p) {
  int err = 0;
  // ZIP_CHECKCONS makes libzip apply stricter consistency checks on opening and refuse an archive
  // that fails them.
  za_ = zip_open(path_text(p).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za_)
    error_ = "백업 파일을 열 수 없습니다 (ZIP 파일이 아니거나 손상되었습니다): " + zip_error_text(err);
}

ArchiveReader::~ArchiveReader() {
  if (za_) zip_discard(za_);
}

// Appends to `out` without clearing it, so pass an empty vector; after a failure it may hold the
// members accepted so far.
ArchiveResult ArchiveReader::list(const ArchiveLimits& limits, std::vector<ArchiveMember>& out) {
  const zip_int64_t n = zip_get_num_entries(za_, 0);
  if (n < 0) return archive_failure("백업 파일의 목록을 읽을 수 없습니다.");
  if (static_cast<std::uint64_t>(n) > limits.max_members)
    return archive_failure("백업 파일의 항목이 너무 많습니다 (" + std::to_string(n) + "개).");
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return archive_failure("백업 파일의 항목을 읽을 수 없습니다.");
    ArchiveMember m;
    m.index = i;
    m.name = st.name;
    // Must precede the name handling below: it rules out "" and "/", so back() is valid and the
    // name is still non-empty once its slash is removed.
    if (auto problem = _member_name_problem(m.name)) return archive_failure(*problem);
    m.dir = m.name.back() == '/';
    // Without the slash, a folder "a/" and a file "a" collide in the duplicate test.
    if (m.dir) m.name.pop_back();
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC) || !(st.valid & ZIP_STAT_COMP_SIZE))
      return archive_failure("크기나 체크섬이 없는 항목: " + m.name);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return archive_failure("암호화된 항목은 복원할 수 없습니다: " + m.name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za_, i, 0, &opsys, &attr) == 0) {
      // The upper 16 bits hold the Unix mode. For example, 0xA1FF0000 gives mode 0120777, whose
      // type 0120000 is a symbolic link and is refused. Type 0 means none was recorded and is
      // accepted.
      const zip_uint32_t type = (attr >> 16) & 0170000;
      const bool unix_special = opsys == ZIP_OPSYS_UNIX && type != 0 && type != 0100000 && type != 0040000;
      const bool dos_reparse = opsys == ZIP_OPSYS_DOS && (attr & 0x400) != 0;
      if (unix_special || dos_reparse)
        return archive_failure("링크나 특수 파일은 복원할 수 없습니다: " + m.name);
    }
    if (m.dir && st.size != 0) return archive_failure("손상된 폴더 항목: " + m.name);
    // Windows and macOS folders ignore case: two names that differ only in case would overwrite.
    if (!seen.insert(ascii_lower(m.name)).second)
      return archive_failure("같은 이름의 항목이 두 번 있습니다: " + m.name);
    m.size = st.size;
    m.packed = st.comp_size;
    m.crc = st.crc;
    // The division guards the multiplication against overflow; where the product would not fit, no
    // 64-bit size could exceed it. At a ratio of 200, 10 MiB packed into 50 KiB is refused (limit
    // 10000 KiB), while 52 KiB passes (10400 KiB). max_ratio must not be zero.
    const bool bomb =
        m.size >= limits.ratio_min_bytes &&
        (m.packed > UINT64_MAX / limits.max_ratio ? false : m.size > m.packed * limits.max_ratio);
    if (bomb)
      return archive_failure(t("backup_ratio_refused", {{"name", m.name},
                                                        {"size", fmt_whole(static_cast<double>(m.size))},
                                                        {"packed", fmt_whole(static_cast<double>(m.packed))},
                                                        {"ratio", std::to_string(limits.max_ratio)}}));
    total += st.size;
    if (total > limits.max_total_bytes) return archive_failure("백업 파일의 압축을 푼 크기가 너무 큽니다.");
    out.push_back(std::move(m));
  }
  return {true, {}, out.size(), {}};
}

// On a read failure `out` may hold part of the content, so use it only when the result is ok.
ArchiveResult ArchiveReader::read_whole(const ArchiveMember& m, std::uint64_t max_bytes, std::string& out) {
  if (m.size > max_bytes) return damaged(m.name, "선언된 크기가 너무 큽니다");
  MemberStream in(za_, m);
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  out.clear();
  for (std::string_view piece; !(piece = in.next(buf, total, max_bytes)).empty();) out += piece;
  if (auto problem = in.finish(); !problem.empty()) return damaged(m.name, problem);
  return {true, {}, 1, {}};
}

// A null `dest` only checks. The first failure ends the run and leaves files already written in
// place, so the caller has to clean up. Names are joined to `dest` as they are, hence members must
// come from list().
ArchiveResult ArchiveReader::read_members(const std::vector<ArchiveMember>& members,
                                          const ArchiveLimits& limits,
                                          const std::map<std::string, std::string>* digests,
                                          const fs::path* dest, std::string_view skip) {
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  std::size_t files = 0;
  for (const ArchiveMember& m : members) {
    const bool write = dest && m.name != skip;
    if (write) {
      std::error_code ec;
      const fs::path target = *dest / fs_path(m.name);
      // An archive may hold "a/b.csv" without an entry for "a/", so a file's parent folder is
      // created as well.
      fs::create_directories(m.dir ? target : target.parent_path(), ec);
      if (ec) return archive_failure("폴더를 만들 수 없습니다: " + m.name + " (" + ec.message() + ")");
    }
    if (m.dir) continue;
    MemberStream in(za_, m);
    if (!in.opened()) return archive_failure("항목을 열 수 없습니다: " + m.name + " (" + in.finish() + ")");
    std::ofstream out;
    if (write) {
      // Owner-only from the start: the configuration holds the channels' secrets, the rest is private too.
      const fs::path target = *dest / fs_path(m.name);
      if (!platform::create_owner_only_file(target))
        return archive_failure("파일을 쓸 수 없습니다: " + m.name);
      // Opens the file just created, so truncating keeps its owner-only permissions.
      out.open(target, std::ios::binary | std::ios::trunc);
      if (!out) return archive_failure("파일을 쓸 수 없습니다: " + m.name);
    }
    std::optional<Sha256> digest;
    // The skipped member gets no digest, so it needs no entry in `digests`.
    if (digests && m.name != skip) digest.emplace();
    for (std::string_view piece; !(piece = in.next(buf, total, limits.max_total_bytes)).empty();) {
      if (digest) digest->update(piece);
      // A failed write makes the next piece empty, which ends the loop with this message instead
      // of a size mismatch.
      if (write && !out.write(piece.data(), static_cast<std::streamsize>(piece.size())))
        in.fail("디스크에 쓸 수 없습니다");
    }
    std::string problem = in.finish();
    if (problem.empty() && digest) {
      const auto want = digests->find(m.name);
      // A member absent from `digests` fails just like one whose content differs.
      if (want == digests->end() || want->second != digest->hex_digest())
        return archive_failure(t("backup_member_changed", {{"name", m.name}}));
    }
    if (write && problem.empty()) {
      // Closing flushes buffered data, so a full disk may show up only here.
      out.close();
      if (!out) problem = "디스크에 쓸 수 없습니다";
    }
    if (!problem.empty()) return damaged(m.name, problem);
    // Counts file members including the skipped one; folders never get this far.
    ++files;
  }
  return {true, {}, files, {}};
}

std::optional<std::string> _member_name_problem(std::string_view name) {
  const std::string shown(name);
  if (name.empty() || name == "/") return "이름이 없는 항목이 있습니다.";
  // Unsigned, so UTF-8 bytes from 0x80 up do not turn negative and pass for control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "허용되지 않는 문자가 든 항목 이름: " + shown;
    if (c == '\\') return "역슬래시가 든 항목 이름: " + shown;
    if (c == ':') return "드라이브 문자나 콜론이 든 항목 이름: " + shown;
  }
  if (name.front() == '/') return "절대 경로 항목: " + shown;
  std::string_view rest = name;
  // Drops a single slash only: "a/" is a valid folder name, while "a//" leaves an empty part and
  // is refused.
  if (rest.back() == '/') rest.remove_suffix(1);
  size_t start = 0;
  // The <= lets an empty last part be seen: "a/" left over from "a//" has size 2, and the pass
  // with start = 2 finds it.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return "폴더 밖을 가리키는 항목 이름: " + shown;
    // A portfolio restored on Windows must unpack there too: no device names (CON, COM1 …), no name
    // ending in a dot or a space, none of < > " | ? *.
    if (check_portfolio_name(part)) return t("backup_member_windows_name", {{"name", shown}});
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace qv
