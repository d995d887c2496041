/*
 * Reads a release manifest, compares versions, downloads, verifies and starts the installer, and
 * limits how often automatic checks run. The manifest from fetch_manifest supplies the text for
 * is_newer, the address and file name for the download, and the hash for verify_sha256. These
 * steps do not call one another, so the caller must keep their order, with verification between
 * download and launch. Failures come back as text in the result. Nothing is kept between calls
 * here except the time stamp that mark_checked puts into the caller's state and should_auto_check
 * reads.
 */
#include "core/update/updater.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "core/base/clock.h"
#include "core/base/endpoints.h"
#include "core/base/platform.h"
#include "core/base/sha256.h"
#include "core/base/text.h"
#include "core/net/http.h"
#include "core/storage/paths.h"

namespace qv {

namespace {

constexpr std::size_t DOWNLOAD_PIECE = 131072;  // 128 KiB
// A manifest is a few hundred bytes; anything near this is not one.
constexpr std::size_t MANIFEST_MAX_BODY = 1024u * 1024u;

std::chrono::milliseconds to_ms(double seconds) {
  // Written as a negated test so that NaN also lands on the 1 ms minimum. Together with the
  // one-day cap this keeps the cast below in range.
  if (!(seconds > 0)) seconds = 0.001;
  if (seconds > 86400.0) seconds = 86400.0;
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

// Only emptiness counts for strings and containers, so the texts "0" and "false" are true, while
// the number 0 is false.
bool json_truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !v.empty();
    default:
      return false;
  }
}

// A field's value as text; falsy values (absent, null, "", false, 0, empty containers) give "".
std::string field_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !json_truthy(*it)) return {};
  return trim(to_text(*it));
}

// The truth value of the key: absent → false, any non-empty text (even "false") → true, which is
// how the maker's manifests have always been read.
bool mandatory_flag(const Json& obj) {
  auto it = obj.find("mandatory");
  return it != obj.end() && json_truthy(*it);
}

// Accepts ASCII digits only, whatever the locale, which is also all that from_chars can read.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string default_update_manifest_url() { return endpoints().update_base + UPDATE_MANIFEST_PATH; }

VersionNumbers parse_version(std::string_view text) {
  const std::string s = trim(text);
  // `out` stays all zeros and is what every early return gives, so a half-read version never
  // escapes: "2.10" gives {2, 10, 0, 0}, but "2.10." finds no digit after the last dot and gives
  // zeros.
  VersionNumbers out{0, 0, 0, 0};
  VersionNumbers parsed{0, 0, 0, 0};
  std::size_t group = 0, i = 0;
  if (s.empty()) return out;
  while (true) {
    // Reached with four groups filled only when another dot followed, so "1.2.3.4.5" is refused
    // before it could write past the array.
    if (group == 4) return out;
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return out;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data() + start, s.data() + i, v);
    // from_chars leaves v at 0 on overflow; without this a huge group would compare as the
    // smallest one.
    if (ec == std::errc::result_out_of_range) v = std::numeric_limits<std::int64_t>::max();
    (void)p;
    parsed[group++] = v;
    if (i == s.size()) break;
    if (s[i] != '.') return out;
    ++i;
  }
  return parsed;
}

bool is_newer(std::string_view current, std::string_view latest) {
  // Arrays compare group by group from the left, as numbers: 2.10 is newer than 2.9. An unreadable
  // `latest` becomes zeros and so is never newer, while an unreadable `current` is older than any
  // version above zero.
  return parse_version(latest) > parse_version(current);
}

UpdateManifest UpdateManifest::from_json(const Json& obj) {
  UpdateManifest m;
  if (!obj.is_object()) return m;
  m.latest = field_text(obj, "latest");
  m.setup_url = field_text(obj, "setup_url");
  m.notes = field_text(obj, "notes");
  m.notes_url = field_text(obj, "notes_url");
  m.sha256 = ascii_lower(field_text(obj, "sha256"));
  m.mandatory = mandatory_flag(obj);
  return m;
}

