/*
 * Replaces files by writing beside the target, flushing and renaming, and sweeps up the temporary
 * files that interrupted writes leave behind. write_file_atomic takes a name from temp_path_for,
 * fills that file through write_all, syncs it and only then renames it. The generated names and
 * the forms is_temp_file_name accepts have to agree, because remove_stale_temp_files picks its
 * victims by name, file kind and age. The sync observer is shared between threads and guarded by a
 * mutex.
 */
#include "core/base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/platform.h"
#include "core/base/write_fault.h"

namespace qv {

namespace {

std::string random_part() {
  static std::atomic<unsigned> counter{0};
  // The counter goes into the upper 32 bits of the seed, so two threads start from different seeds
  // even if random_device hands both the same value.
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   (static_cast<std::uint64_t>(counter.fetch_add(1)) << 32)};
  static const char* hex = "0123456789abcdef";
  std::uint64_t r = rng();
  std::string s(12, '0');
  // Each digit uses up four bits, so the twelve digits come from the low 48 bits of r.
  for (char& c : s) {
    c = hex[r & 15];
    r >>= 4;
  }
  return s;
}

std::filesystem::path temp_path_for(const std::filesystem::path& target, const TempFileName& tmp) {
  const std::filesystem::path dir = target.parent_path();
  if (!tmp.unique) return dir / fs_path(tmp.prefix + tmp.suffix);
  std::string prefix = tmp.prefix;
  std::string suffix = tmp.suffix;
  // With no prefix or suffix given, the target state.json yields a name like
  // .state.json.0123456789ab.tmp.
  if (prefix.empty() && suffix.empty()) {
    prefix = "." + path_text(target.filename()) + ".";
    suffix = ".tmp";
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = dir / fs_path(prefix + random_part() + suffix);
    std::error_code ec;
    // exists also returns false on an error; the path is then returned and creating the file
    // reports the real reason.
    if (!std::filesystem::exists(p, ec)) return p;
  }
  throw std::runtime_error("no free temporary file name in " + path_text(dir));
}

void ensure_parent(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  // A bare file name has an empty parent, and there is no directory to create for it.
  if (!dir.empty()) std::filesystem::create_directories(dir);
}

// "cannot create PATH: No space left on device": the user can act on the reason, not on the path alone.
[[noreturn]] void fail_write(const char* what, const std::filesystem::path& path, int err) {
  std::string text = std::string(what) + " " + path_text(path);
  // Streams need not set errno, so zero means the reason is unknown. Both exceptions thrown here
  // are std::runtime_error to a caller.
  if (err == 0) throw std::runtime_error(text);
  throw std::system_error(err, std::generic_category(), text);
}

// Errors name `shown`: the file the caller asked for, not the temporary one it never heard of.
void write_all(const std::filesystem::path& path, std::string_view content,
               const std::filesystem::path& shown) {
  if (const int err = _injected_write_error(WriteStores::files)) fail_write("cannot write", shown, err);
  // Cleared so that an old errno from an unrelated call is not reported as the reason.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail_write("cannot create", shown, errno);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Small contents may sit in the stream's buffer until here, so a full disk can show up only at
  // the flush or the close.
  out.flush();
  if (!out) fail_write("cannot write", shown, errno);
  out.close();
  if (out.fail()) fail_write("cannot write", shown, errno);
}

std::mutex g_observer_mu;
std::shared_ptr<const std::function<void(const std::filesystem::path&)>> g_observer;

void observe_sync(const std::filesystem::path& p) {
  std::shared_ptr<const std::function<void(const std::filesystem::path&)>> obs;
  {
    std::lock_guard lk(g_observer_mu);
    // The copy keeps the observer alive and lets it run without the lock, so it may itself call
    // _set_sync_observer without deadlocking.
    obs = g_observer;
  }
  if (obs && *obs) (*obs)(p);
}

// Accepts lower-case digits only, matching the alphabet and length random_part produces; change
// them together.
bool hex12(std::string_view s) {
  if (s.size() != 12) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

void _set_sync_observer(std::function<void(const std::filesystem::path&)> observer) {
  // An empty function is stored as a null pointer, which turns observing off.
  auto p =
      observer
          ? std::make_shared<const std::function<void(const std::filesystem::path&)>>(std::move(observer))
          : nullptr;
  std::lock_guard lk(g_observer_mu);
  g_observer = std::move(p);
}

bool is_temp_file_name(std::string_view n) {
  // tmp<random>.json (the configuration), .tmp_<random> (state and history), <prefix>.<random>.tmp.
  if (n.size() == 3 + 12 + 5 && n.starts_with("tmp") && n.ends_with(".json")) return hex12(n.substr(3, 12));
  if (n.size() == 5 + 12 && n.starts_with(".tmp_")) return hex12(n.substr(5));
  // The random part and .tmp take 16 characters, so the dot before them is 17 from the end. In
  // .a.json.0123456789ab.tmp, 24 long, that is index 7 and the digits start at 8.
  if (n.size() > 1 + 12 + 4 && n.ends_with(".tmp") && n[n.size() - 17] == '.')
    return hex12(n.substr(n.size() - 16, 12));
  return false;
}

int remove_stale_temp_files(const std::filesystem::path& dir, std::chrono::seconds max_age) {
  namespace fs = std::filesystem;
  const fs::file_time_type cutoff = std::chrono::file_clock::from_sys(now()) - max_age;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec) || !is_temp_file_name(path_text(it->path().filename()))) continue;
    const fs::file_time_type changed = it->last_write_time(fec);
    // A file exactly max_age old stays, as does one whose time cannot be read; a recent one may
    // belong to a write still running.
    if (fec || changed >= cutoff) continue;
    if (fs::remove(it->path(), fec)) ++removed;
  }
  return removed;
}

void write_file_atomic(const std::filesystem::path& target, std::string_view content, const TempFileName& tmp,
                       FileAccess access) {
  ensure_parent(target);
  const std::filesystem::path temp = temp_path_for(target, tmp);
  if (access == FileAccess::owner_only) {
    // A fixed temporary name may be left over from a write that was killed; it is ours to replace.
    std::error_code ec;
    if (!tmp.unique) std::filesystem::remove(temp, ec);
    errno = 0;
    // This has to precede write_all, which truncates the existing file and so keeps its restricted
    // permissions.
    if (!platform::create_owner_only_file(temp)) fail_write("cannot create", target, errno);
  }
  try {
    write_all(temp, content, target);
    // On the disk before the rename: otherwise a power loss can leave the new name on empty content.
    errno = 0;
    if (!platform::sync_file(temp)) fail_write("cannot flush", target, errno);
    observe_sync(temp);
    // Replaces an existing target in one step on POSIX and on Windows (MoveFileEx with replace).
    std::filesystem::rename(temp, target);
  } catch (...) {
    // The error code overload keeps a failed cleanup from replacing the exception being rethrown.
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw;
  }
  // The rename itself is recorded in the directory; the new content is already safe either way.
  const std::filesystem::path dir = target.parent_path();
  // A directory that cannot be flushed is not reported, since the target already has its new
  // content.
  if (platform::sync_dir(dir)) observe_sync(dir);
}

void write_file_direct(const std::filesystem::path& path, std::string_view content) {
  ensure_parent(path);
  write_all(path, content, path);
}

// A short last read sets the fail state but still has a count, so its bytes are kept: 70000 bytes
// arrive as 65536 and 4464. An empty file gives an empty string, not nullopt.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) data.append(buf, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return data;
}

std::filesystem::path fs_path(std::string_view utf8) {
  // The char8_t string makes the path constructor read UTF-8 on every platform; a plain string
  // would be taken in the native narrow encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_text(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace qv