ManifestResult fetch_manifest(const std::string& url, double timeout, bool verify_ssl) {
  const std::string address = trim(url);
  if (address.empty()) return {std::nullopt, "매니페스트 URL이 비어 있습니다."};

  HttpRequest req;
  req.url = address;
  req.timeout = to_ms(timeout);
  req.verify_tls = verify_ssl;
  req.max_body = MANIFEST_MAX_BODY;
  req.headers = {{"Accept", "application/json"}};
  HttpResponse res = http_request(req);
  if (!res.error.empty()) return {std::nullopt, "매니페스트 조회 실패: " + res.error};
  if (res.status >= 400) return {std::nullopt, "매니페스트 조회 실패: " + res.failure()};

  // With exceptions off, a malformed body gives a discarded value instead of a throw.
  Json doc = Json::parse(res.body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return {std::nullopt, "매니페스트 조회 실패: 응답이 JSON이 아닙니다."};
  // Valid JSON of another kind, such as an array, becomes an empty object and is reported below as
  // missing its values. A missing sha256 passes here and is refused later by verify_sha256.
  UpdateManifest m = UpdateManifest::from_json(doc.is_object() ? doc : Json::object());
  if (m.latest.empty() || m.setup_url.empty())
    return {std::nullopt, "매니페스트에 latest/setup_url 값이 없습니다."};
  return {std::move(m), {}};
}

// Streams the body to disk through on_data, without holding it here as a whole. The callbacks
// capture locals by reference, and http_request fills file_error through them before the checks
// that follow it. A failed call may leave a file behind, so callers must go by `ok`.
UpdateResult download_file(const std::string& url, const std::filesystem::path& dest_path, double timeout,
                           bool verify_ssl, const DownloadProgress& progress_cb) {
  auto fail = [](const std::string& why) { return UpdateResult{false, "다운로드 실패: " + why}; };
  std::error_code ec;
  if (dest_path.has_parent_path()) {
    std::filesystem::create_directories(dest_path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(nullptr, &std::fclose);
  std::string file_error;
  // Opens on the first piece of data, so a request that fails before any arrives does not truncate
  // a file already at dest_path. Later calls return at once.
  auto open_target = [&]() {
    if (out) return true;
    out.reset(std::fopen(dest_path.string().c_str(), "wb"));
    if (!out) file_error = dest_path.string() + ": " + std::strerror(errno);
    return static_cast<bool>(out);
  };

  HttpRequest req;
  req.url = url;
  req.verify_tls = verify_ssl;
  // The time-out bounds the connection and each wait for data; a large installer on a slow but
  // steady line may take as long as it needs.
  req.connect_timeout = to_ms(timeout);
  req.read_timeout = to_ms(timeout);
  req.timeout = std::chrono::hours(24);
  // Uncompressed, so that Content-Length counts the bytes that reach the file.
  req.headers = {{"Accept-Encoding", "identity"}};
  req.on_data = [&](const char* data, std::size_t size) {
    if (!open_target()) return false;
    while (size > 0) {
      // A 300000-byte block is written as 131072, 131072 and 37856 bytes.
      const std::size_t n = std::min(size, DOWNLOAD_PIECE);
      if (std::fwrite(data, 1, n, out.get()) != n) {
        file_error = dest_path.string() + ": write failed";
        return false;
      }
      data += n;
      size -= n;
    }
    return true;
  };
  // Called after each piece the client received, with the Content-Length when there was one.
  req.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (progress_cb) {
      try {
        progress_cb(received, total.value_or(0));
      } catch (...) {
        // The caller's display must not break the download.
      }
    }
    return true;
  };

  HttpResponse res = http_request(req);
  // Tested first because a false from on_data can also end the request with an error, and the
  // file's own message names the cause.
  if (!file_error.empty()) return fail(file_error);
  if (!res.error.empty()) return fail(res.error);
  if (res.status >= 400) return fail(res.failure());
  // An empty body never calls on_data, so the file is created here.
  if (!open_target()) return fail(file_error);
  // Flushed by hand because the deleter's fclose result is lost, and a full disk may show only
  // when the buffer is written out.
  if (std::fflush(out.get()) != 0) return fail(dest_path.string() + ": write failed");
  return {true, {}};
}

UpdateResult verify_sha256(const std::filesystem::path& path, std::string_view expected_hex) {
  // The comparison below is exact, so blanks and capitals in the expected text must go first; it
  // relies on sha256_file giving lower-case hex.
  const std::string expected = ascii_lower(trim(expected_hex));
  if (expected.empty()) return {false, "매니페스트에 SHA256 값이 없어 설치 파일을 실행할 수 없습니다."};

  std::string why;
  const auto actual = sha256_file(path, &why);
  if (!actual) return {false, "SHA256 검증 실패: " + why};
  if (*actual != expected) return {false, "SHA256 해시가 일치하지 않습니다. (다운로드 파일 손상 가능)"};
  return {true, {}};
}

// Checks only that a regular file is there, not its hash, so verify_sha256 must have succeeded
// before this call.
UpdateResult launch_installer(const std::filesystem::path& installer_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(installer_path, ec)) return {false, "설치 파일이 존재하지 않습니다."};
  std::string error;
  if (!platform::launch_file(installer_path.string(), &error)) return {false, "설치 실행 실패: " + error};
  return {true, {}};
}

std::string installer_file_name(std::string_view setup_url, std::string_view latest) {
  auto sanitize = [](std::string_view in) {
    std::string out;
    for (char c : in) {
      // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
      // characters; as unsigned they are kept.
      unsigned char u = static_cast<unsigned char>(c);
      // Characters no Windows file name may hold, plus control characters.
      if (u < 0x20 || u == 0x7f || std::strchr("<>:\"/\\|?*", c))
        out.push_back('_');
      else
        out.push_back(c);
    }
    // Windows drops trailing dots and blanks; leading ones make odd or hidden names.
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    // A name of dots only, such as "..", is already empty by now and makes the caller fall back to
    // another name.
    std::size_t b = 0;
    while (b < out.size() && (out[b] == '.' || out[b] == ' ')) ++b;
    return out.substr(b);
  };

  std::string_view u = setup_url;
  // The query and fragment are not part of the file's name.
  if (auto q = u.find_first_of("?#"); q != std::string_view::npos) u = u.substr(0, q);
  // Cut before sanitizing, as that would turn the separators into underscores: "a/b:c.exe?x=1"
  // loses its query, then leaves "b:c.exe", and ends as "b_c.exe". An address ending in a slash
  // leaves nothing.
  std::size_t slash = u.find_last_of("/\\");
  std::string_view segment = slash == std::string_view::npos ? u : u.substr(slash + 1);
  // What is left must also be a name Windows keeps as a plain file (no CON, NUL.exe, …).
  auto usable = [](const std::string& n) { return !n.empty() && !check_portfolio_name(n); };
  std::string name = sanitize(trim(segment));
  if (usable(name)) return name;
  // `latest` also comes from the manifest, so the composed name is sanitized too: a version "2/1"
  // adds "2_1", not a subdirectory.
  name = sanitize("Quorvane_Setup_" + trim(latest) + ".exe");
  return usable(name) ? name : std::string("Quorvane_Setup.exe");
}

std::filesystem::path installer_path(const std::filesystem::path& updates_dir,
                                     const UpdateManifest& manifest) {
  return updates_dir / installer_file_name(manifest.setup_url, manifest.latest);
}

namespace {

// A missing, non-numeric or non-finite value reads as 0, the epoch, which should_auto_check takes
// as a check long past.
double state_number(const Json& state, const char* key) {
  if (!state.is_object()) return 0;
  auto it = state.find(key);
  if (it == state.end()) return 0;
  auto v = as_number(*it);
  return v && std::isfinite(*v) ? *v : 0;
}

double epoch_seconds(SysTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

}  // namespace

bool should_auto_check(const Json& state, int min_interval_hours) {
  const double last = state_number(state, keys::_update_last_check_ts.name);
  // A negative interval counts as 0. Converting before the multiplication avoids int overflow; 6
  // hours give 21600 seconds, so a check 20000 seconds ago is not yet due.
  const double interval = static_cast<double>(std::max(min_interval_hours, 0)) * 3600.0;
  return epoch_seconds(qv::now()) - last >= interval;
}

void mark_checked(Json& state) {
  // A state that is not an object is replaced, since it could not take a key; an object keeps its
  // other entries.
  if (!state.is_object()) state = Json::object();
  state[keys::_update_last_check_ts.name] = epoch_seconds(qv::now());
}

bool should_auto_check(const MonitorState& state, int min_interval_hours) {
  // Read through the document form, so that a stamp written as text counts the same way.
  return should_auto_check(state.to_json(), min_interval_hours);
}

void mark_checked(MonitorState& state) { state.set(keys::_update_last_check_ts, epoch_seconds(qv::now())); }

}  // namespace qv
